#include "markdown/highlight.hpp"

#include "markdown/render.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

namespace quorvex::markdown {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

// A time limit no block reaches, for checks of the colours themselves: with the default limit, a
// loaded machine could leave a block uncoloured.
constexpr std::chrono::milliseconds unhurried = std::chrono::minutes(1);

TEST(Highlight, FenceWordsFindGrammarsByExtensionThenName)
{
    struct Case {
        char const* info;
        char const* grammar;
    };
    for (auto const& c : { Case { "kt", "Kotlin" }, Case { "kotlin", "Kotlin" }, Case { "Kotlin", "Kotlin" },
                           Case { "KOTLIN linenos", "Kotlin" },
                           Case { "sh", "Shell" }, Case { "zsh", "Shell" },
                           Case { "cpp", "C++" }, Case { "py", "Python" }, Case { "Dockerfile", "Dockerfile" },
                           Case { "makefile", "Makefile" }, Case { "cmake", "CMake" }, Case { "fish", "Fish" },
                           Case { "ps1", "PowerShell" }, Case { "diff", "Diff" }, Case { "ini", "INI" },
                           Case { "json", "JSON" }, Case { "yaml", "YAML" }, Case { "yml", "YAML" },
                           Case { "toml", "TOML" }, Case { "ssh-config", "SSH Config" },
                           Case { "nginx", "Nginx" }, Case { "ninja", "Ninja" } })
        EXPECT_EQ(grammar_for_fence(c.info), c.grammar) << c.info;
    EXPECT_EQ(grammar_for_fence(""), std::nullopt);
    EXPECT_EQ(grammar_for_fence("   "), std::nullopt);
    EXPECT_EQ(grammar_for_fence("nosuchlang"), std::nullopt);
}

struct StyleCase {
    char const* name;
    char const* info;
    Lines code;
    Lines expected;
};

StyleCase const style_cases[] = {
    { "KeywordStringNumber", "python", { "def f(x):", "    return 'a', 1" },
      { "\x1b[35mdef\x1b[0m \x1b[34mf\x1b[0m(x):", "    \x1b[35mreturn\x1b[0m \x1b[32m'a'\x1b[0m, \x1b[33m1\x1b[0m" } },
    // The C++ grammar counts the blank before a line comment as part of the comment.
    { "LineComment", "cpp", { "int x; // note" }, { "\x1b[35mint\x1b[0m x;\x1b[2m // note\x1b[0m" } },
    { "BlockCommentOverThreeLines", "c", { "/* a", "b", "c */ int x;" },
      { "\x1b[2m/* a\x1b[0m", "\x1b[2mb\x1b[0m", "\x1b[2mc */\x1b[0m \x1b[35mint\x1b[0m x;" } },
    { "OperatorHasNoColour", "cpp", { "a = b + c;" }, { "a = b + c;" } },
    // A key takes the key row's blue over the string row's green; its quotes are punctuation.
    { "JsonKeyIsBlue", "json", { "{\"key\": \"value\"}" }, { "{\"\x1b[34mkey\x1b[0m\": \x1b[32m\"value\"\x1b[0m}" } },
    // A key is blue whatever its value; a plain scalar is a string, typed scalars are constants.
    { "YamlKeysAndScalars", "yml", { "a: text", "b: true", "c: [1, x]  # n" },
      { "\x1b[34ma\x1b[0m: \x1b[32mtext\x1b[0m", "\x1b[34mb\x1b[0m: \x1b[33mtrue\x1b[0m",
        "\x1b[34mc\x1b[0m: [\x1b[33m1\x1b[0m, \x1b[32mx\x1b[0m]  \x1b[2m# n\x1b[0m" } },
    { "TomlTableAndKeys", "toml", { "[server]", "port = 8080" },
      { "[\x1b[1;34mserver\x1b[0m]", "\x1b[34mport\x1b[0m = \x1b[33m8080\x1b[0m" } },
    { "SshConfigHostBlock", "ssh-config", { "Host web", "  Port 22" },
      { "\x1b[35mHost\x1b[0m \x1b[1;34mweb\x1b[0m", "  \x1b[34mPort\x1b[0m \x1b[33m22\x1b[0m" } },
    { "MarkdownHeadingBoldBlue", "markdown", { "# Heading" }, { "#\x1b[1;34m Heading\x1b[0m" } },
    { "DiffLines", "diff", { "-x", "+y" }, { "\x1b[31m-x\x1b[0m", "\x1b[32m+y\x1b[0m" } },
    // The here-document ends only at the word its start named (a back-reference in "end").
    // A rule whose end matches empty at the column where it began, but on a later line, ends
    // there and leaves that column to the `^`-anchored rule after it: the first comment after a
    // commit message is dimmed, and so is a pod block after a blank indented line.
    { "EmptyEndOnALaterLineGitCommit", "git-commit", { "Subject", "", "# Please enter", "# second" },
      { "Subject", "", "\x1b[2m# Please enter\x1b[0m", "\x1b[2m# second\x1b[0m" } },
    { "EmptyEndOnALaterLinePerl", "perl", { "    ", "=pod", "text", "=cut" },
      { "    ", "\x1b[35m=pod\x1b[0m", "\x1b[2mtext\x1b[0m", "\x1b[35m=cut\x1b[0m" } },
    { "BeginEndWithBackReference", "shellscript", { "cat <<END", "EOF", "END", "echo" },
      { "\x1b[34mcat\x1b[0m <<\x1b[32mEND\x1b[0m", "\x1b[32mEOF\x1b[0m", "\x1b[32mEND\x1b[0m", "\x1b[34mecho\x1b[0m" } },
};

class Styles : public ::testing::TestWithParam<StyleCase> { };

TEST_P(Styles, GiveTheThemeEscapes)
{
    auto const& c = GetParam();
    auto const lines = highlight_code(c.info, c.code, unhurried);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Highlight, Styles, ::testing::ValuesIn(style_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Highlight, AdjacentTokensOfOneColourFormOneRun)
{
    // Two keywords with the blank between them: the blank has no scope of its own in between,
    // so "unsigned int" is one magenta run only when the pieces share parameters.
    auto const lines = highlight_code("c", { "\"a\" \"b\"" }, unhurried);
    ASSERT_TRUE(lines);
    EXPECT_EQ((*lines)[0], "\x1b[32m\"a\"\x1b[0m \x1b[32m\"b\"\x1b[0m");
    auto const joined = highlight_code("python", { "'a''b'" }, unhurried);
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)[0], "\x1b[32m'a''b'\x1b[0m");
}

