/*
 * Rings the bell and shows desktop notifications by running external programs on detached threads,
 * so the calling thread does not wait for a sound or a click. notify claims a slot and passes
 * copies of its texts to deliver, which runs notify-send, waits for its action and hands the
 * target to NotificationActivations::send. The atomics are claims: a path that takes one has to
 * give it back, or later bells and notifications are refused.
 */
#include "notifications/notifications.hpp"

#include "sys/thread_safety.hpp"
#include "sys/unicode.hpp"
#include "sys/duration_text.hpp"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvex::notifications {

std::atomic<bool> BELL_PLAYING { false };
std::atomic<int> NOTIFICATIONS_IN_FLIGHT { 0 };

namespace {

// Deliveries waiting for a click. NOTIFICATIONS_IN_FLIGHT counts whole delivery threads instead;
// past this smaller claim a notification is still shown, only without an action.
std::atomic<int> notifications_waiting { 0 };

sys::Mutex activations_mutex;
std::optional<sys::Sender<std::uint64_t>> activations_sender QV_GUARDED_BY(activations_mutex);

bool is_regular_file(std::string const& path)
{
    // stat follows symbolic links, so a link to a regular file counts, while a directory with the
    // program's name does not.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Starts a detached thread with the default stack; false when it cannot be started.
template<typename Function>
bool start_detached(char const* name, Function function)
{
    try {
        // Only the pointer `name` is captured, so it must outlive the thread; callers pass string
        // literals. Linux refuses thread names over 15 characters, and the result is ignored here.
        std::thread thread([name, function = std::move(function)]() mutable {
            ::pthread_setname_np(::pthread_self(), name);
            function();
        });
        thread.detach();
        return true;
    } catch (std::system_error const&) {
        // The function has not run in this case, so the caller must undo whatever it claimed for
        // it.
        return false;
    }
}

// `command` run by coreutils' timeout, which kills it (and what it started) a little after its
// own limit: run_process ends it first while this program runs, and timeout still does when
// this program was killed and nothing else would. Where this program ends without a clean exit,
// timeout gets SIGTERM, hands it on to what it runs and kills them a second later: SIGKILL would
// end timeout alone and leave its command waiting. Unchanged where there is no timeout program.
sys::ProcessOptions bounded_by_timeout(sys::ProcessOptions command)
{
    if (!command.time_limit || !find_in_path("timeout"))
        return command;
    // Rounded up before the margin is added, so the outer limit stays behind the inner one: 2500
    // ms becomes 3 s, then "13s".
    auto const seconds = std::chrono::ceil<std::chrono::seconds>(*command.time_limit) + std::chrono::seconds(10);
    std::vector<std::string> arguments { "-k", "1s", "-s", "KILL", std::to_string(seconds.count()) + "s", command.program };
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    command.program = "timeout";
    command.arguments = std::move(arguments);
    command.parent_death_signal = SIGTERM;
    return command;
}

}

void NotificationActivations::install(sys::Sender<std::uint64_t> sender)
{
    // Declared before the locker and so destroyed after it: the previous sender's destructor runs
    // with the mutex released.
    std::optional<sys::Sender<std::uint64_t>> old;
    sys::MutexLocker locker(activations_mutex);
    old = std::move(activations_sender);
    activations_sender = std::move(sender);
}

void NotificationActivations::send(std::uint64_t target)
{
    sys::MutexLocker locker(activations_mutex);
    // Without an installed sender the target is dropped. Sending under the lock keeps install from
    // replacing the sender halfway.
    if (activations_sender)
        activations_sender->send(target);
}

// Tries the entries in order: for "/a::/b" and "x" it checks "/a/x", skips the empty entry, then
// checks "/b/x".
bool find_in_path(std::string_view name)
{
    char const* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string_view entries(path);
    while (true) {
        auto const colon = entries.find(':');
        auto const entry = entries.substr(0, colon);
        if (!entry.empty() && is_regular_file(std::string(entry) + "/" + std::string(name)))
            return true;
        if (colon == std::string_view::npos)
            return false;
        entries.remove_prefix(colon + 1);
    }
}

BellStart ring_bell()
{
    bool const canberra = find_in_path("canberra-gtk-play");
    // The sound file only has to exist; a player that cannot read it fails like any other.
    bool const paplay = find_in_path("paplay") && ::access(std::string(bell_sound_file).c_str(), F_OK) == 0;
    if (!canberra && !paplay)
        return BellStart::Unavailable;
    // The exchange tests and claims in one step, so two simultaneous calls cannot both start a
    // player. It follows the availability check, whose early return would otherwise leave the flag
    // set.
    if (BELL_PLAYING.exchange(true))
        return BellStart::AlreadyPlaying;
    if (!start_detached("quorvex-bell", [canberra, paplay] { play_bell(canberra, paplay); })) {
        BELL_PLAYING.store(false);
        return BellStart::ThreadFailed;
    }
    return BellStart::Started;
}

// Expects BELL_PLAYING to be set by the caller and clears it only after the last player has ended.
// The second player runs only if the first is absent or failed.
void play_bell(bool canberra_available, bool paplay_available)
{
    bool played = false;
    if (canberra_available) {
        auto result = sys::run_process({ .program = "canberra-gtk-play",
                                         .arguments = { "-i", "bell" } });
        played = result && result->succeeded();
    }
    if (!played && paplay_available) {
        (void)sys::run_process({ .program = "paplay",
                                 .arguments = { std::string(bell_sound_file) } });
    }
    BELL_PLAYING.store(false);
}

// An absent status gives a bullet, zero a check mark, and anything else a cross with the number:
// "make" with status 2 reads "make", a dash, "exit 2", then the duration.
std::string command_finished_text(std::string_view command, std::optional<std::int32_t> exit_status,
                                  std::chrono::nanoseconds duration)
{
    auto const took = sys::format_duration(duration);
    std::string const text(command);
    if (!exit_status)
        return "\u2022 " + text + " \u2014 " + took;
    if (*exit_status == 0)
        return "\u2713 " + text + " \u2014 " + took;
    return "\u2717 " + text + " \u2014 exit " + std::to_string(*exit_status) + " \u00b7 " + took;
}

std::string notification_text(std::string_view text, Markup markup)
{
    // Repaired first, so that the loop decodes well-formed sequences and can copy their bytes
    // unchanged.
    auto const valid = sys::unicode::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::string_view rest = valid; !rest.empty();) {
        auto const decoded = sys::unicode::decode_utf8(rest);
        char32_t const c = decoded.code_point;
        bool const c1 = c >= 0x80 && c <= 0x9f;
        // Direction marks, embeddings, overrides and isolates are invisible but can reorder the
        // text shown around them.
        bool const bidi = c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
            || (c >= 0x2066 && c <= 0x2069);
        if (c1 || bidi) {
            // dropped
        } else if (markup == Markup::Escape && c == '&') {
            out += "&amp;";
        } else if (markup == Markup::Escape && c == '<') {
            out += "&lt;";
        } else if (markup == Markup::Escape && c == '>') {
            out += "&gt;";
        } else {
            out.append(rest.substr(0, decoded.length));
        }
        rest.remove_prefix(decoded.length);
    }
    return out;
}

