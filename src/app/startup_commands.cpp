// The window model's side of startup commands: arming restored ones under the window's policy,
// the late shift key, the notices, and the rows of the startup-commands editor.

#include "app/path_text.hpp"
#include "app/window_model.hpp"
#include "sys/unicode.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

constexpr std::string_view skipped_notice = "startup commands skipped for this launch";

}

// Asks the host pane by pane and stops at the first command found. Leaves whose id is not in
// m_panes are passed over.
bool WindowModel::workspace_has_startup_commands(Workspace const& workspace) const
{
    for (auto const& tab : workspace.tabs) {
        for (PaneId id : panes::leaves(tab.root)) {
            if (m_panes.contains(id) && m_host.startup_command(id))
                return true;
        }
    }
    return false;
}

// The pane is spawned first because its command is stored, armed and held under the id this
// returns. The command is stored even when startup is not pending, so a skipped launch still shows
// it in the editor and notify_skipped_startup can find it.
PaneId WindowModel::restore_leaf(SavedPane const& leaf)
{
    PaneId const id = spawn_pane(std::filesystem::path(leaf.cwd), std::nullopt);
    // A blank command restores a plain shell and is dropped from the next save.
    if (leaf.command && !sys::unicode::trim(*leaf.command).empty()) {
        m_host.set_startup_command(id, StartupCommand { *leaf.command, leaf.on_exit });
        if (m_startup.startup_pending) {
            m_host.arm_startup_command(id, m_config->workspaces.startup_timeout);
            // A held command leaves this state through end_keyboard_wait, which releases it, or
            // through on_shift_pressed, which cancels it.
            if (m_startup.awaiting_keyboard)
                m_host.hold_startup_command(id);
        }
    }
    return id;
}

// A missing or out-of-range workspace index only suppresses the notice; the save and the repaint
// happen in every case.
void WindowModel::confirm_startup_command(std::optional<std::size_t> workspace, bool command_set)
{
    save_workspaces();
    if (command_set && workspace && *workspace < m_workspaces.size()
        && !m_workspaces[*workspace].pinned) {
        m_host.show_notice("startup command set — pin \"" + m_workspaces[*workspace].name
                           + "\" (p in the workspaces panel) to keep it across restarts");
    }
    m_host.request_repaint();
}

std::optional<StartupEditor> WindowModel::startup_editor(std::size_t index) const
{
    if (index >= m_workspaces.size())
        return std::nullopt;
    auto const& workspace = m_workspaces[index];
    auto const home = m_host.home_dir();
    StartupEditor editor { workspace.name, index, {} };
    for (std::size_t t = 0; t < workspace.tabs.size(); ++t) {
        auto const& tab = workspace.tabs[t];
        auto const ids = panes::leaves(tab.root);
        auto const tab_label = tab.title ? *tab.title : "tab " + std::to_string(t + 1);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (!m_panes.contains(ids[k]))
                continue;
            auto const cwd = m_host.pane_cwd(ids[k]);
            auto const directory = cwd ? home_relative_text(*cwd, home) : std::string();
            // The pane number counts all leaves, also those skipped above: if the first of two
            // leaves in an untitled second tab is not in m_panes, the other is still "tab 2 · pane
            // 2". An unknown directory leaves the text after the dash empty.
            StartupEditorRow row;
            row.label = ids.size() < 2
                ? tab_label + " — " + directory
                : tab_label + " · pane " + std::to_string(k + 1) + " — " + directory;
            row.pane = ids[k];
            if (auto command = m_host.startup_command(ids[k])) {
                row.command = std::move(command->text);
                row.on_exit = command->on_exit;
            }
            editor.rows.push_back(std::move(row));
        }
    }
    // A workspace without a single live pane gets no editor, the same result as an index out of
    // range.
    if (editor.rows.empty())
        return std::nullopt;
    return editor;
}

// Looks at the commands already stored on panes, so it finds something only after the workspaces
// have been restored.
void WindowModel::notify_skipped_startup()
{
    if (!m_startup.startup_skipped)
        return;
    bool const any = std::ranges::any_of(m_workspaces, [this](Workspace const& workspace) {
        return workspace_has_startup_commands(workspace);
    });
    if (any)
        m_host.show_notice(std::string(skipped_notice));
}

void WindowModel::on_shift_pressed()
{
    if (!m_startup.late_shift_applies(m_host.now()))
        return;
    // Settles the policy for later restores too: restore_leaf stops arming, and a second press
    // ends at the check above.
    m_startup.skip();
    bool stopped = false;
    // The call stands left of the || so that it runs for every pane; the other way round, the
    // first success would keep the remaining commands from being cancelled.
    for (PaneId id : m_panes)
        stopped = m_host.cancel_waiting_startup_command(id) || stopped;
    // Only a command held back is worth the notice: one that has run already (its shell was
    // quick) was not skipped, though its pane still carries it.
    if (stopped)
        m_host.show_notice(std::string(skipped_notice));
}

// Does nothing after a late shift, since skip() clears the same flag, so cancelled commands are
// not released here.
void WindowModel::end_keyboard_wait()
{
    if (!m_startup.awaiting_keyboard)
        return;
    m_startup.awaiting_keyboard = false;
    for (PaneId id : m_panes)
        m_host.release_startup_command(id);
}

}
