/*
 * Walks a saved layout tree depth first, either copying out its leaves in child order or repairing
 * the ratios of its splits from the root down.
 */
#include "panes/saved_layout.hpp"

namespace quorvex::panes {

void collect_saved_leaves(Node const& node, std::vector<SavedPane>& out)
{
    if (node.is_leaf()) {
        out.push_back(node.leaf());
        return;
    }
    for (auto const& child : node.split().children)
        collect_saved_leaves(child, out);
}

void normalize_saved_ratios(Node& node)
{
    auto* split = node.if_split();
    if (!split)
        return;
    normalize_ratio_list(split->ratios, split->children.size());
    for (auto& child : split->children)
        normalize_saved_ratios(child);
}

}
