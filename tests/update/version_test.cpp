/*
 * Checks that parse_version reads three leading numbers or gives nothing, and that versions order
 * by major, then minor, then patch.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quorvex::update {
namespace {

TEST(ParseVersion, ReadsThreeLeadingNumbersOrNothing)
{
    struct Case {
        std::string_view text;
        std::optional<Version> expected;
    };
    // Blanks and leading v's are skipped, and whatever follows the third number is ignored. The
    // largest 64-bit value is accepted; one more gives nothing instead of wrapping to 0.
    Case const cases[] = {
        { "v1.2.3", Version { 1, 2, 3 } },
        { "1.2.3-rc1", Version { 1, 2, 3 } },
        { "1.2.3.4", Version { 1, 2, 3 } },
        { " vv0.10.0 ", Version { 0, 10, 0 } },
        { "0.9.0\n", Version { 0, 9, 0 } },
        { "18446744073709551615.0.0", Version { UINT64_MAX, 0, 0 } },
        { "18446744073709551616.0.0", std::nullopt },
        { "1.2", std::nullopt },
        { "1.x.0", std::nullopt },
        { "1..0", std::nullopt },
        { "", std::nullopt },
        { "v", std::nullopt },
        { "version 1.2.3", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseVersion, ComparesMajorThenMinorThenPatch)
{
    // The larger patch, 5 against 0, must not outweigh the smaller minor.
    EXPECT_LT((Version { 0, 8, 5 }), (Version { 0, 9, 0 }));
    EXPECT_LT((Version { 0, 9, 9 }), (Version { 1, 0, 0 }));
    EXPECT_GT((Version { 1, 2, 0 }), (Version { 0, 9, 0 }));
    EXPECT_EQ((Version { 0, 9, 0 }), (Version { 0, 9, 0 }));
}

}
}
