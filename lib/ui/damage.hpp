#pragma once
// Damage: where two scenes of one window may paint different pixels, so that a renderer redraws
// only those regions over the image it drew last and keeps the rest.
//
// Invariant: every pixel outside the damage is covered, in both scenes, by the same primitives in
// the same paint order, so it comes out the same. Primitives are compared by what they look like
// (everything but their draw order): a row inserted above others renumbers every later primitive
// without changing how any of them looks.

#include "ui/geometry.hpp"
#include "ui/scene.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace ui {

// The most rectangles a damage list holds: past this, nearby ones are merged.
inline constexpr std::size_t max_damage_rects = 16;

// Where a primitive can change pixels (logical px): its bounds grown by what its shader paints
// outside them (a shadow's blur, a wavy line's stroke), cut to its content mask. Empty when it
// paints nothing.
[[nodiscard]] Bounds painted_extent(Shadow const&);
[[nodiscard]] Bounds painted_extent(Underline const&);
// Inline: asked of every primitive of the scene for each region a frame draws.
[[nodiscard]] inline Bounds painted_extent(Quad const& p) { return p.bounds.intersect(p.content_mask.bounds); }
[[nodiscard]] inline Bounds painted_extent(MonochromeSprite const& p) { return p.bounds.intersect(p.content_mask.bounds); }
[[nodiscard]] inline Bounds painted_extent(PolychromeSprite const& p) { return p.bounds.intersect(p.content_mask.bounds); }
[[nodiscard]] inline Bounds painted_extent(ImageSprite const& p) { return p.bounds.intersect(p.content_mask.bounds); }

// The regions (logical px) where `after` may paint differently from `before`: empty when both
// paint the same pixels, nullopt when everything must be drawn again (another scale or
// background colour). At most `max_damage_rects` rectangles. Past `max_matched` primitives that
// differ in the middle of the paint order, their whole area counts instead of matching them.
inline constexpr std::size_t default_max_matched = 8192;
[[nodiscard]] std::optional<std::vector<Bounds>> scene_damage(Scene const& before, Scene const& after,
                                                              std::size_t max_matched = default_max_matched);

// The damage of a renderer's last scenes, numbered from 1 in the order they were given to it.
// An image that shows scene k is brought up to date by redrawing the damage of scenes k+1 up to
// the newest. Main thread only, one per renderer.
class DamageHistory {
public:
    // Records the next scene's damage (nullopt: all of it) and the move it was found with, and
    // returns its number.
    std::uint64_t record(std::optional<std::vector<Bounds>> damage, std::optional<ContentMove> move = std::nullopt);
    // What changed since scene `shown` up to the newest, merged, with moved areas counted as
    // changed; nullopt when that is everything or no longer known (`shown` is 0, or older than
    // the scenes kept).
    [[nodiscard]] std::optional<std::vector<Bounds>> since(std::uint64_t shown) const;

    // How an image that shows scene `shown` is brought up to date by a renderer that can copy
    // pixels within it: apply `moves` in order, then draw `regions` (which hold whatever a move
    // carried along from a region that was stale). Nullopt as for `since`.
    struct CatchUp {
        std::vector<ContentMove> moves;
        std::vector<Bounds> regions;
    };
    [[nodiscard]] std::optional<CatchUp> catch_up(std::uint64_t shown) const;
    [[nodiscard]] std::uint64_t newest() const { return m_newest; }

private:
    struct Entry {
        std::optional<std::vector<Bounds>> damage;
        std::optional<ContentMove> move;
    };
    static constexpr std::size_t kept = 16;
    std::uint64_t m_newest { 0 };
    std::deque<Entry> m_damage; // of scenes m_newest - size + 1 .. m_newest
};

// Merges rectangles until at most `limit` remain; the result covers every input. Empty inputs
// are dropped.
void coalesce_damage(std::vector<Bounds>& rects, std::size_t limit = max_damage_rects);

}
