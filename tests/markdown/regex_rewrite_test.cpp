#include "markdown/regex_rewrite.hpp"

// GoogleTest brings in the C library's regex.h, whose struct of the same name Oniguruma declares.
#define re_registers onig_re_registers
#include <oniguruma.h>
#undef re_registers

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvex::markdown::textmate {
namespace {

struct Case {
    char const* pattern;
    char const* folded;
};

Case const cases[] = {
    // In a negative lookaround only whether a word matches counts: any order, the empty rest last.
    { R"((?!\b(?:do|double|if|int|in)\b)\w+)", R"((?!\b(?:do(?:uble|)|i(?:f|n(?:t|)))\b)\w+)" },
    { R"((?!class|struct|co_await|const)\b)", R"((?!c(?:lass|o(?:_await|nst))|struct)\b)" },
    { R"((?<!\W(?:for|foo|f)))", R"((?<!\W(?:f(?:o(?:r|o)|))))" },
    // Elsewhere a word that begins others keeps its place among them; the rest may move.
    { "(uint_least8_t|uint|u_int|uint16_t|int|in)", "(u(?:int(?:_least8_t||16_t)|_int)|in(?:t|))" },
    { "(?:ab|a|ab|ac)", "(?:a(?:b||b|c))" },
    { "(?>in|int)", "(?>in(?:|t))" },
    // A quantified list in a negative lookahead is folded in order, like any other.
    { "(?!(?:in|int)+x)", "(?!(?:in(?:|t))+x)" },
    // A repeated word is dropped.
    { "(?:if|do|if)", "(?:if|do)" },
    // Left alone: single words, lists with other atoms, classes, escapes, comments, options.
    { "(?:abc)", "(?:abc)" },
    { "(?:ab|c.)", "(?:ab|c.)" },
    { "(?:ab|)", "(?:ab|)" },
    { "[(?:ab|ac)]", "[(?:ab|ac)]" },
    { R"(\(?:ab|ac\))", R"(\(?:ab|ac\))" },
    { "(?#(?:ab|ac))x", "(?#(?:ab|ac))x" },
    { "(?i)(?:ab|ac)", "(?i)(?:ab|ac)" },
    { "(?<name>ab|ac)", "(?<name>ab|ac)" },
    { "(?:ab|ac", "(?:ab|ac" },
};

TEST(RegexRewrite, FoldsWordLists)
{
    for (auto const& c : cases)
        EXPECT_EQ(factor_keyword_lists(c.pattern), c.folded) << c.pattern;
}

using Owned = std::unique_ptr<std::remove_pointer_t<OnigRegex>, decltype(&onig_free)>;

Owned compile(std::string const& pattern)
{
    OnigRegex regex = nullptr;
    OnigErrorInfo error {};
    auto const* p = reinterpret_cast<OnigUChar const*>(pattern.data());
    if (onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &error) != ONIG_NORMAL)
        return { nullptr, &onig_free };
    return { regex, &onig_free };
}

// Where the first match from each position is and what each group holds, as Oniguruma finds it.
std::vector<int> matches(OnigRegex regex, std::string_view text)
{
    std::vector<int> out;
    std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(onig_region_new(), [](OnigRegion* r) { onig_region_free(r, 1); });
    auto const* t = reinterpret_cast<OnigUChar const*>(text.data());
    for (std::size_t from = 0; from <= text.size(); ++from) {
        out.push_back(onig_search(regex, t, t + text.size(), t + from, t + text.size(), region.get(), ONIG_OPTION_NONE));
        if (out.back() >= 0) {
            for (int i = 0; i < region->num_regs; ++i) {
                out.push_back(region->beg[i]);
                out.push_back(region->end[i]);
            }
        }
    }
    return out;
}

// The folded pattern finds the same matches, with the same groups, as the one written.
TEST(RegexRewrite, MatchesWhatTheSourceMatches)
{
    OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
    onig_initialize(encodings, 1);
    std::vector<std::string> patterns;
    for (auto const& c : cases)
        patterns.emplace_back(c.pattern);
    // Shapes from the C++ grammar: keyword guards before names, type lists before (?!\w).
    patterns.insert(patterns.end(), {
        R"((?<!\w)(?:(unsigned|int|uint|uint16_t|u_int|int8_t)|(pthread_(?:mutex_|cond_|)t))(?!\w))",
        R"(((::)?(?:(?!\b(?:do|double|delete|if|in|int|inline|or|or_eq)\b)(?<!\w)[A-Z_a-z]\w*(?!\w)\s*::)*+)([A-Z_a-z]\w*)\s*(\())",
        R"(\b(?<!(?:\W|^)(?:int|uint|in|u_int|int8_t))\s*(\w+))",
        R"((?:ab|a|ab|ac)(b?)c)",
        R"((?>in|int|i)(t?)x)",
        R"((?:do|double|d)++u?ble)",
        R"((?=(?:in|int))(\w+))",
    });
    std::string const texts[] = {
        "int x = do_it();",
        "double d; in t; uint16_t u = uint(3);",
        "std::vector<int>::iterator it = begin(v);",
        "if (a) or_eq b; inline int8_t f(); delete p; u_int k;",
        "abc ab ac abbc aab",
        "intx inx ix int tx",
        "doubledouble dble d ble",
        "pthread_mutex_t m; pthread_t t; pthread_cond_tx",
        "é in int ∂ uint",
        "",
    };
    for (auto const& pattern : patterns) {
        auto const folded = factor_keyword_lists(pattern);
        auto original = compile(pattern);
        auto rewritten = compile(folded);
        if (!original) {
            EXPECT_FALSE(rewritten) << pattern;
            continue;
        }
        if (!rewritten) // refused by Oniguruma: the highlighter then keeps the source
            continue;
        for (auto const& text : texts)
            EXPECT_EQ(matches(rewritten.get(), text), matches(original.get(), text)) << pattern << " -> " << folded << " on " << text;
    }
}

}
}
