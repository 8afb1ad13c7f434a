// The workspace operations of the window model: create, close, rename, pin, select.

#include "app/window_model.hpp"
#include "sys/unicode.hpp"

namespace quorvex::app {

// The name is picked before the new workspace joins the list: with "workspace 1" and "workspace 3"
// present it becomes "workspace 2". The new workspace goes last and is both shown and selected.
void WindowModel::new_workspace()
{
    PaneId const id = spawn_pane(home_or_root(), std::nullopt);
    Workspace workspace;
    workspace.name = next_workspace_name(m_workspaces);
    workspace.tabs.push_back(Tab::holding(id));
    m_workspaces.push_back(std::move(workspace));
    m_active_workspace = m_selected_workspace = m_workspaces.size() - 1;
    focus_pane(id);
    save_workspaces();
}

void WindowModel::close_workspace(std::size_t index)
{
    Workspace closed;
    if (m_workspaces.size() == 1) {
        // A window always keeps a workspace: the last one is replaced by a fresh one, whatever
        // index was asked for.
        PaneId const id = spawn_pane(home_or_root(), std::nullopt);
        // The new pane exists before the old workspace is moved out, so slot 0 can be refilled at
        // once.
        closed = std::move(m_workspaces[0]);
        m_workspaces[0] = Workspace { "workspace 1", { Tab::holding(id) }, 0, false };
        for (auto const& tab : closed.tabs)
            push_closed_tab(tab);
        for (auto const& tab : closed.tabs)
            forget_tree(tab.root);
        m_active_workspace = m_selected_workspace = 0;
        focus_pane(id);
    } else {
        if (index >= m_workspaces.size())
            return;
        // Taken before the erase, after which the index may mean another workspace.
        bool const shown = index == m_active_workspace;
        closed = std::move(m_workspaces[index]);
        m_workspaces.erase(m_workspaces.begin() + index);
        // Every tab is recorded as closed before any of its panes is forgotten.
        for (auto const& tab : closed.tabs)
            push_closed_tab(tab);
        for (auto const& tab : closed.tabs)
            forget_tree(tab.root);
        // Keeps the shown workspace the same if it survives: with four and index 2 shown, closing
        // 0 makes it 1. Closing the shown one shows its successor, or the new last one if it was
        // at the end.
        std::size_t const count = m_workspaces.size();
        if (m_active_workspace >= count)
            m_active_workspace = count - 1;
        else if (index < m_active_workspace)
            --m_active_workspace;
        m_selected_workspace = std::min(m_selected_workspace, count - 1);
        if (shown)
            focus_pane(shown_tab().active_pane);
    }
    save_workspaces();
    m_host.request_repaint();
}

// A name that is blank after trimming leaves the old one in place.
void WindowModel::rename_workspace(std::size_t index, std::string_view text)
{
    auto const name = sys::unicode::trim(text);
    if (name.empty() || index >= m_workspaces.size())
        return;
    m_workspaces[index].name = std::string(name);
    save_workspaces();
    m_host.request_repaint();
}

// `to` is the final position, counted after the removal. Moving 0 to 2 shifts the old 1 and 2 down
// to 0 and 1, and follow() makes the same shift on the shown and selected indices.
void WindowModel::move_workspace(std::size_t from, std::size_t to)
{
    std::size_t const count = m_workspaces.size();
    if (to >= count || from >= count || from == to)
        return;
    Workspace moved = std::move(m_workspaces[from]);
    m_workspaces.erase(m_workspaces.begin() + from);
    m_workspaces.insert(m_workspaces.begin() + to, std::move(moved));
    auto follow = [&](std::size_t& index) {
        if (index == from)
            index = to;
        else if (from < index && index <= to)
            --index;
        else if (to <= index && index < from)
            ++index;
    };
    follow(m_active_workspace);
    follow(m_selected_workspace);
    save_workspaces();
    m_host.request_repaint();
}

// Relies on new_workspace() making the new one the shown one. It saves under the automatic name,
// hence the second save here.
void WindowModel::add_workspace(std::string_view text)
{
    auto const name = sys::unicode::trim(text);
    if (name.empty())
        return;
    new_workspace();
    shown_workspace_mut().name = std::string(name);
    save_workspaces();
}

// Asking for the state it already has does nothing, so no file is written.
void WindowModel::set_workspace_pinned(std::size_t index, bool pinned)
{
    if (index >= m_workspaces.size() || m_workspaces[index].pinned == pinned)
        return;
    m_workspaces[index].pinned = pinned;
    save_workspaces();
    m_host.request_repaint();
}

// Moves only the selection; the shown workspace and the focus stay.
void WindowModel::select_workspace(std::size_t index)
{
    if (index >= m_workspaces.size())
        return;
    m_selected_workspace = index;
    m_host.request_repaint();
}

// Both indices are set before shown_tab() is asked for the pane to focus.
void WindowModel::show_workspace(std::size_t index)
{
    if (index >= m_workspaces.size())
        return;
    m_active_workspace = index;
    m_selected_workspace = index;
    focus_pane(shown_tab().active_pane);
}

}
