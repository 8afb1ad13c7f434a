#pragma once
// Damage across a content move: when a region of a window scrolls, the pixels it showed can be
// copied within the last image, and only what the copy cannot give has to be drawn. This works
// out that damage from the two scenes, or refuses the move when a copy would not give the new
// scene's pixels.
//
// Invariant (with damage.hpp's): outside the returned damage, the previous scene's pixels with
// the move applied equal the new scene's.

#include "ui/scene.hpp"

#include <optional>
#include <vector>

namespace ui {

// The regions (logical px) where `after` may differ from `before` once the pixels of
// `move.area` are shifted by `move.distance`, or nullopt when the move cannot stand in for
// drawing: something of either scene crosses the area's edge without looking the same all over
// it (an overlay, a menu, a shadow, an image cut by the edge), another scale or background, or a
// distance not smaller than the area. Includes the rows the move leaves without a source.
[[nodiscard]] std::optional<std::vector<Bounds>> moved_scene_damage(Scene const& before, Scene const& after,
                                                                    ContentMove const& move);
// The same, shifting `before` into `scratch`, whose memory a caller keeps from frame to frame.
[[nodiscard]] std::optional<std::vector<Bounds>> moved_scene_damage(Scene const& before, Scene const& after,
                                                                    ContentMove const& move, Scene& scratch);

// Where the regions a move finds stale end up once it is applied: each region's part inside the
// area, shifted and cut to the area, added to the regions themselves.
void shift_through(std::vector<Bounds>& regions, ContentMove const& move);

}
