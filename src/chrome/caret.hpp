#pragma once
// The caret every one-line text field of the window draws (the overlays' fields, the file tree's
// filter): a bar that does not blink, 1.5 px wide and one line tall, at a byte of the text its
// layout handle tracks. One recipe, so the fields' carets look and sit alike.

#include "ui/elements.hpp"
#include "ui/geometry.hpp"
#include "ui/scene.hpp"
#include "ui/window.hpp"

#include <cstddef>

namespace quorvex::chrome {

// A canvas laid over the whole field (which must be positioned relatively) that paints the caret
// before byte `index` of the text `layout` tracks, in `color`; nothing until the text is laid out.
[[nodiscard]] inline auto caret(ui::TextLayoutHandle layout, std::size_t index, ui::Rgba color)
{
    return ui::canvas([layout, index, color](ui::Bounds, ui::Window& window, ui::App&) {
               auto const at = layout.position_for_index(index);
               if (!at)
                   return;
               ui::Quad quad;
               quad.bounds = { *at, { 1.5f, layout.line_height() } };
               quad.background = color;
               quad.content_mask = window.content_mask();
               window.paint_quad(quad);
           })
        .absolute()
        .inset(ui::px(0));
}

}
