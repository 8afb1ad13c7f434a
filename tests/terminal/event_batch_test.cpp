#include "terminal/event_batch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;

// Records every effect as a line of text, and emitted events as they are.
class RecordingEffects final : public PaneEffects {
public:
    void write_to_session(std::string bytes) override { log.push_back("write " + bytes); }
    void write_reply(std::string bytes, std::size_t) override { log.push_back("write " + bytes); }
    void end_session() override { log.push_back("end session"); }
    void emit(TerminalPaneEvent event) override { events.push_back(std::move(event)); }
    void request_repaint(Repaint what) override
    {
        ++repaints;
        if (what == Repaint::Whole)
            ++whole_repaints;
    }
    void write_clipboard(std::string text) override { log.push_back("clipboard " + text); }
    void schedule(DelayedTask task, Clock::duration delay) override
    {
        scheduled.push_back({ task, delay });
    }
    void poll_foreground_cwd() override { log.push_back("poll cwd"); }
    void poll_foreground_process() override { log.push_back("poll process"); }
    void refresh_repo_root() override { log.push_back("repo root"); }
    BellSound ring_bell() override
    {
        log.push_back("ring");
        return bell;
    }
    Clock::duration frame_cost() const override { return cost; }
    Clock::duration frame_wall() const override { return wall; }
    bool output_waited_for_frame() const override { return waited; }
    bool output_flowing() const override { return flowing; }
    bool output_backlogged() const override { return backlogged; }
    std::optional<Clock::duration> process_cpu() const override { return cpu_used; }
    void answer_requested() override { ++answers_requested; }
    bool answer_owed() const override { return owed; }
    std::optional<Clock::duration> since_key_typed() const override { return since_key; }
    std::optional<Clock::duration> since_answer_drawn() const override { return since_answer; }

    std::vector<std::string> log;
    std::vector<TerminalPaneEvent> events;
    std::vector<std::pair<DelayedTask, Clock::duration>> scheduled;
    int repaints = 0;
    int whole_repaints = 0; // those that draw the window's chrome too
    BellSound bell = BellSound::Started;
    Clock::duration cost {};
    Clock::duration wall {};
    bool waited = false;
    bool flowing = false;
    bool backlogged = false;
    std::optional<Clock::duration> cpu_used;
    int answers_requested = 0;
    bool owed = false;
    std::optional<Clock::duration> since_key;
    std::optional<Clock::duration> since_answer;
};

class EventBatch : public ::testing::Test {
protected:
    EventBatch()
    {
        pane.config = config;
        pane.theme = theme;
        pane.has_session = true;
        pane.cwd = "/home/ann";
        pane.last_cwd_poll = pane.last_process_poll = start;
    }

    void terminal(vt::Event event, Clock::duration at = 0ms)
    {
        handle_terminal_event(pane, std::move(event), start + at, effects);
    }

    std::shared_ptr<config::Config> config = std::make_shared<config::Config>();
    std::shared_ptr<config::Theme> theme = [] {
        auto t = std::make_shared<config::Theme>();
        t->foreground = config::HslColor::from_rgba(1, 1, 1, 1);
        t->cursor = config::HslColor::from_rgba(1, 0, 0, 1);
        return t;
    }();
    Clock::time_point const start = Clock::time_point {} + 1h;
    PaneCore pane;
    RecordingEffects effects;
};

TEST(TakeBatch, SplitsAQueueIntoBatchesOf1024InOrder)
{
    std::deque<int> queue;
    for (int i = 0; i < 3000; ++i)
        queue.push_back(i);
    auto const try_receive = [&]() -> std::optional<int> {
        if (queue.empty())
            return std::nullopt;
        int v = queue.front();
        queue.pop_front();
        return v;
    };
    std::vector<std::size_t> sizes;
    int expected = 0;
    while (auto first = try_receive()) {
        auto const batch = take_batch(*first, try_receive);
        sizes.push_back(batch.size());
        for (int v : batch)
            EXPECT_EQ(v, expected++);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t> { 1024, 1024, 952 }));
}

