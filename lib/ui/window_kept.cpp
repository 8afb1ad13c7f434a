// Kept stretches: painting a caller names by a key, copied from the last frame when nothing it
// depends on changed, and compared with the last frame by that key alone.

#include "sys/word_hasher.hpp"
#include "ui/damage.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace ui {

namespace {

// A box without width or height is skipped rather than merged, since its origin would otherwise
// stretch the union towards a place where nothing is painted. Boxes at 0,0 sized 10x10 and at 20,5
// sized 10x10 give 0,0 sized 30x15.
Bounds union_of(Bounds const& a, Bounds const& b)
{
    if (a.size.width <= 0 || a.size.height <= 0) return b;
    if (b.size.width <= 0 || b.size.height <= 0) return a;
    float const l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
    float const r = std::max(a.right(), b.right()), bottom = std::max(a.bottom(), b.bottom());
    return { { l, t }, { r - l, bottom - t } };
}

// Folds the painted extents of one list's half-open range into the extent passed in, so calls can
// be chained over lists of different primitive types.
template<typename T>
Bounds extent_of(std::vector<T> const& primitives, std::size_t begin, std::size_t end, Bounds extent)
{
    for (auto i = begin; i < end && i < primitives.size(); ++i)
        extent = union_of(extent, painted_extent(primitives[i]));
    return extent;
}

}

// The first stretch added under a key stays, whether it arrives in a new node or a spare one.
// Spare nodes save the map an allocation for each stretch.
void Window::add_kept(std::uint64_t key, KeptStretch const& stretch)
{
    if (m_kept_spare.empty()) {
        m_kept_next.try_emplace(key, stretch);
        return;
    }
    auto node = std::move(m_kept_spare.back());
    m_kept_spare.pop_back();
    // A node's key can be written only while it is outside a map, and insert hashes it, so it has
    // to be set first.
    node.key() = key;
    node.mapped() = stretch;
    auto placed = m_kept_next.insert(std::move(node));
    // A refused insert hands the node back, and it returns to the spares instead of being freed.
    if (!placed.inserted) m_kept_spare.push_back(std::move(placed.node));
}

void Window::drop_kept_next()
{
    // Bounded, so a frame of many stretches does not hold their nodes for good.
    constexpr std::size_t max_spare = 4096;
    // With no spares yet and 5000 stretches, 4096 nodes are set aside and the clear below frees
    // the other 904.
    while (!m_kept_next.empty() && m_kept_spare.size() < max_spare)
        m_kept_spare.push_back(m_kept_next.extract(m_kept_next.begin()));
    m_kept_next.clear();
}

// Hashes what surrounds the painting and shows in its primitives. Anything else the painting
// depends on, such as the text style, has to be part of the caller's key, because a matching look
// is enough for a copy.
std::uint64_t Window::kept_look(std::uint64_t key)
{
    sys::WordHasher h;
    h.add(key);
    auto const mask = content_mask().bounds;
    h.add_float(mask.origin.x);
    h.add_float(mask.origin.y);
    h.add_float(mask.size.width);
    h.add_float(mask.size.height);
    h.add_float(opacity());
    h.add_float(m_scale_factor);
    h.add(sprite_atlas().atlas_id());
    return h.finish();
}

// Record leaves a stretch open for the caller to paint into and close with end_kept. Copied means
// the painting is already in the scene. Plain records nothing; it may be returned while an outer
// stretch is open, so calling end_kept after it would close that outer stretch too early.
Window::KeptPaint Window::begin_kept(std::uint64_t key)
{
    if (m_kept_open || m_kept_next.contains(key)) return KeptPaint::Plain;
    KeptStretch stretch;
    stretch.look = kept_look(key);
    m_scene.mark(stretch.scene_begin, stretch.order_begin);
    stretch.texts_begin = m_next.texts.size();
    auto const old = m_kept_rendered.find(key);
    // The check on texts_end keeps the iterators of the text copy below within the last frame's
    // list.
    if (old == m_kept_rendered.end() || old->second.look != stretch.look || old->second.texts_end > m_rendered.texts.size()) {
        m_kept_open.emplace(key, stretch);
        return KeptPaint::Record;
    }
    auto const& from = old->second;
    // The scene being built starts over the storage of the frame before the last: when that
    // frame had the same painting at the same place, it is still there and nothing is copied
    // (a screen of kept rows is a megabyte of sprites).
    auto const older = m_kept_older.find(key);
    // Equal painting numbers mean both frames hold the same recording. If the scene declines to
    // reuse its storage, the primitives are copied from the previous scene.
    if (older != m_kept_older.end() && older->second.painting == from.painting
        && m_scene.reuse(older->second.scene_begin, older->second.scene_end, older->second.order_begin,
                         older->second.order_end))
        ++m_kept_reused;
    else
        m_scene.append(m_previous_scene, from.scene_begin, from.scene_end, from.order_begin, from.order_end);
    m_next.texts.insert(m_next.texts.end(), m_rendered.texts.begin() + std::ptrdiff_t(from.texts_begin),
                        m_rendered.texts.begin() + std::ptrdiff_t(from.texts_end));
    // The ends are read back after the copy, since the stretch may lie at other indices than it
    // did in the last frame.
    m_scene.mark(stretch.scene_end, stretch.order_end);
    stretch.texts_end = m_next.texts.size();
    stretch.extent = from.extent;
    // A copy keeps the number of its recording, so that later frames can still recognise it
    // through a chain of copies.
    stretch.painting = from.painting;
    add_kept(key, stretch);
    ++m_kept_copied;
    return KeptPaint::Copied;
}

