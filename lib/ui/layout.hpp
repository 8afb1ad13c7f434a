#pragma once
// The layout engine: a flexbox subset over a tree of nodes built afresh each frame.
//
// Supported: row/column direction, grow/shrink/basis (a grow total below 1 hands out only that
// share of the free space, as in CSS), gap, padding, borders, margins (negative too), align-items /
// align-self (start, end, center, stretch), justify-content (start, end, center, space-between,
// space-around, space-evenly), min/max sizes, px/rem/fraction lengths, absolute positioning by
// insets against the parent's padding box, display none. Not supported: wrapping, auto margins,
// baseline alignment. Items' automatic minimum size is 0 (not min-content), so text in a row
// shrinks and truncates instead of pushing its siblings out.

#include "ui/style.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ui {

using LayoutId = std::uint32_t;

// Measures a leaf's content (text, image) given a known width (when the layout fixed it) and the
// width available for wrapping.
using MeasureFunction = std::function<Size(std::optional<float> known_width, std::optional<float> available_width)>;

class LayoutEngine {
public:
    void clear();
    void set_rem_size(float rem) { m_rem_size = rem; }
    [[nodiscard]] float rem_size() const { return m_rem_size; }

    LayoutId add_node(Style const& style, std::vector<LayoutId> children);
    LayoutId add_measured_node(Style const& style, MeasureFunction measure);

    enum class RootSizing { FillAvailable, FitContent };
    // Lays out the tree under `root` in a box of `available` size (the window's content size). The
    // root fills that box (a window's root) or takes its content size (a deferred overlay).
    void compute(LayoutId root, Size available, RootSizing sizing = RootSizing::FillAvailable);

    // The node's border box relative to its parent's border box.
    [[nodiscard]] Bounds bounds(LayoutId id) const { return m_nodes[id].result; }

private:
    struct CacheEntry {
        std::optional<float> known_width, known_height, avail_width, avail_height, parent_width, parent_height;
        Size size;
        bool valid { false };
    };
    struct Node {
        Style style; // copied: elements are rebuilt each frame and their styles are small
        std::vector<LayoutId> children;
        MeasureFunction measure;
        Bounds result;
        CacheEntry cache;
    };

    struct Constraints {
        std::optional<float> known_width, known_height;
        std::optional<float> avail_width, avail_height;
        std::optional<float> parent_width, parent_height; // containing block's inner size
    };

    Size compute_node(LayoutId id, Constraints const& c, bool perform_layout);
    Size flex(Node& node, Point content_origin, std::optional<float> inner_w, std::optional<float> inner_h,
              std::optional<float> avail_w, std::optional<float> avail_h, bool perform_layout);
    void layout_absolute(Node& node, Size border_box);

    std::vector<Node> m_nodes;
    float m_rem_size { 16 };
};

}