sys::ProcessOptions notify_send_command(std::string_view title, std::string_view body)
{
    // "--" ends the options, so a title starting with a dash is still read as text. Only the body
    // is escaped: "a<b" becomes "a&lt;b" there and stays as it is in the title.
    return {
        .program = "notify-send",
        .arguments = { "--app-name=Quorvex", "--icon=quorvex", "-h", "string:desktop-entry:quorvex",
                       "--", notification_text(title, Markup::Keep),
                       notification_text(body, Markup::Escape) },
        .input = sys::Stdio::Null,
        .output = sys::Stdio::Null,
        .error = sys::Stdio::Null,
        .time_limit = plain_notification_limit,
    };
}

void notify(std::string_view title, std::string_view body, std::optional<std::uint64_t> target)
{
    // fetch_add returns the count before this call, so exactly the maximum is admitted. Beyond it
    // the notification is dropped, and the claim is returned.
    if (NOTIFICATIONS_IN_FLIGHT.fetch_add(1) >= max_notifications_in_flight) {
        NOTIFICATIONS_IN_FLIGHT.fetch_sub(1);
        return;
    }
    // The views may dangle once notify returns, so the thread owns copies.
    NotifyRequest request { std::string(title), std::string(body), target };
    bool const started = start_detached("quorvex-notify", [request = std::move(request)]() mutable {
        deliver(std::move(request));
        NOTIFICATIONS_IN_FLIGHT.fetch_sub(1);
    });
    if (!started)
        NOTIFICATIONS_IN_FLIGHT.fetch_sub(1);
}

void deliver(NotifyRequest request, std::chrono::milliseconds wait_limit)
{
    // Over the limit, the plain command shows the notification without waiting for a click.
    if (notifications_waiting.fetch_add(1) >= max_notifications_waiting) {
        notifications_waiting.fetch_sub(1);
        (void)sys::run_process(bounded_by_timeout(notify_send_command(request.title, request.body)));
        return;
    }
    auto with_action = notify_send_command(request.title, request.body);
    auto& arguments = with_action.arguments;
    auto const marker = std::find(arguments.begin(), arguments.end(), "--");
    // Inserted before "--", since after it they would be taken as text. -A offers the action and
    // prints its key when chosen; -w waits until the notification closes.
    arguments.insert(marker, { "-A", "default=Open", "-w" });
    with_action.output = sys::Stdio::Capture;
    // The key of the action clicked is a word; nothing else is kept.
    with_action.max_output_bytes = 4096;
    with_action.time_limit = wait_limit;

    auto result = sys::run_process(bounded_by_timeout(std::move(with_action)));
    // Released before the fallback below, which does not wait for a click.
    notifications_waiting.fetch_sub(1);
    // Out of time, it had shown its notification (or nothing can): a second one would repeat it.
    if (result && result->timed_out)
        return;
    // Covers a notify-send that rejects the action options: the plain form is tried once.
    if (!result || !result->succeeded()) {
        (void)sys::run_process(bounded_by_timeout(notify_send_command(request.title, request.body)));
        return;
    }
    auto const output = sys::unicode::to_valid_utf8(result->output);
    // Trimming removes the line end, so "default\n" matches. Closing without a click prints no
    // key, and nothing is sent.
    if (sys::unicode::trim(output) == "default" && request.target)
        NotificationActivations::send(*request.target);
}

}
