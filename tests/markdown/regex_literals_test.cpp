#include "markdown/regex_literals.hpp"

// GoogleTest brings in the C library's regex.h, whose struct of the same name Oniguruma declares.
#define re_registers onig_re_registers
#include <oniguruma.h>
#undef re_registers

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace quorvex::markdown::textmate {
namespace {

using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;

struct Case {
    char const* pattern;
    Strings required;
    bool ignore_case { false };
};

Case const cases[] = {
    { R"(\bfoo\b)", { "foo" } },
    { R"((?<!\w)(?:struct|class|union|enum)(?!\w))", { "class", "enum", "struct", "union" } },
    // What may be absent requires nothing; the longest certain run wins.
    { "a?b", { "b" } },
    { "colou?r", { "colo" } },
    { "a*b+c{0,2}", { "b" } },
    { "x{2}yz", { "xyz" } },
    { "x{2}?yz", { "yz" } },
    // An upper bound below the lower is Oniguruma's possessive form of the swapped range.
    { "x{1,0}yz", { "yz" } },
    // A comment is not an atom: the quantifier after it applies to what comes before.
    { "=(?#c)?x", { "x" } },
    // A backslash inside a comment escapes its closing parenthesis.
    { R"(x(?#\)(abc))", { "x" } },
    // Brackets that hold no name are tokens: here an alternation with an empty branch.
    { R"(}\x{||})", {} },
    // Several code points in one pair of braces.
    { R"(x\x{41 42}y)", {} },
    { R"(\s+/\*)", { "/*" } },
    { "(?:ab|cd)+e", { "abe", "cde" } },
    { "[abc]x", { "ax", "bx", "cx" } },
    { R"([]"])", { "\"", "]" } },
    { R"(\{x\})", { "{x}" } },
    { "x{y", { "x{y" } },
    { "é?x", { "x" } },
    // Lookaheads look at the text after the start; lookbehinds may look before it.
    { R"(\w+(?=\())", { "(" } },
    { "(?<=if)x", { "x" } },
    { "(?!no)ye", { "ye" } },
    { R"((a)\1)", { "a" } },
    { R"(\p{Alpha}+:)", { ":" } },
    { R"(\x41\tb)", { "\tb" } },
    // Options: case folded, blanks and comments of the extended form skipped.
    { "(?i)SELECT", { "select" }, true },
    { "(?i:Ab)|cd", { "ab", "cd" }, true },
    { "(?x) foo  # a comment\n  bar", { "foobar" } },
    { "(?x) a [ ] b", { "a b" } },
    // Nothing known.
    { "", {} },
    { R"(\w+)", {} },
    { "a|.", {} },
    { "[^a]", {} },
    { "[a-z]", {} },
    { "(?:ab)?", {} },
    { R"(\k<name>)", {} },
    // Structures read differently by Oniguruma, or not understood, give up.
    { "a(?i)b|c", {} },
    { "(abc", {} },
    { "abc)", {} },
    { "[[a]]x", {} },
    { R"(\M-a)", {} },
    { "(?x)a\vb", {} },
    // Bytes that are not UTF-8: Oniguruma groups them its own way.
    { "\xff{,3}*", {} },
    { "[\xe0]ab]x", {} },
};

TEST(RegexLiterals, WhatAMatchNeeds)
{
    for (auto const& c : cases) {
        auto const found = required_literals(c.pattern);
        auto expected = c.required;
        std::sort(expected.begin(), expected.end());
        EXPECT_THAT(found.any_of, ElementsAreArray(expected)) << c.pattern;
        EXPECT_EQ(found.ignore_case, c.ignore_case) << c.pattern;
    }
}

TEST(RegexLiterals, LooksOnlyFromTheSearchStart)
{
    auto const required = required_literals("foo|bar");
    EXPECT_TRUE(required.may_match("xfoo", 1));
    EXPECT_FALSE(required.may_match("xfoo", 2));
    EXPECT_TRUE(required.may_match("..bar", 0));
    EXPECT_FALSE(required.may_match("", 0));
    EXPECT_TRUE(required_literals(R"(\w+)").may_match("", 0));
}

// A pattern that needs two literals cannot match where either is missing.
TEST(RegexLiterals, EveryRequiredSetMustBePresent)
{
    auto const required = required_literals(R"(::\s*\w+\s*~\w+)");
    EXPECT_FALSE(required.may_match("std::vector<int> v;", 0));
    EXPECT_FALSE(required.may_match("~a(); b::c", 1));
    EXPECT_TRUE(required.may_match("a::~a()", 0));
    EXPECT_TRUE(required.may_match("~x a::~a()", 0));
    EXPECT_FALSE(required.may_match("a::~a()", 3));
    // In a branch a literal is only one possibility.
    EXPECT_TRUE(required_literals(R"(::\w+(?:~|!)\w)").may_match("a::b!c", 0));
}

TEST(RegexLiterals, IgnoringCaseTrustsOnlyAsciiText)
{
    auto const required = required_literals("(?i)kb");
    EXPECT_TRUE(required.may_match("xKB", 0));
    EXPECT_FALSE(required.may_match("k b", 0));
    // The Kelvin sign folds to k, so text that is not ASCII is always searched.
    EXPECT_TRUE(required.may_match("\u212Ab", 0));
}

// Whenever Oniguruma finds a match, the check must have let the search run.
TEST(RegexLiterals, NeverHidesAMatch)
{
    OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
    onig_initialize(encodings, 1);
    char const* const texts[] = { "foo", "xfoo(", "colour", "COLOR", "select * from t", "SeLeCt", "ab", "Ab", "cd",
                                  "x{y}", "{x}", "[]\"", "é x", "ax bx", "if x", "yes no", "aa", "\tb", "Abc:", "a b",
                                  "foobar", "struct s", "enum{", "\u212Ab", "A::b~X", "a::~a()", "~a::", "x", "xABy" };
    Strings patterns;
    for (auto const& c : cases)
        patterns.emplace_back(c.pattern);
    patterns.insert(patterns.end(), { "(?i)kb", "foo|bar", "(?i)s+", "[(]x?", R"(::\s*\w+\s*~\w+)", "(?i)a::b(?-i)~X" });
    for (auto const& pattern : patterns) {
        OnigRegex regex = nullptr;
        OnigErrorInfo error {};
        auto const* p = reinterpret_cast<OnigUChar const*>(pattern.data());
        if (onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &error) != ONIG_NORMAL)
            continue;
        std::unique_ptr<std::remove_pointer_t<OnigRegex>, decltype(&onig_free)> owned(regex, &onig_free);
        auto const required = required_literals(pattern);
        for (std::string_view text : texts) {
            auto const* t = reinterpret_cast<OnigUChar const*>(text.data());
            for (std::size_t from = 0; from <= text.size(); ++from) {
                auto const at = onig_search(regex, t, t + text.size(), t + from, t + text.size(), nullptr, ONIG_OPTION_NONE);
                if (at >= 0) {
                    EXPECT_TRUE(required.may_match(text, from)) << pattern << " on " << text << " from " << from;
                }
            }
        }
    }
}

}
}