TEST_F(EventBatch, TitlesAreAnnouncedEveryTime)
{
    terminal(vt::event::Title { "vim" });
    terminal(vt::event::Title { "vim" });
    EXPECT_EQ(pane.title, "vim");
    terminal(vt::event::ResetTitle {});
    EXPECT_EQ(pane.title, "quorvex");
    EXPECT_EQ(effects.events, (std::vector<TerminalPaneEvent>(3, pane_event::TitleChanged {})));
    EXPECT_EQ(effects.repaints, 3);
    EXPECT_EQ(effects.whole_repaints, 3) << "the window and tab titles show it";
}

TEST_F(EventBatch, PrimaryAttributesReplyAnnouncesSixelOnlyWhenExactAndImagesOn)
{
    terminal(vt::event::PtyWrite { "\x1b[?6c" });
    terminal(vt::event::PtyWrite { "\x1b[?6c\x1b[0n" });
    terminal(vt::event::PtyWrite { "\x1b[>0;10;1c" });
    config->images.enabled = false;
    terminal(vt::event::PtyWrite { "\x1b[?6c" });
    EXPECT_EQ(effects.log, (std::vector<std::string> { "write \x1b[?62;4;22c",
                                                       "write \x1b[?6c\x1b[0n",
                                                       "write \x1b[>0;10;1c",
                                                       "write \x1b[?6c" }));
}

TEST_F(EventBatch, RepliesNeedASession)
{
    pane.has_session = false;
    terminal(vt::event::PtyWrite { "\x1b[?6c" });
    terminal(vt::event::ColorRequest { 1, [](vt::Rgb) { return std::string("x"); } });
    EXPECT_TRUE(effects.log.empty());
}

TEST_F(EventBatch, ColourQueriesAnswerFromTheTheme)
{
    auto const format = [](vt::Rgb c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    };
    terminal(vt::event::ColorRequest { 258, format });
    terminal(vt::event::ColorRequest { 259, format });
    terminal(vt::event::ColorRequest { 231, format });
    EXPECT_EQ(effects.log,
              (std::vector<std::string> { "write 255,0,0", "write 255,255,255", "write 255,255,255" }));
}

TEST_F(EventBatch, ChildExitAndSessionEnd)
{
    struct Case {
        std::int32_t status;
        ExitState state;
        pane_event::Exited event;
    };
    Case const cases[] = {
        { 0, { ExitState::Exited, 0 }, { 1, 0 } },
        { 3 << 8, { ExitState::Exited, 3 }, { 1, 3 } },
        { 9, { ExitState::Ended, 0 }, { 0, 0 } },        // killed by SIGKILL
        { 0x8b, { ExitState::Ended, 0 }, { 0, 0 } },     // SIGSEGV with a core dump
    };
    for (auto const& c : cases) {
        effects.events.clear();
        terminal(vt::event::ChildExit { c.status });
        EXPECT_EQ(pane.exit_state, c.state) << c.status;
        ASSERT_EQ(effects.events.size(), 1u);
        EXPECT_EQ(effects.events[0], TerminalPaneEvent(c.event)) << c.status;
    }
    terminal(vt::event::Exit {});
    EXPECT_FALSE(pane.has_session);
    EXPECT_EQ(effects.log.back(), "end session");
}

