/*
 * Runs argument lists through the parser and compares the outcome, written out as one short line
 * of text, with the expected line. A second test checks the layout of the usage text.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

using Args = std::vector<std::string>;

// Turns each outcome into text so that a case can state its result as a single string. Options
// appear when set, so an empty directory still prints "dir=" and differs from none at all.
std::string describe(Parsed const& parsed)
{
    if (std::holds_alternative<parsed::Help>(parsed))
        return "help";
    if (std::holds_alternative<parsed::Version>(parsed))
        return "version";
    if (auto const* error = std::get_if<parsed::Error>(&parsed))
        return "error: " + error->message;
    // Reached once the other three outcomes are ruled out; std::get would throw for anything but
    // Run.
    auto const& o = std::get<parsed::Run>(parsed).options;
    std::string out = "run";
    if (o.directory)
        out += " dir=" + *o.directory;
    if (o.app_id)
        out += " app_id=" + *o.app_id;
    if (o.no_startup_commands)
        out += " no_startup";
    if (o.command) {
        out += " cmd=[";
        for (std::size_t i = 0; i < o.command->size(); ++i)
            out += (i ? "," : "") + (*o.command)[i];
        out += "]";
    }
    return out;
}

struct Case {
    char const* name;
    Args args;
    char const* expected;
};

// Arguments are read from left to right and the first decisive one settles the result: help wins
// over a later unknown option, and loses to an earlier one. -e takes everything after it, even
// --help. A joined value is split at the first equals sign, so "--app-id=b=c" gives "b=c". The
// invalid byte is shown as U+FFFD, which keeps the message valid UTF-8.
Case const cases[] = {
    { "Nothing", {}, "run" },
    { "HelpShort", { "-h" }, "help" },
    { "HelpBeforeUnknown", { "-h", "--bogus" }, "help" },
    { "UnknownBeforeHelp", { "--bogus", "-h" }, "error: unknown option: --bogus" },
    { "Version", { "--version", "-x" }, "version" },
    { "VersionShort", { "-V" }, "version" },
    { "ELast", { "-e" }, "error: -e needs a command to run" },
    { "ETakesEverything", { "-e", "vim", "--help" }, "run cmd=[vim,--help]" },
    { "DirectoryAndCommand", { "/tmp", "-e", "ls", "-l" }, "run dir=/tmp cmd=[ls,-l]" },
    { "TwoDirectories", { "a", "b" }, "error: unexpected argument: b" },
    { "DoubleDash", { "--" }, "error: unknown option: --" },
    { "DashIsDirectory", { "-" }, "run dir=-" },
    { "EmptyIsDirectory", { "" }, "run dir=" },
    { "OtherCase", { "--Help" }, "error: unknown option: --Help" },
    { "AppIdLast", { "--app-id" }, "error: --app-id needs a value" },
    { "AppIdEmpty", { "--app-id", "" }, "error: --app-id needs a value" },
    { "AppIdEqualsEmpty", { "--app-id=" }, "error: --app-id needs a value" },
    { "AppIdTakesDashE", { "--app-id", "-e" }, "run app_id=-e" },
    { "AppIdLaterWins", { "--app-id", "a", "--app-id=b=c" }, "run app_id=b=c" },
    { "PsnIgnored", { "-psn_0_123", "x" }, "run dir=x" },
    { "PsnTooShort", { "-psn" }, "error: unknown option: -psn" },
    { "NoStartupRepeated", { "--no-startup-commands", "--no-startup-commands" }, "run no_startup" },
    { "NoStartupSuffix", { "--no-startup-commandsx" }, "error: unknown option: --no-startup-commandsx" },
    { "NotUtf8", { "\xff" }, "error: argument is not valid UTF-8: \xEF\xBF\xBD" },
};

class CliParse : public ::testing::TestWithParam<Case> { };

TEST_P(CliParse, GivesOutcome)
{
    EXPECT_EQ(describe(parse(GetParam().args)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliParse, ::testing::ValuesIn(cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(CliUsage, HasEightLinesWithDescriptionsAtColumn27)
{
    std::vector<std::string_view> lines;
    std::string_view text = USAGE;
    // The search runs in the condition, and the prefix is removed after the line is stored. The
    // text after the last newline is left over and added below.
    for (std::size_t at; (at = text.find('\n')) != std::string_view::npos; text.remove_prefix(at + 1))
        lines.push_back(text.substr(0, at));
    lines.push_back(text);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "usage: quorvex [<directory>] [options] [-e <command> [args...]]");
    EXPECT_EQ(lines[1], "");
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 2), "  ") << lines[i];
        // Columns count from zero, and an option line needs at least 28 characters for this index
        // to exist. A space at 26 and text at 27 pin the start of the description.
        EXPECT_NE(lines[i][27], ' ') << lines[i];
        EXPECT_EQ(lines[i][26], ' ') << lines[i];
    }
    EXPECT_FALSE(USAGE.ends_with('\n'));
}

}
}
