#pragma once
// The model of one window: its workspaces of tabs of split panes, the live pane ids, the
// closed-tab stack, the notification-to-pane map and the startup-command policy, with every
// operation that creates, closes, focuses, splits, resizes, moves or saves them. The root view
// owns one and delegates to it; what only the real window can do (panes, focus, toasts, the
// file) goes through the PaneHost it is given.
//
// Invariants after construction, kept by every operation: there is at least one workspace and
// each has at least one tab; the active and selected workspace and each active tab are valid
// indices; the leaves of all trees are exactly the live pane ids, each once; each tab's active
// pane (and zoomed pane when set) is one of its leaves; every split has as many ratios as
// children, summing to 1; ids come from a counter that never goes back.
//
// Every operation that changes workspaces, tabs or trees saves the pinned workspaces before it
// returns and requests a repaint (directly or by focusing a pane). Main thread only.

#include "app/closed_tabs.hpp"
#include "app/pane_host.hpp"
#include "app/startup_policy.hpp"
#include "app/workspace.hpp"
#include "app/workspace_file.hpp"
#include "config/schema.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvex::app {

// Where keyboard focus was before an overlay or prompt opened, so closing it can return there.
struct FocusOrigin {
    enum class Kind : std::uint8_t { Terminal, Tree, Workspaces };
    Kind kind { Kind::Terminal };
    PaneId pane { 0 }; // the shown tab's active pane, for Terminal

    bool operator==(FocusOrigin const&) const = default;
};

struct PaneLocation {
    std::size_t workspace { 0 };
    std::size_t tab { 0 };

    bool operator==(PaneLocation const&) const = default;
};

// One row of the startup-commands editor: a pane of the workspace with its command.
struct StartupEditorRow {
    std::string command; // empty when the pane has none
    std::string label;   // "tab 1 — ~", "build · pane 2 — /tmp"
    PaneId pane { 0 };
    OnExit on_exit { OnExit::Shell };

    bool operator==(StartupEditorRow const&) const = default;
};

struct StartupEditor {
    std::string workspace_name;
    std::size_t workspace { 0 };
    std::vector<StartupEditorRow> rows;
};

class WindowModel {
public:
    using ConfigPtr = std::shared_ptr<config::Config const>;

    // Holds no workspace until `start` (or restore_workspaces / create_first_workspace) runs.
    WindowModel(PaneHost& host, ConfigPtr config, StartupPolicy policy);
    WindowModel(WindowModel const&) = delete;
    WindowModel& operator=(WindowModel const&) = delete;

    // Builds the window's workspaces: the restored pinned workspaces when any result, else one
    // "workspace 1" with a pane in `directory` running `command`; then the notice about skipped
    // startup commands.
    void start(std::vector<RawWorkspace> restored, std::filesystem::path const& directory,
               std::optional<std::string> const& command);
    // Turns read pinned workspaces into the window's workspaces, spawning their panes and arming
    // their startup commands while the policy allows; focuses the first workspace's pane. False
    // when nothing resulted (nothing changed). Writes nothing.
    bool restore_workspaces(std::vector<RawWorkspace> restored);
    void create_first_workspace(std::filesystem::path const& directory,
                                std::optional<std::string> const& command);

    // Settings: a reload replaces them whole; the startup policy stays as the launch decided it.
    [[nodiscard]] config::Config const& config() const { return *m_config; }
    void set_config(ConfigPtr config);

    [[nodiscard]] std::vector<Workspace> const& workspaces() const { return m_workspaces; }
    [[nodiscard]] std::size_t active_workspace() const { return m_active_workspace; }
    [[nodiscard]] std::size_t selected_workspace() const { return m_selected_workspace; }
    [[nodiscard]] Workspace const& shown_workspace() const;
    [[nodiscard]] Tab const& shown_tab() const;
    [[nodiscard]] std::set<PaneId> const& panes() const { return m_panes; }
    [[nodiscard]] ClosedTabStack const& closed_tabs() const { return m_closed_tabs; }
    [[nodiscard]] StartupPolicy const& startup_policy() const { return m_startup; }
    [[nodiscard]] std::map<std::uint64_t, PaneId> const& notification_panes() const
    {
        return m_notification_panes;
    }