TEST_F(EventBatch, WakeUpsPaceRepaintsAndPolls)
{
    terminal(vt::event::Wakeup {}, 200ms); // both polls are due: 200 ms after the last cwd poll
    terminal(vt::event::Wakeup {}, 203ms);
    terminal(vt::event::Wakeup {}, 206ms);
    // The first output after a quiet spell repaints at once; the next waits for the tick at the
    // end of the 8 ms. One immediate cwd poll then one delayed; the process poll waits.
    EXPECT_EQ(effects.repaints, 1);
    ASSERT_EQ(effects.scheduled.size(), 3u);
    EXPECT_EQ(effects.scheduled[0], std::make_pair(DelayedTask::ProcessPoll, Clock::duration(200ms)));
    EXPECT_EQ(effects.scheduled[1], std::make_pair(DelayedTask::RepaintTick, Clock::duration(5ms)));
    EXPECT_EQ(effects.scheduled[2], std::make_pair(DelayedTask::CwdPoll, Clock::duration(147ms)));
    EXPECT_EQ(effects.log, (std::vector<std::string> { "poll cwd" }));

    run_delayed_task(pane, DelayedTask::RepaintTick, start + 208ms, effects);
    EXPECT_EQ(effects.repaints, 2);
    EXPECT_EQ(effects.events, (std::vector<TerminalPaneEvent>(2, pane_event::Activity {})));
    EXPECT_EQ(effects.whole_repaints, 0) << "output changed only the pane's cells";
    terminal(vt::event::Wakeup {}, 210ms);
    EXPECT_EQ(effects.scheduled.size(), 4u); // a new tick after the last one ran
    EXPECT_EQ(effects.scheduled.back().second, Clock::duration(6ms));

    // After the shell reported its directory the pane stops polling for it.
    pane.osc7_seen = true;
    pane.cwd_poll_pending = false;
    pane.repaint_pending = true;
    terminal(vt::event::Wakeup {}, 900ms);
    EXPECT_EQ(effects.log.back(), "poll process");
    EXPECT_EQ(effects.scheduled.size(), 4u);

    // A last poll in the future counts as just now: the full interval is waited.
    PaneCore fresh;
    fresh.config = config;
    fresh.theme = theme;
    fresh.last_cwd_poll = fresh.last_process_poll = start + 1s;
    RecordingEffects other;
    handle_terminal_event(fresh, vt::event::Wakeup {}, start, other);
    EXPECT_EQ(other.scheduled[0].second, Clock::duration(150ms));
    EXPECT_EQ(other.scheduled[1].second, Clock::duration(400ms));
}

// Output that waits while frames are drawn, tick after tick, is drawn less often the more a
// frame costs, so drawing leaves the reader most of the time; output that finds the main thread
// idle brings back the immediate repaint, however soon it follows the last one.
TEST_F(EventBatch, StreamingOutputSpacesRepaintsByTheFrameCost)
{
    auto tick_at = [&](Clock::duration at) { run_delayed_task(pane, DelayedTask::RepaintTick, start + at, effects); };
    auto delays = [&] {
        std::vector<Clock::duration> out;
        for (auto const& [task, delay] : effects.scheduled)
            if (task == DelayedTask::RepaintTick) out.push_back(delay);
        return out;
    };
    effects.cost = effects.wall = 30ms;
    terminal(vt::event::Wakeup {}, 0ms); // at once
    // Output that came while that frame was drawn is a flood, not a quiet spell, however long
    // the frame took: a tick passes before the next frame.
    effects.waited = true;
    terminal(vt::event::Wakeup {}, 30ms);
    tick_at(38ms);
    // Output that waited behind a frame after a tick: output streams, and four frame costs
    // separate frames from here on. (Waiting for a second tick drew three frames back to back
    // at a flood's start, where frames cost the most.)
    terminal(vt::event::Wakeup {}, 68ms);
    EXPECT_EQ(delays(), (std::vector<Clock::duration> { 8ms, 90ms }));
    EXPECT_EQ(effects.repaints, 2);

    // Very slow frames: at most a second apart, so a flood still shows its progress.
    effects.cost = effects.wall = 400ms;
    tick_at(158ms);
    terminal(vt::event::Wakeup {}, 558ms);
    EXPECT_EQ(delays().back(), Clock::duration(600ms));
    tick_at(1158ms);

    // Cheap frames keep the 8 ms tick even while output streams.
    effects.cost = effects.wall = 1ms;
    terminal(vt::event::Wakeup {}, 1159ms);
    EXPECT_EQ(delays().back(), Clock::duration(8ms));
    tick_at(1167ms);

    // Output after a pause shorter than the streaming interval is drawn at once, and what waits
    // behind that frame waits for an 8 ms tick again, not the streaming interval.
    effects.cost = effects.wall = 30ms;
    effects.waited = false;
    int const before = effects.repaints;
    terminal(vt::event::Wakeup {}, 1187ms);
    EXPECT_EQ(effects.repaints, before + 1);
    effects.waited = true;
    terminal(vt::event::Wakeup {}, 1217ms);
    EXPECT_EQ(delays().back(), Clock::duration(8ms));
    EXPECT_EQ(effects.repaints, before + 1);
    tick_at(1225ms);

    // Output that waited behind a frame this pane did not ask for (another pane's flood draws
    // one after another) is drawn at once: an echo in a quiet pane beside a flood.
    terminal(vt::event::Wakeup {}, 1362ms);
    EXPECT_EQ(effects.repaints, before + 3);
}

