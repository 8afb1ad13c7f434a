#pragma once
// Release versions as the program compares them: three unsigned numbers, major first. Texts
// come from the cache directory and from release manifests, so reading is lenient about what
// follows each number ("1.2.3-rc1") and strict about what must be there.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex::update {

struct Version {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };

    auto operator<=>(Version const&) const = default;
};

// The number formed by the part's leading ASCII digits; none when it starts with no digit or
// the number does not fit in 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_version_component(std::string_view part);

// Trims white space, drops every leading "v", splits at "." into at most three parts (the third
// keeps any further dots) and reads each part's leading number. All three must be there.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

}
