#pragma once
// Base64 with the standard alphabet (RFC 4648 section 4). The decoder is lenient where image
// protocols are: "=" padding may be left out and non-zero bits after the last full byte are
// ignored; any other character, or a lone trailing character, is an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sys::base64 {

[[nodiscard]] std::string encode(std::span<std::uint8_t const> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Empty input decodes to an empty buffer. Padding is accepted only at the end, at most two "=".
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}