TEST(Highlight, UnknownOrMissingLanguageIsUncoloured)
{
    EXPECT_EQ(highlight_code("", { "int x;" }), std::nullopt);
    EXPECT_EQ(highlight_code("nosuchlang", { "int x;" }), std::nullopt);
}

TEST(Highlight, ScopeSelectorsPreferTheMostSpecific)
{
    EXPECT_EQ(theme_parameters({ "source.json", "meta.mapping.key", "string.quoted" }), "34");
    EXPECT_EQ(theme_parameters({ "source.x", "string.quoted" }), "32");
    EXPECT_EQ(theme_parameters({ "source.x", "keyword.operator.arithmetic" }), "");
    EXPECT_EQ(theme_parameters({ "source.x", "keyword.control" }), "35");
    EXPECT_EQ(theme_parameters({ "source.x", "comment.line", "punctuation.definition.comment" }), "2");
    EXPECT_EQ(theme_parameters({ "text.md", "markup.bold" }), "1");
    EXPECT_EQ(theme_parameters({ "text.md", "markup.italic" }), "3");
    EXPECT_EQ(theme_parameters({ "source.x", "keywordish" }), "");
}

// The processor time of every thread of this process: what a piece of work cost, however long
// a loaded machine kept it waiting for a core.
std::chrono::nanoseconds processor_time()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(Highlight, PathologicalPatternGivesUpInsteadOfHanging)
{
    // A line that makes backtracking explode in many grammars' string and comment rules; the
    // block is shown either coloured or plain, but quickly and without failing the render.
    std::string line(20000, 'a');
    line += "\"";
    for (auto const* info : { "python", "cpp", "yaml", "markdown", "shellscript" }) {
        // Loading a grammar is not held against a block's time, so it is not measured here.
        ASSERT_TRUE(highlight_code(info, { "x" }, unhurried)) << info;
        auto const started = processor_time();
        auto rendered = render("```" + std::string(info) + "\n" + line + "\n```\n", 80);
        EXPECT_FALSE(rendered.text.empty());
        EXPECT_LT(processor_time() - started, std::chrono::seconds(5)) << info;
    }
}

TEST(Highlight, LargeDocumentsAreNotHighlighted)
{
    PieceOptions const options { .highlight_budget = unhurried, .highlight_block_limit = unhurried };
    std::string document = "```python\ndef f(): pass\n```\n";
    auto const small = render(document, 80, options);
    EXPECT_NE(small.text.find("\x1b[35mdef"), std::string::npos);
    document.append(highlight_document_limit, ' ');
    auto const large = render(document, 80, options);
    EXPECT_EQ(large.text.find("\x1b[35mdef"), std::string::npos);
}

}
}
