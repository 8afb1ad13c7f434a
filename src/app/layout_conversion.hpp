#pragma once
// The conversions between a live split tree (leaves are pane ids) and its saved form (leaves
// are working directories with startup commands), used for pinned workspaces and the
// closed-tab stack. Pure: what a pane knows, and how a saved leaf becomes a pane, are supplied
// by the caller (the window model), so the shape of the tree is all that is handled here.

#include "panes/saved_layout.hpp"

#include <functional>

namespace quorvex::app {

// Each split keeps its axis and a copy of its ratios; each leaf becomes `describe(id)`.
[[nodiscard]] Node save_layout(PaneNode const& tree,
                               std::function<SavedPane(PaneId)> const& describe);

// Each split keeps its axis and its ratios as they are; each leaf becomes the pane
// `restore_leaf` returns, called in leaf order. The layout should have been repaired
// (panes::normalize_saved_ratios) when it came from disk.
[[nodiscard]] PaneNode restore_layout(Node const& layout,
                                      std::function<PaneId(SavedPane const&)> const& restore_leaf);

// The position of `pane` among the tree's leaves in leaf order, or 0 when it is not a leaf.
[[nodiscard]] std::size_t leaf_index(PaneNode const& tree, PaneId pane);

}
