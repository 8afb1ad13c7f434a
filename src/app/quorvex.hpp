#pragma once
// Quorvex: the root view of one window. It owns the window's model (workspaces, tabs, split
// trees), the live TerminalPane views, the settings and theme snapshots, toasts and the window's
// small chrome state, and draws the window: tab bar, pane area with its dividers, toasts and the
// inactive-window veil. Panes report to it only through their events; everything else changes
// it inside the framework's update of its entity, on the main thread.
//
// Two-phase birth: the framework stores the record at a fixed address only after it is built, and
// the model keeps a reference to its host, so `create` inserts the record first and then builds
// the model and the workspaces inside the first update.

#include "app/file_index.hpp"
#include "app/overlay.hpp"
#include "app/pane_host.hpp"
#include "app/picture_preview.hpp"
#include "app/reload.hpp"
#include "app/update_state.hpp"
#include "app/window_geometry.hpp"
#include "app/editor_command.hpp"
#include "app/window_model.hpp"
#include "config/schema.hpp"
#include "config/theme.hpp"
#include "git/query.hpp"
#include "keymap/resolve.hpp"
#include "sys/error.hpp"
#include "sys/file_watcher.hpp"
#include "terminal/pane.hpp"
#include "terminal/terminal_pane_event.hpp"
#include "tree/file_tree.hpp"
#include "ui/app.hpp"
#include "ui/div.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/executor.hpp"
#include "ui/focus.hpp"
#include "ui/input.hpp"
#include "ui/window.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::markdown {
struct RenderedFile;
}

namespace quorvex::app {

class SettingsWatcher;

enum class ToastKind : std::uint8_t { Notice = 0, Error = 1 };

// Where `Quorvex::open_tab_with_command` puts the pane it makes: a new tab shown in front, a
// split of the active pane, or a tab left behind the shown one with its attention mark set.
enum class CommandPlacement : std::uint8_t { Tab, Split, BackgroundTab };

struct Toast {
    std::string message;
    std::uint64_t id { 0 };
    ToastKind kind { ToastKind::Notice };
    bool opens_whats_new { false };
    bool sticky { false };

    bool operator==(Toast const&) const = default;
};

// How long each kind of timed toast stays.
inline constexpr std::chrono::seconds notice_toast_time { 4 };
inline constexpr std::chrono::seconds error_toast_time { 8 };
inline constexpr std::chrono::seconds whats_new_toast_time { 20 };

// What the tab bar shows of a pane's commands: one running, and the newest one that ended.
struct CommandMarks {
    bool running { false };
    std::optional<std::chrono::steady_clock::time_point> last_end;
    std::optional<std::int32_t> last_status;
};

// The layers of a window's root element; render.cpp lists them bottom to top.
enum class WindowLayer : std::uint8_t {
    StatusBarAbove,
    Body,
    StatusBarBelow,
    Toasts,
    AppMenuButton,
    UpdatePill,
    WorkspaceMenu,
    AppMenu,
    DragCapture,
    Overlay,
    InactiveVeil,
};

using PaneFactory = std::function<ui::Entity<terminal::TerminalPane>(ui::App&, terminal::PaneOptions)>;

// Everything a root view is built from.
struct QuorvexOptions {
    std::shared_ptr<config::Config const> config;
    // The settings-load message, shown as a sticky error toast.
    std::optional<std::string> initial_message;
    std::optional<std::filesystem::path> directory;
    // The -e command: program and arguments, run in the first pane instead of the shell.
    std::optional<std::vector<std::string>> command;
    bool restore_workspaces { false };

    // Process-wide start options.
    std::optional<std::filesystem::path> cli_directory;
    bool no_startup_commands { false };

    // Where window.txt and workspaces.json live.
    std::filesystem::path cache_dir;
    // The settings file to watch and reload; none: the window never reloads by itself.
    std::optional<std::filesystem::path> config_path;
    // Builds a pane view; TerminalPane::create when empty.
    PaneFactory make_pane;
    // Look for newer releases in the background (the real program outside a build tree).
    bool poll_updates { false };
    // Runs one update check on the background pool; update::check_for_update when empty.
    std::function<update::CheckResult()> check_updates;
};

class Quorvex final : public PaneHost {
public:
    using ConfigPtr = std::shared_ptr<config::Config const>;
    using ThemePtr = std::shared_ptr<config::Theme const>;

    // Builds the root view of `window` with its workspaces, panes and start-up toasts.
    static ui::Entity<Quorvex> create(ui::Window& window, ui::App& app, QuorvexOptions options);

