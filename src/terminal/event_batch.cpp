#include "terminal/event_batch.hpp"

#include "sys/stage_trace.hpp"
#include "terminal/colors.hpp"
#include "terminal/pane_event.hpp"
#include "terminal/path_text.hpp"

#include <algorithm>
#include <type_traits>

namespace quorvex::terminal {

namespace {

void flash(PaneCore& pane, Clock::time_point now, PaneEffects& effects)
{
    // One end waits at a time and looks again when it comes: a program that rings thousands of
    // bells in a read would otherwise set a timer for each.
    bool const end_waiting = pane.bell_flash_until.has_value();
    pane.bell_flash_until = now + bell_flash_length;
    if (!end_waiting)
        effects.schedule(DelayedTask::BellFlashEnd, bell_flash_end_delay);
    effects.request_repaint();
}

void ring(PaneCore& pane, Clock::time_point now, PaneEffects& effects)
{
    switch (pane.config->bell) {
    case config::BellMode::None:
        return;
    case config::BellMode::Visual:
        flash(pane, now, effects);
        return;
    case config::BellMode::Sound:
        if (effects.ring_bell() == BellSound::Unavailable)
            flash(pane, now, effects);
        return;
    }
}

// One poll now, or one delayed poll, or nothing while a delayed one is pending: at most one
// /proc read per interval however many wake-ups arrive.
void pace_poll(Clock::time_point& last, bool& pending, Clock::duration interval,
               DelayedTask task, Clock::time_point now, PaneEffects& effects,
               void (PaneEffects::*poll)())
{
    auto const elapsed = elapsed_since(last, now);
    if (elapsed >= interval) {
        last = now;
        (effects.*poll)();
    } else if (!pending) {
        pending = true;
        effects.schedule(task, interval - elapsed);
    }
}

void repaint_for_output(PaneCore& pane, Clock::time_point now, PaneEffects& effects)
{
    if (pane.last_key_input > pane.last_output_repaint)
        effects.answer_requested();
    pane.last_output_repaint = now;
    pane.last_output_repaint_cpu = effects.process_cpu();
    effects.emit(pane_event::Activity {});
    effects.request_repaint(Repaint::PaneOnly);
}

// How much longer a frame of output waits for keys typed into other panes (see `answer_look`):
// zero when it may be drawn now.
Clock::duration answer_wait(Clock::duration elapsed, PaneEffects const& effects)
{
    if (effects.answer_owed())
        return answer_look;
    auto const key = effects.since_key_typed();
    if (!key || *key >= typing_pause || elapsed >= typing_frame_interval)
        return Clock::duration::zero();
    auto const answer = effects.since_answer_drawn();
    if (answer && *answer < answer_follow)
        return Clock::duration::zero();
    return std::min<Clock::duration>(answer_look, typing_frame_interval - elapsed);
}

// Throttled on the leading edge: output after a quiet spell is shown at once, so an echoed key
// never waits a tick behind a frame already drawn; output that follows sooner waits for the tick
// at the end of the interval. Either way output causes at most one repaint and one activity
// report per interval, and the interval is never shorter than the tick's 8 ms.
//
// Quiet means the output did not wait for a frame of this pane's own output: it found the main
// thread idle, or the frame it waited for came long after this pane last asked for one (another
// pane's flood draws frames too, and an echo behind one of them is drawn at once). Output that
// waited for the frame of the output before it came faster than frames are drawn: a flood, which
// gets a tick of the main thread's time to itself before the next frame. Output that comes at the
// display's rate or slower (a build log, `tail -f`) finds the main thread idle however long a
// loaded machine makes its frames, and each piece is drawn in the next frame.
void pace_repaint(PaneCore& pane, Clock::time_point now, PaneEffects& effects)
{
    if (pane.repaint_pending)
        return;
    // A repaint recorded in the future counts as just now (elapsed is zero).
    auto const elapsed = elapsed_since(pane.last_output_repaint, now);
    bool const waited = effects.output_waited_for_frame() && elapsed < effects.frame_wall() + repaint_tick_delay;
    // Output that comes after a quiet spell while another pane's key waits for its answer (a
    // flood the answer's frame left the main thread idle for) waits as a due frame does.
    bool const typed = pane.last_key_input > pane.last_output_repaint;
    auto const hold = typed ? Clock::duration::zero() : answer_wait(elapsed, effects);
    if (!waited && elapsed >= repaint_tick_delay && hold == Clock::duration::zero()) {
        sys::mark_stage("pane.repaint_output");
        pane.consecutive_ticks = 0;
        repaint_for_output(pane, now, effects);
        return;
    }
    if (!waited && elapsed >= repaint_tick_delay) {
        sys::mark_stage("pane.repaint_held");
        pane.repaint_pending = true;
        effects.schedule(DelayedTask::RepaintTick, hold);
        return;
    }
    pane.repaint_pending = true;
    auto const interval = output_repaint_interval(pane.consecutive_ticks, effects.frame_cost());
    auto const until_interval = elapsed < interval ? interval - elapsed : Clock::duration::zero();
    auto const until_tick = waited ? Clock::duration(repaint_tick_delay) : repaint_tick_delay - std::min<Clock::duration>(elapsed, repaint_tick_delay);
    effects.schedule(DelayedTask::RepaintTick, std::max(until_interval, until_tick));
}

// How much longer a flood's next frame waits for the process to have spent the streaming
// interval in CPU time since the last one. The interval is reckoned in wall time, which keeps
// frames to about a quarter of the time while the process has the cores to itself; on cores
// shared with other work the reader gets a fraction of them, the flood lasts longer, and frames
// spaced by the wall clock took well over a quarter of the process's CPU (20 MB of dense colour
// on two cores each also running a busy loop: main thread and rasteriser 390 of 1,030 ms). Only
// a reader that is behind waits for its share: output at the display's rate leaves it idle, and
// its frames must not wait for CPU nobody needs.
Clock::duration flood_cpu_wait(PaneCore const& pane, Clock::duration interval, Clock::duration elapsed,
                               PaneEffects const& effects)
{
    if (!pane.last_output_repaint_cpu || elapsed >= longest_streaming_interval || !effects.output_backlogged())
        return Clock::duration::zero();
    auto const cpu = effects.process_cpu();
    if (!cpu)
        return Clock::duration::zero();
    auto const spent = *cpu - *pane.last_output_repaint_cpu;
    if (spent >= interval)
        return Clock::duration::zero();
    return std::min(interval - spent, longest_streaming_interval - elapsed);
}

void wake_up(PaneCore& pane, Clock::time_point now, PaneEffects& effects)
{
    pace_repaint(pane, now, effects);
    if (!pane.osc7_seen)
        pace_poll(pane.last_cwd_poll, pane.cwd_poll_pending, cwd_poll_interval,
                  DelayedTask::CwdPoll, now, effects, &PaneEffects::poll_foreground_cwd);
    pace_poll(pane.last_process_poll, pane.process_poll_pending, process_poll_interval,
              DelayedTask::ProcessPoll, now, effects, &PaneEffects::poll_foreground_process);
}

}

Clock::duration output_repaint_interval(int consecutive_ticks, Clock::duration frame_cost)
{
    if (consecutive_ticks < ticks_before_streaming)
        return repaint_tick_delay;
    return std::clamp<Clock::duration>(frame_cost * streaming_frame_cost_ratio, repaint_tick_delay,
                                       longest_streaming_interval);
}

Clock::duration elapsed_since(Clock::time_point since, Clock::time_point now)
{
    return now > since ? now - since : Clock::duration::zero();
}

ExitState ExitState::from_wait_status(std::int32_t status)
{
    auto const bits = static_cast<std::uint32_t>(status);
    return { (bits & 0x7f) == 0 ? Exited : Ended, (bits >> 8) & 0xff };
}

std::string rewrite_reply(std::string text, bool images_enabled)
{
    if (images_enabled && text == primary_attributes_reply)
        return std::string(primary_attributes_with_sixel);
    return text;
}

void handle_terminal_event(PaneCore& pane, vt::Event event, Clock::time_point now,
                           PaneEffects& effects)
{
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            namespace ev = vt::event;
            if constexpr (std::is_same_v<E, ev::Title>) {
                pane.title = std::move(e.title);
                effects.emit(pane_event::TitleChanged {});
                effects.request_repaint();
            } else if constexpr (std::is_same_v<E, ev::ResetTitle>) {
                pane.title = default_title;
                effects.emit(pane_event::TitleChanged {});
                effects.request_repaint();
            } else if constexpr (std::is_same_v<E, ev::ClipboardStore>) {
                // The selection kind the program named is not looked at: the clipboard it is.
                effects.write_clipboard(std::move(e.text));
            } else if constexpr (std::is_same_v<E, ev::ColorRequest>) {
                if (pane.has_session && e.format)
                    effects.write_reply(e.format(element::query_color(e.index, *pane.theme)),
                                        PaneEventProxy::color_reply_reserve);
            } else if constexpr (std::is_same_v<E, ev::PtyWrite>) {
                if (pane.has_session) {
                    auto const reserve = e.text.size();
                    effects.write_reply(rewrite_reply(std::move(e.text), pane.config->images.enabled),
                                        reserve);
                }
            } else if constexpr (std::is_same_v<E, ev::CursorBlinkingChange>) {
                pane.blink_visible = true;
                effects.request_repaint();
            } else if constexpr (std::is_same_v<E, ev::Wakeup>) {
                wake_up(pane, now, effects);
            } else if constexpr (std::is_same_v<E, ev::Bell>) {
                ring(pane, now, effects);
            } else if constexpr (std::is_same_v<E, ev::Exit>) {
                effects.end_session();
                pane.has_session = false;
                effects.request_repaint();
            } else if constexpr (std::is_same_v<E, ev::ChildExit>) {
                pane.exit_state = ExitState::from_wait_status(e.status);
                effects.emit(pane_event::Exited {
                    pane.exit_state.tag == ExitState::Exited ? 1u : 0u, pane.exit_state.code });
                effects.request_repaint();
            }
            // Mouse-cursor redraws, size requests (the pre-scanner answers them) and clipboard
            // loads (the model refuses them) need nothing here.
        },
        event);
}

