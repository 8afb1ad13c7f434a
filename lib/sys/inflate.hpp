#pragma once
// zlib inflation with a hard cap on the output: the buffer grows with the output and never past
// the cap, so a small stream that claims to expand to gigabytes costs no more than the cap.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sys::zlib {

struct Inflated {
    std::vector<std::uint8_t> bytes;
    bool truncated { false }; // output went on past the limit
};
// Inflates the zlib stream `data`, keeping at most `limit` bytes of output: the first
// min(limit, full length) bytes. A stream that is corrupt or ends early before `limit` bytes is
// none. A stream longer than `limit` is cut there, not failed, and marked `truncated`: callers
// that need the whole stream check the mark or compare the length with what they expect.
[[nodiscard]] std::optional<Inflated> inflate(std::span<std::uint8_t const> data, std::size_t limit);

}
