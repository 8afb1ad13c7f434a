/*
 * Edits a tree whose leaves are panes and whose splits keep a list of ratios parallel to their
 * children. Splitting and removing search depth first for the pane's leaf; resizing and swapping
 * turn the pane into a path of child indices and follow it to the split concerned. Where an edit
 * leaves ratios that may no longer sum to 1, normalizing follows. The functions that return a bool
 * give false when they changed nothing.
 */
#include "panes/split_tree.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex::panes {

namespace {

constexpr float ratio_tolerance = 1e-4f;
constexpr float smallest_move = 1e-6f;

// Replaces a split left with exactly one child by that child.
void hoist_single_child(PaneNode& node)
{
    if (auto* split = node.if_split(); split && split->children.size() == 1) {
        // The child is moved out first because assigning to the node destroys the vector that
        // holds it.
        PaneNode only = std::move(split->children.front());
        node = std::move(only);
    }
}

// Takes `depth` steps down the path, 0 giving the tree itself, and returns null when a step leaves
// the tree. The caller keeps `depth` within the path's length.
PaneNode* follow(PaneNode& tree, PanePath const& path, std::size_t depth)
{
    PaneNode* node = &tree;
    for (std::size_t k = 0; k < depth; ++k) {
        auto* split = node->if_split();
        if (!split || path[k] >= split->children.size())
            return nullptr;
        node = &split->children[path[k]];
    }
    return node;
}

}

bool split(PaneNode& tree, PaneId target, SplitDirection direction, PaneId new_pane)
{
    Axis const axis = axis_of(direction);
    if (tree.is_leaf()) {
        if (tree.pane() != target)
            return false;
        std::vector<PaneNode> children;
        if (inserts_before(direction))
            children = { PaneNode::leaf(new_pane), PaneNode::leaf(target) };
        else
            children = { PaneNode::leaf(target), PaneNode::leaf(new_pane) };
        tree = PaneNode::split(axis, std::move(children), { 0.5f, 0.5f });
        return true;
    }

    auto& node = tree.as_split();
    // A split already on the wanted axis takes the new pane as a sibling instead of nesting
    // another split. The two halve the target's share: { 0.5, 0.5 } split after its second child
    // becomes { 0.5, 0.25, 0.25 }.
    if (node.axis == axis) {
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            auto const& child = node.children[i];
            if (!child.is_leaf() || child.pane() != target)
                continue;
            float const half = node.ratios[i] * 0.5f;
            node.ratios[i] = half;
            std::size_t const at = inserts_before(direction) ? i : i + 1;
            node.ratios.insert(node.ratios.begin() + static_cast<long>(at), half);
            node.children.insert(node.children.begin() + static_cast<long>(at),
                                 PaneNode::leaf(new_pane));
            normalize_ratios(tree);
            return true;
        }
    }
    for (auto& child : node.children) {
        if (split(child, target, direction, new_pane))
            return true;
    }
    return false;
}

bool remove(PaneNode& tree, PaneId pane)
{
    auto* node = tree.if_split();
    // A tree that is a single leaf is left alone, so its last pane cannot be removed here.
    if (!node)
        return false;
    for (std::size_t i = 0; i < node->children.size(); ++i) {
        auto const& child = node->children[i];
        if (!child.is_leaf() || child.pane() != pane)
            continue;
        node->children.erase(node->children.begin() + static_cast<long>(i));
        if (i < node->ratios.size())
            node->ratios.erase(node->ratios.begin() + static_cast<long>(i));
        // Normalizing spreads the freed share in proportion: { 0.5, 0.25, 0.25 } without its first
        // entry becomes { 0.5, 0.5 }. A lone survivor replaces the split itself, so `node` must
        // not be used afterwards.
        if (node->children.size() == 1)
            hoist_single_child(tree);
        else
            normalize_ratios(tree);
        return true;
    }
    for (auto& child : node->children) {
        if (remove(child, pane)) {
            hoist_single_child(child);
            return true;
        }
    }
    return false;
}

void leaves(PaneNode const& tree, std::vector<PaneId>& out)
{
    if (tree.is_leaf()) {
        out.push_back(tree.pane());
        return;
    }
    for (auto const& child : tree.as_split().children)
        leaves(child, out);
}

std::vector<PaneId> leaves(PaneNode const& tree)
{
    std::vector<PaneId> out;
    leaves(tree, out);
    return out;
}

