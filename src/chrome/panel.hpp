#pragma once
// The look every floating panel of the window shares: the menus, the overlay box, the tree's
// context menu and the card of a dragged workspace. One border, one fill and the same two soft
// shadows, so the panels read as one family and a change of the recipe reaches all of them.

#include "ui/div.hpp"

#include <utility>

namespace quorvex::chrome {

// `box` with a 1 px border of `border`, the fill `fill` and the panel shadows. Corner radius,
// padding and size stay the caller's.
[[nodiscard]] inline ui::Div panel(ui::Div box, ui::Rgba border, ui::Rgba fill)
{
    return std::move(box)
        .border(1)
        .border_color(border)
        .bg(fill)
        .shadow({ ui::Rgba::black().with_alpha(0.1f), { 0, 10 }, 15, -3 })
        .shadow({ ui::Rgba::black().with_alpha(0.1f), { 0, 4 }, 6, -4 });
}

}
