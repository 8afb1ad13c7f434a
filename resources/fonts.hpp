#pragma once
// The fonts compiled into the program, in the order they are registered: the four faces of the
// default family, then the symbol faces that stand behind them for icon and powerline glyphs.

#include <cstddef>
#include <span>
#include <string_view>

namespace ui {
class TextSystem;
}

namespace resources {

inline constexpr std::string_view default_font_family = "JetBrainsMono Nerd Font Mono";

struct EmbeddedFont {
    std::string_view name;
    bool bold;
    bool italic;
    std::span<std::byte const> data;
};

// Regular, Bold, Italic, Bold Italic of the default family.
[[nodiscard]] std::span<EmbeddedFont const> default_font_faces();

// Font Awesome (U+F0xx icons) and the Powerline symbols (U+E0A0, U+E0B0).
[[nodiscard]] std::span<EmbeddedFont const> symbol_font_faces();

// Registers the default family's faces, then the symbol faces behind them, as the program does at
// start-up. A face the text system refuses is skipped: the others still serve.
void register_embedded_fonts(ui::TextSystem& text_system);

}
