// Live reload of the settings: the watcher thread and the reload the root view runs on each of its
// wake-ups. A file with problems never changes the window: the settings in use stay and the problem
// is shown as a sticky error toast.

#include "app/reload.hpp"

#include "app/quorvex.hpp"
#include "config/load.hpp"
#include "keymap/bind.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// Changes closer together than this become one wake-up.
constexpr int debounce_ms = 200;

// Reads the queued inotify records; true when one names `name`.
bool drain_events(int fd, std::string const& name)
{
    bool named = false;
    alignas(inotify_event) std::array<char, 4096> buffer {};
    for (;;) {
        auto const n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return named;
        for (std::size_t offset = 0; offset + sizeof(inotify_event) <= std::size_t(n);) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof(event));
            if (event.len > 0) {
                char const* text = buffer.data() + offset + sizeof(inotify_event);
                if (std::string_view(text, strnlen(text, event.len)) == name)
                    named = true;
            }
            offset += sizeof(inotify_event) + event.len;
        }
    }
}

}

std::unique_ptr<SettingsWatcher> SettingsWatcher::start(std::filesystem::path const& file,
                                                        ui::Sender<SettingsChanged> sender)
{
    auto const directory = file.parent_path();
    auto const name = file.filename().string();
    if (directory.empty() || name.empty())
        return nullptr;
    std::unique_ptr<SettingsWatcher> watcher(new SettingsWatcher());
    watcher->m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watcher->m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watcher->m_inotify < 0 || watcher->m_stop < 0)
        return nullptr;
    constexpr auto mask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
    if (::inotify_add_watch(watcher->m_inotify, directory.c_str(), mask) < 0)
        return nullptr;
    watcher->m_thread = std::thread([fd = watcher->m_inotify, stop = watcher->m_stop, name,
                                     sender = std::move(sender)]() mutable {
        bool pending = false;
        for (;;) {
            std::array<pollfd, 2> fds { pollfd { fd, POLLIN, 0 }, pollfd { stop, POLLIN, 0 } };
            int const ready = ::poll(fds.data(), fds.size(), pending ? debounce_ms : -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (ready == 0) {
                pending = false;
                if (!sender.send(SettingsChanged {}))
                    return;
                continue;
            }
            if (fds[0].revents != 0 && drain_events(fd, name))
                pending = true;
        }
    });
    return watcher;
}

SettingsWatcher::~SettingsWatcher()
{
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_stop, &one, sizeof(one));
        m_thread.join();
    }
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_stop >= 0)
        ::close(m_stop);
}

void Quorvex::start_settings_watcher(Cx& cx)
{
    auto [sender, receiver] = ui::channel<SettingsChanged>();
    m_settings_watcher = SettingsWatcher::start(*m_config_path, std::move(sender));
    if (!m_settings_watcher)
        return;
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
    if (*loaded == *m_config)
        return;

    auto next = std::make_shared<config::Config const>(std::move(*loaded));
    bool const shell_or_prompt_changed = next->shell != m_config->shell || next->prompt != m_config->prompt;
    bool const keymap_changed = next->keymap != m_config->keymap;

    if (next->tree.width != m_config->tree.width && m_drawer_width) {
        m_drawer_width.reset();
        save_window_geometry();
    }

    m_config = next;
    m_model->set_config(m_config);
    m_theme = std::make_shared<config::Theme const>(config::theme::resolve_theme(
        m_config->colors, m_appearance_dark ? config::Appearance::Dark : config::Appearance::Light));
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
        });

    bool keymap_warned = false;
    if (keymap_changed) {
        auto resolved = std::make_shared<keymap::ResolvedKeymap const>(keymap::resolve::resolve_keymap(m_config->keymap));
        // The bindings are the application's: every window rebinds the same result.
        keymap::rebind_keymap(cx.app(), *resolved);
        m_keymap = resolved;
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
