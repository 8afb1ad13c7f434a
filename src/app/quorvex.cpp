/*
 * Builds the window's root view and joins it to the window model: the model decides which panes
 * exist, and this view holds the live panes and carries out the model's requests to spawn, focus
 * and query them. `create` makes an empty entity and then runs `start`, which sets the app,
 * window, configuration and theme before it makes the model, because the first panes are spawned
 * from them. Panes are found by id in one map, and a request for an id it lacks does nothing or
 * gives an empty or false answer. Window observers, timers and pane events reach the view through
 * weak handles.
 */
#include "app/quorvex.hpp"
#include "terminal/foreground.hpp"

#include "app/notification_activation.hpp"
#include "app/reload.hpp"
#include "app/cache_dir.hpp"
#include "app/version_notice.hpp"
#include "app/workspace_file.hpp"
#include "notifications/notifications.hpp"
#include "sys/file.hpp"
#include "sys/process.hpp"
#include "sys/unicode.hpp"
#include "version.hpp"

#include <algorithm>
#include <system_error>
#include <unistd.h>

namespace quorvex::app {

namespace {

using Clock = std::chrono::steady_clock;
using Cx = ui::Context<Quorvex>;

// The error code overload makes a path that is missing or cannot be examined count as no directory
// instead of throwing.
bool existing_directory(std::filesystem::path const& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

config::Appearance appearance_of(bool dark)
{
    return dark ? config::Appearance::Dark : config::Appearance::Light;
}

}

// Tries the candidates in order and ends at "/". `argument` is returned without a check, while the
// command line and working directories must exist. With a `cli_directory` of "/nope" that does not
// exist, a `cwd` of "/srv" and a home of "/home/u", the result is "/home/u".
std::filesystem::path start_directory(std::optional<std::filesystem::path> const& argument,
                                      std::optional<std::filesystem::path> const& cli_directory,
                                      std::optional<std::filesystem::path> const& cwd,
                                      std::optional<std::filesystem::path> const& home)
{
    if (argument)
        return *argument;
    bool try_cwd = true;
    if (cli_directory) {
        if (existing_directory(*cli_directory))
            return *cli_directory;
        // A directory named on the command line that is not one skips the working directory.
        try_cwd = false;
    }
    // A bare "/" has no relative path, so a program launched with the root as its working
    // directory starts in the home directory instead.
    if (try_cwd && cwd && existing_directory(*cwd) && cwd->has_relative_path())
        return *cwd;
    if (home)
        return *home;
    return "/";
}

Quorvex::Quorvex(Quorvex&&) noexcept = default;
Quorvex::~Quorvex() = default;

// Construction takes two steps because `start` needs a context and a weak handle of the entity,
// which must exist first.
ui::Entity<Quorvex> Quorvex::create(ui::Window& window, ui::App& app, QuorvexOptions options)
{
    auto entity = app.new_entity<Quorvex>([&](Cx&) { return Quorvex(); });
    app.update(entity, [&](Quorvex& root, Cx& cx) { root.start(options, window, cx); });
    // Registered by weak handle, so the registration does not keep the view alive after its window
    // lets it go.
    register_root_view(entity.downgrade());
    return entity;
}

// The order matters: the members set first are read by `spawn_pane`, `window` and `now`, which the
// model may call back into as soon as it restores or creates a workspace.
void Quorvex::start(QuorvexOptions& options, ui::Window& window, Cx& cx)
{
    m_app = &cx.app();
    m_self = cx.weak_entity();
    m_window = window.id();
    // An empty factory in the options means real terminal panes.
    m_make_pane = options.make_pane ? std::move(options.make_pane) : PaneFactory(terminal::TerminalPane::create);
    m_cache_dir = options.cache_dir;
    m_config_path = options.config_path;
    m_launched_at = cx.app().now();

    // Settings and theme.
    m_config = options.config ? std::move(options.config) : std::make_shared<config::Config const>();
    // The appearance is read before the theme is resolved, since it selects the light or dark
    // variant.
    m_appearance_dark = ui::is_dark(window.appearance());
    m_theme = std::make_shared<config::Theme const>(
        config::theme::resolve_theme(m_config->colors, appearance_of(m_appearance_dark)));
    m_window_active = window.is_active();

    // The working directory can fail to resolve, for instance when it was deleted; it is then
    // passed on as none, and the home directory is next in line.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    m_start_directory = start_directory(options.directory, options.cli_directory,
                                        ec ? std::nullopt : std::optional(cwd), home_dir());

