#include "terminal/paste.hpp"
#include "terminal/paste_owner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {
namespace {

using namespace std::string_view_literals;

struct PasteCase {
    std::string_view name;
    std::string_view text;
    bool bracketed;
    std::string_view bytes;
};

constexpr PasteCase paste_cases[] = {
    { "LineEndsBecomeCr", "a\r\nb\nc", false, "a\rb\rc" },
    { "LoneCrStays", "a\rb\r", false, "a\rb\r" },
    { "CrCrLfKeepsBoth", "a\r\r\nb", false, "a\r\rb" },
    { "EscRemovedEverywhere", "\x1b[31mred\x1b", false, "[31mred" },
    { "EmptyOutsideBracketsIsNothing", "", false, "" },
    { "EmptyBracketedSendsMarkers", "", true, "\x1b[200~\x1b[201~" },
    { "BracketedWrapsText", "ls\n", true, "\x1b[200~ls\r\x1b[201~" },
    // The ESC of a smuggled end marker is removed, so the rest arrives as text inside the paste.
    { "EndMarkerCannotEscape", "a\x1b[201~rm -rf ~\n", true,
      "\x1b[200~a[201~rm -rf ~\r\x1b[201~" },
    { "TabAndUtf8Kept", "\t\xc3\xa9", false, "\t\xc3\xa9" },
    // ^C, ^Z and ^\ would make the line discipline flush the paste's start; xterm makes every
    // such control a space.
    { "C0ControlsBecomeSpaces", "a\x03" "b\x1a\x1c\x15\x04\x00" "c"sv, true,
      "\x1b[200~a b     c\x1b[201~" },
    { "DelAndC1BecomeSpaces", "a\x7f\xc2\x80\xc2\x9b\xc2\x9f" "b\xc2\xa0", false,
      "a    b\xc2\xa0" },
    { "IllFormedBytesReplaced", "a\x9b\xe2\x82" "b\xef\xbf\xbd", false,
      "a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd" },
};

class PasteBytes : public ::testing::TestWithParam<PasteCase> {};

TEST_P(PasteBytes, NormalisesAndBrackets)
{
    EXPECT_EQ(paste_bytes(GetParam().text, GetParam().bracketed), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Paste, PasteBytes, ::testing::ValuesIn(paste_cases),
                         [](auto const& info) { return std::string(info.param.name); });

struct InsertCase {
    std::string_view name;
    std::string_view path;
    PathForm form;
    std::optional<std::string_view> cwd;
    std::string_view typed;
};

constexpr InsertCase insert_cases[] = {
    { "InsideCwd", "/home/ann/src", PathForm::Relative, "/home/ann", "'src' " },
    { "DeeperInsideCwd", "/home/ann/src/main.cpp", PathForm::Relative, "/home/ann/",
      "'src/main.cpp' " },
    { "CwdItself", "/home/ann", PathForm::Relative, "/home/ann", "'.' " },
    { "CwdItselfTrailingSlash", "/home/ann/", PathForm::Relative, "/home/ann", "'.' " },
    { "AbsoluteKeepsFullPath", "/home/ann/src", PathForm::Absolute, "/home/ann",
      "'/home/ann/src' " },
    { "SiblingWithSharedPrefix", "/home/anna/x", PathForm::Relative, "/home/ann",
      "'/home/anna/x' " },
    { "OutsideCwd", "/etc/hosts", PathForm::Relative, "/home/ann", "'/etc/hosts' " },
    { "NoCwd", "/etc/hosts", PathForm::Relative, std::nullopt, "'/etc/hosts' " },
    { "LeadingDashRelative", "/home/ann/-rf", PathForm::Relative, "/home/ann", "'./-rf' " },
    { "SingleQuote", "/home/ann/it's", PathForm::Relative, "/home/ann", "'it'\\''s' " },
    // Bytes that are not text go as the $'…' word: typed, no byte of it acts as a key.
    { "LineBreakEscaped", "/home/ann/a\nb", PathForm::Relative, "/home/ann", "$'a\\x0ab' " },
    { "EscEscaped", "/tmp/\x1b[2J", PathForm::Absolute, std::nullopt, "$'/tmp/\\x1b[2J' " },
    { "DelEscaped", "/tmp/a\x7f", PathForm::Absolute, std::nullopt, "$'/tmp/a\\x7f' " },
    { "C1Escaped", "/tmp/a\xc2\x9b", PathForm::Absolute, std::nullopt, "$'/tmp/a\\xc2\\x9b' " },
    { "BadUtf8KeptAsBytes", "/tmp/a\xff", PathForm::Absolute, std::nullopt, "$'/tmp/a\\xff' " },
    { "BadUtf8Relative", "/tmp/d\xfe/-a'\xff", PathForm::Relative, "/tmp/d\xfe", "$'./-a\\'\\xff' " },
};

class InsertionText : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertionText, QuotesAndRelativises)
{
    auto const& c = GetParam();
    EXPECT_EQ(insertion_text(c.path, c.form, c.cwd), c.typed);
}

INSTANTIATE_TEST_SUITE_P(Insert, InsertionText, ::testing::ValuesIn(insert_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(ShellQuote, EmptyTextIsTwoQuotes) { EXPECT_EQ(shell_quote(""), "''"); }

// A paste goes to the group in front only when that group turned bracketed paste on itself.
struct OwnerCase {
    std::string_view name;
    std::optional<ProcessGroup> owner, front;
    bool pasted;
};

ProcessGroup const child_group { 100, std::nullopt };
ProcessGroup const vim { 230, 5000 };

OwnerCase const owner_cases[] = {
    { "ProgramThatAskedIsInFront", vim, vim, true },
    // Its leader exited, its group lives on: the number alone still names it.
    { "GroupWithoutItsLeader", ProcessGroup { 230, std::nullopt }, ProcessGroup { 230, std::nullopt }, true },
    // The shell's line editor turned it on; a key binding's command (`cat`) is in front.
    { "ShellAskedProgramInFront", child_group, ProcessGroup { 231, 5100 }, false },
    // The pane's own program (`-e vim`) asked.
    { "PanesOwnProgram", child_group, child_group, true },
    // vim asked and exited; `less` took the front.
    { "AnotherGroupInFront", vim, ProcessGroup { 240, 5200 }, false },
    // The same number given to a later group.
    { "NumberReused", vim, ProcessGroup { 230, 9000 }, false },
    { "LeaderGoneSinceItAsked", vim, ProcessGroup { 230, std::nullopt }, false },
    { "NobodyAsked", std::nullopt, vim, false },
    { "FrontUnknown", vim, std::nullopt, false },
};

class PasteOwnerRule : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(PasteOwnerRule, OnlyTheGroupThatAsked)
{
    auto const& c = GetParam();
    EXPECT_EQ(paste_owner_in_front(c.owner, c.front), c.pasted);
}

INSTANTIATE_TEST_SUITE_P(Paste, PasteOwnerRule, ::testing::ValuesIn(owner_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