    Quorvex(Quorvex&&) noexcept;
    Quorvex& operator=(Quorvex&&) = delete;
    ~Quorvex() override;

    ui::AnyElement render(ui::Window& window, ui::Context<Quorvex>& cx);

    // --- Reading the state ---------------------------------------------------------------------
    [[nodiscard]] WindowModel& model() { return *m_model; }
    [[nodiscard]] WindowModel const& model() const { return *m_model; }
    [[nodiscard]] ConfigPtr const& config() const { return m_config; }
    [[nodiscard]] ThemePtr const& theme() const { return m_theme; }
    [[nodiscard]] keymap::ResolvedKeymap const& keymap() const { return *m_keymap; }
    [[nodiscard]] std::map<PaneId, ui::Entity<terminal::TerminalPane>> const& panes() const { return m_panes; }
    [[nodiscard]] std::vector<Toast> const& toasts() const { return m_toasts; }
    [[nodiscard]] std::map<PaneId, std::chrono::steady_clock::time_point> const& flash_until() const { return m_flash_until; }
    [[nodiscard]] bool drawer_open() const { return m_drawer_open; }
    [[nodiscard]] std::optional<float> drawer_width() const { return m_drawer_width; }
    [[nodiscard]] bool window_active() const { return m_window_active; }
    [[nodiscard]] bool appearance_dark() const { return m_appearance_dark; }
    [[nodiscard]] bool command_ticker() const { return m_command_ticker; }
    [[nodiscard]] std::optional<WindowBounds> window_bounds() const { return m_window_bounds; }
    [[nodiscard]] std::optional<PaneId> pane_of(ui::EntityId view) const;
    [[nodiscard]] CommandMarks const* command_marks(PaneId id) const;

    // --- Toasts --------------------------------------------------------------------------------
    void push_toast(std::string message, ui::Context<Quorvex>& cx);

    // Opening files and commands in panes. `open_path` shows a picture in a preview pane once the
    // background pool has read its header, and sends any other file to the user's editor through
    // the active pane's shell (or reveals it when the shell cannot be asked for $EDITOR);
    // `run_in_active_pane` runs a command line at the active pane's prompt when it sits idle
    // there, else in a new tab or split (`run_beside_pane`, in the pane's directory, as
    // `[editor] open_in` places it); `open_tab_with_command` makes that pane, whose startup
    // command closes it when the command ends. A `label` marks the command as Quorvex's own
    // script: the pane shows the label for it and keeps it out of the command history.
    //
    // A preview made ready on the pool (a picture read, a markdown file rendered) remembers the
    // pane that was active when the user asked for it. When the user has since chosen another
    // tab or pane, the preview opens in a tab behind it, marked, instead of taking the keys they
    // are typing.
    void open_path(std::filesystem::path const& path, std::optional<FilePosition> position, ui::Context<Quorvex>& cx);
    void run_in_active_pane(std::string const& command, std::optional<std::string> label, ui::Context<Quorvex>& cx);
    void run_beside_pane(std::optional<PaneId> id, std::string const& command, std::optional<std::string> label,
                         ui::Context<Quorvex>& cx);
    PaneId open_tab_with_command(std::string const& command, std::optional<std::string> label,
                                 std::filesystem::path const& directory, std::optional<std::string> title,
                                 CommandPlacement placement, ui::Context<Quorvex>& cx);
    // A picture file of `size` shown in a new tab or split by a script that sends `copy`, the
    // private copy of its checked bytes, back as an inline image. `asked_in` is the pane that was
    // active when the user opened the file.
    void show_picture_preview(std::filesystem::path const& path, PictureSize size,
                              std::filesystem::path const& copy, PaneId asked_in, ui::Context<Quorvex>& cx);
    // The editor's way of `open_path`, for a file that is not a picture the preview shows.
    void open_in_editor(std::filesystem::path const& path, std::optional<FilePosition> position, ui::Context<Quorvex>& cx);
    // Most recently opened first, at most 30.
    [[nodiscard]] std::vector<std::filesystem::path> const& recent_files() const { return m_recent_files; }
    void push_error_toast(std::string message, ui::Context<Quorvex>& cx);
    void push_whats_new_toast(std::string message, ui::Context<Quorvex>& cx);
    // Replaces every earlier sticky toast; no timer and no repaint of its own.
    void push_sticky_toast(std::string message);
    void dismiss_toast(std::uint64_t id, ui::Context<Quorvex>& cx);

