// The literals a highlighting pattern is said to need: for any pattern and text, reading the
// pattern must not crash or hang, and whenever Oniguruma finds a match from some position the
// check must have let the search run, or the highlighter would skip a match it should colour.
// Input: the pattern, a zero byte, the text.

#include "../check.hpp"
#include "markdown/regex_literals.hpp"

#include <oniguruma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {


struct Onig {
    OnigMatchParam* param { onig_new_match_param() };
    OnigRegion* region { onig_region_new() };

    Onig()
    {
        OnigEncoding encodings[] = { ONIG_ENCODING_UTF8 };
        onig_initialize(encodings, 1);
        onig_initialize_match_param(param);
        // Patterns the fuzzer writes can backtrack for ever; a search that gives up says nothing.
        onig_set_retry_limit_in_match_of_match_param(param, 100'000);
        onig_set_retry_limit_in_search_of_match_param(param, 400'000);
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static Onig onig;
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const split = input.find('\0');
    auto const pattern = input.substr(0, split);
    auto const text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    if (pattern.size() > 512 || text.size() > 512)
        return 0;
    auto const required = quorvex::markdown::textmate::required_literals(pattern);
    if (required.any_of.empty())
        return 0;
    OnigRegex regex = nullptr;
    OnigErrorInfo error {};
    auto const* p = reinterpret_cast<OnigUChar const*>(pattern.data());
    if (onig_new(&regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &error) != ONIG_NORMAL)
        return 0;
    auto const* t = reinterpret_cast<OnigUChar const*>(text.data());
    if (!onigenc_is_valid_mbc_string(ONIG_ENCODING_UTF8, t, t + text.size())) {
        onig_free(regex);
        return 0;
    }
    for (std::size_t from = 0; from <= text.size(); ++from) {
        auto const at = onig_search_with_param(regex, t, t + text.size(), t + from, t + text.size(), onig.region,
                                               ONIG_OPTION_NONE, onig.param);
        if (at >= 0)
            fuzz::check(required.may_match(text, from), "a pattern was skipped on text it matches");
    }
    onig_free(regex);
    return 0;
}
