/*
 * Pairs the embedded font bytes with names and style flags in two static tables, which
 * `register_embedded_fonts` walks to fill a text system.
 */
#include "resources/fonts.hpp"

#include "sys/embed.hpp"
#include "ui/text_system.hpp"

QV_DECLARE_EMBEDDED(font_regular)
QV_DECLARE_EMBEDDED(font_bold)
QV_DECLARE_EMBEDDED(font_italic)
QV_DECLARE_EMBEDDED(font_bold_italic)
QV_DECLARE_EMBEDDED(font_icons)
QV_DECLARE_EMBEDDED(font_powerline)

namespace resources {

std::span<EmbeddedFont const> default_font_faces()
{
    // Static storage keeps the returned span valid after the call.
    static EmbeddedFont const faces[] = {
        { "Regular", false, false, QV_EMBEDDED(font_regular) },
        { "Bold", true, false, QV_EMBEDDED(font_bold) },
        { "Italic", false, true, QV_EMBEDDED(font_italic) },
        { "Bold Italic", true, true, QV_EMBEDDED(font_bold_italic) },
    };
    return faces;
}

std::span<EmbeddedFont const> symbol_font_faces()
{
    static EmbeddedFont const faces[] = {
        { "Font Awesome", false, false, QV_EMBEDDED(font_icons) },
        { "Powerline Symbols", false, false, QV_EMBEDDED(font_powerline) },
    };
    return faces;
}

void register_embedded_fonts(ui::TextSystem& text_system)
{
    // The faces share one family name, so only the bold and italic flags tell them apart here;
    // `face.name` is not passed. Results are discarded so one failure does not stop the loop.
    for (auto const& face : default_font_faces())
        (void)text_system.add_font_face(default_font_family, face.bold, face.italic, face.data);
    for (auto const& face : symbol_font_faces())
        (void)text_system.add_fallback_face(face.name, face.data);
}

}