    // --- Events and tasks ----------------------------------------------------------------------
    void handle_terminal_event(ui::Entity<terminal::TerminalPane> const& pane,
                               terminal::TerminalPaneEvent const& event, ui::Context<Quorvex>& cx);
    // Re-reads the settings file and applies what changed (see reload.cpp).
    void reload_config(std::filesystem::path const& path, ui::Context<Quorvex>& cx);
    void apply_theme(ThemePtr theme, ui::Context<Quorvex>& cx);
    void on_window_activation_changed(bool active, ui::Context<Quorvex>& cx);
    // Tells each pane whether it now takes the keys of the focused window: the one whose focus
    // handle holds the window's focus while the window is active. An overlay or the drawer that
    // takes the keys takes them from the pane.
    void tell_panes_of_keyboard_focus(ui::App& app);
    void on_appearance_changed(bool dark, ui::Context<Quorvex>& cx);
    void save_window_geometry() const;
    void follow_window_bounds(ui::Window const& window, ui::Context<Quorvex>& cx);

    // --- The bars ------------------------------------------------------------------------------
    // The first toggle stops following the settings in this window: it shows a bar the settings
    // hide and hides one they show.
    void toggle_tab_bar(ui::Context<Quorvex>& cx);
    void toggle_status_bar(ui::Context<Quorvex>& cx);
    [[nodiscard]] bool tabs_shown() const;
    [[nodiscard]] bool status_shown() const;
    [[nodiscard]] bool status_on_top() const;

    // --- PaneHost ------------------------------------------------------------------------------
    void spawn_pane(PaneId id, std::filesystem::path const& cwd,
                    std::optional<std::string> const& command) override;
    void forget_pane(PaneId id) override;
    [[nodiscard]] std::optional<std::filesystem::path> pane_cwd(PaneId id) const override;
    [[nodiscard]] std::optional<ForegroundProcess> pane_foreground(PaneId id) const override;
    [[nodiscard]] std::optional<PaneBounds> pane_bounds(PaneId id) const override;
    [[nodiscard]] CellSize pane_cell_size(PaneId id) const override;
    [[nodiscard]] std::optional<StartupCommand> startup_command(PaneId id) const override;
    void set_startup_command(PaneId id, std::optional<StartupCommand> command) override;
    void arm_startup_command(PaneId id, config::Duration timeout) override;
    bool cancel_waiting_startup_command(PaneId id) override;
    void hold_startup_command(PaneId id) override;
    void release_startup_command(PaneId id) override;
    void set_pane_broadcast(PaneId id, bool broadcast) override;
    [[nodiscard]] FocusArea focused_area() const override;
    void focus_pane(PaneId id) override;
    void focus_tree_in_drawer() override;
    void follow_directory(std::filesystem::path const& directory) override;
    void write_pinned_workspaces(std::vector<RawWorkspace> workspaces) override;
    void request_repaint() override;
    void show_notice(std::string message) override;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
    [[nodiscard]] std::optional<std::filesystem::path> home_dir() const override;

    // --- Actions --------------------------------------------------------------------------------
    // Attaches the root element's handlers of the window, tab, pane, workspace, font-size, bar
    // and settings actions (root_actions.cpp); each render calls it.
    void register_root_actions(ui::Div& root, ui::Context<Quorvex>& cx);
    // The About box of this window, in place of any open overlay.
    void open_about(ui::Window& window, ui::Context<Quorvex>& cx);

    // --- Updates (updates.cpp) -------------------------------------------------------------------
    [[nodiscard]] UpdateState const& update_state() const { return m_update_state; }
    // The user's "Check for Updates" (flag set) and the poller (clear).
    void check_for_updates(bool user_initiated, ui::Context<Quorvex>& cx);
    // Applies a finished check to the state and, when the user asked, tells the outcome.
    void finish_update_check(update::CheckResult const& result, bool user_initiated, ui::Context<Quorvex>& cx);
    // A left press on the update pill: opens the release page of an available update.
    void on_update_pill_click(ui::App& app) const;
    // The pill at the window's top-right corner; none in the Idle and Checking states.
    [[nodiscard]] std::optional<ui::AnyElement> render_update_pill();

    // --- Markdown views (markdown_views.cpp) ----------------------------------------------------
    // Opens What's New, the built-in changelog rendered for the pager, in a new tab.
    void show_whats_new(ui::Context<Quorvex>& cx);
    // Opens a rendered preview of a markdown file: a new tab, or a split of the active pane
    // when [markdown] preview_in is "split". The file is read and rendered off the main thread and
    // the pane opens when the text is ready; an error toast says why when it cannot be (not a
    // regular file, too large, too slow to render).
    void open_markdown_preview(std::filesystem::path const& path, ui::Context<Quorvex>& cx);