    // Panes.

    // Takes the next id and creates its pane; places, focuses and saves nothing.
    PaneId spawn_pane(std::filesystem::path const& cwd, std::optional<std::string> const& command);
    void forget_pane(PaneId id);
    // False when the window should close (the last pane of the last tab of the last workspace,
    // with [tabs] close_last = "workspace"). An unknown id does nothing and gives true.
    [[nodiscard]] bool close_pane(PaneId id);
    // `id` must be in the shown tab for the focus to mean anything; unknown ids do nothing.
    void focus_pane(PaneId id);
    // The shown tab's active pane; a missing one is a broken invariant.
    [[nodiscard]] PaneId active_pane() const;
    [[nodiscard]] FocusOrigin focus_location() const;
    [[nodiscard]] std::optional<PaneLocation> locate_pane(PaneId id) const;
    // Columns across the shown tab's laid-out panes, less the padding; 80 before any layout.
    [[nodiscard]] std::uint64_t active_tab_columns() const;
    void insert_split(PaneId new_pane, SplitDirection direction);
    void split_active_pane(SplitDirection direction);
    void resize_active_pane(Axis axis, float cells);
    void close_other_panes();
    void focus_pane_in_direction(SplitDirection direction);
    void sync_broadcast(std::size_t workspace, std::size_t tab);
    // The render's adoption of a pane that took keyboard focus by a click: makes it the shown
    // tab's active pane without focusing or repainting. True when that changed anything.
    bool adopt_active_pane(PaneId id);
    // Sets or clears a tab's bell mark; true when that changed it. Bad indices do nothing.
    bool set_bell(PaneLocation where, bool on);
    void sync_tree_to_active_pane();
    // Records which pane raised a desktop notification; returns the notification id, taken from
    // a counter shared by every window of the process. Keeps the newest 200.
    [[nodiscard]] std::uint64_t remember_notification_pane(PaneId pane);
    [[nodiscard]] std::optional<PaneId> notification_pane(std::uint64_t notification) const;
    enum class NotificationTarget : std::uint8_t { NotMine, PaneGone, Shown };
    // An activated desktop notification, consumed: NotMine when no pane of this window raised it
    // (nothing changes); PaneGone when its pane was closed since (only the record goes); Shown
    // after its pane's workspace became the shown and selected one, its tab the shown tab and
    // the pane focused (the zoom of a zoomed tab moving to it).
    NotificationTarget take_notification_pane(std::uint64_t notification);

    // Pane actions on the shown tab.
    void toggle_zoom();
    void toggle_broadcast();
    void equalize_shown_tab();
    void swap_active_pane();
    // A divider drag moves ratios of the shown tab in memory only (repainting); the release of
    // the mouse button saves once, through end_divider_drag.
    // With `start` (the split's ratios at the press), a split that still has as many children
    // takes those ratios back first, so the divider moves from where it stood by the whole
    // distance and a return to the press position restores the old shares exactly.
    bool drag_divider(PanePath const& path, std::size_t depth, std::size_t divider, float delta,
                      float minimum, std::span<float const> start = {});
    void end_divider_drag();

    // Tabs.

    [[nodiscard]] std::filesystem::path new_tab_directory() const;
    void new_tab();
    // Appends `tab` (whose panes must be live and in no other tree) to the shown workspace and
    // shows it; saves nothing, as opening a command in a tab wants.
    void append_tab(Tab tab);
    // Appends `tab` like append_tab but leaves the shown tab and the focus where they are, with
    // the new tab's attention mark set: for what became ready after the user went elsewhere.
    void append_background_tab(Tab tab);
    void move_tab(std::size_t from, std::size_t to);
    [[nodiscard]] ClosedTab snapshot_tab(Tab const& tab) const;
    void push_closed_tab(Tab const& tab);
    // Workspace `workspace` must have at least two tabs.
    void remove_tab(std::size_t workspace, std::size_t tab);
    // False when the window should close.
    [[nodiscard]] bool close_last_tab(std::size_t workspace);
    // The tab close button: remove_tab, or close_last_tab for a workspace's only tab. False when
    // the window should close; out-of-range indices do nothing.
    [[nodiscard]] bool close_tab(std::size_t workspace, std::size_t tab);
    [[nodiscard]] std::string auto_tab_title(Tab const& tab) const;
    // The confirmed rename prompt of tab `tab` of the shown workspace: blank text clears the
    // title (the automatic one shows again), other text is stored trimmed; then saves. A bad
    // index does nothing.
    void rename_tab(std::size_t tab, std::string_view text);
    // Rebuilds the newest closed tab in the shown workspace; a notice when there is none.
    void reopen_closed_tab();
    // Makes tab `tab` of workspace `workspace` the shown one and focuses its active pane.
    void show_tab(std::size_t workspace, std::size_t tab);

