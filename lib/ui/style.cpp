/*
 * Lays a refinement over an inherited text style: each set optional overwrites its field, and
 * unset ones leave the inherited value alone.
 */
#include "ui/style.hpp"

namespace ui {

void TextStyleRefinement::apply_to(TextStyle& style, float rem_size) const
{
    if (font_family) style.font.family = *font_family;
    if (font_weight) style.font.weight = *font_weight;
    if (font_style) style.font.style = *font_style;
    if (font_features) style.font.features = *font_features;
    // The inherited size serves as the container: over 16 px, relative(0.5) gives 8, while Auto
    // resolves to nothing and keeps 16.
    if (font_size) style.font_size = font_size->resolve(style.font_size, rem_size).value_or(style.font_size);
    if (line_height) style.line_height = *line_height;
    if (color) style.color = *color;
    if (background) style.background = *background;
    if (underline) style.underline = *underline;
    if (strikethrough) style.strikethrough = *strikethrough;
    if (white_space) style.white_space = *white_space;
    if (overflow) style.overflow = *overflow;
    if (align) style.align = *align;
}

bool TextStyleRefinement::empty() const
{
    // A field added to the struct must be tested here and copied in apply_to.
    return !font_family && !font_weight && !font_style && !font_features && !font_size && !line_height
        && !color && !background && !underline && !strikethrough && !white_space && !overflow && !align;
}

}