    // --- Pieces of the render ------------------------------------------------------------------
    // The 30 px row of the shown workspace's tabs.
    [[nodiscard]] ui::AnyElement render_tab_bar(ui::Window& window, ui::Context<Quorvex>& cx);
    // The element of one subtree of the shown tab; `path` leads from the drawn top node to it.
    [[nodiscard]] ui::AnyElement render_pane_tree(PaneNode const& node, PanePath const& path,
                                                  ui::Rgba focus_color,
                                                  std::optional<ui::FocusId> focused,
                                                  ui::Context<Quorvex>& cx);
    // Divider `index` of the split at `path`, between children index and index + 1.
    [[nodiscard]] ui::AnyElement render_split_divider(PanePath const& path, std::size_t index,
                                                      Axis axis, ui::Rgba color);
    [[nodiscard]] ui::AnyElement render_toast(Toast const& toast);
    // A divider drag in progress (its capture layer moves the divider until the button is up).
    struct DividerDrag {
        PanePath path;
        std::size_t index { 0 };
        Axis axis { Axis::Horizontal };
        // The split's ratios at the press: every move places the divider from there by the
        // whole distance travelled.
        std::vector<float> ratios;
        // Pointer x (horizontal split) or y (vertical) at the press, in window pixels.
        float start { 0 };
        // The split's length along its axis, estimated at the press.
        float extent { 0 };
        // The smallest share either neighbour keeps.
        float min_fraction { 0 };
    };
    // A press on the grab strip of divider `index` of the split at `path` of the shown tab:
    // starts a drag when the pane beside it has been laid out.
    void start_divider_drag(PanePath const& path, std::size_t index, Axis axis, ui::Point pointer,
                            ui::Context<Quorvex>& cx);
    [[nodiscard]] std::optional<DividerDrag> const& divider_drag() const { return m_divider_drag; }

    // --- Overlay (overlay.cpp; drawn by overlay_render.cpp, see overlay.hpp) -------------------
    [[nodiscard]] std::optional<Overlay> const& overlay() const { return m_overlay; }
    [[nodiscard]] ui::FocusHandle const& overlay_focus() const { return m_overlay_focus; }
    // Opens the rename prompt of tab `tab` of the shown workspace; nothing for a bad index.
    void prompt_rename_tab(std::size_t tab, ui::Context<Quorvex>& cx);
    // Opens the rename prompt of workspace `workspace`, pre-filled with its name.
    void prompt_rename_workspace(std::size_t workspace, ui::Context<Quorvex>& cx);
    void prompt_add_workspace(ui::Context<Quorvex>& cx);
    // Asks whether to close the `others` other panes of the shown tab; confirming closes them.
    void confirm_close_others(std::size_t others, ui::Window& window, ui::Context<Quorvex>& cx);
    // Opens the startup-command prompt of the active pane, pre-filled with its command.
    void prompt_startup_command(ui::Context<Quorvex>& cx);
    // Drops the open overlay and gives focus back to where it came from.
    void close_overlay(ui::Context<Quorvex>& cx);
    void confirm_overlay(ui::Context<Quorvex>& cx);
    [[nodiscard]] line_edit::LineEdit* overlay_line_edit();
    void copy_overlay_selection(ui::Context<Quorvex>& cx);
    // A key no binding took while an overlay is open; true when the overlay used it.
    bool on_overlay_key_down(ui::Keystroke const& keystroke, ui::Context<Quorvex>& cx);
    // The full-window overlay layer; an empty element when none is open (overlay_render.cpp).
    [[nodiscard]] ui::AnyElement render_overlay(ui::Window& window, ui::Context<Quorvex>& cx);

    // --- File tree (tree_events.cpp) -----------------------------------------------------------
    [[nodiscard]] ui::Entity<tree::FileTree> const& file_tree() const { return m_tree; }
    // Acts on what the drawer's tree reports: opening, cd, inserting paths, prompts, new roots.
    void handle_file_tree_event(tree::TreeEvent const& event, ui::Context<Quorvex>& cx);
    // A confirmed tree prompt (new entry, rename, move) goes back to the tree.
    void apply_tree_prompt(PromptKind kind, std::filesystem::path const& entry, std::string_view answer);
    // Changes the active pane's shell to `directory` when an idle zsh or bash sits at its
    // prompt; otherwise a notice says why nothing happened.
    void cd_active_pane(std::filesystem::path const& directory, ui::Context<Quorvex>& cx);

