#pragma once
// The two outputs that leave the window: the bell sound and desktop notifications. Both run small
// external programs (canberra-gtk-play or paplay, notify-send) on short-lived detached threads of
// their own, so the user-interface thread never waits for them. A click on a notification's
// "Open" action comes back as its target id on the channel installed in NotificationActivations.

#include "sys/channel.hpp"
#include "sys/process.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::notifications {

inline constexpr std::string_view bell_sound_file = "/usr/share/sounds/freedesktop/stereo/bell.oga";

// Set while a bell thread exists; at most one bell sounds at a time.
extern std::atomic<bool> BELL_PLAYING;

// Notifications on their way at once, each a thread and a notify-send: past this, `notify` drops
// the request. A program's output decides how many commands end (a forged stream of command
// marks ends thousands in one read), so with on_failure_always on it would otherwise start a
// notify-send for each at once.
inline constexpr int max_notifications_in_flight = 32;
// Of those, how many may wait for a click on "Open" (notify-send -w, which lasts until the
// notification closes, on some desktops only when the user clears it); the others are sent in
// the plain form, without the action, and end at once.
inline constexpr int max_notifications_waiting = 16;
// The notification threads that exist now.
extern std::atomic<int> NOTIFICATIONS_IN_FLIGHT;

// How long a notify-send may run. The waiting form lasts until the notification closes, which
// with no notification server (or one that keeps notifications until the user clears them) is
// never: past this its "Open" action is given up, and the program and what it started are
// killed. The plain form returns at once with a server; without one, a bus that tries to start
// a server can hold it for its own 25 s timeout. Whatever still runs when the program quits is
// killed then (sys::end_helper_processes); where the program is killed instead, a second later.
inline constexpr std::chrono::milliseconds notification_wait_limit = std::chrono::minutes(5);
inline constexpr std::chrono::milliseconds plain_notification_limit = std::chrono::seconds(30);

// The process-wide slot for the sending end of the activation channel. Until something is
// installed, clicks are dropped.
class NotificationActivations {
public:
    // Replaces (and drops) any earlier sender.
    static void install(sys::Sender<std::uint64_t> sender);
    // Sends `target` when a sender is installed; a closed channel is ignored.
    static void send(std::uint64_t target);
};

struct NotifyRequest {
    std::string title;
    std::string body;
    std::optional<std::uint64_t> target;
};

// True when some entry of PATH holds a regular file (links followed) called `name`; empty entries
// are skipped and whether the file is executable is not looked at.
[[nodiscard]] bool find_in_path(std::string_view name);

enum class BellStart {
    Started,
    AlreadyPlaying, // dropped, not queued
    Unavailable,    // no player: the pane flashes instead
    ThreadFailed,   // the pane flashes instead
};

// The pane's bell protocol: finds the players, takes BELL_PLAYING and starts the "quorvex-bell"
// thread running play_bell.
BellStart ring_bell();

// The bell thread's body: canberra-gtk-play -i bell, and paplay with the freedesktop bell when
// canberra is unavailable, fails to start or exits non-zero. Clears BELL_PLAYING at the end.
void play_bell(bool canberra_available, bool paplay_available);

// "✓ {command} — {duration}", "✗ {command} — exit {status} · {duration}" or, without a status,
// "• {command} — {duration}".
[[nodiscard]] std::string command_finished_text(std::string_view command,
                                                std::optional<std::int32_t> exit_status,
                                                std::chrono::nanoseconds duration);

// Text that a program in a pane chose, made fit for a notification: C1 controls and the bidi
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) are dropped so it cannot
// reorder or disguise what is shown, ill-formed UTF-8 becomes U+FFFD, and with Markup::Escape
// "&", "<" and ">" become entities, since notification servers read the body as markup.
enum class Markup : bool { Keep, Escape };
[[nodiscard]] std::string notification_text(std::string_view text, Markup markup);

// notify-send --app-name=Quorvex --icon=quorvex -h string:desktop-entry:quorvex -- title body,
// with both cleaned by notification_text (the body's markup escaped); the "--" keeps a title that
// starts with "-" from being read as an option.
[[nodiscard]] sys::ProcessOptions notify_send_command(std::string_view title, std::string_view body);

// Starts one detached "quorvex-notify" thread running deliver, unless
// max_notifications_in_flight are already on their way; returns at once.
void notify(std::string_view title, std::string_view body, std::optional<std::uint64_t> target);

// The notification thread's body: notify-send with the "Open" action, waiting for it at most
// `wait_limit`; a click on it sends the target to NotificationActivations. When that form fails
// (but did not run out of time: its notification is shown), or max_notifications_waiting
// already wait, the plain form.
void deliver(NotifyRequest request, std::chrono::milliseconds wait_limit = notification_wait_limit);

}