    // Observers of the window's appearance, place and activation.
    m_subscriptions.push_back(window.observe_appearance([self = m_self](ui::Window& w, ui::App& app) {
        bool const dark = ui::is_dark(w.appearance());
        self.update(app, [&](Quorvex& root, Cx& cx) { root.on_appearance_changed(dark, cx); });
    }));
    m_subscriptions.push_back(window.observe_bounds([self = m_self](ui::Window& w, ui::App& app) {
        self.update(app, [&](Quorvex& root, Cx& cx) { root.follow_window_bounds(w, cx); });
    }));
    m_subscriptions.push_back(window.observe_activation([self = m_self](ui::Window& w, ui::App& app) {
        bool const active = w.is_active();
        self.update(app, [&](Quorvex& root, Cx& cx) { root.on_window_activation_changed(active, cx); });
    }));
    // Focus can move between panes while the window stays active, so the activation observer alone
    // would leave the panes with a stale state.
    m_subscriptions.push_back(window.observe_focus([self = m_self](ui::Window&, ui::App& app) {
        self.update(app, [&](Quorvex& root, Cx&) { root.tell_panes_of_keyboard_focus(app); });
    }));

    // The settings watcher's threads start once the first frame is built (see first_frame.cpp):
    // made now, they waited for the dynamic loader, which the device's thread holds while it loads
    // the graphics driver, and the window, its first layout and the shell waited with them.
    if (m_config_path)
        m_settings_stamp = settings_stamp(*m_config_path);

    // Key bindings: the construction message is the settings-load message, else the warnings.
    m_keymap = std::make_shared<keymap::ResolvedKeymap const>(keymap::resolve::resolve_keymap(m_config->keymap));
    // A message handed in by the caller wins; keymap warnings are shown only without one, joined
    // by line feeds into a single toast.
    std::optional<std::string> message = options.initial_message;
    if (!message && !m_keymap->warnings.empty()) {
        std::string joined;
        for (auto const& warning : m_keymap->warnings)
            joined += (joined.empty() ? "" : "\n") + warning;
        message = "keymap: " + joined;
    }

    m_drawer_open = m_config->tree.open_on_startup;
    start_file_tree(cx);
    if (auto text = read_window_file(m_cache_dir))
        m_drawer_width = saved_drawer_width_from_text(*text);

    // The window read the keyboard's state as it opened (X11), or hears of it with the keyboard's
    // focus (Wayland): until then restored startup commands are held, for at most the late shift
    // window. A shift press soon after the launch still skips the commands not yet sent; modifier
    // changes reach the window's observers before its first frame too.
    bool const shift_held = window.modifiers().shift;
    auto policy = StartupPolicy::at_launch(m_launched_at, m_config->workspaces.run_startup_commands,
                                           options.no_startup_commands, shift_held,
                                           window.knows_modifiers() ? StartupPolicy::Keyboard::Known
                                                                    : StartupPolicy::Keyboard::Unknown);
    m_model = std::make_unique<WindowModel>(*this, m_config, policy);
    m_subscriptions.push_back(window.observe_modifiers([self = m_self](ui::Window& w, ui::App& app) {
        bool const shift = w.modifiers().shift;
        bool const known = w.knows_modifiers();
        self.update(app, [&](Quorvex& root, Cx&) {
            // Shift is reported before the wait ends. When both are learned in one event, ending
            // the wait first could let held commands go before the model hears that shift is down.
            if (shift)
                root.m_model->on_shift_pressed();
            if (known)
                root.m_model->end_keyboard_wait();
        });
    }));
    // Puts an upper bound on the wait, in case the window never learns the keyboard's state.
    if (policy.awaiting_keyboard) {
        cx.timer(StartupPolicy::late_shift_window, [](ui::WeakEntity<Quorvex> self, ui::App& app) {
              self.update(app, [](Quorvex& root, Cx&) { root.m_model->end_keyboard_wait(); });
          }).detach();
    }

