#include "ui/content_move.hpp"

#include "ui/damage.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

bool holds(Bounds const& outer, Bounds const& inner)
{
    return inner.left() >= outer.left() && inner.top() >= outer.top() && inner.right() <= outer.right()
        && inner.bottom() <= outer.bottom();
}

Bounds moved_by(Bounds b, float distance)
{
    b.origin.y += distance;
    return b;
}

// Where a primitive would paint without its mask.
template<typename P>
Bounds reach(P p)
{
    p.content_mask.bounds = { { -1e9f, -1e9f }, { 2e9f, 2e9f } };
    return painted_extent(p);
}

// A quad whose plain inside (within its corners and border) and mask cover the whole area paints
// the same colour at each of its pixels, so shifting what lies under it or over it leaves it as
// it is: a pane's or a window's background.
bool uniform_over(Quad const& q, Bounds const& area)
{
    auto const& c = q.corner_radii;
    auto const& w = q.border_widths;
    float inset = std::max({ c.top_left, c.top_right, c.bottom_right, c.bottom_left, 0.0f });
    if (!q.border_color.is_transparent()) inset += std::max({ w.top, w.right, w.bottom, w.left, 0.0f });
    Bounds const inside { { q.bounds.left() + inset, q.bounds.top() + inset },
                          { q.bounds.size.width - 2 * inset, q.bounds.size.height - 2 * inset } };
    return holds(inside, area) && holds(q.content_mask.bounds, area);
}
template<typename P>
bool uniform_over(P const&, Bounds const&)
{
    return false;
}

// Whether something paints both inside and outside the area and does not look the same all over
// it: a copy of the area's pixels would carry it along, or leave it torn.
bool crosses_edge(Scene const& scene, Bounds const& area)
{
    bool crossed = false;
    auto check = [&](auto const& list) {
        for (auto const& p : list) {
            auto const extent = painted_extent(p);
            if (extent.empty() || !extent.intersects(area) || holds(area, extent) || uniform_over(p, area)) continue;
            crossed = true;
            return;
        }
    };
    check(scene.shadows);
    check(scene.quads);
    check(scene.underlines);
    check(scene.monochrome_sprites);
    check(scene.polychrome_sprites);
    check(scene.images);
    return crossed;
}

// Past this many primitives that differ between the shifted scene and the new one, they are
// still matched one by one: a scroll reorders a whole pane's glyphs against its backgrounds.
constexpr std::size_t moved_max_matched = std::size_t(1) << 18;

}

std::optional<std::vector<Bounds>> moved_scene_damage(Scene const& before, Scene const& after,
                                                      ContentMove const& move)
{
    Scene scratch;
    return moved_scene_damage(before, after, move, scratch);
}

std::optional<std::vector<Bounds>> moved_scene_damage(Scene const& before, Scene const& after,
                                                      ContentMove const& move, Scene& shifted)
{
    auto const& area = move.area;
    float const d = move.distance;
    if (area.empty() || d == 0 || std::abs(d) >= area.size.height) return std::nullopt;
    if (before.scale_factor != after.scale_factor || before.background != after.background) return std::nullopt;
    // Only the area's own content may cross into it; the new scene is checked the same way, since
    // whatever crosses its edge now was drawn over the copy's source or lands on its result.
    if (crosses_edge(before, area) || crosses_edge(after, area)) return std::nullopt;

    shifted.clear();
    shifted.scale_factor = before.scale_factor;
    shifted.background = before.background;
    std::vector<Bounds> damage;
    auto carry = [&](auto p) {
        auto const extent = painted_extent(p);
        if (extent.empty() || !extent.intersects(area) || uniform_over(p, area)) {
            shifted.insert(std::move(p));
            return;
        }
        // Inside the area (crosses_edge said so): it moves with it. Cut by the area or its mask
        // before or after, its pixels at the new place are the copy's and not a primitive's.
        auto const clear = area.intersect(p.content_mask.bounds);
        auto const full = reach(p);
        if (holds(clear, full) && holds(clear, moved_by(full, d))) {
            p.bounds = moved_by(p.bounds, d);
            shifted.insert(std::move(p));
            return;
        }
        auto const stale = moved_by(extent, d).intersect(area);
        if (!stale.empty()) damage.push_back(stale);
    };
    for (auto const& batch : before.batches()) {
        for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
            switch (batch.kind) {
            case PrimitiveKind::Shadow: carry(before.shadows[i]); break;
            case PrimitiveKind::Quad: carry(before.quads[i]); break;
            case PrimitiveKind::Underline: carry(before.underlines[i]); break;
            case PrimitiveKind::MonochromeSprite: carry(before.monochrome_sprites[i]); break;
            case PrimitiveKind::PolychromeSprite: carry(before.polychrome_sprites[i]); break;
            case PrimitiveKind::Image: carry(before.images[i]); break;
            }
        }
    }
    auto changed = scene_damage(shifted, after, moved_max_matched);
    if (!changed) return std::nullopt;
    damage.insert(damage.end(), changed->begin(), changed->end());
    // The rows the copy has no source for.
    Bounds vacated = area;
    vacated.size.height = std::abs(d);
    if (d < 0) vacated.origin.y = area.bottom() + d;
    damage.push_back(vacated);
    coalesce_damage(damage);
    return damage;
}

void shift_through(std::vector<Bounds>& regions, ContentMove const& move)
{
    auto const count = regions.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto const inside = regions[i].intersect(move.area);
        if (inside.empty()) continue;
        auto const landed = moved_by(inside, move.distance).intersect(move.area);
        if (!landed.empty()) regions.push_back(landed);
    }
}

}
