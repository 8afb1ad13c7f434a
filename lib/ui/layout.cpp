/*
 * Turns a tree of styled nodes into boxes in two kinds of pass over the same recursion. A
 * measuring pass finds a node's border-box size and keeps it in that node's single cache entry; a
 * layout pass settles the size, by measuring where it is still open, and then writes the
 * children's positions. compute_node handles padding, borders and limits, flex divides the content
 * box among in-flow children, and layout_absolute places the rest. Nodes must be added children
 * first, since a parent takes their ids, and bounds hold results once compute has run. An empty
 * optional means a size that is not fixed yet.
 */
#include "ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui {

namespace {

// Stands for an absent maximum, so that clamp_size needs no special case.
constexpr float infinity = std::numeric_limits<float>::infinity();

// The lower bound is applied last and so decides a conflict: v 50 with lo 80 and hi 60 gives 80.
float clamp_size(float v, float lo, float hi)
{
    // max wins over min when they conflict, as in CSS.
    return std::max(std::min(v, hi), lo);
}

// Takes margins or edges off a size. An open size stays open rather than becoming 0, and a fixed
// one stops at 0: 10 less 16 gives 0.
std::optional<float> minus(std::optional<float> v, float by)
{
    if (!v) return std::nullopt;
    return std::max(0.f, *v - by);
}

}

// Ids are indices into m_nodes, so those handed out earlier must not be used after this.
void LayoutEngine::clear()
{
    m_nodes.clear();
}

LayoutId LayoutEngine::add_node(Style const& style, std::vector<LayoutId> children)
{
    m_nodes.push_back(Node { style, std::move(children), nullptr, {}, {} });
    return LayoutId(m_nodes.size() - 1);
}

LayoutId LayoutEngine::add_measured_node(Style const& style, MeasureFunction measure)
{
    // A leaf has no children; the presence of the function is what makes compute_node measure it
    // instead of running flex.
    m_nodes.push_back(Node { style, {}, std::move(measure), {}, {} });
    return LayoutId(m_nodes.size() - 1);
}

void LayoutEngine::compute(LayoutId root, Size available, RootSizing sizing)
{
    Constraints c;
    c.avail_width = available.width;
    c.avail_height = available.height;
    c.parent_width = available.width;
    c.parent_height = available.height;
    Style const& s = m_nodes[root].style;
    // The root fills the window unless it says otherwise.
    if (sizing == RootSizing::FillAvailable) {
        // A fixed or fractional width is left to compute_node, which resolves it against the
        // parent size set above. With FitContent an auto side stays open and comes from the
        // content.
        if (s.width.is_auto()) c.known_width = available.width;
        if (s.height.is_auto()) c.known_height = available.height;
    }
    Size size = compute_node(root, c, true);
    // Flex and layout_absolute write the results of children, so the root, which has no parent,
    // gets its own here, at the origin.
    m_nodes[root].result = { {}, size };
}