    // Stays empty when restoring is turned off, which makes `restore_workspaces` below return
    // false and leads to a fresh first workspace.
    std::vector<RawWorkspace> restored;
    std::optional<std::filesystem::path> foreign_workspaces;
    if (options.restore_workspaces) {
        auto read = read_workspaces(m_cache_dir);
        restored = std::move(read.workspaces);
        foreign_workspaces = std::move(read.foreign);
    }
    if (!m_model->restore_workspaces(std::move(restored))) {
        // The command given at launch runs only in this branch; when pinned workspaces were
        // restored it is not used.
        std::optional<std::string> command;
        if (options.command && !options.command->empty()) {
            // "exec" makes the shell replace itself with the program. Each word is quoted on its
            // own, so the words "less" and "a b.txt" stay two arguments in spite of the space.
            std::string line = "exec";
            for (auto const& word : *options.command)
                line += " " + sys::shell_quote_word(word);
            // Copied before the line is moved into `m_launch_argv`: `spawn_pane` compares the two
            // strings to recognise this command and then uses the word list instead of a shell.
            command = line;
            // The first pane runs the program itself, so one that cannot be found fails to start
            // with its own message instead of a shell's exit status 127.
            m_launch_argv = std::pair { std::move(line), *options.command };
        }
        m_model->create_first_workspace(m_start_directory, command);
    }