std::optional<PanePath> path_to(PaneNode const& tree, PaneId pane)
{
    if (tree.is_leaf()) {
        if (tree.pane() == pane)
            return PanePath {};
        return std::nullopt;
    }
    auto const& children = tree.as_split().children;
    for (std::size_t k = 0; k < children.size(); ++k) {
        if (auto rest = path_to(children[k], pane)) {
            // The path is built on the way back up, so each level puts its own index in front.
            rest->insert(rest->begin(), k);
            return rest;
        }
    }
    return std::nullopt;
}

bool resize_toward(PaneNode& tree, PaneId pane, Axis axis, float delta, float minimum)
{
    auto const path = path_to(tree, pane);
    if (!path)
        return false;
    // Goes from the innermost enclosing split outwards and settles on the first one with this
    // axis, even if its divider cannot move.
    for (std::size_t k = path->size(); k-- > 0;) {
        PaneNode* node = follow(tree, *path, k);
        if (!node)
            continue;
        auto* split = node->if_split();
        if (!split || split->axis != axis)
            continue;
        std::size_t const j = (*path)[k];
        if (j + 1 >= split->children.size()) {
            if (j == 0)
                return false;
            // The last child has no divider after it, so the one before it moves the opposite way;
            // a positive delta still grows the pane's branch.
            return resize_divider(tree, *path, k, j - 1, -delta, minimum);
        }
        return resize_divider(tree, *path, k, j, delta, minimum);
    }
    return false;
}

bool resize_divider(PaneNode& tree, PanePath const& path, std::size_t depth, std::size_t index,
                    float delta, float minimum)
{
    if (depth > path.size())
        return false;
    PaneNode* node = follow(tree, path, depth);
    if (!node)
        return false;
    auto* split = node->if_split();
    if (!split)
        return false;
    if (!std::isfinite(delta))
        return false;
    if (index + 1 >= split->ratios.size())
        return false;
    // A minimum that is not a number stays one, so the comparison below refuses the move.
    float const m = std::isnan(minimum) ? minimum : std::clamp(minimum, 0.0f, 0.5f);
    float const a = split->ratios[index];
    float const b = split->ratios[index + 1];
    // Each side gives up only what it has above the minimum: for 0.3 and 0.7 with minimum 0.1, a
    // delta of 0.8 is cut to 0.6, giving 0.9 and 0.1. The difference stands first in std::max
    // because a NaN there is returned, not replaced by 0.
    float const hi = std::max(b - m, 0.0f);
    float const lo = -std::max(a - m, 0.0f);
    if (std::isnan(hi) || std::isnan(lo))
        return false;
    float const d = std::clamp(delta, lo, hi);
    if (!(std::fabs(d) >= smallest_move))
        return false;
    split->ratios[index] = a + d;
    split->ratios[index + 1] = b - d;
    normalize_ratios(*node);
    return true;
}

void equalize(PaneNode& tree)
{
    auto* split = tree.if_split();
    if (!split)
        return;
    split->ratios = equal_ratios(split->children.size());
    for (auto& child : split->children)
        equalize(child);
}

void normalize_ratio_list(std::vector<float>& ratios, std::size_t child_count)
{
    bool usable = ratios.size() == child_count;
    for (float const r : ratios)
        usable = usable && std::isfinite(r) && r > 0.0f;
    // One zero, negative or non-finite entry, or a wrong length, discards the whole list in favour
    // of equal shares.
    if (!usable) {
        ratios = equal_ratios(child_count);
        return;
    }
    float sum = 0.0f;
    for (float const r : ratios)
        sum += r;
    if (std::fabs(sum - 1.0f) > ratio_tolerance) {
        for (float& r : ratios)
            r /= sum;
    }
}

void normalize_ratios(PaneNode& tree)
{
    auto* split = tree.if_split();
    if (!split)
        return;
    normalize_ratio_list(split->ratios, split->children.size());
    for (auto& child : split->children)
        normalize_ratios(child);
}

std::vector<float> equal_ratios(std::size_t count)
{
    if (count == 0)
        return {};
    return std::vector<float>(count, 1.0f / static_cast<float>(count));
}

bool swap_with_neighbour(PaneNode& tree, PaneId pane)
{
    auto const path = path_to(tree, pane);
    if (!path || path->empty())
        return false;
    PaneNode* parent = follow(tree, *path, path->size() - 1);
    if (!parent)
        return false;
    auto* split = parent->if_split();
    if (!split)
        return false;
    std::size_t const j = path->back();
    std::size_t k = j + 1;
    if (k >= split->children.size()) {
        if (j == 0)
            return false;
        k = j - 1;
    }
    // Only the children trade places; ratios stay with their positions. With { 0.7, 0.3 }, the
    // child that had 0.7 now gets 0.3.
    std::swap(split->children[j], split->children[k]);
    return true;
}

}
