#pragma once
// What a regular expression needs in the text before it can match: a few literal strings of which
// every match holds at least one (and sometimes further such sets, each needed as well). The
// highlighter checks them before handing a line to Oniguruma, so the large patterns of some
// grammars (C++ has several of 2,000 bytes or more that Oniguruma cannot narrow to a first
// character) are not run over lines that cannot match them.
//
// The analysis is of Oniguruma's Ruby syntax and errs one way only: whatever it is unsure of
// counts as "anything", so a pattern is skipped only when a match is impossible.

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::markdown::textmate {

struct RequiredLiterals {
    // Every match contains one of these (in the matched text or in what a lookahead inspects, so
    // at or after the position where the search starts); empty when nothing is known.
    std::vector<std::string> any_of;
    // Stored in lower case and compared ignoring ASCII case (from (?i)).
    bool ignore_case { false };
    // Further sets of which every match also holds one string each.
    std::vector<std::vector<std::string>> also;

    // One past the last position in `text` where one of the strings starts: a search from
    // there on cannot match. The largest size when nothing is known.
    [[nodiscard]] std::size_t limit(std::string_view text) const;

    // Whether one of the strings occurs in `text` from `from` on; true when nothing is known.
    [[nodiscard]] bool may_match(std::string_view text, std::size_t from) const { return from < limit(text); }
};

[[nodiscard]] RequiredLiterals required_literals(std::string_view pattern);

}
