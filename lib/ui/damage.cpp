#include "ui/damage.hpp"

#include "sys/word_hasher.hpp"
#include "ui/content_move.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <type_traits>

namespace ui {

namespace {

Bounds grown(Bounds const& b, float dx, float dy)
{
    return { { b.origin.x - dx, b.origin.y - dy }, { b.size.width + 2 * dx, b.size.height + 2 * dy } };
}

Bounds union_of(Bounds const& a, Bounds const& b)
{
    float l = std::min(a.left(), b.left());
    float t = std::min(a.top(), b.top());
    float r = std::max(a.right(), b.right());
    float bottom = std::max(a.bottom(), b.bottom());
    return { { l, t }, { r - l, bottom - t } };
}

float area(Bounds const& b) { return b.size.width * b.size.height; }

// Field-wise, so that padding bytes never count. Equal floats of different bits (0 and -0) hash
// differently; such a pair only ends up as damage it need not be.
struct Hasher {
    sys::WordHasher words;
    void add(std::uint64_t v) { words.add(v); }
    void add(float v) { words.add_float(v); }
    void add(bool v) { add(std::uint64_t(v)); }
    template<typename E>
        requires std::is_enum_v<E>
    void add(E v)
    {
        add(std::uint64_t(v));
    }
    [[nodiscard]] std::uint64_t finish() const { return words.finish(); }
    void add(Bounds const& b)
    {
        add(b.origin.x);
        add(b.origin.y);
        add(b.size.width);
        add(b.size.height);
    }
    void add(Rgba const& c)
    {
        add(c.r);
        add(c.g);
        add(c.b);
        add(c.a);
    }
    void add(ContentMask const& m) { add(m.bounds); }
    void add(Edges<float> const& e)
    {
        add(e.top);
        add(e.right);
        add(e.bottom);
        add(e.left);
    }
    void add(Corners<float> const& c)
    {
        add(c.top_left);
        add(c.top_right);
        add(c.bottom_right);
        add(c.bottom_left);
    }
    void add(AtlasTile const& t)
    {
        add((std::uint64_t(t.texture_id) << 32) | t.tile_id);
        add((std::uint64_t(std::uint32_t(t.x)) << 32) | std::uint32_t(t.y));
        add((std::uint64_t(std::uint32_t(t.width)) << 32) | std::uint32_t(t.height));
    }
};

// What a primitive looks like: everything but its draw order. Comparing and hashing read the same
// fields, so primitives that look the same always hash alike.
auto look(Shadow const& p) { return std::tie(p.bounds, p.corner_radii, p.content_mask, p.color, p.blur_radius); }
auto look(Quad const& p)
{
    return std::tie(p.bounds, p.content_mask, p.background, p.border_color, p.border_widths, p.corner_radii);
}
auto look(Underline const& p) { return std::tie(p.bounds, p.content_mask, p.color, p.wavy, p.line, p.thickness); }
auto look(MonochromeSprite const& p) { return std::tie(p.bounds, p.content_mask, p.color, p.tile); }
auto look(PolychromeSprite const& p) { return std::tie(p.bounds, p.content_mask, p.tile, p.opacity); }
auto look(ImageSprite const& p)
{
    // An image's pixels never change after it was made: its id stands for them.
    return std::tuple<Bounds const&, ContentMask const&, Corners<float> const&, float const&, ImageId>(
        p.bounds, p.content_mask, p.corner_radii, p.opacity, p.image ? p.image->id() : ImageId(0));
}

template<typename P>
bool same_look(P const& a, P const& b)
{
    return look(a) == look(b);
}

template<typename P>
std::uint64_t hash_of(P const& p)
{
    Hasher h;
    std::apply([&h](auto const&... field) { (h.add(field), ...); }, look(p));
    return h.finish();
}

// One primitive of a scene, in paint order.
struct Ref {
    PrimitiveKind kind;
    std::uint32_t index;
};

// Into `out`, which keeps its capacity between frames (a full window holds tens of thousands
// of primitives).
void paint_order(Scene const& scene, std::vector<Ref>& out)
{
    out.clear();
    out.reserve(scene.primitive_count());
    for (auto const& batch : scene.batches())
        for (std::size_t i = batch.first; i < batch.first + batch.count; ++i)
            out.push_back({ batch.kind, std::uint32_t(i) });
}

// Calls `f` with the primitive `ref` names, whatever its kind.
template<typename F>
decltype(auto) visit(Scene const& scene, Ref ref, F&& f)
{
    switch (ref.kind) {
    case PrimitiveKind::Shadow: return f(scene.shadows[ref.index]);
    case PrimitiveKind::Quad: return f(scene.quads[ref.index]);
    case PrimitiveKind::Underline: return f(scene.underlines[ref.index]);
    case PrimitiveKind::MonochromeSprite: return f(scene.monochrome_sprites[ref.index]);
    case PrimitiveKind::PolychromeSprite: return f(scene.polychrome_sprites[ref.index]);
    case PrimitiveKind::Image: break;
    }
    return f(scene.images[ref.index]);
}

bool same_look(Scene const& a, Ref ra, Scene const& b, Ref rb)
{
    if (ra.kind != rb.kind) return false;
    return visit(a, ra, [&](auto const& pa) {
        using P = std::decay_t<decltype(pa)>;
        return visit(b, rb, [&](auto const& pb) {
            if constexpr (std::is_same_v<P, std::decay_t<decltype(pb)>>)
                return same_look(pa, pb);
            else
                return false;
        });
    });
}

Bounds extent_of(Scene const& scene, Ref ref)
{
    return visit(scene, ref, [](auto const& p) { return painted_extent(p); });
}

std::uint64_t hash_of(Scene const& scene, Ref ref)
{
    return visit(scene, ref, [](auto const& p) { return hash_of(p); }) ^ std::uint64_t(ref.kind);
}

}

Bounds painted_extent(Shadow const& p)
{
    // The shader draws three blur radii past the shape.
    return grown(p.bounds, p.blur_radius * 3, p.blur_radius * 3).intersect(p.content_mask.bounds);
}

Bounds painted_extent(Underline const& p)
{
    // A wavy stroke reaches up to its thickness (half the bounds' height, at least a pixel)
    // beyond its oscillation.
    float margin = p.wavy ? std::max(1.0f, p.bounds.size.height) : 0.0f;
    return grown(p.bounds, 0, margin).intersect(p.content_mask.bounds);
}

namespace {

// Appends the extents of the primitives of one kind that look different at the same index, both
// before and after; false when the two lists differ in length or in any primitive's slot in the
// paint order.
template<typename P>
bool diff_in_place(std::vector<P> const& before, std::vector<P> const& after, std::vector<Bounds>& damage)
{
    if (before.size() != after.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].order != after[i].order) return false;
        if (same_look(before[i], after[i])) continue;
        damage.push_back(painted_extent(before[i]));
        damage.push_back(painted_extent(after[i]));
    }
    return true;
}

