#pragma once
// Rewrites of grammar patterns that Oniguruma searches faster and that match exactly the same.
//
// The C++ grammar guards identifiers with negative lookaheads holding a hundred keywords, such as
// (?!\b(?:__has_cpp_attribute|reinterpret_cast|…|do|if|or)\b), and Oniguruma tries every keyword
// in turn at every position it gets there. Whether a negative lookahead matches does not depend
// on the order of its alternatives, and nothing it captures survives, so such a list may be
// folded into a tree of shared prefixes, (?:a(?:lign(?:as|of)|nd(?:_eq|)|sm)|b(?:…)…), in which
// a position fails after one or two characters.

#include <string>
#include <string_view>

namespace quorvex::markdown::textmate {

// `pattern` with every alternation of plain words (letters, digits, underscores) that forms the
// whole of a negative lookahead, or the whole of a non-capturing group directly inside one,
// folded by shared prefixes. Anything else is left as it is; a pattern with inline options is
// returned unchanged.
[[nodiscard]] std::string factor_keyword_lookaheads(std::string_view pattern);

}
