#pragma once
// The split tree of a tab: leaves are panes, splits divide their rectangle among their children
// along one axis. Invariants of a live tree, kept by every operation here: a split has as many
// ratios as children; ratios are finite, positive and sum to 1 within 1e-4; no split is left
// with one child. The operations are pure and run on the main thread; callers save and repaint.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace quorvex {

// Names one pane of a window; each root view counts from 0 and never gives a number twice.
using PaneId = std::uint64_t;

// Horizontal: children side by side, left to right. Vertical: stacked, top to bottom.
enum class Axis : std::uint8_t { Horizontal, Vertical };

enum class SplitDirection : std::uint8_t { Left, Right, Up, Down };

[[nodiscard]] constexpr Axis axis_of(SplitDirection direction)
{
    return direction == SplitDirection::Left || direction == SplitDirection::Right
        ? Axis::Horizontal
        : Axis::Vertical;
}

// Left and Up put the new pane before the target; Right and Down after it.
[[nodiscard]] constexpr bool inserts_before(SplitDirection direction)
{
    return direction == SplitDirection::Left || direction == SplitDirection::Up;
}

struct PaneNode;

struct PaneSplit {
    std::vector<PaneNode> children;
    std::vector<float> ratios;
    Axis axis { Axis::Horizontal };

    bool operator==(PaneSplit const&) const = default;
};

// A leaf holding one PaneId, or a split. Copies are deep.
struct PaneNode {
    std::variant<PaneId, PaneSplit> value;

    static PaneNode leaf(PaneId id) { return PaneNode { id }; }
    static PaneNode split(Axis axis, std::vector<PaneNode> children, std::vector<float> ratios)
    {
        return PaneNode { PaneSplit { std::move(children), std::move(ratios), axis } };
    }

    [[nodiscard]] bool is_leaf() const { return std::holds_alternative<PaneId>(value); }
    [[nodiscard]] PaneId pane() const { return std::get<PaneId>(value); }
    [[nodiscard]] PaneSplit& as_split() { return std::get<PaneSplit>(value); }
    [[nodiscard]] PaneSplit const& as_split() const { return std::get<PaneSplit>(value); }
    [[nodiscard]] PaneSplit* if_split() { return std::get_if<PaneSplit>(&value); }
    [[nodiscard]] PaneSplit const* if_split() const { return std::get_if<PaneSplit>(&value); }

    bool operator==(PaneNode const&) const = default;
};

// Child indices from the root to a node; the root's own path is empty.
using PanePath = std::vector<std::size_t>;

}

namespace quorvex::panes {

// Inserts a leaf holding `new_pane` beside `target`: inside a split of the direction's axis it
// becomes a sibling taking half of the target's share; across the axis it nests a new two-pane
// split where the target was. False when `target` is in no leaf.
bool split(PaneNode& tree, PaneId target, SplitDirection direction, PaneId new_pane);

// Removes the leaf holding `pane`, hoisting the remaining child of a split left with one child.
// A tree that is a single leaf is never emptied: false.
bool remove(PaneNode& tree, PaneId pane);

// Appends the leaves in leaf order (depth first, children in order).
void leaves(PaneNode const& tree, std::vector<PaneId>& out);
[[nodiscard]] std::vector<PaneId> leaves(PaneNode const& tree);

[[nodiscard]] std::optional<PanePath> path_to(PaneNode const& tree, PaneId pane);

// Moves the divider of the nearest ancestor split of `axis` so that a positive delta grows the
// child holding `pane`. Only that nearest split is tried.
bool resize_toward(PaneNode& tree, PaneId pane, Axis axis, float delta, float minimum);

// Moves divider `index` (between children index and index + 1) of the split reached by the first
// `depth` entries of `path` by `delta`, keeping both neighbours at `minimum` (clamped to 0..0.5)
// where they had it. False when nothing moved by at least 1e-6.
bool resize_divider(PaneNode& tree, PanePath const& path, std::size_t depth, std::size_t index,
                    float delta, float minimum);

void equalize(PaneNode& tree);

// Repairs ratios: rescales a split whose positive finite ratios do not sum to 1 (within 1e-4);
// replaces missing, zero, negative or non-finite ratios by equal shares. Recursive.
void normalize_ratios(PaneNode& tree);

[[nodiscard]] std::vector<float> equal_ratios(std::size_t count);

// Exchanges the pane's subtree with its next sibling (the previous one for the last child); the
// ratios stay in place, so each subtree takes over the other's share.
bool swap_with_neighbour(PaneNode& tree, PaneId pane);

// The normalisation rule for one list of ratios against a child count; shared with the saved
// layouts of workspaces.json so both repair alike.
void normalize_ratio_list(std::vector<float>& ratios, std::size_t child_count);

}