// At a flood's first tick the program is often still writing: that tick's frame would show a
// moment the next reads overwrite, and a flood's first frames cost the most. The frame then waits
// for the streaming interval, looking again each tick, and is drawn as soon as the output stops;
// output that answers a key keeps the tick.
TEST_F(EventBatch, AFloodStillWritingAtItsFirstTickWaitsForTheStreamingInterval)
{
    auto tick_at = [&](Clock::duration at) { run_delayed_task(pane, DelayedTask::RepaintTick, start + at, effects); };
    // Runs each tick as it comes due until one draws; returns when that was.
    auto ticks_until_drawn = [&](Clock::duration from) {
        int const repaints = effects.repaints;
        auto at = from;
        for (int tick = 0; tick < 100 && effects.repaints == repaints; ++tick) {
            auto const delay = effects.scheduled.back().second;
            EXPECT_LE(delay, Clock::duration(repaint_tick_delay));
            at += delay;
            tick_at(at);
        }
        return at;
    };
    effects.cost = effects.wall = 30ms;
    effects.flowing = true;
    terminal(vt::event::Wakeup {}, 0ms); // at once
    effects.waited = true;
    terminal(vt::event::Wakeup {}, 30ms);
    EXPECT_EQ(ticks_until_drawn(30ms), Clock::duration(120ms)) << "four frame costs after the first frame";
    EXPECT_EQ(effects.repaints, 2);
    // From there on the output streams at the same pace.
    terminal(vt::event::Wakeup {}, 150ms);
    EXPECT_EQ(effects.scheduled.back().second, Clock::duration(90ms));
    tick_at(240ms);
    EXPECT_EQ(effects.repaints, 3);

    // A burst that stops while its first tick waits is drawn at the next tick.
    effects.waited = false;
    terminal(vt::event::Wakeup {}, 1000ms); // after a pause: at once
    effects.waited = true;
    terminal(vt::event::Wakeup {}, 1030ms);
    tick_at(1038ms);
    EXPECT_EQ(effects.repaints, 4) << "still writing";
    effects.flowing = false;
    tick_at(1046ms);
    EXPECT_EQ(effects.repaints, 5);

    // Output that answers a key typed since the last repaint is drawn at the tick.
    effects.waited = false;
    effects.flowing = true;
    terminal(vt::event::Wakeup {}, 2000ms);
    (void)note_key_input(pane, start + 2010ms);
    effects.waited = true;
    terminal(vt::event::Wakeup {}, 2030ms);
    tick_at(2038ms);
    EXPECT_EQ(effects.repaints, 7);
}

