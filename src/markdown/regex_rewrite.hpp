#pragma once
// Rewrites of grammar patterns that Oniguruma searches faster and that match exactly the same.
//
// The C++ grammar guards identifiers with lookarounds holding a hundred keywords, such as
// (?!\b(?:__has_cpp_attribute|reinterpret_cast|…|do|if|or)\b), and lists types the same way;
// Oniguruma tries every word in turn at every place it gets there. Such a list folded into a
// tree of shared prefixes, (?:a(?:lign(?:as|of)|nd(?:_eq|)|sm)|b(?:…)…), fails at a place after
// a character or two. Two words of which neither begins the other never both match at a place,
// so their order cannot show; a word that begins others keeps its place among them, except in a
// negative lookaround, which only asks whether anything matches and keeps no captures.

#include <string>
#include <string_view>

namespace quorvex::markdown::textmate {

// `pattern` with every group that is wholly a list of plain words (letters, digits,
// underscores) folded by shared prefixes, matching exactly what it matched. Anything else is
// left as it is; a pattern with inline options is returned unchanged.
[[nodiscard]] std::string factor_keyword_lists(std::string_view pattern);

}