// When every primitive kept its slot in the paint order (most frames: a few cells change and
// nothing is added or removed), the primitives that differ are found kind by kind in place,
// without building and walking the paint order of both scenes. Every other primitive is the same
// primitive at the same place in the paint order in both, so only theirs can change pixels.
bool damage_in_place(Scene const& before, Scene const& after, std::vector<Bounds>& damage)
{
    return diff_in_place(before.shadows, after.shadows, damage) && diff_in_place(before.quads, after.quads, damage)
        && diff_in_place(before.underlines, after.underlines, damage)
        && diff_in_place(before.monochrome_sprites, after.monochrome_sprites, damage)
        && diff_in_place(before.polychrome_sprites, after.polychrome_sprites, damage)
        && diff_in_place(before.images, after.images, damage);
}

// Whether matching the middle's primitives one by one by their look can spare many of them.
// What two changes far apart leave between them keeps its order, shifted by what one of the
// changes added or removed: a few primitives of the old middle, spread evenly, are looked for
// near their place in the new middle, from either end. When most are missing the middle changed
// as a whole (a view that jumped far in a long history, a cleared screen), and hashing and
// sorting thousands of primitives would only find the few that happen to look the same in both,
// while the damage around them is drawn anyway.
bool worth_matching(Scene const& before, std::vector<Ref> const& old_refs, Scene const& after,
                    std::vector<Ref> const& new_refs, std::size_t prefix, std::size_t old_count, std::size_t new_count)
{
    constexpr std::size_t few = 512; // below this matching costs little whatever it finds
    constexpr std::size_t samples = 16;
    constexpr std::size_t reach = 64;
    if (old_count + new_count < few || old_count == 0 || new_count == 0) return true;
    auto const found_near = [&](std::size_t old_index, std::ptrdiff_t center) {
        auto const from = std::clamp<std::ptrdiff_t>(center - std::ptrdiff_t(reach), 0, std::ptrdiff_t(new_count));
        auto const to = std::clamp<std::ptrdiff_t>(center + std::ptrdiff_t(reach) + 1, 0, std::ptrdiff_t(new_count));
        for (auto j = from; j < to; ++j)
            if (same_look(before, old_refs[prefix + old_index], after, new_refs[prefix + std::size_t(j)])) return true;
        return false;
    };
    auto const shift = std::ptrdiff_t(new_count) - std::ptrdiff_t(old_count);
    std::size_t found = 0;
    for (std::size_t s = 0; s < samples; ++s) {
        std::size_t const i = (2 * s + 1) * old_count / (2 * samples);
        if (found_near(i, std::ptrdiff_t(i)) || found_near(i, std::ptrdiff_t(i) + shift)) ++found;
    }
    return found * 2 >= samples;
}

}