    // Workspaces.

    void new_workspace();
    void close_workspace(std::size_t workspace);
    // The confirmed rename prompt: blank text keeps the name, other text is stored trimmed.
    void rename_workspace(std::size_t workspace, std::string_view text);
    // A workspace dragged onto another row: takes it out at `from` and puts it back at `to`; the
    // shown and selected workspaces stay the same workspaces. Saves.
    void move_workspace(std::size_t from, std::size_t to);
    // The confirmed add-workspace prompt: a new workspace named by the trimmed text, if any.
    void add_workspace(std::string_view text);
    void set_workspace_pinned(std::size_t workspace, bool pinned);
    void select_workspace(std::size_t workspace);
    // Shows and selects workspace `workspace` and focuses its shown tab's active pane. Saves
    // nothing: which workspace is shown is not kept. A bad index does nothing.
    void show_workspace(std::size_t workspace);

    // Startup commands.

    [[nodiscard]] bool workspace_has_startup_commands(Workspace const& workspace) const;
    // Spawns the pane of one saved leaf, keeps its non-blank startup command on it and arms it
    // while the policy allows.
    PaneId restore_leaf(SavedPane const& leaf);
    // After the prompt or editor changed startup commands: saves, and tells the user to pin an
    // unpinned workspace to keep a command that was set.
    void confirm_startup_command(std::optional<std::size_t> workspace, bool command_set);
    // The rows of the startup-commands editor for a workspace; none for a bad index or a
    // workspace without live panes.
    [[nodiscard]] std::optional<StartupEditor> startup_editor(std::size_t workspace) const;
    // Once, after start: the notice when commands were skipped and some workspace has one.
    void notify_skipped_startup();
    // The shift key went down: within 1.5 s of launch it skips the commands not yet sent.
    void on_shift_pressed();
    // The window learnt the keyboard's state (after on_shift_pressed when shift is held), or
    // stopped waiting for it: the commands held meanwhile go.
    void end_keyboard_wait();

    // Pinned workspaces.

    [[nodiscard]] std::vector<RawWorkspace> pinned_workspaces() const;
    // Writes the pinned workspaces, or removes the file when none is pinned. A window that has
    // never held a pinned workspace leaves the file alone, so a window with nothing pinned does
    // not wipe what another window saved.
    void save_workspaces();

    // The first broken invariant, described, or nothing.
    [[nodiscard]] std::optional<std::string> invariant_violation() const;

private:
    Workspace& shown_workspace_mut() { return m_workspaces[m_active_workspace]; }
    Tab& shown_tab_mut();
    [[nodiscard]] std::filesystem::path home_or_root() const;
    [[nodiscard]] SavedPane saved_pane(PaneId id) const;
    [[nodiscard]] PaneNode restore_tree(Node const& layout);
    void forget_tree(PaneNode const& tree);

    PaneHost& m_host;
    ConfigPtr m_config;
    StartupPolicy m_startup;

    std::vector<Workspace> m_workspaces;
    std::size_t m_active_workspace { 0 };
    std::size_t m_selected_workspace { 0 };
    std::set<PaneId> m_panes;
    PaneId m_next_pane_id { 0 };
    std::map<std::uint64_t, PaneId> m_notification_panes;
    ClosedTabStack m_closed_tabs;
    // True while workspaces.json holds this window's pinned workspaces: set by restoring or
    // writing some, cleared when this window removes the file.
    bool m_owns_pinned_file { false };
};

}