    // --- List overlays (overlay_lists.cpp) ------------------------------------------------------
    // The toggles of the palette, finder and history: close their own kind, else cancel the open
    // overlay and open theirs.
    void toggle_palette(ui::Context<Quorvex>& cx);
    void toggle_file_finder(ui::Context<Quorvex>& cx);
    void toggle_command_history(ui::Context<Quorvex>& cx);
    // overlay::cancel: a theme picker first gives back the theme it opened over.
    void cancel_overlay(ui::Context<Quorvex>& cx);
    void move_overlay_selection(std::ptrdiff_t step, ui::Context<Quorvex>& cx);
    // Makes row `index` the selected one of the open list, picker or editor; true when that
    // changed the selection (a row under the pointer is selected once, not on every move).
    bool select_overlay_row(std::size_t index);
    // Re-ranks the open palette, history or finder after its query changed.
    void refilter_overlay(ui::Context<Quorvex>& cx);
    void filter_palette();
    void run_palette_item(ui::Context<Quorvex>& cx);
    [[nodiscard]] std::deque<std::string_view> const& recent_actions() const { return m_recent_actions; }
    void open_file_finder(ui::Context<Quorvex>& cx);
    void filter_file_finder();
    enum class FinderConfirm : std::uint8_t { Open, InsertPath, Reveal };
    void confirm_file_finder(FinderConfirm mode, ui::Context<Quorvex>& cx);
    // Installs a finished scan of `root` and re-ranks an open finder.
    // `folded`: the paths folded for ranking, when the index's builder made them; else made here.
    void finish_file_index(std::filesystem::path root, std::shared_ptr<std::vector<std::string> const> paths,
                           bool truncated, ui::Context<Quorvex>& cx,
                           std::shared_ptr<palette::FoldedPaths const> folded = nullptr);
    [[nodiscard]] std::optional<FileIndex> const& file_index() const { return m_file_index; }
    [[nodiscard]] bool indexing() const { return m_indexing; }
    void open_command_history(ui::Context<Quorvex>& cx);
    void filter_history();
    void confirm_history(bool run, ui::Context<Quorvex>& cx);
    void open_theme_picker(ui::Context<Quorvex>& cx);
    void preview_picked_theme(ui::Context<Quorvex>& cx);
    void apply_picked_theme(ui::Context<Quorvex>& cx);
    void open_startup_editor(std::size_t workspace, ui::Context<Quorvex>& cx);
    // Stores every row whose command or on-exit choice changed, closes the editor and saves.
    void confirm_startup_editor(overlay::StartupCommandsEditor editor, ui::Context<Quorvex>& cx);
    // The open-settings action: the settings file in the user's editor.
    void open_settings(ui::Context<Quorvex>& cx);
    // The root element's handlers of the actions that open an overlay: the palette, finder,
    // history and theme picker, and the prompts of the tab name and the startup command.
    // The startup-commands editor opens from the workspaces panel, whose handler is the only one.
    [[nodiscard]] ui::Div attach_overlay_actions(ui::Div root, ui::Context<Quorvex>& cx);
    // The rows of the list kinds, the startup-commands editor and the About box.
    [[nodiscard]] std::optional<std::pair<float, ui::Div>> render_list_overlay(ui::Context<Quorvex>& cx);

    // --- Drawer and workspaces panel (drawer.cpp, workspaces_panel.cpp) -----------------------
    [[nodiscard]] ui::FocusHandle const& tree_focus() const { return m_tree_focus; }
    [[nodiscard]] ui::FocusHandle const& workspaces_focus() const { return m_workspaces_focus; }
    [[nodiscard]] bool pending_delete_workspace() const { return m_pending_delete_workspace; }
    void toggle_drawer(ui::Context<Quorvex>& cx);
    // Opens or closes the drawer and tells the tree whether it is shown, so that a hidden tree
    // does no listing work for the changes its watcher reports.
    void set_drawer_open(bool open);
    void focus_workspaces_panel(ui::Context<Quorvex>& cx);
    void focus_active_pane();
    // The drawer column of the body row (0 px wide while closed).
    [[nodiscard]] ui::AnyElement render_drawer(ui::Window& window, ui::Context<Quorvex>& cx);
    [[nodiscard]] ui::AnyElement render_workspaces_panel(ui::Window& window, ui::Context<Quorvex>& cx);
    // The grab strip on the drawer's right edge: a drag sets the width, a double click resets
    // it. None while the drawer is closed or an overlay is open.
    [[nodiscard]] std::optional<ui::AnyElement> render_drawer_resize_handle(ui::Window& window, ui::Context<Quorvex>& cx);
    // The full-window layer that receives the pointer during a drawer-edge or divider drag.
    [[nodiscard]] std::optional<ui::AnyElement> render_drag_capture(ui::Context<Quorvex>& cx);
    [[nodiscard]] bool drawer_resizing() const { return m_drawer_resizing; }
    // The drawer width drawn: the user's width clamped to the window, else [tree] width.
    [[nodiscard]] float drawn_drawer_width(float window_width) const;
    // The root element's handlers of the drawer toggle and of the moves of focus between the
    // panes, the tree and the workspaces panel.
    [[nodiscard]] ui::Div attach_drawer_actions(ui::Div root, ui::Context<Quorvex>& cx);