    if (message)
        push_sticky_toast(std::move(*message));
    // The path is made visible text because a directory name may hold control characters that
    // would disturb the toast.
    if (foreign_workspaces)
        push_error_toast(sys::unicode::to_visible_text(foreign_workspaces->string())
                             + " belongs to another user \xe2\x80\x94 pinned workspaces not restored",
                         cx);
    m_model->notify_skipped_startup();
    // The first git queries (status bar, tree colours, the panes' repositories) follow the first
    // frame: see start_after_first_frame.
    poll_status_git(cx);
    if (auto notice = record_running_version(m_cache_dir, version))
        push_whats_new_toast(std::move(*notice), cx);
    m_check_updates = std::move(options.check_updates);
    if (options.poll_updates)
        poll_updates(cx);
    cx.notify();
}

// --- Toasts --------------------------------------------------------------------------------------

void Quorvex::push_toast(std::string message, Cx& cx)
{
    // The timer keeps the id rather than a position, since other toasts may come and go before it
    // fires.
    auto const id = m_next_toast_id++;
    m_toasts.push_back({ std::move(message), id, ToastKind::Notice, false, false });
    schedule_toast_dismiss(id, notice_toast_time, cx);
}

// Works like `push_toast`, but with the error kind and its own display time.
void Quorvex::push_error_toast(std::string message, Cx& cx)
{
    auto const id = m_next_toast_id++;
    m_toasts.push_back({ std::move(message), id, ToastKind::Error, false, false });
    schedule_toast_dismiss(id, error_toast_time, cx);
}

void Quorvex::push_whats_new_toast(std::string message, Cx& cx)
{
    auto const id = m_next_toast_id++;
    m_toasts.push_back({ std::move(message), id, ToastKind::Notice, true, false });
    schedule_toast_dismiss(id, whats_new_toast_time, cx);
}

// At most one sticky toast exists: a new one replaces the old, while timed toasts stay. It gets no
// timer and asks for no repaint, so the caller has to; `start` does so with its last `notify`.
void Quorvex::push_sticky_toast(std::string message)
{
    std::erase_if(m_toasts, [](Toast const& toast) { return toast.sticky; });
    m_toasts.push_back({ std::move(message), m_next_toast_id++, ToastKind::Error, false, true });
}

// Also requests the repaint that shows the new toast. The detached timer is not cancelled when the
// toast is closed early; it then finds no such id and changes nothing.
void Quorvex::schedule_toast_dismiss(std::uint64_t id, std::chrono::seconds after, Cx& cx)
{
    cx.timer(after, [id](ui::WeakEntity<Quorvex> self, ui::App& app) {
          self.update(app, [&](Quorvex& root, Cx& cx) { root.dismiss_toast(id, cx); });
      }).detach();
    cx.notify();
}

// Repaints only if a toast was really removed, so a late timer costs no frame.
void Quorvex::dismiss_toast(std::uint64_t id, Cx& cx)
{
    if (std::erase_if(m_toasts, [id](Toast const& toast) { return toast.id == id; }) > 0)
        cx.notify();
}

// --- Small reads -------------------------------------------------------------------------------

bool Quorvex::tabs_shown() const
{
    // Until the bar is toggled in this window the member is empty and the configuration decides;
    // afterwards the toggled value wins, even over a changed configuration.
    return m_tab_bar_shown.value_or(m_config->tabs.enabled);
}

bool Quorvex::status_shown() const
{
    return m_status_bar_shown.value_or(m_config->status_bar.enabled);
}

// Negates what is shown now, not the stored member, which may be empty: with tabs enabled in the
// configuration, the first toggle stores false.
void Quorvex::toggle_tab_bar(Cx& cx)
{
    m_tab_bar_shown = !tabs_shown();
    cx.notify();
}

void Quorvex::toggle_status_bar(Cx& cx)
{
    m_status_bar_shown = !status_shown();
    cx.notify();
}

// A hidden bar is never on top, whatever position is configured.
bool Quorvex::status_on_top() const
{
    return status_shown() && m_config->status_bar.position == config::StatusBarPosition::Top;
}

// The map is keyed by pane id, so finding a pane by its view takes a scan.
std::optional<PaneId> Quorvex::pane_of(ui::EntityId view) const
{
    for (auto const& [id, pane] : m_panes)
        if (pane.id() == view)
            return id;
    return std::nullopt;
}

// The pointer leads into `m_commands` and must not be kept: `forget_pane` erases the entry.
CommandMarks const* Quorvex::command_marks(PaneId id) const
{
    auto it = m_commands.find(id);
    return it == m_commands.end() ? nullptr : &it->second;
}

// Looked up by id on each call instead of holding a pointer that could outlive the window. The
// result can be null, as it is before `start`, so callers test it.
ui::Window* Quorvex::window() const
{
    return m_app ? m_app->window(m_window) : nullptr;
}

// Tells about focus inside the window only; an inactive window can still have a focused pane.
bool Quorvex::pane_has_focus(PaneId id) const
{
    auto* w = window();
    auto it = m_panes.find(id);
    if (!w || it == m_panes.end())
        return false;
    return m_app->read(it->second).focus_handle().is_focused(*w);
}

void Quorvex::close_window()
{
    if (auto* w = window())
        w->close();
}

// Writes nothing until the bounds are known, so a window closed very early does not overwrite the
// saved geometry.
void Quorvex::save_window_geometry() const
{
    if (m_window_bounds)
        write_window_geometry(m_cache_dir, *m_window_bounds, m_drawer_width);
}

// --- Theme, activation and appearance ----------------------------------------------------------

void Quorvex::apply_theme(ThemePtr theme, Cx& cx)
{
    // The member is replaced first, because the panes and the tree below are handed `m_theme`, not
    // the argument.
    m_theme = std::move(theme);
    // Panes take configuration and theme together, so a caller that changes both must have set
    // `m_config` before this runs.
    for (auto& [id, pane] : m_panes)
        pane.update(cx.app(), [&](terminal::TerminalPane& view, ui::Context<terminal::TerminalPane>& pcx) {
            view.apply_config(m_config, m_theme, pcx);
        });
    if (m_tree)
        m_tree.update(cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& tcx) { t.set_theme(m_theme, tcx); });
    cx.notify();
}

// The flag has to change before the panes are told, since `tell_panes_of_keyboard_focus` reads it.
// A report of the state already known is dropped.
void Quorvex::on_window_activation_changed(bool active, Cx& cx)
{
    if (active == m_window_active)
        return;
    m_window_active = active;
    tell_panes_of_keyboard_focus(cx.app());
    cx.notify();
}