// Past `max_matched` differing primitives, matching them one by one costs more than it saves:
// their whole area is drawn again.
std::optional<std::vector<Bounds>> scene_damage(Scene const& before, Scene const& after, std::size_t max_matched)
{
    if (before.scale_factor != after.scale_factor || before.background != after.background) return std::nullopt;
    {
        std::vector<Bounds> damage;
        if (damage_in_place(before, after, damage)) {
            coalesce_damage(damage);
            return damage;
        }
    }
    thread_local std::vector<Ref> old_refs, new_refs;
    paint_order(before, old_refs);
    paint_order(after, new_refs);

    // Most frames change a few rows: everything before and after them is the same.
    std::size_t prefix = 0;
    while (prefix < old_refs.size() && prefix < new_refs.size()
           && same_look(before, old_refs[prefix], after, new_refs[prefix]))
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < old_refs.size() - prefix && suffix < new_refs.size() - prefix
           && same_look(before, old_refs[old_refs.size() - 1 - suffix], after, new_refs[new_refs.size() - 1 - suffix]))
        ++suffix;
    std::size_t const old_count = old_refs.size() - prefix - suffix;
    std::size_t const new_count = new_refs.size() - prefix - suffix;

    std::vector<Bounds> damage;
    auto damage_all = [&] {
        for (std::size_t i = 0; i < old_count; ++i) damage.push_back(extent_of(before, old_refs[prefix + i]));
        for (std::size_t i = 0; i < new_count; ++i) damage.push_back(extent_of(after, new_refs[prefix + i]));
        coalesce_damage(damage);
        return damage;
    };
    if (old_count == 0 && new_count == 0) return damage;
    if (old_count + new_count > max_matched) return damage_all();
    if (!worth_matching(before, old_refs, after, new_refs, prefix, old_count, new_count)) return damage_all();

    // Between the common ends, two changes far apart leave unchanged primitives in the middle:
    // match them by their look so that only what appeared or vanished is damage.
    struct Keyed {
        std::uint64_t hash;
        std::uint32_t position; // within the middle
    };
    auto keyed = [&](Scene const& scene, std::vector<Ref> const& refs, std::size_t count) {
        std::vector<Keyed> out(count);
        for (std::size_t i = 0; i < count; ++i) out[i] = { hash_of(scene, refs[prefix + i]), std::uint32_t(i) };
        std::sort(out.begin(), out.end(), [](Keyed const& a, Keyed const& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
        });
        return out;
    };
    auto const old_keyed = keyed(before, old_refs, old_count);
    auto const new_keyed = keyed(after, new_refs, new_count);
    constexpr std::uint32_t unmatched = UINT32_MAX;
    std::vector<std::uint32_t> partner_of_old(old_count, unmatched);
    std::vector<bool> new_matched(new_count, false);
    std::size_t o = 0, n = 0;
    while (o < old_keyed.size() && n < new_keyed.size()) {
        if (old_keyed[o].hash < new_keyed[n].hash) {
            ++o;
            continue;
        }
        if (new_keyed[n].hash < old_keyed[o].hash) {
            ++n;
            continue;
        }
        // A group of equal hashes on both sides: pair equal looks in order of position, so the
        // k-th of several identical primitives pairs with the k-th.
        std::size_t o_end = o, n_end = n;
        while (o_end < old_keyed.size() && old_keyed[o_end].hash == old_keyed[o].hash) ++o_end;
        while (n_end < new_keyed.size() && new_keyed[n_end].hash == new_keyed[n].hash) ++n_end;
        for (std::size_t i = o; i < o_end; ++i) {
            auto const old_position = old_keyed[i].position;
            for (std::size_t j = n; j < n_end; ++j) {
                auto const new_position = new_keyed[j].position;
                if (new_matched[new_position]) continue;
                if (!same_look(before, old_refs[prefix + old_position], after, new_refs[prefix + new_position]))
                    continue;
                partner_of_old[old_position] = new_position;
                new_matched[new_position] = true;
                break;
            }
        }
        o = o_end;
        n = n_end;
    }
    // Pairs must keep their paint order, or a pixel covered by two of them would blend the other
    // way round. A reordering is rare (a popup raised above another): draw the whole span again.
    std::uint32_t last = 0;
    bool first = true;
    for (auto partner : partner_of_old) {
        if (partner == unmatched) continue;
        if (!first && partner < last) return damage_all();
        last = partner;
        first = false;
    }
    for (std::size_t i = 0; i < old_count; ++i)
        if (partner_of_old[i] == unmatched) damage.push_back(extent_of(before, old_refs[prefix + i]));
    for (std::size_t i = 0; i < new_count; ++i)
        if (!new_matched[i]) damage.push_back(extent_of(after, new_refs[prefix + i]));
    coalesce_damage(damage);
    return damage;
}

