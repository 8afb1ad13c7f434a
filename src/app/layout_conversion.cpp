/*
 * Both conversions walk the tree from the root down and rebuild each split with its children in
 * the same order, so the ratio at an index still belongs to the child at that index.
 */
#include "app/layout_conversion.hpp"

#include <algorithm>

namespace quorvex::app {

Node save_layout(PaneNode const& tree, std::function<SavedPane(PaneId)> const& describe)
{
    if (tree.is_leaf())
        return Node { describe(tree.pane()) };
    auto const& split = tree.as_split();
    NodeSplit saved { split.axis, {}, split.ratios };
    saved.children.reserve(split.children.size());
    for (auto const& child : split.children)
        saved.children.push_back(save_layout(child, describe));
    return Node { std::move(saved) };
}

PaneNode restore_layout(Node const& layout,
                        std::function<PaneId(SavedPane const&)> const& restore_leaf)
{
    if (layout.is_leaf())
        return PaneNode::leaf(restore_leaf(layout.leaf()));
    auto const& saved = layout.split();
    // The members are listed children, ratios, axis here, unlike the axis-first order of NodeSplit
    // above.
    PaneSplit split { {}, saved.ratios, saved.axis };
    split.children.reserve(saved.children.size());
    for (auto const& child : saved.children)
        split.children.push_back(restore_layout(child, restore_leaf));
    return PaneNode { std::move(split) };
}

std::size_t leaf_index(PaneNode const& tree, PaneId pane)
{
    auto const ids = panes::leaves(tree);
    auto const found = std::ranges::find(ids, pane);
    // With leaves 4, 7, 9, pane 7 gives 1, while pane 5 gives 0, just as pane 4 does.
    return found == ids.end() ? 0 : static_cast<std::size_t>(found - ids.begin());
}

}