// A pane has the keyboard only if it is focused and the window is active: when the user switches
// to another program, the focused pane is told false, and true again on return.
void Quorvex::tell_panes_of_keyboard_focus(ui::App& app)
{
    for (auto& [id, pane] : m_panes) {
        bool const focused = m_window_active && pane_has_focus(id);
        pane.update(app, [&](terminal::TerminalPane& view, ui::Context<terminal::TerminalPane>&) {
            view.set_keyboard_focus(focused);
        });
    }
}

void Quorvex::on_appearance_changed(bool dark, Cx& cx)
{
    if (dark == m_appearance_dark)
        return;
    // Recorded even when the colours do not follow the system, so that the next report is compared
    // with the latest appearance.
    m_appearance_dark = dark;
    if (!m_config->colors.follow_system)
        return;
    // Resolved once here; the result either waits in the open theme picker or is applied at once.
    auto resolved = std::make_shared<config::Theme const>(config::theme::resolve_theme(m_config->colors, appearance_of(dark)));
    // The picker's preview stays on screen; closing it without a choice then gives back the
    // theme of the new appearance, not the one it opened over.
    if (auto* picker = m_overlay ? std::get_if<overlay::ThemePicker>(&*m_overlay) : nullptr) {
        picker->saved = std::move(resolved);
        return;
    }
    apply_theme(std::move(resolved), cx);
}

// --- PaneHost ------------------------------------------------------------------------------------

void Quorvex::spawn_pane(PaneId id, std::filesystem::path const& cwd,
                         std::optional<std::string> const& command)
{
    // The pane gets the configuration and theme in force now; later theme changes reach it through
    // `apply_theme`.
    terminal::PaneOptions options;
    options.config = m_config;
    options.theme = m_theme;
    options.start_directory = cwd.string();
    // [bell] sound rings through the notification module's player thread.
    options.ring_bell = [] {
        switch (notifications::ring_bell()) {
        case notifications::BellStart::Started:
            return terminal::BellSound::Started;
        case notifications::BellStart::AlreadyPlaying:
            return terminal::BellSound::AlreadyRinging;
        case notifications::BellStart::Unavailable:
        case notifications::BellStart::ThreadFailed:
            break;
        }
        return terminal::BellSound::Unavailable;
    };
    // The launch command is recognised by its exact text and started from its word list. Other
    // commands go to "/bin/sh -c" as one string, so shell syntax in them works. Without a command,
    // `launch_command` is left at its default.
    if (command && m_launch_argv && m_launch_argv->first == *command)
        options.launch_command = m_launch_argv->second;
    else if (command)
        options.launch_command = std::vector<std::string> { "/bin/sh", "-c", *command };
    // False before the first frame is drawn, which keeps repository lookups out of the way of
    // startup.
    options.find_repository = m_first_frame_drawn;
    // Before the first frame, every pane is laid out by it (those of hidden tabs excepted, which
    // start once it is built): the shell starts at its pane's size.
    options.start_at_first_layout = !m_after_first_frame_scheduled;
    auto pane = m_make_pane(*m_app, std::move(options));
    pane.update(*m_app, [&](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>&) {
        p.set_tree_root(m_tree_root.string());
    });
    // The handler holds the pane weakly: a strong handle stored in the pane's own subscription
    // would keep the pane alive after `forget_pane`.
    auto weak_pane = pane.downgrade();
    m_pane_subscriptions[id] = m_app->subscribe_raw<terminal::TerminalPaneEvent>(
        pane.id(), [self = m_self, weak_pane](terminal::TerminalPaneEvent const& event, ui::App& app) {
            // Both handles are upgraded before use because either side may be gone when an event
            // arrives.
            auto root = self.upgrade();
            auto emitter = weak_pane.upgrade();
            if (!root || !emitter)
                return false;
            app.update(*root, [&](Quorvex& view, Cx& cx) { view.handle_terminal_event(*emitter, event, cx); });
            return true;
        });
    // Stored last, so lookups by this id find nothing until the pane is set up and subscribed.
    m_panes.insert_or_assign(id, std::move(pane));
}

