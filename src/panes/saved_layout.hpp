#pragma once
// The saved form of a tab's layout, as workspaces.json and the closed-tab stack keep it: the
// same tree as a live split tree, with each leaf holding what is needed to start its pane again
// instead of a pane id.

#include "panes/split_tree.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex {

// What follows the exit of a pane's startup command: stay at the shell, close the pane, or run
// the command again.
enum class OnExit : std::uint8_t { Shell, Close, Restart };

struct SavedPane {
    std::string cwd; // bytes of the working directory
    std::optional<std::string> command;
    OnExit on_exit { OnExit::Shell };

    bool operator==(SavedPane const&) const = default;
};

struct Node;

struct NodeSplit {
    Axis axis { Axis::Horizontal };
    std::vector<Node> children;
    std::vector<float> ratios;

    bool operator==(NodeSplit const&) const = default;
};

struct Node {
    std::variant<SavedPane, NodeSplit> value;

    [[nodiscard]] bool is_leaf() const { return std::holds_alternative<SavedPane>(value); }
    [[nodiscard]] SavedPane const& leaf() const { return std::get<SavedPane>(value); }
    [[nodiscard]] NodeSplit const& split() const { return std::get<NodeSplit>(value); }
    [[nodiscard]] NodeSplit* if_split() { return std::get_if<NodeSplit>(&value); }

    bool operator==(Node const&) const = default;
};

}

namespace quorvex::panes {

// Appends a copy of every saved leaf in leaf order.
void collect_saved_leaves(Node const& node, std::vector<SavedPane>& out);

// The ratio repair of live trees, applied to every saved split, so a layout read from disk
// satisfies the live invariants before it becomes a tree.
void normalize_saved_ratios(Node& node);

}