std::uint64_t DamageHistory::record(std::optional<std::vector<Bounds>> damage, std::optional<ContentMove> move)
{
    m_damage.push_back({ std::move(damage), move });
    if (m_damage.size() > kept) m_damage.pop_front();
    return ++m_newest;
}

std::optional<std::vector<Bounds>> DamageHistory::since(std::uint64_t shown) const
{
    if (shown == 0 || shown > m_newest) return std::nullopt;
    std::uint64_t const oldest_kept = m_newest - m_damage.size() + 1;
    // The damage of scene `shown` itself is not needed, only of those after it.
    if (shown + 1 < oldest_kept) return std::nullopt;
    std::vector<Bounds> regions;
    for (std::uint64_t scene = shown + 1; scene <= m_newest; ++scene) {
        auto const& entry = m_damage[scene - oldest_kept];
        if (!entry.damage) return std::nullopt;
        regions.insert(regions.end(), entry.damage->begin(), entry.damage->end());
        if (entry.move) regions.push_back(entry.move->area);
    }
    coalesce_damage(regions);
    return regions;
}

std::optional<DamageHistory::CatchUp> DamageHistory::catch_up(std::uint64_t shown) const
{
    if (shown == 0 || shown > m_newest) return std::nullopt;
    std::uint64_t const oldest_kept = m_newest - m_damage.size() + 1;
    if (shown + 1 < oldest_kept) return std::nullopt;
    CatchUp out;
    for (std::uint64_t scene = shown + 1; scene <= m_newest; ++scene) {
        auto const& entry = m_damage[scene - oldest_kept];
        if (!entry.damage) return std::nullopt;
        // What was stale before this move is stale where the move puts it as well.
        if (entry.move) {
            shift_through(out.regions, *entry.move);
            out.moves.push_back(*entry.move);
        }
        out.regions.insert(out.regions.end(), entry.damage->begin(), entry.damage->end());
        coalesce_damage(out.regions);
    }
    return out;
}

void coalesce_damage(std::vector<Bounds>& rects, std::size_t limit)
{
    limit = std::max<std::size_t>(limit, 1);
    // First pass, in order: the primitives of one row or one widget come one after another, so
    // neighbours mostly grow one rectangle without covering much that did not change.
    std::vector<Bounds> merged;
    for (auto const& r : rects) {
        if (r.empty()) continue;
        if (!merged.empty()) {
            auto& last = merged.back();
            auto joined = union_of(last, r);
            if (area(joined) <= 1.25f * (area(last) + area(r)) + 16.0f) {
                last = joined;
                continue;
            }
        }
        merged.push_back(r);
    }
    // Then the pair whose union grows the covered area least, until few enough remain. Many
    // scattered rectangles become their bounding box: this is for a handful of regions.
    constexpr std::size_t pairwise_limit = 64;
    if (merged.size() > pairwise_limit) {
        Bounds all = merged.front();
        for (auto const& r : merged) all = union_of(all, r);
        merged.assign(1, all);
    }
    while (merged.size() > limit) {
        std::size_t best_i = 0, best_j = 1;
        float best_growth = 0;
        bool found = false;
        for (std::size_t i = 0; i < merged.size(); ++i)
            for (std::size_t j = i + 1; j < merged.size(); ++j) {
                float growth = area(union_of(merged[i], merged[j])) - area(merged[i]) - area(merged[j]);
                if (!found || growth < best_growth) {
                    best_growth = growth;
                    best_i = i;
                    best_j = j;
                    found = true;
                }
            }
        merged[best_i] = union_of(merged[best_i], merged[best_j]);
        merged.erase(merged.begin() + std::ptrdiff_t(best_j));
    }
    rects = std::move(merged);
}

}
