#pragma once
// Regular-expression search over the grid and its history, both ways, wrapping at the ends. The
// pattern is RE2 syntax (linear time on any input) plus the forms (?i), (?-i) and (?-u:\b), which
// are translated to what RE2 spells otherwise. Matches may cross soft-wrapped row ends.

#include "vt/index.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vt {

// A match from its first to its last cell, inclusive.
struct Match {
    Point start;
    Point end;

    bool operator==(Match const&) const = default;
};

class RegexSearch {
public:
    // None when the pattern does not compile.
    static std::optional<RegexSearch> create(std::string_view pattern);

    RegexSearch(RegexSearch&&) noexcept;
    RegexSearch& operator=(RegexSearch&&) noexcept;
    ~RegexSearch();

    re2::RE2 const& regex() const { return *m_regex; }

private:
    explicit RegexSearch(std::unique_ptr<re2::RE2> regex);
    std::unique_ptr<re2::RE2> m_regex;
};

// Rewrites the inline forms RE2 lacks: (?-u:\b) and (?-u:\B) become \b and \B (RE2's are
// ASCII-only already) and any other (?-u: group becomes a plain group. (?i) and (?-i) pass as
// they are.
std::string translate_pattern(std::string_view pattern);

}
