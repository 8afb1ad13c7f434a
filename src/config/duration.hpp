#pragma once
// Duration: a time span of the settings ([notifications] min_duration, [workspaces]
// startup_timeout), and the text form it is written in ("30s", "2m", "1.5s", or plain seconds).

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvex::config {

// Whole seconds and nanoseconds; `nanoseconds` is always below 1,000,000,000.
struct Duration {
    std::uint64_t seconds { 0 };
    std::uint32_t nanoseconds { 0 };

    bool operator==(Duration const&) const = default;

    // Saturates at the largest span std::chrono can hold (about 292 years).
    [[nodiscard]] std::chrono::nanoseconds to_chrono() const;
};

}

namespace quorvex::config::schema {

// A number of seconds as a Duration, rounded to the nearest nanosecond (a tie goes to the even
// count). Refuses negative (other than -0.0), non-finite and too large values with a message.
[[nodiscard]] std::expected<Duration, std::string> duration_from_seconds(double seconds);

// The text form: a decimal number and an optional unit (s, sec, secs, ms, m, min, mins, h, hr,
// hrs), blanks allowed around both. Returns the message the settings reader reports otherwise.
[[nodiscard]] std::expected<Duration, std::string> parse_duration(std::string_view text);

}
