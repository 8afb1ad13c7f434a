/*
 * Turns text or a count of seconds into whole seconds plus a nanosecond rest, and that pair into a
 * std::chrono span. Text is split into a number and a unit, scaled to seconds as a double, then
 * handed to duration_from_seconds, which does the rounding. Failures come back as finished
 * messages. The limit of 2^64 seconds is tested before a double is cast to an integer, because a
 * cast out of range is undefined.
 */
#include "config/duration.hpp"

#include "sys/unicode.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace quorvex::config {

std::chrono::nanoseconds Duration::to_chrono() const
{
    // One second is given up to leave room for the nanoseconds: 9223372035 s plus 999999999 ns
    // fits in 64 signed bits, while 9223372036 s plus 999999999 ns would overflow.
    constexpr auto max_seconds
        = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000) - 1;
    if (seconds > max_seconds)
        return std::chrono::nanoseconds::max();
    return std::chrono::seconds(static_cast<std::int64_t>(seconds))
        + std::chrono::nanoseconds(nanoseconds);
}

}

namespace quorvex::config::schema {

namespace {

// Exact as a double, unlike 2^64 - 1, which would round up to this same value; hence the tests
// with >= against it.
constexpr double two_to_the_64 = 18446744073709551616.0;

// Reads "[+-]digits[.digits]" (either digit run may be empty, not both), the whole text.
std::optional<double> parse_decimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::size_t points = 0;
    // std::from_chars would also accept inf and nan, so only digits and points get past this loop.
    // Both .5 and 5. pass the count below, a lone point does not.
    for (char const c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1)
        return std::nullopt;
    double value = 0.0;
    auto const [end, error]
        = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    else if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

}

std::expected<Duration, std::string> duration_from_seconds(double seconds)
{
    if (std::isnan(seconds) || seconds < 0.0 || std::isinf(seconds))
        return std::unexpected(std::string("duration must be a non-negative number of seconds"));
    if (seconds >= two_to_the_64)
        return std::unexpected(
            std::string("duration is too long: it must be less than 2^64 seconds"));

    double const whole = std::floor(seconds);
    double const fraction = seconds - whole; // exact: subtracting the integer part never rounds
    auto whole_seconds = static_cast<std::uint64_t>(whole);
    std::uint64_t nanoseconds = 0;
    if (fraction > 0.0) {
        // fraction = mantissa * 2^-shift exactly; nanoseconds = mantissa * 10^9 / 2^shift, rounded
        // to the nearest integer with ties to even, in 128-bit integers so that nothing rounds
        // twice.
        int exponent = 0;
        double const normalized
            = std::frexp(fraction, &exponent); // fraction = normalized * 2^exponent
        auto const mantissa = static_cast<std::uint64_t>(std::ldexp(normalized, 53));
        int const shift = 53 - exponent;
        unsigned __int128 const scaled = static_cast<unsigned __int128>(mantissa) * 1'000'000'000u;
        // The fraction is below 1, so exponent is at most 0 and shift at least 53, and scaled
        // stays below 2^83. From a shift of 100 on, the result is under 2^-17 ns and rounds to 0;
        // a shift of 128 or more would be undefined.
        if (shift < 100) {
            unsigned __int128 const quotient = scaled >> shift;
            unsigned __int128 const remainder = scaled - (quotient << shift);
            unsigned __int128 const half = static_cast<unsigned __int128>(1) << (shift - 1);
            nanoseconds = static_cast<std::uint64_t>(quotient);
            // 2^-10 s is 976562.5 ns and stays at the even 976562; 3 * 2^-10 s is 2929687.5 ns and
            // goes up to 2929688.
            if (remainder > half || (remainder == half && (nanoseconds & 1) != 0))
                ++nanoseconds;
        }
    }
    // The fraction of 1.9999999999 s rounds to 1000000000 ns; the carry makes that 2 s and 0 ns,
    // which keeps nanoseconds below its limit.
    if (nanoseconds >= 1'000'000'000) {
        nanoseconds -= 1'000'000'000;
        if (whole_seconds == std::numeric_limits<std::uint64_t>::max())
            return std::unexpected(
                std::string("duration is too long: it must be less than 2^64 seconds"));
        ++whole_seconds;
    }
    return Duration { whole_seconds, static_cast<std::uint32_t>(nanoseconds) };
}

std::expected<Duration, std::string> parse_duration(std::string_view text)
{
    std::string_view const input = sys::unicode::trim(text);
    // The first ASCII letter starts the unit, so 1e3 is the number 1 with the unknown unit e3, and
    // 1h30m is refused for its unit h30m.
    std::size_t const letter
        = input.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    std::string_view const number_part = sys::unicode::trim(input.substr(0, letter));
    std::string_view const unit = letter == std::string_view::npos
        ? std::string_view {}
        : sys::unicode::trim(input.substr(letter));
    std::string const quoted = "\"" + std::string(input) + "\"";

    auto const number = parse_decimal(number_part);
    if (!number)
        return std::unexpected("bad duration " + quoted + " — try \"30s\", \"2m\", or \"1.5s\"");
    if (*number < 0.0 || !std::isfinite(*number))
        return std::unexpected("bad duration " + quoted);

    double seconds = 0.0;
    if (unit.empty() || unit == "s" || unit == "sec" || unit == "secs")
        seconds = *number;
    else if (unit == "ms")
        seconds = *number / 1000.0;
    else if (unit == "m" || unit == "min" || unit == "mins")
        seconds = *number * 60.0;
    else if (unit == "h" || unit == "hr" || unit == "hrs")
        seconds = *number * 3600.0;
    else
        return std::unexpected("bad duration unit \"" + std::string(unit) + "\" in " + quoted
            + " — use ms, s, m, or h");

    if (seconds >= two_to_the_64 || !std::isfinite(seconds))
        return std::unexpected("bad duration " + quoted + " — it must be less than 2^64 seconds");
    // -0.0 is not below 0.0 and gets this far; it leaves as plain 0.0.
    return duration_from_seconds(seconds == 0.0 ? 0.0 : seconds);
}

}
