#pragma once
// How a pane answers what its session reports: the terminal model's events (title, clipboard,
// colour queries, replies, bell, wake-ups, exit), directory reports and program notifications.
// The state it changes is `PaneCore`, the part of the pane record that belongs to no narrower
// feature; everything that reaches outside the pane (the session, the clipboard, timers, the
// root view) goes through `PaneEffects`, so the rules here are tested without a window.
//
// Main thread only, inside the pane's update; never holds the terminal lock.

#include "config/schema.hpp"
#include "config/theme.hpp"
#include "terminal/terminal_pane_event.hpp"
#include "vt/event.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::terminal {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t max_batch_events = 1024;
inline constexpr std::chrono::milliseconds repaint_tick_delay { 8 };
// While output streams (after a tick, output that again waited while a frame was drawn, or came
// within a tick of the last repaint), frames are spaced at least this many times the last
// frame's CPU cost apart, so drawing takes at most a quarter of the time and the reader keeps the
// rest; never further apart than the longest interval, so a flood still shows its progress. (A
// software renderer can take hundreds of milliseconds for a frame of a flood.) One tick is the
// evidence: a flood's first frames are its costliest (the frame's lists grow to a screen full of
// colour runs), and waiting for a second tick drew three of them back to back.
inline constexpr int streaming_frame_cost_ratio = 4;
inline constexpr std::chrono::milliseconds longest_streaming_interval { 1000 };
inline constexpr int ticks_before_streaming = 1;
// Output read within the last tick means the program is still writing. At a flood's first tick
// the next frame then waits for the streaming interval, looking again each tick: the frame the
// tick would draw shows a moment of the flood that the next reads overwrite, and a flood's first
// frames are its costliest. A burst that has ended (`ls`, a prompt) is drawn a tick or two after
// its end. (Half a tick was too short: on two busy cores a flooding reader sometimes waits that
// long for its turn.)
inline constexpr std::chrono::milliseconds output_flow_gap = repaint_tick_delay;
// A flood's frame keeps out of the way of a key typed elsewhere (ui::App::expect_answer): it
// waits while the key's answer is owed, looking again every `answer_look`, for at most
// `answer_patience` (a key nothing answers); and while keys keep coming (the last one within
// `typing_pause`) it waits for the next answer and follows it within `answer_follow`, until
// `typing_frame_interval` after its last frame. Drawn right after an answer, a flood's frame (10
// to 30 ms on a software device) is done before the next key: keys come further apart than that.
// The limit is the flood's own pace on its own (some 110 ms apart while a reader streams), so
// that typing at any speed leaves it its frame rate. It is not reckoned from the last frame's
// cost, as the streaming interval is: that is the cost of the answer's small frame by then. The
// window after an answer is wide enough for a loaded machine, where the flood's look comes late:
// with 12 ms, many frames missed it, waited to their limit and met the next key.
inline constexpr std::chrono::milliseconds answer_look { 3 };
inline constexpr std::chrono::milliseconds answer_patience { 50 };
inline constexpr std::chrono::milliseconds answer_follow { 25 };
inline constexpr std::chrono::milliseconds typing_pause { 1000 };
inline constexpr std::chrono::milliseconds typing_frame_interval { 120 };
inline constexpr std::chrono::milliseconds cwd_poll_interval { 150 };
inline constexpr std::chrono::milliseconds process_poll_interval { 400 };
inline constexpr std::chrono::milliseconds bell_flash_length { 150 };
inline constexpr std::chrono::milliseconds bell_flash_end_delay { 160 };
inline constexpr std::chrono::seconds program_notification_gap { 3 };
inline constexpr std::string_view default_title = "quorvex";

// The library's primary device attributes answer, and the one a pane sends instead while
// images are on (announcing sixel graphics).
inline constexpr std::string_view primary_attributes_reply = "\x1b[?6c";
inline constexpr std::string_view primary_attributes_with_sixel = "\x1b[?62;4;22c";

// The delayed one-shot tasks a pane starts from event handling.
enum class DelayedTask : std::uint8_t { RepaintTick, BellFlashEnd, CwdPoll, ProcessPoll };

// What a repaint must draw again. Output that only changed the grid's cells needs the pane alone:
// everything its window shows around it (tab titles, the status bar, activity marks) follows
// from events that ask for a whole repaint themselves.
enum class Repaint : std::uint8_t { Whole, PaneOnly };

// What starting a bell sound came to.
enum class BellSound : std::uint8_t {
    Started,       // a player thread rings it
    AlreadyRinging, // another bell is sounding: this one is dropped
    Unavailable,   // no player, or its thread could not start: flash instead
};