    // --- Status bar and its git facts (status_bar.cpp, status_git.cpp) -------------------------
    // The git facts of the active pane's directory; none before the first answer or outside a
    // repository.
    [[nodiscard]] std::optional<StatusGitInfo> const& status_git() const { return m_status_git; }
    [[nodiscard]] ui::AnyElement render_status_bar(ui::Context<Quorvex>& cx);
    // Asks git about the active pane's directory when the status bar is enabled in the settings
    // and the directory is known, once the first frame is drawn; while a query runs, one more
    // follows when it ends.
    void refresh_status_git();
    [[nodiscard]] bool status_git_in_flight() const { return m_status_git_running; }
    void apply_status_git(std::filesystem::path const& directory, std::optional<StatusGitInfo> result,
                          ui::Context<Quorvex>& cx);
    // A refresh every 3 s while the active directory is inside a repository (or not yet known).
    // Outside one nothing is polled: the directory is watched for a `.git` appearing in it.
    void poll_status_git(ui::Context<Quorvex>& cx);
    [[nodiscard]] bool status_git_polling() const { return m_status_git_poll.is_attached(); }
    [[nodiscard]] bool status_git_watching() const { return m_status_git_watcher != nullptr; }

    // --- Notification activation (notification_activation.cpp) --------------------------------
    // A clicked notification: false when no pane of this window raised it. Otherwise the id is
    // consumed and, when its pane still exists, the pane's workspace and tab are shown, the
    // application and this window activated and the pane focused.
    bool activate_notification(std::uint64_t id, ui::Window& window, ui::Context<Quorvex>& cx);

    // --- Application menu and workspace menu (app_menu.cpp, workspace_menu.cpp) --------------
    // The workspace context menu: which workspace it acts on and where the right press was.
    struct WorkspaceMenu {
        std::size_t workspace { 0 };
        ui::Point anchor;
    };
    [[nodiscard]] bool app_menu_open() const { return m_app_menu_open; }
    [[nodiscard]] std::size_t app_menu_section() const { return m_app_menu_section; }
    [[nodiscard]] std::optional<WorkspaceMenu> const& workspace_menu() const { return m_workspace_menu; }
    // The menu button and the ShowAppMenu action: opens or closes the panel on its first menu.
    void toggle_app_menu(ui::Context<Quorvex>& cx);
    // A right press on workspace row `workspace`: selects it and opens its menu at `anchor`.
    void open_workspace_menu(std::size_t workspace, ui::Point anchor, ui::Context<Quorvex>& cx);
    [[nodiscard]] ui::AnyElement render_app_menu_button(ui::Context<Quorvex>& cx);
    [[nodiscard]] std::optional<ui::AnyElement> render_app_menu(ui::Window& window, ui::Context<Quorvex>& cx);
    [[nodiscard]] std::optional<ui::AnyElement> render_workspace_menu(ui::Window& window, ui::Context<Quorvex>& cx);
    // One row of a small menu: the label, hover colour `hover`; the caller adds the listener.
    [[nodiscard]] static ui::Div render_menu_item(ui::Rgba hover, ui::ElementId id, std::string label);

private:
    Quorvex() = default;