Size LayoutEngine::compute_node(LayoutId id, Constraints const& c, bool perform_layout)
{
    // This reference is held across the measure callback and the recursion, so nothing may add
    // nodes to the engine during compute: growing m_nodes could move them.
    Node& node = m_nodes[id];
    Style const& s = node.style;
    // A layout pass skips the cache because it has to write the children's results, not just
    // return a size. All six constraints must match. The rem size is not among them, so it has to
    // be set before the tree is computed.
    if (!perform_layout && node.cache.valid && node.cache.known_width == c.known_width
        && node.cache.known_height == c.known_height && node.cache.avail_width == c.avail_width
        && node.cache.avail_height == c.avail_height && node.cache.parent_width == c.parent_width
        && node.cache.parent_height == c.parent_height)
        return node.cache.size;

    float rem = m_rem_size;
    auto pw = c.parent_width;
    float pad_l = s.padding.left.resolve_or_zero(pw, rem), pad_r = s.padding.right.resolve_or_zero(pw, rem);
    float pad_t = s.padding.top.resolve_or_zero(pw, rem), pad_b = s.padding.bottom.resolve_or_zero(pw, rem);
    float horizontal = pad_l + pad_r + s.border_widths.left + s.border_widths.right;
    float vertical = pad_t + pad_b + s.border_widths.top + s.border_widths.bottom;

    // The border box never gets smaller than its own padding and borders: with 10 of padding and 1
    // of border on both sides, a width of 5 becomes 22.
    float min_w = std::max(s.min_width.resolve(pw, rem).value_or(0), horizontal);
    float max_w = s.max_width.resolve(pw, rem).value_or(infinity);
    float min_h = std::max(s.min_height.resolve(c.parent_height, rem).value_or(0), vertical);
    float max_h = s.max_height.resolve(c.parent_height, rem).value_or(infinity);

    // A size fixed by the parent goes before the node's own style, but both pass through the
    // node's limits: a known width of 300 with a maximum of 200 gives 200.
    std::optional<float> w = c.known_width;
    if (!w) w = s.width.resolve(pw, rem);
    if (w) w = clamp_size(*w, min_w, max_w);
    std::optional<float> h = c.known_height;
    if (!h) h = s.height.resolve(c.parent_height, rem);
    if (h) h = clamp_size(*h, min_h, max_h);

    if (perform_layout) {
        Size size;
        if (w && h) {
            size = { *w, *h };
        } else {
            // The same constraints are measured first to settle the open side. The parent has
            // often just asked for them, in which case the cache answers.
            size = compute_node(id, c, false);
        }
        if (!node.measure) {
            Point origin { s.border_widths.left + pad_l, s.border_widths.top + pad_t };
            // From here the content box is definite on both axes, so flex can share out free space
            // and align against the final size, even where that size came from the content.
            auto iw = std::optional<float>(std::max(0.f, size.width - horizontal));
            auto ih = std::optional<float>(std::max(0.f, size.height - vertical));
            flex(node, origin, iw, ih, iw, ih, true);
            // Absolute children need the finished border box, as their insets may count from its
            // right or bottom side.
            layout_absolute(node, size);
        }
        return size;
    }

    std::optional<float> inner_w = minus(w, horizontal);
    std::optional<float> inner_h = minus(h, vertical);
    std::optional<float> avail_w = inner_w;
    // The maximum applies to the border box, so it caps the offer before the edges come off: 500
    // available, a maximum of 300 and edges of 20 leave 280 for content.
    if (!avail_w && c.avail_width) avail_w = std::max(0.f, std::min(*c.avail_width, max_w) - horizontal);
    std::optional<float> avail_h = inner_h;
    if (!avail_h && c.avail_height) avail_h = std::max(0.f, std::min(*c.avail_height, max_h) - vertical);

    Size content;
    if (node.measure) {
        // Both widths are for the content box. The callback is not told about heights; a fixed
        // height simply replaces the measured one below.
        content = node.measure(inner_w, avail_w);
    } else {
        content = flex(node, {}, inner_w, inner_h, avail_w, avail_h, false);
        // A width the children chose that the node's own limits then clamp is the width they get
        // laid out in: flex them again at it, or wrapping text measured before the clamp would
        // be taller than the height reported here and spill out of the box.
        float const chosen = content.width + horizontal;
        float const clamped = clamp_size(chosen, min_w, max_w);
        if (!inner_w && clamped != chosen) {
            // Content 400 wide with edges of 20 and a maximum of 300 is flexed again at 280. Only
            // the height is taken from that run, since the width is clamped to 300 below anyway.
            auto const iw = std::optional<float>(std::max(0.f, clamped - horizontal));
            content.height = flex(node, {}, iw, inner_h, iw, avail_h, false).height;
        }
    }

    Size size { w.value_or(clamp_size(content.width + horizontal, min_w, max_w)),
                h.value_or(clamp_size(content.height + vertical, min_h, max_h)) };
    // One entry per node: measuring under other constraints replaces it.
    node.cache = { c.known_width, c.known_height, c.avail_width, c.avail_height, c.parent_width, c.parent_height, size, true };
    return size;
}

