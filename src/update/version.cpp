/*
 * Reads a version text into three 64-bit numbers, cutting it at the first two dots and taking each
 * part's leading digits, so "1.2.3-rc1" gives 1, 2, 3 and "1.2" gives nothing.
 */
#include "update/version.hpp"

#include "sys/unicode.hpp"

#include <limits>

namespace quorvex::update {

std::optional<std::uint64_t> parse_version_component(std::string_view part)
{
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char const c : part) {
        if (c < '0' || c > '9')
            break;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a digit of 5 gives exactly the 64-bit maximum and passes; a 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

std::optional<Version> parse_version(std::string_view text)
{
    text = sys::unicode::trim(text);
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);

    std::uint64_t numbers[3] {};
    for (int i = 0; i < 3; ++i) {
        std::string_view part = text;
        if (i < 2) {
            auto const dot = text.find('.');
            if (dot == std::string_view::npos)
                return std::nullopt;
            part = text.substr(0, dot);
            text.remove_prefix(dot + 1);
        }
        auto const number = parse_version_component(part);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    return Version { numbers[0], numbers[1], numbers[2] };
}

}
