#pragma once
// The text cursor and its template: the attributes new characters are written with, and the
// character-set state (G0..G3, DEC special graphics).

#include "vt/cell.hpp"
#include "vt/index.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vt {

// The attributes that SGR and OSC 8 set for characters written from now on.
struct Pen {
    Color fg = default_foreground;
    Color bg = default_background;
    CellFlags flags = CellFlags::None;
    std::optional<Color> underline_color;
    std::shared_ptr<Hyperlink const> hyperlink;

    bool operator==(Pen const&) const = default;
};

enum class Charset : std::uint8_t { Ascii, DecSpecialGraphics };

struct Cursor {
    Point point;
    Pen pen;
    // Set after a character was written into the last column with auto-wrap on: the next printable
    // character wraps first. Tracking it keeps `point` inside the screen at all times.
    bool input_needs_wrap = false;
    std::array<Charset, 4> charsets { Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii };
    std::uint8_t active_charset = 0;
    // A single shift (SS2/SS3) applies to the next character only.
    std::optional<std::uint8_t> single_shift;
    // DECSCA: characters written from now on are kept by selective erase. It is part of the
    // cursor, as in xterm, so that DECSC and DECRC save and restore it with the attributes.
    bool protect = false;
};

enum class CursorShape : std::uint8_t { Block, Underline, Beam, HollowBlock, Hidden };

struct CursorStyle {
    CursorShape shape = CursorShape::Block;
    bool blinking = false;

    bool operator==(CursorStyle const&) const = default;
};

}