Size LayoutEngine::flex(Node& node, Point content_origin, std::optional<float> inner_w,
                        std::optional<float> inner_h, std::optional<float> avail_w,
                        std::optional<float> avail_h, bool perform_layout)
{
    Style const& s = node.style;
    float rem = m_rem_size;
    bool const row = s.flex_direction == FlexDirection::Row;
    // An empty main or cross size means the container fits its content on that axis. The available
    // sizes are then mere offers passed on to children for measuring.
    auto const main_size = row ? inner_w : inner_h;
    auto const cross_size = row ? inner_h : inner_w;
    auto const avail_main = row ? avail_w : avail_h;
    auto const avail_cross = row ? avail_h : avail_w;
    float const gap = (row ? s.gap_x : s.gap_y).resolve_or_zero(main_size, rem);

    // Working state of one in-flow child, with its lengths already turned into main and cross
    // axes. The basis keeps the unclamped starting size, which the flexing rounds start from
    // again, while main holds the current result.
    struct Item {
        LayoutId id;
        float margin_main_start, margin_main_end, margin_cross_start, margin_cross_end;
        float basis, min_main, max_main, min_cross, max_cross;
        std::optional<float> cross_style;
        float main { 0 }, cross { 0 };
        float grow, shrink;
        AlignItems align;
        bool frozen { false };
    };
    std::vector<Item> items;
    items.reserve(node.children.size());

    for (LayoutId child_id : node.children) {
        Style const& cs = m_nodes[child_id].style;
        if (cs.display == Display::None) {
            // Resets the box so that a hidden child does not report an earlier position.
            if (perform_layout) m_nodes[child_id].result = {};
            continue;
        }
        if (cs.position == Position::Absolute) continue;
        Item item {};
        item.id = child_id;
        // Margins and paddings in fractions refer to the container's width, as in CSS.
        float ml = cs.margin.left.resolve_or_zero(inner_w, rem), mr = cs.margin.right.resolve_or_zero(inner_w, rem);
        float mt = cs.margin.top.resolve_or_zero(inner_w, rem), mb = cs.margin.bottom.resolve_or_zero(inner_w, rem);
        item.margin_main_start = row ? ml : mt;
        item.margin_main_end = row ? mr : mb;
        item.margin_cross_start = row ? mt : ml;
        item.margin_cross_end = row ? mb : mr;
        Length const& main_len = row ? cs.width : cs.height;
        Length const& cross_len = row ? cs.height : cs.width;
        item.min_main = (row ? cs.min_width : cs.min_height).resolve(main_size, rem).value_or(0);
        item.max_main = (row ? cs.max_width : cs.max_height).resolve(main_size, rem).value_or(infinity);
        item.min_cross = (row ? cs.min_height : cs.min_width).resolve(cross_size, rem).value_or(0);
        item.max_cross = (row ? cs.max_height : cs.max_width).resolve(cross_size, rem).value_or(infinity);
        item.cross_style = cross_len.resolve(cross_size, rem);
        item.grow = std::max(0.f, cs.flex_grow);
        item.shrink = std::max(0.f, cs.flex_shrink);
        item.align = cs.align_self.value_or(s.align_items);

        // The starting size comes from flex-basis, then from the width or height along the main
        // axis, and last from measuring the content.
        std::optional<float> basis = cs.flex_basis.resolve(main_size, rem);
        if (!basis) basis = main_len.resolve(main_size, rem);
        if (!basis) {
            Constraints cc;
            cc.parent_width = inner_w;
            cc.parent_height = inner_h;
            std::optional<float> known_cross = item.cross_style;
            // A stretched child will get the container's cross size, so it is measured at that
            // size. In a column this lets text wrap at its real width before its height is taken.
            if (!known_cross && item.align == AlignItems::Stretch && cross_size)
                known_cross = std::max(0.f, *cross_size - item.margin_cross_start - item.margin_cross_end);
            auto am = minus(main_size ? main_size : avail_main, item.margin_main_start + item.margin_main_end);
            auto ac = minus(cross_size ? cross_size : avail_cross, item.margin_cross_start + item.margin_cross_end);
            if (row) {
                cc.known_height = known_cross;
                cc.avail_width = am;
                cc.avail_height = ac;
            } else {
                cc.known_width = known_cross;
                cc.avail_height = am;
                cc.avail_width = ac;
            }
            Size measured = compute_node(child_id, cc, false);
            basis = row ? measured.width : measured.height;
        }
        item.basis = *basis;
        item.main = clamp_size(item.basis, item.min_main, item.max_main);
        items.push_back(item);
    }

    // Gaps lie between items, so three items with a gap of 8 use 16. The empty check keeps the
    // unsigned size() - 1 from wrapping around.
    float const gaps = items.empty() ? 0 : gap * float(items.size() - 1);
    auto outer_sum = [&] {
        float sum = gaps;
        for (auto const& it : items)
            sum += it.main + it.margin_main_start + it.margin_main_end;
        return sum;
    };

    if (main_size && !items.empty()) {
        // The sign of the free space at the clamped sizes decides once between growing and
        // shrinking. At exactly 0 those sizes stand.
        float free = *main_size - outer_sum();
        bool growing = free > 0;
        if (free != 0) {
            // Items that cannot flex are frozen at their clamped size from the start. A zero basis
            // cannot shrink, because shrinking is weighted by the basis.
            for (auto& it : items)
                it.frozen = growing ? it.grow == 0 : it.shrink == 0 || it.basis == 0;
            // Example: 300 wide, two items of basis 50 and grow 1, the first with a maximum of 80.
            // Round one aims at 150 each and freezes the first at 80. Round two has 300 - 80 - 50
            // = 170 left and gives the second 220. The round limit keeps the loop finite.
            for (std::size_t round = 0; round <= items.size(); ++round) {
                float remaining = *main_size - gaps;
                float factor_sum = 0;
                for (auto const& it : items) {
                    remaining -= it.margin_main_start + it.margin_main_end + (it.frozen ? it.main : it.basis);
                    if (!it.frozen) factor_sum += growing ? it.grow : it.shrink * it.basis;
                }
                // Nothing flexible is left, and the divisions below would be by zero.
                if (factor_sum == 0) break;
                // With 100 left and a single item of grow 0.5, the item gains 50 and the other 50
                // stays free.
                if (growing && factor_sum < 1) {
                    // Grow factors summing below 1 take only that share of the free space.
                    float share = 0;
                    for (auto const& it : items)
                        if (!it.frozen) share += it.grow;
                    remaining *= share;
                }
                float violation = 0;
                std::vector<float> clamped(items.size());
                for (std::size_t i = 0; i < items.size(); ++i) {
                    auto& it = items[i];
                    if (it.frozen) continue;
                    // Shrinking weighs the factor by the basis: 60 too much over bases of 200 and
                    // 100 takes 40 and 20.
                    float target = growing ? it.basis + remaining * it.grow / factor_sum
                                           : it.basis + remaining * (it.shrink * it.basis) / factor_sum;
                    float c = clamp_size(std::max(target, 0.f), it.min_main, it.max_main);
                    clamped[i] = c;
                    violation += c - target;
                    // Main holds the unclamped target for now, so that the loop below can tell
                    // which way the limits moved the item.
                    it.main = target;
                }
                bool any_unfrozen = false;
                for (std::size_t i = 0; i < items.size(); ++i) {
                    auto& it = items[i];
                    if (it.frozen) continue;
                    // If the limits added more than they took, the items raised to a minimum are
                    // frozen; if they took more, those cut to a maximum. The others share again in
                    // the next round. A total near 0 settles all of them.
                    bool freeze = std::abs(violation) < 0.001f || (violation > 0 && clamped[i] > it.main)
                        || (violation < 0 && clamped[i] < it.main);
                    if (freeze) {
                        it.main = clamped[i];
                        it.frozen = true;
                    } else {
                        any_unfrozen = true;
                    }
                }
                if (!any_unfrozen) break;
            }
            // Items still unfrozen when the loop ends hold a bare target, so the limits are
            // applied here.
            for (std::size_t i = 0; i < items.size(); ++i)
                if (!items[i].frozen) items[i].main = clamp_size(std::max(items[i].main, 0.f), items[i].min_main, items[i].max_main);
        }
    }

    // Cross sizes.
    float content_cross = 0;
    for (auto& it : items) {
        float margins = it.margin_cross_start + it.margin_cross_end;
        if (it.cross_style) {
            it.cross = clamp_size(*it.cross_style, it.min_cross, it.max_cross);
        } else if (it.align == AlignItems::Stretch && cross_size) {
            it.cross = clamp_size(std::max(0.f, *cross_size - margins), it.min_cross, it.max_cross);
        } else {
            // The main size is final by now, so text in a row is measured at the width it really
            // gets and reports the matching height.
            Constraints cc;
            cc.parent_width = inner_w;
            cc.parent_height = inner_h;
            auto ac = minus(cross_size ? cross_size : avail_cross, margins);
            if (row) {
                cc.known_width = it.main;
                cc.avail_width = it.main;
                cc.avail_height = ac;
            } else {
                cc.known_height = it.main;
                cc.avail_height = it.main;
                cc.avail_width = ac;
            }
            Size measured = compute_node(it.id, cc, false);
            it.cross = clamp_size(row ? measured.height : measured.width, it.min_cross, it.max_cross);
        }
        content_cross = std::max(content_cross, it.cross + margins);
    }
    float const final_cross = cross_size.value_or(content_cross);
    // Without a fixed cross size the largest item sets it, and stretched items are then brought up
    // to it: heights of 20 and 50 in a row both become 50.
    if (!cross_size) {
        for (auto& it : items)
            if (!it.cross_style && it.align == AlignItems::Stretch)
                it.cross = clamp_size(std::max(0.f, final_cross - it.margin_cross_start - it.margin_cross_end),
                                      it.min_cross, it.max_cross);
    }

    float const used_main = outer_sum();
    float const final_main = main_size.value_or(used_main);

    if (perform_layout) {
        float free = final_main - used_main;
        float cursor = 0;
        float between = 0;
        std::size_t n = items.size();
        // With three items and 60 free, space-between puts 30 between them, space-around 20
        // between and 10 at the ends, space-evenly 15 everywhere. When items overflow, these three
        // act like start, while end and center move the items back past the start edge.
        switch (s.justify_content) {
        case JustifyContent::Start: break;
        case JustifyContent::End: cursor = free; break;
        case JustifyContent::Center: cursor = free / 2; break;
        case JustifyContent::SpaceBetween:
            if (n > 1 && free > 0) between = free / float(n - 1);
            break;
        case JustifyContent::SpaceAround:
            if (n > 0 && free > 0) {
                between = free / float(n);
                cursor = between / 2;
            }
            break;
        case JustifyContent::SpaceEvenly:
            if (n > 0 && free > 0) {
                between = free / float(n + 1);
                cursor = between;
            }
            break;
        }
        for (auto& it : items) {
            float main_pos = cursor + it.margin_main_start;
            cursor = main_pos + it.main + it.margin_main_end + gap + between;
            // Negative when the item is larger than the line: center then overflows on both sides
            // and end on the start side.
            float slack = final_cross - it.cross - it.margin_cross_start - it.margin_cross_end;
            float cross_pos = it.margin_cross_start;
            if (it.align == AlignItems::End) cross_pos += slack;
            if (it.align == AlignItems::Center) cross_pos += slack / 2;

            Constraints cc;
            cc.parent_width = inner_w;
            cc.parent_height = inner_h;
            // Both sizes are passed as known, so the child's own width and height cannot undo the
            // flexing.
            cc.known_width = row ? it.main : it.cross;
            cc.known_height = row ? it.cross : it.main;
            cc.avail_width = cc.known_width;
            cc.avail_height = cc.known_height;
            Size size = compute_node(it.id, cc, true);
            Point pos = row ? Point { main_pos, cross_pos } : Point { cross_pos, main_pos };
            // The origin skips this node's border and padding, which makes the position relative
            // to its border box.
            m_nodes[it.id].result = { pos + content_origin, size };
        }
    }

    return row ? Size { final_main, final_cross } : Size { final_cross, final_main };
}

