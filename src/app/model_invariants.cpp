// The check of the window model's invariants, for tests and debugging.

#include "app/window_model.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quorvex::app {

namespace {

template<typename... Parts>
std::string describe(Parts const&... parts)
{
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

bool contains(std::vector<PaneId> const& ids, PaneId id)
{
    return std::ranges::find(ids, id) != ids.end();
}

}

// Stops at the first broken rule and returns its text, or nullopt when all hold. The trees are
// checked one by one before the live panes are compared with the leaves as a whole.
std::optional<std::string> WindowModel::invariant_violation() const
{
    if (m_workspaces.empty())
        return "no workspace";
    if (m_active_workspace >= m_workspaces.size())
        return "active workspace out of range";
    if (m_selected_workspace >= m_workspaces.size())
        return "selected workspace out of range";
    if (m_closed_tabs.size() > ClosedTabStack::capacity)
        return "closed-tab stack over capacity";

    // Shared by the trees of all tabs and workspaces, so a pane held by two tabs is caught like
    // one held twice in a single tree.
    std::set<PaneId> seen;
    std::optional<std::string> problem;
    auto check_tree = [&](auto const& self, PaneNode const& node,
                          std::string const& where) -> void {
        // Once a problem is set, the calls for the remaining children return here, so a later one
        // can't overwrite it.
        if (problem)
            return;
        if (node.is_leaf()) {
            PaneId const id = node.pane();
            if (!seen.insert(id).second)
                problem = describe(where, ": pane ", id, " in two leaves");
            else if (!m_panes.contains(id))
                problem = describe(where, ": leaf ", id, " is not a live pane");
            else if (id >= m_next_pane_id)
                problem = describe(where, ": pane ", id, " not taken from the counter");
            return;
        }
        auto const& split = node.as_split();
        if (split.children.size() < 2)
            problem = describe(where, ": split with ", split.children.size(), " children");
        else if (split.ratios.size() != split.children.size())
            problem = describe(where, ": ", split.ratios.size(), " ratios for ",
                               split.children.size(), " children");
        else {
            float sum = 0;
            for (float ratio : split.ratios) {
                // Zero and negative ratios fail the second test, infinities and NaN the first.
                if (!std::isfinite(ratio) || !(ratio > 0))
                    problem = describe(where, ": ratio ", ratio);
                sum += ratio;
            }
            // Float ratios may not add up to exactly 1, hence the tolerance: 0.5, 0.3 and 0.2
            // pass, 0.5, 0.3 and 0.1 don't. A bad ratio found above keeps its own message.
            if (!problem && std::fabs(sum - 1.0f) > 1e-4f)
                problem = describe(where, ": ratios sum to ", sum);
        }
        for (auto const& child : split.children)
            self(self, child, where);
    };

    for (std::size_t w = 0; w < m_workspaces.size(); ++w) {
        auto const& workspace = m_workspaces[w];
        if (workspace.tabs.empty())
            return describe("workspace ", w, " has no tab");
        if (workspace.active_tab >= workspace.tabs.size())
            return describe("workspace ", w, ": active tab out of range");
        for (std::size_t t = 0; t < workspace.tabs.size(); ++t) {
            auto const& tab = workspace.tabs[t];
            auto const where = describe("workspace ", w, " tab ", t);
            check_tree(check_tree, tab.root, where);
            if (problem)
                return problem;
            auto const ids = panes::leaves(tab.root);
            if (!contains(ids, tab.active_pane))
                return describe(where, ": active pane ", tab.active_pane, " is not a leaf");
            if (tab.zoomed && !contains(ids, *tab.zoomed))
                return describe(where, ": zoomed pane ", *tab.zoomed, " is not a leaf");
            // A tab's only pane passes the leaf test above, so the count needs its own check.
            if (tab.zoomed && ids.size() < 2)
                return describe(where, ": zoomed with a single pane");
        }
    }
    // Each leaf was found in m_panes, so a difference here means a live pane that no tree holds:
    // live 1, 2, 3 with leaves 1, 2 gives "3 live panes but 2 leaves".
    if (seen != m_panes)
        return describe(m_panes.size(), " live panes but ", seen.size(), " leaves");
    return std::nullopt;
}

}
