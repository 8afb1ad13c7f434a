#include "sys/quoted_string.hpp"

#include <gtest/gtest.h>

namespace sys {
namespace {

struct QuotedCase {
    std::string_view name, text, json, toml;
};

// The formats share their escapes and differ in DEL and the case of hex digits: each file keeps
// writing what it always wrote.
constexpr QuotedCase quoted_cases[] = {
    { "Plain", "plain", "\"plain\"", "\"plain\"" },
    { "Named", "a\"b\\c\b\t\n\f\r", "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\"", "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\"" },
    { "Controls", "\x01\x1f", "\"\\u0001\\u001f\"", "\"\\u0001\\u001F\"" },
    { "Delete", "\x7f", "\"\x7f\"", "\"\\u007F\"" },
    { "PastAscii", "\xC3\xA9", "\"\xC3\xA9\"", "\"\xC3\xA9\"" },
};

class Quoted : public ::testing::TestWithParam<QuotedCase> { };

TEST_P(Quoted, EscapesForEachFormat)
{
    std::string json = "[";
    append_quoted(json, GetParam().text, QuotedFormat::Json);
    EXPECT_EQ(json, "[" + std::string(GetParam().json)) << "appends to what is there";
    std::string toml;
    append_quoted(toml, GetParam().text, QuotedFormat::Toml);
    EXPECT_EQ(toml, GetParam().toml);
}

INSTANTIATE_TEST_SUITE_P(Sys, Quoted, ::testing::ValuesIn(quoted_cases),
    [](auto const& info) { return std::string(info.param.name); });

}
}
