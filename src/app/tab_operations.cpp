// The tab operations of the window model: new, move, close (with the closed-tab stack and the
// [tabs] close_last rule), reopen, and the automatic title.

#include "app/cache_dir.hpp"
#include "app/layout_conversion.hpp"
#include "app/path_text.hpp"
#include "app/window_model.hpp"
#include "sys/unicode.hpp"
#include "sys/verify.hpp"

#include <algorithm>

namespace quorvex::app {

std::filesystem::path WindowModel::new_tab_directory() const
{
    if (m_config->window.new_tab_directory == config::NewTabDirectory::Home)
        return home_or_root();
    // A pane without a known directory falls back to home, so a new tab always has somewhere to
    // start.
    return m_host.pane_cwd(active_pane()).value_or(home_or_root());
}

void WindowModel::new_tab()
{
    // The directory is asked for before the new tab becomes active: afterwards the active pane
    // would be the new one, not the one the user came from.
    PaneId const id = spawn_pane(new_tab_directory(), std::nullopt);
    auto& workspace = shown_workspace_mut();
    workspace.tabs.push_back(Tab::holding(id));
    workspace.active_tab = workspace.tabs.size() - 1;
    focus_pane(id);
    save_workspaces();
}

void WindowModel::append_tab(Tab tab)
{
    // Read before the tab is moved into the list.
    PaneId const active = tab.active_pane;
    auto& workspace = shown_workspace_mut();
    workspace.tabs.push_back(std::move(tab));
    workspace.active_tab = workspace.tabs.size() - 1;
    focus_pane(active);
}

void WindowModel::append_background_tab(Tab tab)
{
    // Nothing is focused and the active index stays as it is, since appending shifts no other tab.
    // The bell mark is what draws attention to the new tab.
    tab.bell = true;
    shown_workspace_mut().tabs.push_back(std::move(tab));
    m_host.request_repaint();
}

void WindowModel::move_tab(std::size_t from, std::size_t to)
{
    auto& workspace = shown_workspace_mut();
    std::size_t const count = workspace.tabs.size();
    if (to >= count || from == to || from >= count)
        return;
    // After the removal, `to` is the final position in both directions: in A B C D, moving 0 to 2
    // gives B C A D.
    Tab moved = std::move(workspace.tabs[from]);
    workspace.tabs.erase(workspace.tabs.begin() + from);
    workspace.tabs.insert(workspace.tabs.begin() + to, std::move(moved));

    // The shown tab stays the same tab.
    std::size_t& active = workspace.active_tab;
    // With B active at 1, moving 0 to 2 closes the gap on its left and B drops to 0; moving 3 to 1
    // pushes B up to 2. Tabs outside the moved range keep their index.
    if (active == from)
        active = to;
    else if (from < active && active <= to)
        --active;
    else if (to <= active && active < from)
        ++active;
    save_workspaces();
    m_host.request_repaint();
}

SavedPane WindowModel::saved_pane(PaneId id) const
{
    SavedPane saved;
    std::optional<std::filesystem::path> cwd;
    // A pane that is no longer in the map still gets an entry, with the home directory and no
    // command, so the saved layout keeps all its leaves.
    if (m_panes.contains(id))
        cwd = m_host.pane_cwd(id);
    saved.cwd = cwd.value_or(home_or_root()).string();
    if (m_panes.contains(id)) {
        if (auto command = m_host.startup_command(id)) {
            saved.command = std::move(command->text);
            saved.on_exit = command->on_exit;
        }
    }
    return saved;
}

ClosedTab WindowModel::snapshot_tab(Tab const& tab) const
{
    // The active pane is saved as its position among the leaves, not as an id, because reopening
    // creates the tree again with its own ids.
    return ClosedTab {
        save_layout(tab.root, [this](PaneId id) { return saved_pane(id); }),
        leaf_index(tab.root, tab.active_pane),
        tab.title,
    };
}

void WindowModel::push_closed_tab(Tab const& tab)
{
    m_closed_tabs.push(snapshot_tab(tab));
}

void WindowModel::remove_tab(std::size_t workspace_index, std::size_t tab_index)
{
    // The workspace must keep at least one tab, so closing the only one has to go through
    // close_last_tab.
    QV_VERIFY(workspace_index < m_workspaces.size());
    auto& workspace = m_workspaces[workspace_index];
    QV_VERIFY(tab_index < workspace.tabs.size() && workspace.tabs.size() >= 2);

    // Worked out before the erase, which shifts the indexes it compares.
    bool const shown = workspace_index == m_active_workspace && tab_index == workspace.active_tab;
    Tab removed = std::move(workspace.tabs[tab_index]);
    workspace.tabs.erase(workspace.tabs.begin() + tab_index);
    // The snapshot reads each pane's directory and command, so it has to be taken before the panes
    // are forgotten.
    push_closed_tab(removed);
    forget_tree(removed.root);

    std::size_t& active = workspace.active_tab;
    // Of three tabs, closing the active one at 1 leaves 1, now its right neighbour; closing the
    // active one at 2 gives 1, the new last tab. Closing 0 while 1 is active gives 0, the same tab
    // as before.
    if (active >= workspace.tabs.size())
        active = workspace.tabs.size() - 1;
    else if (tab_index < active)
        --active;

    if (shown) {
        // A tab may name a pane to go back to. The tab that holds it now is shown instead of the
        // neighbour chosen above; when no tab holds it, the neighbour stays.
        if (removed.return_to) {
            for (std::size_t t = 0; t < workspace.tabs.size(); ++t) {
                if (panes::path_to(workspace.tabs[t].root, *removed.return_to)) {
                    active = t;
                    break;
                }
            }
        }
        focus_pane(workspace.tabs[active].active_pane);
    }
    save_workspaces();
    m_host.request_repaint();
}

// False means that nothing was closed and the caller should close the window: the rule is to close
// the workspace, and it is the only one.
bool WindowModel::close_last_tab(std::size_t workspace_index)
{
    QV_VERIFY(workspace_index < m_workspaces.size());
    if (m_config->tabs.close_last == config::CloseLast::Workspace) {
        if (m_workspaces.size() == 1)
            return false;
        close_workspace(workspace_index);
        return true;
    }
    // A fresh tab in the home directory, whatever new_tab_directory says: the directory of the
    // pane that just closed is not a useful guess.
    PaneId const id = spawn_pane(home_or_root(), std::nullopt);
    // The new tab is added first because remove_tab insists on two. The old tab is then at 0, and
    // the new one slides into its place.
    m_workspaces[workspace_index].tabs.push_back(Tab::holding(id));
    remove_tab(workspace_index, 0);
    return true;
}

bool WindowModel::close_tab(std::size_t workspace_index, std::size_t tab_index)
{
    // An index that no longer exists returns true, so an outdated request is ignored and does not
    // close the window.
    if (workspace_index >= m_workspaces.size()
        || tab_index >= m_workspaces[workspace_index].tabs.size())
        return true;
    if (m_workspaces[workspace_index].tabs.size() < 2)
        return close_last_tab(workspace_index);
    remove_tab(workspace_index, tab_index);
    return true;
}

void WindowModel::rename_tab(std::size_t index, std::string_view text)
{
    auto& workspace = shown_workspace_mut();
    if (index >= workspace.tabs.size())
        return;
    auto const name = sys::unicode::trim(text);
    // A blank name clears the title, which brings the automatic one back.
    workspace.tabs[index].title = name.empty() ? std::nullopt : std::optional<std::string>(name);
    save_workspaces();
    m_host.request_repaint();
}

// The first source that has something to say wins: the title the user gave, the program in the
// foreground unless it is a shell, then the directory. For a program with an ssh host the host is
// shown, as in "ssh example".
std::string WindowModel::auto_tab_title(Tab const& tab) const
{
    if (tab.title)
        return *tab.title;
    if (!m_panes.contains(tab.active_pane))
        return "shell";
    if (auto const process = m_host.pane_foreground(tab.active_pane);
        process && !process->is_shell && !process->name.empty()) {
        if (process->ssh_host)
            return "ssh " + *process->ssh_host;
        return process->name;
    }
    auto const cwd = m_host.pane_cwd(tab.active_pane);
    if (!cwd)
        return "shell";
    if (auto const home = m_host.home_dir(); home && same_directory(*cwd, *home))
        return "~";
    auto name = file_name_string(*cwd);
    // The root directory has no last name component, so it is shown as "/".
    return name.empty() ? std::string("/") : name;
}

void WindowModel::reopen_closed_tab()
{
    // The entry leaves the stack here, so each closed tab can be reopened once. It returns at the
    // end of the shown workspace, whichever one it was closed in.
    auto entry = m_closed_tabs.pop();
    if (!entry) {
        m_host.show_notice("no closed tab to reopen");
        return;
    }
    Tab tab;
    tab.root = restore_tree(entry->layout);
    auto const ids = panes::leaves(tab.root);
    // The saved position is turned back into an id: with leaves 7 and 9, position 1 means pane 9.
    // A position past the end falls back to the first leaf.
    tab.active_pane = entry->active < ids.size() ? ids[entry->active] : ids.front();
    tab.title = std::move(entry->title);

    auto& workspace = shown_workspace_mut();
    workspace.tabs.push_back(std::move(tab));
    workspace.active_tab = workspace.tabs.size() - 1;
    focus_pane(workspace.tabs.back().active_pane);
    save_workspaces();
}

void WindowModel::show_tab(std::size_t workspace_index, std::size_t tab_index)
{
    if (workspace_index >= m_workspaces.size()
        || tab_index >= m_workspaces[workspace_index].tabs.size())
        return;
    m_active_workspace = workspace_index;
    auto& workspace = m_workspaces[workspace_index];
    workspace.active_tab = tab_index;
    focus_pane(workspace.tabs[tab_index].active_pane);
    // The active tab is part of what workspaces.json keeps.
    save_workspaces();
}

}