// Drops what the view keeps under this id. The subscription goes before the pane, so its events
// stop reaching the view first. An unknown id is harmless, since erasing a missing key does
// nothing.
void Quorvex::forget_pane(PaneId id)
{
    m_pane_subscriptions.erase(id);
    m_commands.erase(id);
    m_flash_until.erase(id);
    m_panes.erase(id);
    // A picture's private copy goes with its tab: the script removes it once it has it open, but
    // a tab closed before its shell ran the script would leave it behind.
    if (auto copy = m_preview_copies.find(id); copy != m_preview_copies.end()) {
        // The file is often gone already, removed by the script, so a failure to remove it is
        // ignored.
        std::error_code ignored;
        std::filesystem::remove(copy->second, ignored);
        m_preview_copies.erase(copy);
    }
}

// None has two meanings here: the pane is unknown, or it has no current directory to report yet.
std::optional<std::filesystem::path> Quorvex::pane_cwd(PaneId id) const
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return std::nullopt;
    auto const& cwd = m_app->read(it->second).cwd();
    if (!cwd)
        return std::nullopt;
    return std::filesystem::path(*cwd);
}

// Starts from what the terminal knows of the foreground process, then lets the label of a running
// command override it.
std::optional<ForegroundProcess> Quorvex::pane_foreground(PaneId id) const
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return std::nullopt;
    auto const& core = m_app->read(it->second).core();
    ForegroundProcess process;
    // Not known yet (no output since the start): taken as the idle shell.
    process.is_shell = !core.process_name || terminal::is_shell_process(*core.process_name);
    // An unknown process gives an empty name together with `is_shell` true.
    process.name = core.process_name.value_or(std::string());
    process.ssh_host = core.ssh_host;
    // A script Quorvex runs (the editor launcher, a preview) is titled by what the user asked
    // for, not by the helper it starts (xdg-open, sh); bash runs it from its widget, where the
    // shell itself stays in front.
    if (auto const* running = m_app->read(it->second).command_log().running(); running && running->label) {
        process.is_shell = false;
        process.name = *running->label;
        // The host belongs to the process that the label replaces, so it must not be kept beside
        // the label.
        process.ssh_host.reset();
    }
    return process;
}

// None until the pane has been laid out; a new pane has no geometry before then, and callers must
// allow for that.
std::optional<PaneBounds> Quorvex::pane_bounds(PaneId id) const
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return std::nullopt;
    auto const& geometry = m_app->read(it->second).geometry();
    if (!geometry)
        return std::nullopt;
    auto const& b = geometry->bounds;
    return PaneBounds { b.origin.x, b.origin.y, b.size.width, b.size.height };
}

// Unlike `pane_bounds`, a missing pane or layout gives a default `CellSize` here, not an absent
// value.
CellSize Quorvex::pane_cell_size(PaneId id) const
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return {};
    auto const& geometry = m_app->read(it->second).geometry();
    if (!geometry)
        return {};
    return { geometry->cell_width, geometry->cell_height };
}

// Converts the pane's own command type to the model's, so the model needs no terminal types;
// `set_startup_command` converts the other way.
std::optional<StartupCommand> Quorvex::startup_command(PaneId id) const
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return std::nullopt;
    auto const& command = m_app->read(it->second).startup().command();
    if (!command)
        return std::nullopt;
    return StartupCommand { command->text, command->on_exit };
}

// Passing none clears the pane's command, as the empty `value` is handed on as it is.
void Quorvex::set_startup_command(PaneId id, std::optional<StartupCommand> command)
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return;
    std::optional<terminal::PaneStartupCommand> value;
    if (command)
        value = terminal::PaneStartupCommand { std::move(command->text), command->on_exit };
    it->second.update(*m_app, [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
        pane.set_startup_command(std::move(value), pcx);
    });
}

void Quorvex::arm_startup_command(PaneId id, config::Duration timeout)
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return;
    it->second.update(*m_app, [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
        pane.arm_startup_command(timeout.to_chrono(), pcx);
    });
}

// True only when the pane reports that it cancelled a waiting command; an unknown pane gives
// false.
bool Quorvex::cancel_waiting_startup_command(PaneId id)
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return false;
    bool cancelled = false;
    it->second.update(*m_app, [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
        cancelled = pane.cancel_waiting_startup_command(pcx);
    });
    return cancelled;
}

