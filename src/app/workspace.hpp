#pragma once
// The records of a window's model: a workspace holds tabs, a tab holds one split tree of panes.
// Invariants kept by the window model: a workspace has at least one tab and a valid active tab;
// a tab's active pane, and its zoomed pane when set, are leaves of its tree.

#include "panes/split_tree.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvex::app {

struct Tab {
    // When set, the tab shows only this pane over its whole area. Never saved.
    std::optional<PaneId> zoomed;
    // Set on a tab opened to run a command: the pane that was active when it opened, shown
    // again when this tab closes while shown.
    std::optional<PaneId> return_to;
    PaneNode root;
    // A title set by the user or the tab's opener; none means the automatic title.
    std::optional<std::string> title;
    PaneId active_pane { 0 };
    // Attention mark: a pane of this tab rang while the tab was not shown.
    bool bell { false };
    // Input typed in one pane goes to every pane of the tab.
    bool broadcast { false };

    // A fresh tab holding the single pane `id`.
    [[nodiscard]] static Tab holding(PaneId id)
    {
        Tab tab;
        tab.root = PaneNode::leaf(id);
        tab.active_pane = id;
        return tab;
    }

    bool operator==(Tab const&) const = default;
};

struct Workspace {
    std::string name;
    std::vector<Tab> tabs;
    std::size_t active_tab { 0 };
    // Only pinned workspaces are written to workspaces.json and restored at start.
    bool pinned { false };

    bool operator==(Workspace const&) const = default;
};

// The first "workspace {n}", n counting from 1, that no workspace has as its exact name.
[[nodiscard]] std::string next_workspace_name(std::span<Workspace const> workspaces);

}
