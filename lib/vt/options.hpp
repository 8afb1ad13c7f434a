#pragma once
// The options record a terminal is created with and that `Terminal::set_options` replaces.

#include "vt/cursor.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace vt {

// What a program may do with the clipboard through OSC 52.
enum class Osc52 : std::uint8_t { Disabled, OnlyCopy, OnlyPaste, CopyPaste };

struct Options {
    // Lines of history kept above the main screen (the alternate screen keeps none).
    std::size_t scrollback_lines = 10'000;
    // Heap bytes the rare cell data of the history (combining marks, links, underline colours)
    // may hold. A cell with any of them costs a side-table entry many times its own size, so a
    // program that marks every cell could make the history take gigabytes; past the budget the
    // oldest history rows lose that data first (their text and colours stay).
    std::size_t history_extras_budget = 64u << 20;
    // Characters that end a word for semantic selection and the semantic vi motions (UTF-8).
    std::string semantic_escape_chars = ",\u2502`|:\"' ()[]{}<>\t";
    // Cursor style until a program chooses one with DECSCUSR, and after a reset.
    CursorStyle default_cursor_style {};
    // Cursor style while vi mode is on; none = the same as the normal style.
    std::optional<CursorStyle> vi_mode_cursor_style;
    // Whether programs may switch on the kitty keyboard protocol.
    bool kitty_keyboard = false;
    Osc52 osc52 = Osc52::OnlyCopy;

    bool operator==(Options const&) const = default;
};

}
