#pragma once
// Rewrites of grammar patterns that Oniguruma searches faster and that match exactly the same.
//
// The C++ grammar guards identifiers with lookarounds holding a hundred keywords, such as
// (?!\b(?:__has_cpp_attribute|reinterpret_cast|…|do|if|or)\b), and lists types the same way;
// Oniguruma tries every word in turn at every place it gets there. Such a list folded into a
// tree of shared prefixes, (?:a(?:lign(?:as|of)|nd(?:_eq|)|sm)|b(?:…)…), fails at a place after
// a character or two. Folding changes the order in which the words are tried, which is safe
// where the order cannot show: in a negative lookaround (which only asks whether anything
// matches, and keeps no captures), and where at most one word can match at a place because
// none begins another.

#include <string>
#include <string_view>

namespace quorvex::markdown::textmate {

// `pattern` with every group that is wholly a list of plain words (letters, digits,
// underscores) folded by shared prefixes, when the list is a negative lookaround or a
// non-capturing group directly inside one, or when no word begins another. Anything else is
// left as it is; a pattern with inline options is returned unchanged.
[[nodiscard]] std::string factor_keyword_lists(std::string_view pattern);

}