    std::optional<StatusGitInfo> m_status_git;
    bool m_status_git_running { false };
    bool m_status_git_rerun { false };
    // Shared with the running query: a query that found no change finishes without waking the
    // main thread unless a refresh was asked for meanwhile (status_git.cpp).
    std::shared_ptr<ui::QuietRun> m_status_git_run;
    ui::Task m_status_git_query;
    ui::Task m_status_git_poll;
    // The facts shown were taken outside any repository: a later query that finds the active
    // directory outside one has nothing to tell (status_git.cpp).
    bool m_status_git_outside { false };
    // Outside a repository: the directory whose entries are watched for a `.git`, in place of
    // the poll (status_git.cpp).
    void watch_status_git_directory(std::filesystem::path const& directory, ui::Context<Quorvex>& cx);
    std::unique_ptr<sys::DirectoryWatcher> m_status_git_watcher;
    std::filesystem::path m_status_git_watched;
    ui::Task m_status_git_watch_loop;
    // The stamp of the repository state behind `m_status_git` and when git last answered: a
    // refresh whose stamp is unchanged runs no git (status_git.cpp).
    std::optional<std::uint64_t> m_status_git_stamp;
    // Work the first frame does not need, held until it is drawn (first_frame.cpp).
    bool m_first_frame_drawn { false };
    bool m_after_first_frame_scheduled { false };
    void schedule_after_first_frame(ui::Context<Quorvex>& cx);
    static void start_when_frames_show(ui::WeakEntity<Quorvex> self, ui::App& app);
    void start_after_first_frame(ui::Context<Quorvex>& cx);
    std::chrono::steady_clock::time_point m_status_git_asked;
    // Saves the workspaces after a pane reported a new directory, at most once a second
    // (pane_events.cpp).
    void save_workspaces_for_directory();
    std::optional<std::chrono::steady_clock::time_point> m_last_directory_save;
    bool m_directory_save_waiting { false };

    bool m_app_menu_open { false };
    std::size_t m_app_menu_section { 0 };
    std::optional<WorkspaceMenu> m_workspace_menu;

    // One layer of the window, none when it has nothing to show (render.cpp).
    [[nodiscard]] std::optional<ui::AnyElement> render_layer(WindowLayer layer, ui::Window& window,
                                                             ui::Context<Quorvex>& cx);
    // The body row: the drawer, the tab bar over the pane area, the drawer's grab strip.
    [[nodiscard]] ui::AnyElement render_body(ui::Window& window, ui::Context<Quorvex>& cx);

    // Ends a drawer-edge or divider drag (a release of the left button).
    void end_pointer_drags(ui::Context<Quorvex>& cx);
    // Records where focus is, replaces any open overlay with `overlay` and focuses it.
    void open_overlay(Overlay overlay, ui::Context<Quorvex>& cx);
    void restore_focus_after_overlay(FocusOrigin origin);
    // The directory the file finder indexes: the drawer's tree root.
    [[nodiscard]] std::filesystem::path finder_root() const;
    [[nodiscard]] std::optional<std::string> pane_cwd_text(PaneId id) const;
    void append_logged_commands(terminal::TerminalPane const& pane, std::vector<HistoryEntry>& out) const;
    void open_found_file(std::filesystem::path const& path, ui::Context<Quorvex>& cx);
    void reveal_in_tree(std::filesystem::path const& path, ui::Context<Quorvex>& cx);

    void start(QuorvexOptions& options, ui::Window& window, ui::Context<Quorvex>& cx);
    // Once: watches the settings file and reads it again if it changed since the window was made.
    void start_settings_watcher(ui::Context<Quorvex>& cx);
    // Creates the drawer's tree in the start directory with its watcher and git poll.
    void start_file_tree(ui::Context<Quorvex>& cx);
    // Why the pane's shell cannot take a typed command now; none when an idle zsh or bash sits
    // at its prompt.
    [[nodiscard]] std::optional<std::string> idle_shell_refusal(PaneId id) const;
    void poll_updates(ui::Context<Quorvex>& cx);
    // Gives a markdown view's pane its code blocks and the hook that renders it again.
    void attach_markdown_view(PaneId id, std::vector<std::string> code_blocks,
                              terminal::TerminalPane::ResizeHook hook, ui::Context<Quorvex>& cx);
    // The end of a preview's render: its pane, or the toast saying why there is none.
    void show_markdown_preview(std::filesystem::path const& path, bool split, PaneId asked_in,
                               sys::Result<markdown::RenderedFile> written, ui::Context<Quorvex>& cx);
    // Where a preview asked for while `asked_in` was the active pane opens now: in front, as the
    // settings say, while that pane is still the active one; else behind the user's choice.
    [[nodiscard]] CommandPlacement preview_placement(bool split, PaneId asked_in) const;
    // Where a pane alone in a tab of its own is laid out: what the shown tab's panes cover
    // together in their last layout (the whole pane area but the border every pane draws). None
    // before the shown tab was laid out.
    [[nodiscard]] std::optional<ui::Bounds> lone_pane_bounds() const;
    // A markdown view's document was rendered again at its pane's new width.
    void reload_markdown_view(PaneId id, std::vector<std::string> code_blocks, ui::Context<Quorvex>& cx);
    // The resize hook of the markdown view in pane `id`, whose document `render_at` renders again
    // (off the main thread) and returns the new code blocks of, or none when it failed.
    static terminal::TerminalPane::ResizeHook render_again_hook(
        ui::WeakEntity<Quorvex> self, PaneId id,
        std::function<std::optional<std::vector<std::string>>(std::size_t columns)> render_at);
    void schedule_toast_dismiss(std::uint64_t id, std::chrono::seconds after, ui::Context<Quorvex>& cx);
    void close_window();
    void run_command_ticker(ui::Context<Quorvex>& cx);
    [[nodiscard]] ui::Window* window() const;
    [[nodiscard]] bool pane_has_focus(PaneId id) const;

