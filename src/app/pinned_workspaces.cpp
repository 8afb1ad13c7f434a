// The window model's side of workspaces.json: collecting and writing the pinned workspaces, and
// turning read ones back into live workspaces at start.

#include "app/layout_conversion.hpp"
#include "app/window_model.hpp"

namespace quorvex::app {

// Copies the pinned workspaces in window order as plain data; unpinned ones are left out, and the
// live tabs are only read.
std::vector<RawWorkspace> WindowModel::pinned_workspaces() const
{
    std::vector<RawWorkspace> pinned;
    for (auto const& workspace : m_workspaces) {
        if (!workspace.pinned)
            continue;
        RawWorkspace raw { workspace.name, workspace.active_tab, {} };
        raw.tabs.reserve(workspace.tabs.size());
        for (auto const& tab : workspace.tabs)
            raw.tabs.push_back(snapshot_tab(tab));
        pinned.push_back(std::move(raw));
    }
    return pinned;
}

// Called with nothing pinned, this empties the file at most once: the flag is cleared with that
// write, and only a later write of pinned workspaces or a restore sets it again.
void WindowModel::save_workspaces()
{
    auto pinned = pinned_workspaces();
    if (pinned.empty()) {
        // Removing the file is only ours to do while it holds what this window pinned; a window
        // that never pinned anything must not wipe another window's workspaces.
        if (m_owns_pinned_file) {
            m_host.write_pinned_workspaces({});
            m_owns_pinned_file = false;
        }
        return;
    }
    m_host.write_pinned_workspaces(std::move(pinned));
    m_owns_pinned_file = true;
}

PaneNode WindowModel::restore_tree(Node const& layout)
{
    return restore_layout(layout, [this](SavedPane const& leaf) { return restore_leaf(leaf); });
}

// Builds the new workspaces completely before touching the current ones. Returns false, with the
// model unchanged, when no workspace has a tab with a pane; the caller then creates a first
// workspace.
bool WindowModel::restore_workspaces(std::vector<RawWorkspace> restored)
{
    std::vector<Workspace> workspaces;
    for (auto& raw : restored) {
        Workspace workspace { std::move(raw.name), {}, 0, true };
        for (auto& raw_tab : raw.tabs) {
            // The reader drops such layouts already; a tab without a pane cannot be live.
            std::vector<SavedPane> saved_leaves;
            panes::collect_saved_leaves(raw_tab.layout, saved_leaves);
            if (saved_leaves.empty())
                continue;
            panes::normalize_saved_ratios(raw_tab.layout);
            Tab tab;
            tab.root = restore_tree(raw_tab.layout);
            auto const ids = panes::leaves(tab.root);
            // The saved active pane is an index into the leaves, while live panes have new ids.
            // With two leaves, index 1 picks the second, and an index of 5 falls back to the
            // first.
            tab.active_pane = raw_tab.active < ids.size() ? ids[raw_tab.active] : ids.front();
            tab.title = std::move(raw_tab.title);
            workspace.tabs.push_back(std::move(tab));
        }
        if (workspace.tabs.empty())
            continue;
        // Tabs may have been dropped above, so the index is clamped: 3 with two tabs left becomes
        // 1. The subtraction cannot wrap, since an empty workspace was skipped.
        workspace.active_tab = std::min(raw.active_tab, workspace.tabs.size() - 1);
        workspaces.push_back(std::move(workspace));
    }
    if (workspaces.empty())
        return false;

    // The panes of the replaced workspaces are released before the list that names them is
    // overwritten.
    for (auto const& workspace : m_workspaces) {
        for (auto const& tab : workspace.tabs)
            forget_tree(tab.root);
    }
    m_workspaces = std::move(workspaces);
    m_active_workspace = m_selected_workspace = 0;
    // What was read now counts as pinned by this window, so unpinning the last of it may empty the
    // file.
    m_owns_pinned_file = true;
    focus_pane(shown_tab().active_pane);
    return true;
}

// Replaces whatever is there with one workspace of one tab and one pane. It is not pinned, so
// `save_workspaces` leaves it out.
void WindowModel::create_first_workspace(std::filesystem::path const& directory,
                                         std::optional<std::string> const& command)
{
    for (auto const& workspace : m_workspaces) {
        for (auto const& tab : workspace.tabs)
            forget_tree(tab.root);
    }
    PaneId const id = spawn_pane(directory, command);
    m_workspaces.clear();
    // The list is already cleared here, so the name is chosen as if there were no workspaces.
    m_workspaces.push_back(
        Workspace { next_workspace_name(m_workspaces), { Tab::holding(id) }, 0, false });
    m_active_workspace = m_selected_workspace = 0;
    focus_pane(id);
}

// A restored session wins: `directory` and `command` are used only when nothing could be restored.
void WindowModel::start(std::vector<RawWorkspace> restored, std::filesystem::path const& directory,
                        std::optional<std::string> const& command)
{
    if (!restore_workspaces(std::move(restored)))
        create_first_workspace(directory, command);
    notify_skipped_startup();
}

}
