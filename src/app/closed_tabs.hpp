#pragma once
// The stack of recently closed tabs that "reopen closed tab" draws from: snapshots of the tabs'
// layouts (working directories and startup commands, not live panes), newest first, at most ten.
// Lives only in memory for the life of a window; owned by the window model, main thread only.

#include "app/workspace_file.hpp"

#include <deque>
#include <optional>

namespace quorvex::app {

// The same three fields workspaces.json keeps for a tab: the saved layout, the focused pane's
// position among its leaves, and the user or opener title.
using ClosedTab = RawTab;

class ClosedTabStack {
public:
    static constexpr std::size_t capacity = 10;

    // Puts `tab` on top; the oldest entries beyond the capacity are dropped.
    void push(ClosedTab tab);

    // Takes the newest entry off, or nothing when the stack is empty.
    [[nodiscard]] std::optional<ClosedTab> pop();

    [[nodiscard]] std::size_t size() const { return m_tabs.size(); }
    [[nodiscard]] bool empty() const { return m_tabs.empty(); }
    // Newest first.
    [[nodiscard]] std::deque<ClosedTab> const& entries() const { return m_tabs; }

private:
    std::deque<ClosedTab> m_tabs;
};

}
