#include "terminal/mark_token.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

// Each row feeds its marks' tokens in order to a fresh check; "-" is a mark without one.
struct Case {
    std::string_view name, expected, marks, accepted;
};

constexpr Case cases[] = {
    { "NoTokenHandedOver", "", "- ab ff", "yyy" },
    { "UntokenedUntilSeen", "ab", "- ab - ab", "yyny" },
    { "WrongTokenNever", "ab", "ff ab ff", "nyn" },
    { "PrefixIsNotTheToken", "ab", "a abc ab", "nny" },
};

class MarkTokens : public ::testing::TestWithParam<Case> { };

TEST_P(MarkTokens, AcceptOnlyTheShellsOwnOnceSeen)
{
    auto const& row = GetParam();
    MarkTokenCheck check { std::string(row.expected) };
    std::string accepted;
    std::string_view marks = row.marks;
    while (!marks.empty()) {
        auto const word = marks.substr(0, marks.find(' '));
        marks.remove_prefix(std::min(marks.size(), word.size() + 1));
        auto const token = word == "-" ? osc::MarkToken {} : osc::MarkToken { std::string(word) };
        accepted += check.accept(token) ? 'y' : 'n';
    }
    EXPECT_EQ(accepted, row.accepted);
}

INSTANTIATE_TEST_SUITE_P(Terminal, MarkTokens, ::testing::ValuesIn(cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
