#pragma once
// LoopMsg: what the user-interface side sends to a session's reader/writer thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::terminal {

namespace loop_msg {

// Bytes for the child: owned, or fixed bytes that live as long as the program.
struct Input {
    std::variant<std::string, std::string_view> bytes;
    // For a reply to the program: what it holds of the session's reply budget, released once
    // written (or dropped).
    std::size_t reply_reserve { 0 };

    [[nodiscard]] std::string_view view() const
    {
        if (auto const* owned = std::get_if<std::string>(&bytes))
            return *owned;
        return std::get<std::string_view>(bytes);
    }
};

struct Shutdown { };

// The grid in cells and the cell size in logical pixels; device pixels = logical × scale.
struct Resize {
    std::uint64_t cols { 0 };
    std::uint64_t rows { 0 };
    float cell_width { 0 };
    float cell_height { 0 };
    float scale { 1 };
};

// [images] enabled and memory_limit (in bytes) changed.
struct SetImages {
    bool enabled { true };
    std::uint64_t memory_limit { UINT64_MAX };
};

struct ForgetImages {
    std::vector<std::uint32_t> ids;
};

}

// Alternatives in tag order: Input (0), Shutdown (1), Resize (2), SetImages (3),
// ForgetImages (4).
using LoopMsg = std::variant<loop_msg::Input, loop_msg::Shutdown, loop_msg::Resize,
                             loop_msg::SetImages, loop_msg::ForgetImages>;

}