void Quorvex::hold_startup_command(PaneId id)
{
    if (auto it = m_panes.find(id); it != m_panes.end())
        it->second.update(*m_app, [](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>&) {
            pane.hold_startup_command();
        });
}

void Quorvex::release_startup_command(PaneId id)
{
    if (auto it = m_panes.find(id); it != m_panes.end())
        it->second.update(*m_app, [](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
            pane.release_startup_command(pcx);
        });
}

// The repaint is requested on the pane's context because `set_broadcast` gets none with which to
// ask for it.
void Quorvex::set_pane_broadcast(PaneId id, bool broadcast)
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return;
    it->second.update(*m_app, [&](terminal::TerminalPane& pane, ui::Context<terminal::TerminalPane>& pcx) {
        pane.set_broadcast(broadcast);
        pcx.notify();
    });
}

// The tree and the workspace list are tested before the panes are scanned. Focus on anything else,
// such as an overlay, ends as `Other`, as does a window with nothing focused.
FocusArea Quorvex::focused_area() const
{
    auto* w = window();
    if (!w || !w->focused())
        return FocusArea::Other;
    if (m_tree_focus.is_focused(*w))
        return FocusArea::Tree;
    if (m_workspaces_focus.is_focused(*w))
        return FocusArea::Workspaces;
    for (auto const& [id, pane] : m_panes)
        if (m_app->read(pane).focus_handle().is_focused(*w))
            return FocusArea::Terminal;
    return FocusArea::Other;
}

// Does nothing when the window or pane is missing, so the focus stays where it was.
void Quorvex::focus_pane(PaneId id)
{
    auto* w = window();
    auto it = m_panes.find(id);
    if (!w || it == m_panes.end())
        return;
    w->focus(m_app->read(it->second).focus_handle());
}

// The drawer is opened before the focus moves; otherwise keys would go to a tree the user cannot
// see.
void Quorvex::focus_tree_in_drawer()
{
    set_drawer_open(true);
    if (auto* w = window())
        w->focus(m_tree_focus);
    request_repaint();
}

void Quorvex::follow_directory(std::filesystem::path const& directory)
{
    refresh_status_git();
    // After the current update, which may be the model's own or the pane's.
    if (m_tree && m_app) {
        // The tree is held weakly because it may be gone by the time the deferred call runs. The
        // directory is copied for the same delay, since the reference may not last that long.
        m_app->defer([tree = m_tree.downgrade(), directory](ui::App& app) {
            tree.update(app, [&](tree::FileTree& t, tree::FileTree::Cx& c) { t.follow(directory, c); });
        });
    }
}

void Quorvex::write_pinned_workspaces(std::vector<RawWorkspace> workspaces)
{
    save_workspaces_file(m_cache_dir, std::move(workspaces));
}

// Repaint for callers that have no context, such as the model's host calls; before `start` has set
// the app it does nothing.
void Quorvex::request_repaint()
{
    if (m_app)
        m_app->notify(m_self.id());
}

// The host's counterpart of `push_toast`, for callers without a context: it takes the timer from
// the app. With no app yet, the toast is queued without a timer and stays until dismissed.
void Quorvex::show_notice(std::string message)
{
    auto const id = m_next_toast_id++;
    m_toasts.push_back({ std::move(message), id, ToastKind::Notice, false, false });
    if (!m_app)
        return;
    m_app->timer(notice_toast_time, [self = m_self, id](ui::App& app) {
             self.update(app, [&](Quorvex& root, Cx& cx) { root.dismiss_toast(id, cx); });
         }).detach();
    request_repaint();
}

// Reads the app's clock, the one `m_launched_at` was taken from, so that differences between the
// two make sense; the steady clock stands in before `start`.
Clock::time_point Quorvex::now() const
{
    return m_app ? m_app->now() : Clock::now();
}

// A home of "/" is reported as none: every absolute path would lie below it, so being relative to
// home would say nothing.
std::optional<std::filesystem::path> Quorvex::home_dir() const
{
    auto home = sys::home_dir_or_root();
    if (home == "/")
        return std::nullopt;
    return home;
}

}
