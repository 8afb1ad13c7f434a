/*
 * Collects the primitives of a frame into one vector per kind, stamping them from a single order
 * counter, and later merges the vectors back into paint order as batches. A scene is filled either
 * from `clear`, where inserts just grow the vectors, or between `restart` and `finish`, where they
 * overwrite the previous frame's entries in place. In that second mode `m_placed` is the write
 * position per kind, and `reuse` can step over old entries that are still untouched. The numeric
 * kind index 0 to 5 used here follows `PrimitiveKind`. Image and atlas identities also come from
 * here, out of process-wide atomic counters.
 */
#include "ui/scene.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

namespace ui {

namespace {
// Starts at 1, so 0 is not handed out as an image's id; atomic, so concurrent `create` calls get
// distinct ids.
std::atomic<ImageId> g_next_image_id { 1 };

bool visible(Bounds const& bounds, ContentMask const& mask)
{
    return !bounds.empty() && bounds.intersects(mask.bounds);
}
}

SpriteAtlas::SpriteAtlas()
{
    // One counter shared by all atlases; the pre-increment makes the first id 1.
    static std::atomic<std::uint64_t> next { 0 };
    m_atlas_id = ++next;
}

// Non-positive sizes are rejected first, because a negative one would turn into a huge number in
// the cast below. The product is taken in `size_t`: 40000 x 40000 x 4 bytes is 6.4 billion, too
// much for 32 bits. A rejected call uses up no id.
std::shared_ptr<RenderImage const> RenderImage::create(std::int32_t width, std::int32_t height,
                                                       std::vector<std::byte> bgra)
{
    if (width <= 0 || height <= 0) return nullptr;
    if (bgra.size() != std::size_t(width) * std::size_t(height) * 4) return nullptr;
    return std::make_shared<RenderImage const>(g_next_image_id.fetch_add(1), width, height,
                                               std::move(bgra));
}

RenderImage::RenderImage(ImageId id, std::int32_t width, std::int32_t height,
                         std::vector<std::byte> bgra)
    : m_id(id)
    , m_width(width)
    , m_height(height)
    , m_bgra(std::move(bgra))
{
}

// Also abandons a frame begun with `restart`. `scale_factor` and `background` are left as they
// are.
void Scene::clear()
{
    shadows.clear();
    quads.clear();
    underlines.clear();
    monochrome_sprites.clear();
    polychrome_sprites.clear();
    images.clear();
    released_images.clear();
    damage.reset();
    move.reset();
    m_next_order = 0;
    m_building = false;
    std::fill(std::begin(m_placed), std::end(m_placed), 0);
    std::fill(std::begin(m_intact_from), std::end(m_intact_from), 0);
}

void Scene::restart()
{
    released_images.clear();
    damage.reset();
    move.reset();
    // Orders begin at 0 again, so a view painted at the same place as last frame gets the same
    // orders, which `reuse` depends on.
    m_next_order = 0;
    // A second start before `finish` keeps what the first one overwrote marked as gone.
    if (!m_building) std::fill(std::begin(m_intact_from), std::end(m_intact_from), 0);
    m_building = true;
    std::fill(std::begin(m_placed), std::end(m_placed), 0);
}

// Without a started frame this must do nothing: `m_placed` is all 0 then, and the resizes would
// empty the scene. Within one they only shrink, as `m_placed` never passes a vector's size.
void Scene::finish()
{
    if (!m_building) return;
    shadows.resize(m_placed[0]);
    quads.resize(m_placed[1]);
    underlines.resize(m_placed[2]);
    monochrome_sprites.resize(m_placed[3]);
    polychrome_sprites.resize(m_placed[4]);
    images.resize(m_placed[5]);
    m_building = false;
    std::fill(std::begin(m_placed), std::end(m_placed), 0);
    std::fill(std::begin(m_intact_from), std::end(m_intact_from), 0);
}

template<typename T>
void Scene::put(std::vector<T>& list, int kind, T primitive)
{
    if (!m_building) {
        list.push_back(std::move(primitive));
        return;
    }
    auto& at = m_placed[kind];
    if (at < list.size())
        list[at] = std::move(primitive);
    else
        list.push_back(std::move(primitive));
    ++at;
    // A high-water mark that outlives a second `restart`: if the first start wrote 5 quads,
    // `m_placed` returns to 0 but this stays 5, so quads 0 to 4 are not taken for the old frame's.
    m_intact_from[kind] = std::max(m_intact_from[kind], at);
}

void Scene::insert(Shadow s)
{
    // Tested before an order is taken, here and in the other overloads, so dropped primitives
    // leave no gaps in the numbering.
    if (s.color.is_transparent()) return;
    // The blur spreads beyond the bounds; test visibility on the blurred extent.
    Bounds extent { { s.bounds.origin.x - s.blur_radius * 2, s.bounds.origin.y - s.blur_radius * 2 },
                    { s.bounds.size.width + s.blur_radius * 4, s.bounds.size.height + s.blur_radius * 4 } };
    // With x 10, width 20 and blur 4 the extent runs from 2 to 38, so a shadow whose own bounds
    // lie just outside the mask is still kept.
    if (!visible(extent, s.content_mask)) return;
    s.order = m_next_order++;
    put(shadows, 0, s);
}

void Scene::insert(Quad q)
{
    // A border counts only with a visible colour and at least one side wider than 0; it alone
    // keeps a quad with a transparent background.
    bool has_border = !q.border_color.is_transparent()
        && (q.border_widths.top > 0 || q.border_widths.right > 0 || q.border_widths.bottom > 0
            || q.border_widths.left > 0);
    if (q.background.is_transparent() && !has_border) return;
    if (!visible(q.bounds, q.content_mask)) return;
    q.order = m_next_order++;
    put(quads, 1, q);
}

void Scene::insert(Underline u)
{
    if (u.color.is_transparent() || !visible(u.bounds, u.content_mask)) return;
    u.order = m_next_order++;
    put(underlines, 2, u);
}

void Scene::insert(MonochromeSprite s)
{
    if (s.color.is_transparent() || !visible(s.bounds, s.content_mask)) return;
    s.order = m_next_order++;
    put(monochrome_sprites, 3, s);
}

void Scene::insert(PolychromeSprite s)
{
    if (s.opacity <= 0 || !visible(s.bounds, s.content_mask)) return;
    s.order = m_next_order++;
    put(polychrome_sprites, 4, s);
}

void Scene::insert(ImageSprite s)
{
    if (!s.image || s.opacity <= 0 || !visible(s.bounds, s.content_mask)) return;
    s.order = m_next_order++;
    // Moved rather than copied, which spares a reference count change on the shared image.
    put(images, 5, std::move(s));
}

// During a frame the vector sizes would include leftovers of the previous one, so the placed
// counts are taken instead.
void Scene::mark(std::size_t (&index)[6], DrawOrder& order) const
{
    if (m_building) {
        std::copy(std::begin(m_placed), std::end(m_placed), std::begin(index));
    } else {
        index[0] = shadows.size();
        index[1] = quads.size();
        index[2] = underlines.size();
        index[3] = monochrome_sprites.size();
        index[4] = polychrome_sprites.size();
        index[5] = images.size();
    }
    order = m_next_order;
}

// Copies one kind's range and shifts its orders to the current base: order 12 from a range
// starting at 10 becomes 52 when the next order is 50. `m_next_order` is not advanced here, since
// all six kinds must be shifted by the same base. `from` must be a different vector than `to`,
// because the range is inserted by iterators into it.
template<typename T>
void Scene::append_range(std::vector<T>& to, int kind, std::vector<T> const& from, std::size_t begin, std::size_t end,
                         DrawOrder from_order)
{
    end = std::min(end, from.size());
    if (begin >= end) return;
    if (!m_building) {
        auto const first = to.size();
        to.insert(to.end(), from.begin() + std::ptrdiff_t(begin), from.begin() + std::ptrdiff_t(end));
        for (auto i = first; i < to.size(); ++i)
            to[i].order = to[i].order - from_order + m_next_order;
        return;
    }
    auto& at = m_placed[kind];
    // Overwrite what the frame before left, then grow.
    auto const overwrite = std::min(end - begin, to.size() > at ? to.size() - at : 0);
    std::copy(from.begin() + std::ptrdiff_t(begin), from.begin() + std::ptrdiff_t(begin + overwrite),
              to.begin() + std::ptrdiff_t(at));
    // Lands directly after the overwritten part: with 10 entries, 7 placed and 5 to add, 3 are
    // overwritten and 2 appended. If everything fitted, this range is empty.
    to.insert(to.end(), from.begin() + std::ptrdiff_t(begin + overwrite), from.begin() + std::ptrdiff_t(end));
    for (auto i = at; i < at + (end - begin); ++i)
        to[i].order = to[i].order - from_order + m_next_order;
    at += end - begin;
    m_intact_from[kind] = std::max(m_intact_from[kind], at);
}

void Scene::append(Scene const& from, std::size_t const (&begin)[6], std::size_t const (&end)[6],
                   DrawOrder order_begin, DrawOrder order_end)
{
    append_range(shadows, 0, from.shadows, begin[0], end[0], order_begin);
    append_range(quads, 1, from.quads, begin[1], end[1], order_begin);
    append_range(underlines, 2, from.underlines, begin[2], end[2], order_begin);
    append_range(monochrome_sprites, 3, from.monochrome_sprites, begin[3], end[3], order_begin);
    append_range(polychrome_sprites, 4, from.polychrome_sprites, begin[4], end[4], order_begin);
    append_range(images, 5, from.images, begin[5], end[5], order_begin);
    // Advances once, after all kinds, by the whole span of orders between the marks.
    m_next_order += order_end - order_begin;
}

bool Scene::reuse(std::size_t const (&begin)[6], std::size_t const (&end)[6], DrawOrder order_begin, DrawOrder order_end)
{
    // Same order base: the primitives carry the orders they would be given.
    if (!m_building || order_begin != m_next_order) return false;
    std::size_t const sizes[6] = { shadows.size(), quads.size(), underlines.size(), monochrome_sprites.size(),
                                   polychrome_sprites.size(), images.size() };
    // All six kinds are checked before anything is changed, so a refusal leaves the frame as it
    // was and the caller can still append.
    for (int k = 0; k < 6; ++k)
        if (begin[k] != m_placed[k] || begin[k] < m_intact_from[k] || end[k] < begin[k] || end[k] > sizes[k])
            return false;
    // Only the write positions move. `m_intact_from` stays, as the entries kept still hold what
    // the old frame put there.
    std::copy(std::begin(end), std::end(end), std::begin(m_placed));
    m_next_order = order_end;
    return true;
}

std::size_t Scene::primitive_count() const
{
    // Counts whole vectors, so during a started frame leftovers are included.
    return shadows.size() + quads.size() + underlines.size() + monochrome_sprites.size()
        + polychrome_sprites.size() + images.size();
}

// Relies on orders being distinct across kinds, so that each pass takes at least one primitive and
// the loop advances. Quads with orders 0, 3, 4, a shadow with 1 and an underline with 2 give four
// batches: quad 0, the shadow, the underline, then quads 1 and 2 together.
std::vector<PrimitiveBatch> Scene::batches() const
{
    // A k-way merge on `order`: each kind's vector is already sorted.
    struct Cursor {
        PrimitiveKind kind;
        std::size_t index;
        std::size_t size;
    };
    Cursor cursors[] = {
        { PrimitiveKind::Shadow, 0, shadows.size() },
        { PrimitiveKind::Quad, 0, quads.size() },
        { PrimitiveKind::Underline, 0, underlines.size() },
        { PrimitiveKind::MonochromeSprite, 0, monochrome_sprites.size() },
        { PrimitiveKind::PolychromeSprite, 0, polychrome_sprites.size() },
        { PrimitiveKind::Image, 0, images.size() },
    };
    // Reads the entry at the cursor, so callers must check `index < size` first.
    auto order_at = [&](Cursor const& c) -> DrawOrder {
        switch (c.kind) {
        case PrimitiveKind::Shadow: return shadows[c.index].order;
        case PrimitiveKind::Quad: return quads[c.index].order;
        case PrimitiveKind::Underline: return underlines[c.index].order;
        case PrimitiveKind::MonochromeSprite: return monochrome_sprites[c.index].order;
        case PrimitiveKind::PolychromeSprite: return polychrome_sprites[c.index].order;
        case PrimitiveKind::Image: return images[c.index].order;
        }
        return 0;
    };
    std::vector<PrimitiveBatch> out;
    for (;;) {
        Cursor* best = nullptr;
        for (auto& c : cursors)
            if (c.index < c.size && (!best || order_at(c) < order_at(*best))) best = &c;
        // All cursors have reached their ends.
        if (!best) break;
        // The run of this kind goes on until another kind's next primitive comes first: long
        // runs (a row's glyphs) are taken without looking at the other kinds for each one.
        DrawOrder next_other = std::numeric_limits<DrawOrder>::max();
        for (auto const& c : cursors)
            if (&c != best && c.index < c.size) next_other = std::min(next_other, order_at(c));
        std::size_t const first = best->index;
        // Found by bisection, as each kind's vector is sorted by order: the run of a screen's
        // glyphs is thousands long, and this runs for every frame drawn.
        auto const take_run = [&](auto const& list) {
            // The search starts at the cursor, not at the list's beginning. When no other kind has
            // entries left, `next_other` is the largest order and the run reaches the end.
            auto const end = std::partition_point(list.begin() + std::ptrdiff_t(best->index),
                                                  list.begin() + std::ptrdiff_t(best->size),
                                                  [&](auto const& p) { return p.order < next_other; });
            best->index = std::size_t(end - list.begin());
        };
        switch (best->kind) {
        case PrimitiveKind::Shadow: take_run(shadows); break;
        case PrimitiveKind::Quad: take_run(quads); break;
        case PrimitiveKind::Underline: take_run(underlines); break;
        case PrimitiveKind::MonochromeSprite: take_run(monochrome_sprites); break;
        case PrimitiveKind::PolychromeSprite: take_run(polychrome_sprites); break;
        case PrimitiveKind::Image: take_run(images); break;
        }
        std::size_t const count = best->index - first;
        if (!out.empty() && out.back().kind == best->kind)
            out.back().count += count;
        else
            out.push_back({ best->kind, first, count });
    }
    return out;
}

}