void handle_directory_report(PaneCore& pane, std::string path, PaneEffects& effects, ReportedBy sender)
{
    // Inside ssh the report names a directory on the remote machine.
    if (pane.ssh_host)
        return;
    pane.osc7_seen = true;
    if (sender == ReportedBy::Shell)
        pane.last_reported_directory = path;
    if (pane.cwd && same_path(*pane.cwd, path))
        return;
    pane.cwd = path;
    effects.emit(pane_event::CwdChanged { std::move(path) });
    effects.refresh_repo_root();
    // The tab title and the status bar show it; the output it came with repaints the pane alone.
    effects.request_repaint();
}

void handle_program_notification(PaneCore& pane, std::optional<std::string> title,
                                 std::string body, Clock::time_point now, PaneEffects& effects)
{
    auto const& settings = pane.config->notifications;
    if (!settings.enabled || !settings.passthrough_osc9)
        return;
    if (pane.last_program_notification
        && (*pane.last_program_notification > now
            || now - *pane.last_program_notification < program_notification_gap))
        return;
    pane.last_program_notification = now;
    effects.emit(pane_event::Notification { std::move(title), std::move(body) });
}

bool note_key_input(PaneCore& pane, Clock::time_point now)
{
    pane.last_key_input = now;
    pane.consecutive_ticks = 0;
    bool const shown_again = !pane.blink_visible;
    pane.blink_visible = true;
    return shown_again;
}