// A flood's frame that is due keeps out of the way of a key typed into another pane: it waits
// while the key's answer is owed, and while keys keep coming it waits for the next answer to be
// drawn and follows it, for at most its own pace while typing. Without typing it is drawn when due.
// So does the end of a flood whose reader fell behind its program for a tick.
TEST_F(EventBatch, AFloodsDueFrameKeepsOutOfTheWayOfAKeyTypedElsewhere)
{
    struct Case {
        char const* name;
        bool owed;
        std::optional<Clock::duration> since_key, since_answer;
        Clock::duration elapsed; // since the flood's last frame; its streaming interval is 80 ms
        bool drawn;
        bool flowing = true;
    };
    Case const cases[] = {
        { "no key typed", false, std::nullopt, std::nullopt, 100ms, true },
        { "answer owed", true, 5ms, std::nullopt, 100ms, false },
        { "answer owed, long after the last frame", true, 5ms, std::nullopt, 300ms, false },
        { "typing, last answer long drawn", false, 80ms, 70ms, 100ms, false },
        { "typing, answer just drawn", false, 8ms, 4ms, 100ms, true },
        { "typing, held for the flood's own pace", false, 80ms, 70ms, typing_frame_interval, true },
        { "typing stopped", false, 1500ms, 1490ms, 100ms, true },
        { "output stopped, answer owed", true, 5ms, std::nullopt, 30ms, false, false },
        { "output stopped, typing, last answer long drawn", false, 80ms, 70ms, 30ms, false, false },
        { "output stopped, typing, answer just drawn", false, 8ms, 4ms, 30ms, true, false },
        { "output stopped, no key typed", false, std::nullopt, std::nullopt, 30ms, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PaneCore flood = pane;
        flood.consecutive_ticks = ticks_before_streaming;
        flood.last_output_repaint = start;
        flood.repaint_pending = true;
        effects = {};
        effects.cost = effects.wall = 20ms;
        effects.flowing = c.flowing;
        effects.owed = c.owed;
        effects.since_key = c.since_key;
        effects.since_answer = c.since_answer;
        run_delayed_task(flood, DelayedTask::RepaintTick, start + c.elapsed, effects);
        EXPECT_EQ(effects.repaints, c.drawn ? 1 : 0);
        if (!c.drawn) {
            ASSERT_EQ(effects.scheduled.size(), 1u);
            EXPECT_LE(effects.scheduled[0].second, Clock::duration(answer_look));
        }
    }

    // Output after a quiet spell waits too: the answer's small frame leaves the main thread idle
    // for a flood's next read.
    effects = {};
    effects.owed = true;
    PaneCore quiet = pane;
    handle_terminal_event(quiet, vt::event::Wakeup {}, start + 500ms, effects);
    EXPECT_EQ(effects.repaints, 0);
    EXPECT_NE(std::find(effects.scheduled.begin(), effects.scheduled.end(),
                        std::make_pair(DelayedTask::RepaintTick, Clock::duration(answer_look))),
              effects.scheduled.end());

    // The answer to a key typed into this pane is what the others wait for.
    effects = {};
    (void)note_key_input(pane, start + 10ms);
    terminal(vt::event::Wakeup {}, 11ms);
    EXPECT_EQ(effects.repaints, 1);
    EXPECT_EQ(effects.answers_requested, 1);
    terminal(vt::event::Wakeup {}, 40ms);
    EXPECT_EQ(effects.answers_requested, 1) << "output after the answer answers nothing";
}

// On cores shared with other work the process gets a fraction of them: a flood's frames, spaced
// by the wall clock alone, then took half its CPU. While the reader is behind, the next frame also
// waits until the process has spent the streaming interval in CPU time since the last one (at
// most a second of wall time); output the reader keeps up with is drawn by the wall clock alone.
TEST_F(EventBatch, ABackloggedFloodWaitsForItsShareOfTheProcesssCpu)
{
    auto tick_at = [&](Clock::duration at) { run_delayed_task(pane, DelayedTask::RepaintTick, start + at, effects); };
    effects.cost = effects.wall = 30ms;
    effects.flowing = true;
    effects.backlogged = true;
    effects.cpu_used = 1000ms;
    terminal(vt::event::Wakeup {}, 0ms); // at once
    effects.waited = true;
    terminal(vt::event::Wakeup {}, 30ms);
    // The process got a quarter of a core: the wall clock's 120 ms bought 30 ms of CPU.
    effects.cpu_used = 1030ms;
    tick_at(120ms);
    EXPECT_EQ(effects.repaints, 1) << "waits for its CPU";
    EXPECT_EQ(effects.scheduled.back().second, Clock::duration(repaint_tick_delay));
    effects.cpu_used = 1120ms;
    tick_at(400ms);
    EXPECT_EQ(effects.repaints, 2) << "drawn once the process spent four frame costs";

    // Streaming: the tick that the wake-up sets looks at the CPU too.
    terminal(vt::event::Wakeup {}, 430ms);
    tick_at(490ms);
    EXPECT_EQ(effects.repaints, 2);
    // A reader that caught up (or output that stopped) is drawn at the next tick.
    effects.backlogged = false;
    tick_at(498ms);
    EXPECT_EQ(effects.repaints, 3);

    // However little CPU the process gets, a flood shows its progress once a second.
    effects.backlogged = true;
    terminal(vt::event::Wakeup {}, 530ms);
    tick_at(1300ms);
    EXPECT_EQ(effects.repaints, 3);
    tick_at(1498ms);
    EXPECT_EQ(effects.repaints, 4);

    // Without a CPU clock the wall clock alone paces, as before.
    effects.cpu_used.reset();
    terminal(vt::event::Wakeup {}, 1530ms);
    tick_at(1618ms);
    EXPECT_EQ(effects.repaints, 5);
}

// The pacing against a main thread that draws each repaint in turn, for 2 s: output comes every
// `every` (a flood when that is shorter than any frame), its wake-up is handled once the main
// thread is free, and no wake-up comes while a tick is scheduled (the reader leaves the output to
// that tick's frame). Each frame takes `wall`, of which `cpu` is the process's own work.
struct PacingCase {
    char const* name;
    Clock::duration every;
    Clock::duration wall;
    Clock::duration cpu;
    int min_frames;
    int max_frames;
    Clock::duration longest_wait; // from a piece of output to the end of the frame that shows it
};

TEST(OutputPacing, FramesFollowOutputAtTheDisplaysRateAndSpaceOutFloods)
{
    using namespace std::chrono;
    constexpr auto step = microseconds(100);
    PacingCase const cases[] = {
        { "a line per 60 Hz frame", 16667us, 5ms, 4500us, 119, 121, 5ms + step },
        // The fault this catches: frames that a loaded machine stretches made each line look
        // like the flood of the one before, and spaced frames by four stretched frame times.
        { "a line per 60 Hz frame, frames stretched by load", 16667us, 14ms, 4500us, 119, 121, 14ms + step },
        { "a line per costly frame", 50ms, 30ms, 30ms, 39, 41, 30ms + step },
        // Floods: the frame's cost sets the spacing, so drawing takes at most a quarter of the
        // time once a tick has shown the output streams.
        { "a flood, costly frames", step, 30ms, 30ms, 2, 2 + 2000 / 120 + 1, 120ms + 30ms + 2 * step },
        { "a flood, frames stretched by load", step, 40ms, 10ms, 2, 2 + 2000 / 40 + 1, 48ms + 40ms + 2 * step },
        { "a flood, cheap frames", step, 1ms, 1ms, 100, 2000 / 8, 1ms + 8ms + 10 * step },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = std::make_shared<config::Config>();
        PaneCore pane;
        pane.config = config;
        pane.theme = std::make_shared<config::Theme>();
        pane.has_session = true;
        pane.osc7_seen = true;
        RecordingEffects effects;
        effects.cost = c.cpu;
        effects.wall = c.wall;
        Clock::time_point const origin = Clock::time_point {} + 1h;
        auto busy_until = origin;
        std::optional<Clock::time_point> wake_sent, tick_at;
        std::vector<Clock::time_point> unshown;
        auto next_output = origin;
        int frames = 0;
        Clock::duration longest {};
        for (auto now = origin; now < origin + 2s; now += step) {
            for (; next_output <= now; next_output += c.every) {
                unshown.push_back(next_output);
                if (!pane.repaint_pending && !wake_sent) wake_sent = next_output;
            }
            effects.flowing = now - (next_output - c.every) < output_flow_gap;
            if (now < busy_until) continue;
            int const repaints = effects.repaints;
            if (tick_at && *tick_at <= now) {
                tick_at.reset();
                run_delayed_task(pane, DelayedTask::RepaintTick, now, effects);
            } else if (wake_sent) {
                effects.waited = *wake_sent < busy_until;
                wake_sent.reset();
                handle_terminal_event(pane, vt::event::Wakeup {}, now, effects);
            }
            for (auto const& [task, delay] : effects.scheduled)
                if (task == DelayedTask::RepaintTick) tick_at = now + delay;
            effects.scheduled.clear();
            if (effects.repaints == repaints) continue;
            ++frames;
            busy_until = now + c.wall;
            for (auto const shown : unshown) longest = std::max(longest, busy_until - shown);
            unshown.clear();
        }
        EXPECT_GE(frames, c.min_frames);
        EXPECT_LE(frames, c.max_frames);
        EXPECT_LE(longest, c.longest_wait);
    }
}

// Typing answers the user: a key during a flood brings output back to the 8 ms tick, so held
// keys (scrolling in an editor) are not drawn at the flood's pace; and only a key that shows a
// hidden cursor changes the screen by itself.
TEST_F(EventBatch, KeyInputEndsTheFloodPace)
{
    effects.cost = effects.wall = 30ms;
    auto tick_at = [&](Clock::duration at) { run_delayed_task(pane, DelayedTask::RepaintTick, start + at, effects); };
    terminal(vt::event::Wakeup {}, 0ms);
    effects.waited = true;
    terminal(vt::event::Wakeup {}, 30ms);
    tick_at(38ms);
    terminal(vt::event::Wakeup {}, 68ms);
    tick_at(76ms);
    EXPECT_FALSE(note_key_input(pane, start + 100ms));
    EXPECT_EQ(pane.last_key_input, start + 100ms);
    terminal(vt::event::Wakeup {}, 106ms);
    EXPECT_EQ(effects.scheduled.back(), std::make_pair(DelayedTask::RepaintTick, Clock::duration(8ms)));

    pane.blink_visible = false;
    EXPECT_TRUE(note_key_input(pane, start + 200ms));
    EXPECT_TRUE(pane.blink_visible);
}

TEST_F(EventBatch, BellByTheSetting)
{
    terminal(vt::event::Bell {}); // none
    EXPECT_TRUE(effects.log.empty());
    EXPECT_FALSE(pane.bell_flash_until);

    config->bell = config::BellMode::Visual;
    terminal(vt::event::Bell {}, 5ms);
    EXPECT_EQ(pane.bell_flash_until, start + 155ms);
    EXPECT_EQ(effects.scheduled.back(),
              std::make_pair(DelayedTask::BellFlashEnd, Clock::duration(160ms)));
    run_delayed_task(pane, DelayedTask::BellFlashEnd, start + 165ms, effects);
    EXPECT_FALSE(pane.bell_flash_until);

    config->bell = config::BellMode::Sound;
    effects.bell = BellSound::AlreadyRinging; // dropped: no sound, no flash
    terminal(vt::event::Bell {});
    EXPECT_FALSE(pane.bell_flash_until);
    effects.bell = BellSound::Unavailable; // no player: flash
    terminal(vt::event::Bell {});
    EXPECT_TRUE(pane.bell_flash_until);
}

// Regression: every bell of a flood set a timer of its own (8192 a read, as many as the queue
// holds), and the first bell's timer ended the flash that a later bell had extended.
TEST_F(EventBatch, BellsInARowShareOneFlashEnd)
{
    config->bell = config::BellMode::Visual;
    for (int n = 0; n < 1000; ++n)
        terminal(vt::event::Bell {}, 5ms);
    terminal(vt::event::Bell {}, 100ms);
    ASSERT_EQ(effects.scheduled.size(), 1u);
    EXPECT_EQ(effects.scheduled[0], std::make_pair(DelayedTask::BellFlashEnd, Clock::duration(160ms)));

    // The end set by the first bell finds the last one's flash still on and waits for its end.
    run_delayed_task(pane, DelayedTask::BellFlashEnd, start + 165ms, effects);
    EXPECT_EQ(pane.bell_flash_until, start + 250ms);
    ASSERT_EQ(effects.scheduled.size(), 2u);
    EXPECT_EQ(effects.scheduled[1], std::make_pair(DelayedTask::BellFlashEnd, Clock::duration(95ms)));
    run_delayed_task(pane, DelayedTask::BellFlashEnd, start + 260ms, effects);
    EXPECT_FALSE(pane.bell_flash_until);

    // The next bell sets an end again.
    terminal(vt::event::Bell {}, 300ms);
    EXPECT_EQ(effects.scheduled.size(), 3u);
}

TEST_F(EventBatch, DirectoryReports)
{
    handle_directory_report(pane, "/home/ann/", effects); // same as a path: nothing emitted
    EXPECT_TRUE(pane.osc7_seen);
    EXPECT_TRUE(effects.events.empty());
    handle_directory_report(pane, "/tmp", effects);
    EXPECT_EQ(pane.cwd, "/tmp");
    EXPECT_EQ(effects.events, (std::vector<TerminalPaneEvent> { pane_event::CwdChanged { "/tmp" } }));
    EXPECT_EQ(effects.log, (std::vector<std::string> { "repo root" }));
    // The output it came with repaints the pane alone; the tab title and status bar show it.
    EXPECT_EQ(effects.whole_repaints, 1);

    // A cwd poll set before the first report does not overwrite it when it comes due.
    run_delayed_task(pane, DelayedTask::CwdPoll, start + 150ms, effects);
    EXPECT_EQ(effects.log, (std::vector<std::string> { "repo root" }));
    EXPECT_EQ(pane.last_reported_directory, "/tmp");

    // A program's report moves the pane, not the directory the log gives the next command.
    handle_directory_report(pane, "/forged", effects, ReportedBy::Program);
    EXPECT_EQ(pane.cwd, "/forged");
    EXPECT_EQ(pane.last_reported_directory, "/tmp");

    PaneCore remote;
    remote.config = config;
    remote.ssh_host = "build1";
    remote.cwd = "/home/ann";
    handle_directory_report(remote, "/srv", effects);
    EXPECT_FALSE(remote.osc7_seen); // ignored entirely
    EXPECT_EQ(remote.cwd, "/home/ann");
}

TEST_F(EventBatch, ProgramNotificationsAreRateLimited)
{
    handle_program_notification(pane, "t", "first", start, effects);
    handle_program_notification(pane, std::nullopt, "too soon", start + 2900ms, effects);
    handle_program_notification(pane, std::nullopt, "third", start + 3100ms, effects);
    ASSERT_EQ(effects.events.size(), 2u);
    EXPECT_EQ(effects.events[0], TerminalPaneEvent(pane_event::Notification { "t", "first" }));
    EXPECT_EQ(effects.events[1], TerminalPaneEvent(pane_event::Notification { std::nullopt, "third" }));

    pane.last_program_notification = start + 1h; // an instant in the future is too recent
    handle_program_notification(pane, std::nullopt, "x", start + 10s, effects);
    config->notifications.passthrough_osc9 = false;
    pane.last_program_notification.reset();
    handle_program_notification(pane, std::nullopt, "x", start + 10s, effects);
    EXPECT_EQ(effects.events.size(), 2u);
}

TEST_F(EventBatch, ClipboardStoreAlwaysGoesToTheClipboard)
{
    terminal(vt::event::ClipboardStore { vt::ClipboardKind::Selection, "copied" });
    terminal(vt::event::CursorBlinkingChange {});
    EXPECT_EQ(effects.log, (std::vector<std::string> { "clipboard copied" }));
    EXPECT_TRUE(pane.blink_visible);
}

}
}
