#include "terminal/mark_token.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

// Each row feeds its marks' tokens in order to a fresh check; "-" is a mark without one, "x"
// the shell's end (the token withdrawn). `accepted` says which marks move the log, `vouched`
// which may name a command.
struct Case {
    std::string_view name, expected, marks, accepted, vouched;
};

constexpr Case cases[] = {
    // A shell handed no token (sh, `-e` a program): every mark moves the log, none names a
    // command, whatever token it names.
    { "NoTokenHandedOver", "", "- ab ff", "yyy", "nnn" },
    { "UntokenedUntilSeen", "ab", "- ab - ab", "yyny", "nyny" },
    { "WrongTokenNever", "ab", "ff ab ff", "nyn", "nyn" },
    { "PrefixIsNotTheToken", "ab", "a abc ab", "nny", "nny" },
    { "WithdrawnAtTheShellsEnd", "ab", "ab x ab", "yy", "yn" },
};

class MarkTokens : public ::testing::TestWithParam<Case> { };

TEST_P(MarkTokens, AcceptOnlyTheShellsOwnOnceSeen)
{
    auto const& row = GetParam();
    MarkTokenCheck check { std::string(row.expected) };
    std::string accepted, vouched;
    std::string_view marks = row.marks;
    while (!marks.empty()) {
        auto const word = marks.substr(0, marks.find(' '));
        marks.remove_prefix(std::min(marks.size(), word.size() + 1));
        if (word == "x") {
            check.withdraw();
            continue;
        }
        auto const token = word == "-" ? osc::MarkToken {} : osc::MarkToken { std::string(word) };
        accepted += check.accept(token) ? 'y' : 'n';
        vouched += check.vouches_for(token) ? 'y' : 'n';
    }
    EXPECT_EQ(accepted, row.accepted);
    EXPECT_EQ(vouched, row.vouched);
}

INSTANTIATE_TEST_SUITE_P(Terminal, MarkTokens, ::testing::ValuesIn(cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