void LayoutEngine::layout_absolute(Node& node, Size border_box)
{
    Style const& s = node.style;
    float rem = m_rem_size;
    // Insets and fractions refer to the padding box, which is the border box without its borders.
    float const pw = std::max(0.f, border_box.width - s.border_widths.left - s.border_widths.right);
    float const ph = std::max(0.f, border_box.height - s.border_widths.top - s.border_widths.bottom);
    float pad_l = s.padding.left.resolve_or_zero(pw, rem);
    float pad_t = s.padding.top.resolve_or_zero(pw, rem);
    for (LayoutId child_id : node.children) {
        Style const& cs = m_nodes[child_id].style;
        if (cs.position != Position::Absolute || cs.display == Display::None) continue;
        auto l = cs.inset.left.resolve(pw, rem), r = cs.inset.right.resolve(pw, rem);
        auto t = cs.inset.top.resolve(ph, rem), b = cs.inset.bottom.resolve(ph, rem);
        float ml = cs.margin.left.resolve_or_zero(pw, rem), mr = cs.margin.right.resolve_or_zero(pw, rem);
        float mt = cs.margin.top.resolve_or_zero(pw, rem), mb = cs.margin.bottom.resolve_or_zero(pw, rem);

        Constraints cc;
        cc.parent_width = pw;
        cc.parent_height = ph;
        cc.known_width = cs.width.resolve(pw, rem);
        // Opposite insets fix an open size: 200 wide with left 10 and right 30 gives 160, less
        // margins.
        if (!cc.known_width && l && r) cc.known_width = std::max(0.f, pw - *l - *r - ml - mr);
        cc.known_height = cs.height.resolve(ph, rem);
        if (!cc.known_height && t && b) cc.known_height = std::max(0.f, ph - *t - *b - mt - mb);
        cc.avail_width = pw;
        cc.avail_height = ph;
        Size size = compute_node(child_id, cc, true);

        // Left goes before right when both are set. With right 10 alone, a box 50 wide in 200
        // starts at 140. With neither, it starts at the content box's edge, wherever the in-flow
        // siblings are.
        float x = l ? *l + ml : (r ? pw - *r - size.width - mr : pad_l + ml);
        float y = t ? *t + mt : (b ? ph - *b - size.height - mb : pad_t + mt);
        // Adds the borders back, since x and y count from the padding box but results from the
        // border box.
        m_nodes[child_id].result = { { s.border_widths.left + x, s.border_widths.top + y }, size };
    }
}

}
