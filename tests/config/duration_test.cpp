// The duration text form and the conversion of seconds, rounding and bounds included.

#include "config/duration.hpp"

#include <gtest/gtest.h>

namespace quorvex::config::schema {
namespace {

// One row gives either a value or an error. The test picks the branch by whether error is empty,
// so a refused row leaves expected at {} and that value is not compared.
struct DurationCase {
    std::string_view name;
    std::string_view text;
    Duration expected;
    std::string_view error; // empty when the text parses
};

// clang-format off
DurationCase const duration_cases[] = {
    { "Seconds", "30s", { 30, 0 }, "" },
    { "Bare", "30", { 30, 0 }, "" },
    { "Blanks", "  30 s ", { 30, 0 }, "" },
    { "BlanksHours", " 2 h ", { 7200, 0 }, "" },
    { "HalfMinute", "0.5m", { 30, 0 }, "" },
    { "Sec", "30sec", { 30, 0 }, "" },
    { "Secs", "30secs", { 30, 0 }, "" },
    { "Millis", "250ms", { 0, 250'000'000 }, "" },
    { "MinuteAndHalf", "1.5m", { 90, 0 }, "" },
    { "Hours", "1.5h", { 5400, 0 }, "" },
    { "Hr", "1.5hr", { 5400, 0 }, "" },
    { "Mins", "5min", { 300, 0 }, "" },
    { "NegativeZero", "-0s", { 0, 0 }, "" },
    { "LeadingPoint", ".5", { 0, 500'000'000 }, "" },
    { "TenthRoundsToNearest", "0.1", { 0, 100'000'000 }, "" },
    { "CapitalUnit", "30S", {}, "bad duration unit \"S\" in \"30S\" — use ms, s, m, or h" },
    { "CapitalHour", "2H", {}, "bad duration unit \"H\" in \"2H\" — use ms, s, m, or h" },
    { "LongUnit", "5minutes", {}, "bad duration unit \"minutes\" in \"5minutes\" — use ms, s, m, or h" },
    { "Exponent", "1e3s", {}, "bad duration unit \"e3s\" in \"1e3s\" — use ms, s, m, or h" },
    { "Inf", "inf", {}, "bad duration \"inf\" — try \"30s\", \"2m\", or \"1.5s\"" },
    { "NaN", "nan", {}, "bad duration \"nan\" — try \"30s\", \"2m\", or \"1.5s\"" },
    { "Empty", "", {}, "bad duration \"\" — try \"30s\", \"2m\", or \"1.5s\"" },
    { "Micro", "5µs", {}, "bad duration \"5µs\" — try \"30s\", \"2m\", or \"1.5s\"" },
    { "Negative", "-1s", {}, "bad duration \"-1s\"" },
    { "NegativeTrimmed", " -5s ", {}, "bad duration \"-5s\"" },
    { "TooLong", "99999999999999999999h", {}, "bad duration \"99999999999999999999h\" — it must be less than 2^64 seconds" },
};
// clang-format on

class ParseDuration : public ::testing::TestWithParam<DurationCase> { };

TEST_P(ParseDuration, Text)
{
    auto const& param = GetParam();
    auto const parsed = parse_duration(param.text);
    if (param.error.empty()) {
        // ASSERT rather than EXPECT, because the two lines below dereference the result and that
        // needs a parsed value.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->seconds, param.expected.seconds);
        EXPECT_EQ(parsed->nanoseconds, param.expected.nanoseconds);
    } else {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), param.error);
    }
}

// GoogleTest builds each test's name from this text, so a row's name must be unique in the table
// and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Config, ParseDuration, ::testing::ValuesIn(duration_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(DurationFromSeconds, RoundsToTheNearestNanosecondTiesToEven)
{
    // 2^-31 s is 0.465661287... ns (down); 3 * 2^-31 is 1.396983... ns (down); 2^-30 is 0.93 ns
    // (up).
    EXPECT_EQ(duration_from_seconds(0x1p-31)->nanoseconds, 0u);
    EXPECT_EQ(duration_from_seconds(0x1p-30)->nanoseconds, 1u);
    EXPECT_EQ(duration_from_seconds(3 * 0x1p-31)->nanoseconds, 1u);
    // 1/1024 s is exactly 976562.5 ns and 3/1024 s exactly 2929687.5 ns: ties go to the even count.
    EXPECT_EQ(duration_from_seconds(1.0 / 1024)->nanoseconds, 976562u);
    // The even neighbour of 2929687.5 lies above it, while that of 976562.5 lies below. Together
    // the two checks rule out a rule that moves every half the same way.
    EXPECT_EQ(duration_from_seconds(3.0 / 1024)->nanoseconds, 2929688u);
    // 0.9999999999 s is 999999999.9 ns, which rounds to a full 1000000000. That must carry into
    // the seconds, so that nanoseconds stays below one second.
    auto const carry = duration_from_seconds(0.9999999999);
    ASSERT_TRUE(carry);
    EXPECT_EQ(carry->seconds, 1u);
    EXPECT_EQ(carry->nanoseconds, 0u);
}

TEST(DurationFromSeconds, RefusesWhatDoesNotFit)
{
    EXPECT_FALSE(duration_from_seconds(1e300));
    // This is exactly 2^64, the first value that a 64-bit count of seconds cannot hold, so the
    // bound itself is refused.
    EXPECT_FALSE(duration_from_seconds(18446744073709551616.0));
    EXPECT_FALSE(duration_from_seconds(-1.0));
    // Negative zero compares equal to zero. A check of the sign bit would refuse it, a comparison
    // with zero does not.
    EXPECT_TRUE(duration_from_seconds(-0.0));
    // Doubles just below 2^64 are 2048 apart, so this is 2^64 - 2048. It must come through as the
    // same integer, without loss.
    auto const largest
        = duration_from_seconds(18446744073709549568.0); // the largest double below 2^64
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->seconds, 18446744073709549568u);
}

}
}