void run_delayed_task(PaneCore& pane, DelayedTask task, Clock::time_point now,
                      PaneEffects& effects)
{
    switch (task) {
    case DelayedTask::RepaintTick: {
        pane.repaint_pending = false;
        // The output that waited behind this pane's frame is still coming: a flood, whose frames
        // are spaced from here as streaming output's are. Each tick looks again, so output that
        // stops is drawn a tick later. What answers a key typed since the last repaint keeps the
        // tick (held keys scrolling an editor).
        auto const interval = output_repaint_interval(ticks_before_streaming, effects.frame_cost());
        auto const elapsed = elapsed_since(pane.last_output_repaint, now);
        bool const typed = pane.last_key_input > pane.last_output_repaint;
        if (!typed) {
            auto wait = Clock::duration::zero();
            if (effects.output_flowing()) {
                if (pane.consecutive_ticks < ticks_before_streaming && elapsed < interval)
                    wait = interval - elapsed;
                wait = std::max(wait, flood_cpu_wait(pane, interval, elapsed, effects));
            }
            // Output that stopped keeps out of a key's way too: on a loaded machine a flood's
            // reader often waits longer than a tick for its turn, and its frame, drawn as the
            // end of a burst, met the next key typed elsewhere.
            if (wait == Clock::duration::zero()) {
                wait = answer_wait(elapsed, effects);
                if (wait > Clock::duration::zero()) sys::mark_stage("pane.repaint_held");
            }
            if (wait > Clock::duration::zero()) {
                pane.repaint_pending = true;
                effects.schedule(DelayedTask::RepaintTick, std::min<Clock::duration>(repaint_tick_delay, wait));
                return;
            }
        }
        if (pane.consecutive_ticks < ticks_before_streaming)
            ++pane.consecutive_ticks;
        sys::mark_stage("pane.repaint_output");
        repaint_for_output(pane, now, effects);
        return;
    }
    case DelayedTask::BellFlashEnd:
        // A bell since this end was set keeps the flash to its own end.
        if (pane.bell_flash_until && now < *pane.bell_flash_until) {
            effects.schedule(DelayedTask::BellFlashEnd,
                             *pane.bell_flash_until - now + (bell_flash_end_delay - bell_flash_length));
            return;
        }
        pane.bell_flash_until.reset();
        effects.request_repaint();
        return;
    case DelayedTask::CwdPoll:
        pane.cwd_poll_pending = false;
        pane.last_cwd_poll = now;
        // A poll set before the shell's first report would put the foreground process's
        // directory over the one the shell just named.
        if (!pane.osc7_seen)
            effects.poll_foreground_cwd();
        return;
    case DelayedTask::ProcessPoll:
        pane.process_poll_pending = false;
        pane.last_process_poll = now;
        effects.poll_foreground_process();
        return;
    }
}

}