// The pane's reach outside itself while it handles events.
class PaneEffects {
public:
    virtual ~PaneEffects() = default;
    virtual void write_to_session(std::string bytes) = 0;
    // A reply to a query, holding `reserve` bytes of the session's reply budget.
    virtual void write_reply(std::string bytes, std::size_t reserve) = 0;
    // Drops the session handle (shutdown, hang-up, reaping).
    virtual void end_session() = 0;
    virtual void emit(TerminalPaneEvent event) = 0;
    virtual void request_repaint(Repaint what = Repaint::Whole) = 0;
    virtual void write_clipboard(std::string text) = 0;
    virtual void schedule(DelayedTask task, Clock::duration delay) = 0;
    virtual void poll_foreground_cwd() = 0;
    virtual void poll_foreground_process() = 0;
    virtual void refresh_repo_root() = 0;
    virtual BellSound ring_bell() = 0;
    // The CPU time the last frame took (not its wall time, which other programs on the cores
    // stretch); paces repaints while output streams.
    [[nodiscard]] virtual Clock::duration frame_cost() const { return Clock::duration::zero(); }
    // The wall time of the last frame, and whether the output being handled was already waiting
    // when it was done. Output that finds the main thread idle came after a pause, however soon
    // after the frame, and is drawn at once.
    [[nodiscard]] virtual Clock::duration frame_wall() const { return Clock::duration::zero(); }
    [[nodiscard]] virtual bool output_waited_for_frame() const { return false; }
    // Whether the program is still writing: output was read within `output_flow_gap`.
    [[nodiscard]] virtual bool output_flowing() const { return false; }
    // Whether the reader is behind the program: its last read step ended at its cap with output
    // still waiting, not on an empty pseudo-terminal. A program writing at the display's rate
    // never is; a flood on cores the process shares with other work is.
    [[nodiscard]] virtual bool output_backlogged() const { return false; }
    // The answer to a key typed into this pane is asked for (see ui::App::expect_answer).
    virtual void answer_requested() {}
    // Whether a key typed into any pane still waits for its answer to be drawn (for at most
    // `answer_patience`); the time since the last key typed into any pane, and since the frame
    // that showed the last answer ended.
    [[nodiscard]] virtual bool answer_owed() const { return false; }
    [[nodiscard]] virtual std::optional<Clock::duration> since_key_typed() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<Clock::duration> since_answer_drawn() const { return std::nullopt; }
    // The CPU time the whole process has used so far, when known.
    [[nodiscard]] virtual std::optional<Clock::duration> process_cpu() const { return std::nullopt; }
};

// The pane fields event handling owns or reads.
struct PaneCore {
    std::shared_ptr<config::Config const> config;
    std::shared_ptr<config::Theme const> theme;
    bool has_session { false };
    std::string title { default_title };
    ExitState exit_state;
    std::optional<std::string> cwd;
    std::optional<std::string> last_reported_directory;
    std::optional<std::string> process_name; // of the foreground process, when known
    std::optional<std::string> ssh_host; // of the foreground process
    std::optional<Clock::time_point> bell_flash_until;
    std::optional<Clock::time_point> last_program_notification;
    Clock::time_point last_cwd_poll {};
    Clock::time_point last_process_poll {};
    Clock::time_point last_key_input {};
    bool repaint_pending { false };
    // When output last led to a repaint (a tick, or a wake-up after a quiet spell), and how many
    // ticks have run one after the other since the last output that came after a pause.
    Clock::time_point last_output_repaint {};
    // The process's CPU time at that repaint, when known.
    std::optional<Clock::duration> last_output_repaint_cpu;
    int consecutive_ticks { 0 };
    bool cwd_poll_pending { false };
    bool process_poll_pending { false };
    bool blink_visible { true };
    bool osc7_seen { false };
    bool marks_seen { false };
};

// The reply actually written for a reply the terminal model produced.
[[nodiscard]] std::string rewrite_reply(std::string text, bool images_enabled);

// One event of the terminal model, handled completely.
void handle_terminal_event(PaneCore& pane, vt::Event event, Clock::time_point now,
                           PaneEffects& effects);

// Who sent a directory report: the shell (its scripts' token, or a shell that sends none), or a
// program, whose report still moves the pane's directory (a nested shell's is the only one there
// is) but not the directory the command log gives the next command.
enum class ReportedBy : std::uint8_t {
    Shell,
    Program,
};

// A working-directory report (OSC 7).
void handle_directory_report(PaneCore& pane, std::string path, PaneEffects& effects,
                             ReportedBy sender = ReportedBy::Shell);

// A notification a program asked for (OSC 9, OSC 777): passed on at most once per 3 s, and only
// when the settings let programs notify.
void handle_program_notification(PaneCore& pane, std::optional<std::string> title,
                                 std::string body, Clock::time_point now, PaneEffects& effects);

// A key the user typed into the session: the cursor is shown and stays so while typing goes on,
// and output that follows is paced as an answer to the user, not as a flood, even while a flood
// was streaming. Returns whether that changed what is on screen (a hidden cursor shows again).
[[nodiscard]] bool note_key_input(PaneCore& pane, Clock::time_point now);

// A delayed task's wake-up.
void run_delayed_task(PaneCore& pane, DelayedTask task, Clock::time_point now,
                      PaneEffects& effects);

// A batch: `first`, then what `try_receive` (returning an optional event, empty when nothing is
// queued) still has ready, up to 1024 events, so one update of the pane stays short.
template<typename Event, typename TryReceive>
[[nodiscard]] std::vector<Event> take_batch(Event first, TryReceive&& try_receive)
{
    std::vector<Event> batch;
    batch.push_back(std::move(first));
    while (batch.size() < max_batch_events) {
        auto next = try_receive();
        if (!next)
            break;
        batch.push_back(std::move(*next));
    }
    return batch;
}

// The shortest time between two repaints caused by output: the tick's 8 ms, or while output
// streams, a multiple of the last frame's cost (up to a bound).
[[nodiscard]] Clock::duration output_repaint_interval(int consecutive_ticks, Clock::duration frame_cost);

// Time since `since`, zero when `since` lies in the future.
[[nodiscard]] Clock::duration elapsed_since(Clock::time_point since, Clock::time_point now);

}