    // The model, built in the first update once the record has its final address.
    std::unique_ptr<WindowModel> m_model;
    // The root element's action handlers, made at the first render (root_actions.cpp).
    [[nodiscard]] static std::vector<ui::Div::ActionHandler> make_root_actions(ui::WeakEntity<Quorvex> const& self);
    std::shared_ptr<ui::Div::ActionGroup const> m_root_actions;

    ui::App* m_app { nullptr };
    ui::WeakEntity<Quorvex> m_self;
    ui::WindowId m_window { 0 };
    PaneFactory m_make_pane;
    std::filesystem::path m_cache_dir;
    std::optional<std::filesystem::path> m_config_path;
    std::filesystem::path m_start_directory;

    std::map<PaneId, ui::Entity<terminal::TerminalPane>> m_panes;
    std::map<PaneId, ui::Subscription> m_pane_subscriptions;
    std::map<PaneId, CommandMarks> m_commands;

    ConfigPtr m_config;
    ThemePtr m_theme;
    bool m_appearance_dark { false };
    std::shared_ptr<keymap::ResolvedKeymap const> m_keymap;
    std::unique_ptr<SettingsWatcher> m_settings_watcher;
    // The settings file when the window was made; its watcher starts after the first frame.
    std::optional<SettingsStamp> m_settings_stamp;

    std::vector<Toast> m_toasts;
    std::uint64_t m_next_toast_id { 0 };

    bool m_drawer_open { false };
    // What a toggle chose for the bars in this window; none: the settings decide.
    std::optional<bool> m_tab_bar_shown;
    std::optional<bool> m_status_bar_shown;
    std::vector<std::filesystem::path> m_recent_files;
    // The "-e" command: the line the window model keeps for it, and the program with its
    // arguments that a pane with that line runs directly.
    std::optional<std::pair<std::string, std::vector<std::string>>> m_launch_argv;
    std::optional<float> m_drawer_width;
    std::optional<WindowBounds> m_window_bounds;
    bool m_bounds_save_pending { false };
    std::optional<std::pair<bool, bool>> m_applied_background;
    bool m_window_active { true };
    std::map<PaneId, std::chrono::steady_clock::time_point> m_flash_until;
    // The private copy each picture preview pane shows, removed when the pane goes.
    std::map<PaneId, std::filesystem::path> m_preview_copies;
    bool m_command_ticker { false };
    std::chrono::steady_clock::time_point m_launched_at {};
    std::optional<DividerDrag> m_divider_drag;

    std::optional<Overlay> m_overlay;
    ui::FocusHandle m_overlay_focus { ui::FocusHandle::create() };
    ui::FocusHandle m_tree_focus { ui::FocusHandle::create() };
    ui::FocusHandle m_workspaces_focus { ui::FocusHandle::create() };
    bool m_pending_delete_workspace { false };
    bool m_drawer_resizing { false };

    std::deque<std::string_view> m_recent_actions;
    std::optional<FileIndex> m_file_index;
    bool m_indexing { false };
    ui::Task m_index_task;

    std::vector<ui::Subscription> m_subscriptions;
    std::vector<ui::Task> m_tasks;

    ui::Entity<tree::FileTree> m_tree;
    ui::Subscription m_tree_subscription;
    // The tree's root as its last RootChanged told it, handed to every new pane.
    std::filesystem::path m_tree_root;
    UpdateState m_update_state;
    std::function<update::CheckResult()> m_check_updates;
    ui::Task m_update_poll;
    ui::Task m_update_check;
};


// The directory of a first pane and of the tree: the argument, an existing command-line
// directory, the process's working directory unless it is "/", the home directory, "/".
[[nodiscard]] std::filesystem::path start_directory(std::optional<std::filesystem::path> const& argument,
                                                    std::optional<std::filesystem::path> const& cli_directory,
                                                    std::optional<std::filesystem::path> const& cwd,
                                                    std::optional<std::filesystem::path> const& home);

}