void Window::end_kept()
{
    if (!m_kept_open) return;
    auto [key, stretch] = std::move(*m_kept_open);
    m_kept_open.reset();
    m_scene.mark(stretch.scene_end, stretch.order_end);
    stretch.texts_end = m_next.texts.size();
    auto const& b = stretch.scene_begin;
    auto const& e = stretch.scene_end;
    Bounds extent;
    // The index into the marks selects the primitive list, from 0 for shadows to 5 for images, so
    // these pairs must follow the order the scene marks them in.
    extent = extent_of(m_scene.shadows, b[0], e[0], extent);
    extent = extent_of(m_scene.quads, b[1], e[1], extent);
    extent = extent_of(m_scene.underlines, b[2], e[2], extent);
    extent = extent_of(m_scene.monochrome_sprites, b[3], e[3], extent);
    extent = extent_of(m_scene.polychrome_sprites, b[4], e[4], extent);
    extent = extent_of(m_scene.images, b[5], e[5], extent);
    stretch.extent = extent;
    // Each recording takes a new number, even under a key seen before, so old storage is not
    // mistaken for it.
    stretch.painting = ++m_last_painting;
    add_kept(key, stretch);
}

// Rebases the marks from one origin to another and keeps every length: a range 40 to 45 with
// origin 30, moved to 50, becomes 60 to 65.
void PaintedRange::move(std::size_t const (&scene_from)[6], DrawOrder from, std::size_t texts_from,
                        std::size_t const (&scene_at)[6], DrawOrder order_at, std::size_t texts_at)
{
    for (int k = 0; k < 6; ++k) {
        scene_begin[k] = scene_begin[k] - scene_from[k] + scene_at[k];
        scene_end[k] = scene_end[k] - scene_from[k] + scene_at[k];
    }
    order_begin = order_begin - from + order_at;
    order_end = order_end - from + order_at;
    texts_begin = texts_begin - texts_from + texts_at;
    texts_end = texts_end - texts_from + texts_at;
}

// The target marks must be taken before the caller appends the copied scene and texts, as they say
// where that copy will start.
void Window::carry_kept(DrawOrder begin, DrawOrder end, std::size_t const (&scene_from)[6],
                        std::size_t const (&scene_at)[6], DrawOrder order_at, std::size_t texts_from, std::size_t texts_at)
{
    for (auto const& [key, old] : m_kept_rendered) {
        // Stretches that cross either edge are left out, and so are those that took no draw order.
        if (old.order_begin < begin || old.order_end > end || old.order_begin == old.order_end) continue;
        KeptStretch moved = old;
        moved.move(scene_from, begin, texts_from, scene_at, order_at, texts_at);
        add_kept(key, moved);
    }
}

// Both frames are put through this with the two maps exchanged, so a key present in both becomes
// one quad on each side. A stretch known to one frame alone is copied primitive by primitive.
void Window::append_with_kept(Scene& to, Scene const& from, std::unordered_map<std::uint64_t, KeptStretch> const& kept,
                              std::unordered_map<std::uint64_t, KeptStretch> const& other,
                              std::size_t const (&begin)[6], std::size_t const (&end)[6], DrawOrder order_begin,
                              DrawOrder order_end)
{
    std::vector<KeptStretch const*> inside;
    for (auto const& [key, stretch] : kept)
        if (stretch.order_begin >= order_begin && stretch.order_end <= order_end && stretch.order_begin < stretch.order_end
            && other.contains(key))
            inside.push_back(&stretch);
    // The map has no useful order, while the copy below moves forward through the scene.
    std::ranges::sort(inside, {}, [](KeptStretch const* s) { return s->order_begin; });
    std::size_t at[6];
    std::copy(std::begin(begin), std::end(begin), std::begin(at));
    DrawOrder order = order_begin;
    for (auto const* stretch : inside) {
        if (stretch->order_begin < order) continue; // overlaps one already taken; cannot happen
        // Copies what was painted between the previous stretch and this one.
        to.append(from, at, stretch->scene_begin, order, stretch->order_begin);
        // The stand-in: equal for two stretches of one look and extent, and damaging the extent
        // of either when they differ. Each 24-bit part of the look is exact in a float.
        Quad token;
        token.bounds = stretch->extent;
        token.content_mask = ContentMask { stretch->extent };
        // A look of 0x0001000002000003 gives the channels 3, 2 and 1.
        token.background = Rgba { float(stretch->look & 0xffffff), float((stretch->look >> 24) & 0xffffff),
                                  float(stretch->look >> 48), 1.f };
        to.insert(token);
        // Continues behind the stretch in all six lists, which leaves its own primitives out.
        std::copy(std::begin(stretch->scene_end), std::end(stretch->scene_end), std::begin(at));
        order = stretch->order_end;
    }
    // The rest after the last stretch, or the whole range when none was replaced.
    to.append(from, at, end, order, order_end);
}

}
