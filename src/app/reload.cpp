// Live reload of the settings: the watcher thread and the reload the root view runs on each of its
// wake-ups. A file with problems never changes the window: the settings in use stay and the problem
// is shown as a sticky error toast.

#include "app/reload.hpp"

#include "app/quorvex.hpp"
#include "config/load.hpp"
#include "config/reload.hpp"
#include "config/watch.hpp"
#include "keymap/bind.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

}

std::unique_ptr<SettingsWatcher> SettingsWatcher::start(std::filesystem::path const& file,
                                                        ui::Sender<SettingsChanged> sender)
{
    auto watcher = config::watch_settings(
        file, [sender = std::move(sender)]() mutable { return sender.send(SettingsChanged {}); });
    if (!watcher)
        return nullptr;
    std::unique_ptr<SettingsWatcher> settings(new SettingsWatcher());
    settings->m_watcher = std::move(watcher);
    return settings;
}

SettingsWatcher::~SettingsWatcher() = default;

std::optional<SettingsStamp> settings_stamp(std::filesystem::path const& file)
{
    std::error_code error;
    auto const time = std::filesystem::last_write_time(file, error);
    if (error)
        return std::nullopt;
    auto const size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    return SettingsStamp { time, size };
}

void Quorvex::start_settings_watcher(Cx& cx)
{
    if (!m_config_path || m_settings_watcher)
        return;
    auto [sender, receiver] = ui::channel<SettingsChanged>();
    m_settings_watcher = SettingsWatcher::start(*m_config_path, std::move(sender));
    if (!m_settings_watcher)
        return;
    // A save since the window was made reached no watcher: it is read now.
    if (settings_stamp(*m_config_path) != m_settings_stamp)
        reload_config(*m_config_path, cx);
    cx.app()
        .listen<SettingsChanged>(std::move(receiver),
                                 [self = m_self](ui::Receiver<SettingsChanged>& rx, ui::App& app) {
                                     while (rx.try_recv()) {
                                         bool const alive = self.update(app, [](Quorvex& root, Cx& cx) {
                                             if (root.m_config_path)
                                                 root.reload_config(*root.m_config_path, cx);
                                         });
                                         if (!alive)
                                             return false;
                                     }
                                     return true;
                                 })
        .detach();
}

void Quorvex::reload_config(std::filesystem::path const& path, Cx& cx)
{
    auto loaded = config::reread(path);
    if (!loaded) {
        push_sticky_toast(std::move(loaded.error()));
        cx.notify();
        return;
    }
    auto const changes = config::compare_for_reload(*m_config, *loaded);
    if (!changes.any) {
        // A fix that restores exactly the settings in use ends the problem all the same.
        if (std::erase_if(m_toasts, [](Toast const& toast) { return toast.sticky; }) > 0)
            cx.notify();
        return;
    }

    auto next = std::make_shared<config::Config const>(std::move(*loaded));
    // The tree's listings hold what the ignore files said when they were read and its colours
    // what git said then: a change of either setting must show now, not at the next change on
    // disk. The finder's index was walked with the old hidden and ignore rules.
    bool const relist_tree = m_config->tree.respect_gitignore != next->tree.respect_gitignore;
    bool const requery_git = m_config->tree.git_status != next->tree.git_status;
    if (relist_tree || m_config->tree.show_hidden != next->tree.show_hidden)
        m_file_index.reset();
    bool const shell_or_prompt_changed = changes.shell_or_prompt;
    bool const keymap_changed = changes.keymap;

    if (changes.tree_width && m_drawer_width) {
        m_drawer_width.reset();
        save_window_geometry();
    }

    m_config = next;
    m_model->set_config(m_config);
    m_theme = std::make_shared<config::Theme const>(config::theme::resolve_theme(
        m_config->colors, m_appearance_dark ? config::Appearance::Dark : config::Appearance::Light));
    // The file's theme replaces a theme picker's preview, and is what closing the picker without
    // a choice gives back: not the theme it opened over, which the file no longer names.
    if (auto* picker = m_overlay ? std::get_if<overlay::ThemePicker>(&*m_overlay) : nullptr)
        picker->saved = m_theme;
    for (auto& [id, pane] : m_panes)
        pane.update(cx.app(), [&](terminal::TerminalPane& view, ui::Context<terminal::TerminalPane>& pcx) {
            view.apply_config(m_config, m_theme, pcx);
        });
    // The tree reads [tree] (indent, icons, git status, ignore rules) at its next use; show_hidden
    // keeps the value the tree started with or the user toggled.
    if (m_tree)
        m_tree.update(cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& tcx) {
            t.set_theme(m_theme, tcx);
            t.set_config(m_config, tcx);
            if (relist_tree)
                t.refresh(tcx);
            if (requery_git)
                t.refresh_git(tcx);
        });

    bool keymap_warned = false;
    if (keymap_changed) {
        auto resolved = std::make_shared<keymap::ResolvedKeymap const>(keymap::resolve::resolve_keymap(m_config->keymap));
        // The bindings are the application's: every window rebinds the same result.
        keymap::rebind_keymap(cx.app(), *resolved);
        m_keymap = resolved;
        // An open palette's rows carry the keys they were filtered with: filter them again, on
        // the row the user had chosen.
        if (auto* palette = m_overlay ? std::get_if<overlay::CommandPalette>(&*m_overlay) : nullptr) {
            auto const selected = palette->selected;
            auto const first_visible = palette->first_visible;
            filter_palette();
            if (selected < palette->results.size()) {
                palette->selected = selected;
                palette->first_visible = first_visible;
            }
        }
        if (!resolved->warnings.empty()) {
            std::string joined;
            for (auto const& warning : resolved->warnings)
                joined += (joined.empty() ? "" : "\n") + warning;
            push_sticky_toast("keymap: " + joined);
            keymap_warned = true;
        }
    }
    if (!keymap_warned) {
        std::erase_if(m_toasts, [](Toast const& toast) { return toast.sticky; });
        if (shell_or_prompt_changed)
            push_toast("config reloaded — shell/prompt changes apply to new sessions", cx);
    }
    cx.notify();
}

}
