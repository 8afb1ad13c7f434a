// The root view's handling of what its panes report: exits, titles, directories, bells, commands,
// notifications, broadcast input, toasts and close requests.

#include "app/quorvex.hpp"
#include "notifications/notifications.hpp"
#include "sys/file.hpp"
#include "sys/shown_text.hpp"

#include <type_traits>

namespace quorvex::app {

namespace {

using Clock = std::chrono::steady_clock;
using Cx = ui::Context<Quorvex>;
namespace ev = terminal::pane_event;

constexpr auto flash_time = std::chrono::milliseconds(1500);
constexpr auto flash_repaint_delay = std::chrono::milliseconds(1600);
constexpr auto ticker_period = std::chrono::seconds(1);
// The least time between two saves of the workspaces for directories the panes reported.
constexpr auto directory_save_interval = std::chrono::seconds(1);

bool long_enough(std::uint64_t seconds, std::uint32_t nanos, config::Duration minimum)
{
    if (seconds != minimum.seconds)
        return seconds > minimum.seconds;
    return nanos >= minimum.nanoseconds;
}

// Text a program chose, on its way to a desktop notification: C0 controls (line breaks and tabs
// too) and DEL become blanks, so it cannot lay itself out or pass as an option.
std::string without_controls(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

}

void Quorvex::save_workspaces_for_directory()
{
    // A program reports a directory with a few bytes and can report a new one in every read;
    // each save rewrites and flushes the file on the main thread. A change after a quiet second is
    // saved at once; those that follow it within the second are saved together when it ends.
    if (m_directory_save_waiting)
        return;
    auto const now = this->now();
    if (!m_last_directory_save || now - *m_last_directory_save >= directory_save_interval || !m_app) {
        m_last_directory_save = now;
        m_model->save_workspaces();
        return;
    }
    m_directory_save_waiting = true;
    m_app->timer(directory_save_interval - (now - *m_last_directory_save), [self = m_self](ui::App& app) {
             self.update(app, [](Quorvex& root, Cx&) {
                 root.m_directory_save_waiting = false;
                 root.m_last_directory_save = root.now();
                 root.m_model->save_workspaces();
             });
         }).detach();
}

void Quorvex::handle_terminal_event(ui::Entity<terminal::TerminalPane> const& pane,
                                    terminal::TerminalPaneEvent const& event, Cx& cx)
{
    auto const id = pane_of(pane.id());
    std::visit(
        [&](auto const& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::Exited>) {
                if (!id)
                    return;
                // A shell that ends while its command runs never reports that command's end:
                // the command ended with it. The tab's mark, the ticker and the busy check
                // would otherwise count it as running until the pane's next command ends.
                if (auto marks = m_commands.find(*id); marks != m_commands.end() && marks->second.running) {
                    marks->second.running = false;
                    cx.notify();
                }
                if (!e.exited_normally || e.code != 0)
                    return;
                if (!m_model->close_pane(*id))
                    close_window();
            } else if constexpr (std::is_same_v<E, ev::TitleChanged> || std::is_same_v<E, ev::ProcessChanged>) {
                cx.notify();
            } else if constexpr (std::is_same_v<E, ev::CwdChanged>) {
                // The tree follows only when asked to; the status bar's git facts always do.
                if (id && *id == m_model->active_pane()) {
                    if (m_config->tree.follow_cwd)
                        follow_directory(e.path);
                    else
                        refresh_status_git();
                }
                save_workspaces_for_directory();
            } else if constexpr (std::is_same_v<E, ev::Activity>) {
                if (!id)
                    return;
                auto where = m_model->locate_pane(*id);
                if (!where)
                    return;
                auto const& shown = m_model->workspaces()[m_model->active_workspace()];
                if (where->workspace == m_model->active_workspace() && where->tab == shown.active_tab)
                    return;
                if (m_model->set_bell(*where, true))
                    cx.notify();
            } else if constexpr (std::is_same_v<E, ev::CommandStarted>) {
                if (id)
                    m_commands[*id].running = true;
                if (!m_command_ticker) {
                    m_command_ticker = true;
                    run_command_ticker(cx);
                }
                cx.notify();
            } else if constexpr (std::is_same_v<E, ev::CommandCompleted>) {
                if (!id)
                    return;
                // A command may have made the directory a repository: seen now, not at the next poll.
                if (m_status_git_outside && *id == m_model->active_pane())
                    refresh_status_git();
                auto& marks = m_commands[*id];
                marks.running = false;
                marks.last_end = cx.app().now();
                marks.last_status = e.exit_status;

                bool const focused = pane_has_focus(*id);
                bool const watched = focused && m_window_active;
                bool const failed = e.exit_status && *e.exit_status != 0;
                auto const& n = m_config->notifications;
                bool const is_long = long_enough(e.seconds, e.nanoseconds, n.min_duration);
                if (n.enabled && !(n.only_when_unfocused && watched)
                    && (is_long || (failed && n.on_failure_always))) {
                    auto const target = m_model->remember_notification_pane(*id);
                    auto const duration = std::chrono::seconds(e.seconds) + std::chrono::nanoseconds(e.nanoseconds);
                    // The whole command, its line breaks shown: a here-document's notice names
                    // the file it wrote, and a bash `!!` what it ran.
                    notifications::notify("Quorvex",
                                          notifications::command_finished_text(
                                              sys::shown_text(e.command, terminal::shown_command_characters),
                                              e.exit_status, duration),
                                          target);
                }
                if (failed && !focused) {
                    m_flash_until[*id] = cx.app().now() + flash_time;
                    cx.timer(flash_repaint_delay, [](ui::WeakEntity<Quorvex> self, ui::App& app) {
                          self.update(app, [](Quorvex& root, Cx& cx) {
                              auto const now = cx.app().now();
                              std::erase_if(root.m_flash_until, [now](auto const& entry) { return entry.second <= now; });
                              cx.notify();
                          });
                      }).detach();
                }
                cx.notify();
            } else if constexpr (std::is_same_v<E, ev::Notification>) {
                std::optional<std::uint64_t> target;
                if (id)
                    target = m_model->remember_notification_pane(*id);
                notifications::notify(e.title ? without_controls(*e.title) : "Quorvex", without_controls(e.body), target);
            } else if constexpr (std::is_same_v<E, ev::OpenFile>) {
                std::optional<FilePosition> position;
                if (e.line)
                    position = FilePosition { *e.line, e.column };
                open_path(std::filesystem::path(e.path), position, cx);
            } else if constexpr (std::is_same_v<E, ev::OpenDirectory>) {
                set_drawer_open(true);
                follow_directory(e.path);
                cx.notify();
            } else if constexpr (std::is_same_v<E, ev::BroadcastInput>) {
                if (!id)
                    return;
                auto where = m_model->locate_pane(*id);
                if (!where)
                    return;
                auto const& tab = m_model->workspaces()[where->workspace].tabs[where->tab];
                if (!tab.broadcast)
                    return;
                for (auto target : panes::leaves(tab.root)) {
                    if (target == *id)
                        continue;
                    auto it = m_panes.find(target);
                    if (it == m_panes.end())
                        continue;
                    it->second.update(cx.app(), [&](terminal::TerminalPane& view, ui::Context<terminal::TerminalPane>&) {
                        view.receive_broadcast(e);
                    });
                }
            } else if constexpr (std::is_same_v<E, ev::ShowToast>) {
                push_toast(e.message, cx);
            } else if constexpr (std::is_same_v<E, ev::ClosePaneRequested>) {
                if (!id)
                    return;
                if (!m_model->close_pane(*id))
                    close_window();
            } else if constexpr (std::is_same_v<E, ev::IntegrationStopped>) {
                // The shell replaced itself during its command: the tab's mark, the ticker and
                // the busy check would count that command as running for good. A request now
                // reaches the pane, which says why it refuses it.
                if (!id)
                    return;
                if (auto marks = m_commands.find(*id); marks != m_commands.end())
                    marks->second.running = false;
                cx.notify();
            } else if constexpr (std::is_same_v<E, ev::CommandRefused>) {
                // The shell would not take the file opening where it stood (reading input for a
                // command, a line half entered): it goes where a busy pane's would.
                run_beside_pane(id, e.command, e.label, cx);
            }
        },
        event);
}

void Quorvex::run_command_ticker(Cx& cx)
{
    cx.timer(ticker_period, [](ui::WeakEntity<Quorvex> self, ui::App& app) {
          self.update(app, [](Quorvex& root, Cx& cx) {
              cx.notify();
              bool const any_running = std::ranges::any_of(root.m_commands, [](auto const& entry) {
                  return entry.second.running;
              });
              if (any_running)
                  root.run_command_ticker(cx);
              else
                  root.m_command_ticker = false;
          });
      }).detach();
}

}
