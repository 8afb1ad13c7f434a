// Who would read a request's keys: the decision over fake looks at the terminal and the shell,
// one row per state. Each state the request must not go in refuses it (after its retries) and
// writes nothing; each idle prompt lets it go. The lines the user entered come from the tracker
// fed with keys and marks, as the writer feeds it.
#include "terminal/reader_check.hpp"
#include "terminal/reader_probe.hpp"
#include "terminal/typed_lines.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;
using Kind = ReaderVerdict::Kind;

constexpr pid_t shell = 100;

// bash asleep in its line editor at prompt 1 (in readline's select, which the writer has seen
// it wait in before), nothing typed for a second.
ReaderSnapshot idle()
{
    ReaderSnapshot snapshot;
    snapshot.shell = shell;
    snapshot.shell_group = shell;
    snapshot.shell_state = 'S';
    snapshot.foreground = shell;
    snapshot.modes = LineModes { false, false };
    snapshot.queued_input = 0;
    snapshot.children = std::vector<ShellChild> {};
    snapshot.wchan = "poll_schedule_timeout.constprop.0";
    snapshot.editor_wait = EditorWait::Select;
    snapshot.since_write = 1s;
    return snapshot;
}

// The rc returned at tick 5000 with one job, pid 200.
RcJobs const rc { 5000, { 200 } };

// What the writer saw before the look: keys written ("k", with the terminal's interrupt key
// then), prompts (serial) and input starts, a cd or run bash was made to accept and the shell's
// refusal of it.
struct Seen {
    enum class What { Keys, Prompt, Continuation, InputStart, Accepted, Answered } what;
    std::string_view keys {};
    std::uint64_t serial { 0 };
    std::optional<char> interrupt {};
};
Seen keys(std::string_view bytes) { return { Seen::What::Keys, bytes }; }
Seen typed(std::string_view bytes, char interrupt = '\x03') { return { Seen::What::Keys, bytes, 0, interrupt }; }
Seen accepted() { return { Seen::What::Accepted }; }
Seen answered() { return { Seen::What::Answered }; }
Seen prompt(std::uint64_t serial) { return { Seen::What::Prompt, {}, serial }; }
Seen input_start() { return { Seen::What::InputStart }; }
Seen continuation() { return { Seen::What::Continuation }; }

struct Row {
    char const* name;
    std::vector<Seen> seen;
    std::function<void(ReaderSnapshot&)> change;
    std::chrono::milliseconds waited;
    Kind kind;
    ReaderBusy why { ReaderBusy::ProgramReading };
    EnteredLines lines { EnteredLines::Hold };
    bool with_rc { true };
};

ShellChild child(pid_t pid, char state, std::uint64_t start, pid_t group = shell) { return { pid, group, start, state }; }

std::vector<Row> const rows {
    // Something else would read the keys: refused once the retries are over.
    { "ProgramInItsOwnGroup", {}, [](auto& s) { s.foreground = 300; }, 150ms, Kind::Refuse },
    { "ForegroundUnknown", {}, [](auto& s) { s.foreground = -1; }, 150ms, Kind::Refuse },
    { "PickerInTheShellsGroup", {}, [](auto& s) { s.children->push_back(child(201, 'S', 9000)); }, 150ms, Kind::Refuse },
    { "PickerStartedInTheRcsTick", {}, [](auto& s) { s.children->push_back(child(201, 'S', 5000)); }, 150ms,
      Kind::Refuse },
    { "RcJobsPidReusedLater", {}, [](auto& s) { s.children->push_back(child(200, 'S', 5002)); }, 150ms, Kind::Refuse },
    { "RcUnknownEveryMemberCounts", {}, [](auto& s) { s.children->push_back(child(200, 'S', 4000)); }, 150ms,
      Kind::Refuse, ReaderBusy::ProgramReading, EnteredLines::Hold, false },
    { "RunningMemberPastItsLimit", {}, [](auto& s) { s.children->push_back(child(201, 'R', 9000)); }, 5500ms,
      Kind::Refuse },
    { "NoChildrenFileShellWaitsOnAPipe", {}, [](auto& s) { s.children.reset(), s.wchan = "pipe_read"; }, 150ms,
      Kind::Refuse },
    { "PlainRead", {}, [](auto& s) { s.modes = LineModes { true, true }, s.wchan = "wait_woken"; }, 150ms, Kind::Refuse,
      ReaderBusy::NotLineEditor },
    // A `read` (`-s -n1` or not) of a bash key binding, in the line editor's modes: bash sleeps
    // in a read of the terminal, not in readline's select.
    { "ReadInTheLineEditorsModes", {}, [](auto& s) { s.wchan = "wait_woken"; }, 150ms, Kind::Refuse },
    { "ReadInTheLineEditorsModesOlderKernel", {}, [](auto& s) { s.wchan = "n_tty_read"; }, 150ms, Kind::Refuse },
    { "SilentLineRead", {}, [](auto& s) { s.modes = LineModes { true, false }; }, 150ms, Kind::Refuse,
      ReaderBusy::NotLineEditor },
    { "EchoOn", {}, [](auto& s) { s.modes = LineModes { false, true }; }, 150ms, Kind::Refuse, ReaderBusy::NotLineEditor },
    { "ModesUnknown", {}, [](auto& s) { s.modes.reset(); }, 150ms, Kind::Refuse, ReaderBusy::NotLineEditor },
    { "KeysQueued", {}, [](auto& s) { s.queued_input = 7; }, 150ms, Kind::Refuse, ReaderBusy::KeysUnread },
    { "QueueUnknown", {}, [](auto& s) { s.queued_input.reset(); }, 150ms, Kind::Refuse, ReaderBusy::KeysUnread },
    { "WriterStillHoldsKeys", {}, [](auto& s) { s.writes_waiting = true; }, 150ms, Kind::Refuse, ReaderBusy::KeysUnread },
    { "LineEnteredAtThePrompt", { prompt(1), input_start(), keys("sleep 1; cat\r") }, {}, 150ms, Kind::Refuse,
      ReaderBusy::KeysUnread },
    { "LineEnteredInAPicker", { prompt(1), input_start(), keys("\x12" "abc\r") }, {}, 150ms, Kind::Refuse,
      ReaderBusy::KeysUnread },
    { "KeypadEnterInApplicationMode", { prompt(1), input_start(), keys("ls\x1bOM") }, {}, 150ms, Kind::Refuse,
      ReaderBusy::KeysUnread },
    // ctrl-C or an empty Enter at the prompt: bash runs the user's prompt commands (a `read -e`
    // among them) before it draws the next prompt; the interrupt key is the one the terminal's
    // settings name, inside a paste too.
    { "InterruptAtThePrompt", { prompt(1), input_start(), typed("abc\x03") }, {}, 150ms, Kind::Refuse,
      ReaderBusy::KeysUnread },
    { "InterruptKeyMoved", { prompt(1), input_start(), typed("abc\x07", '\x07') }, {}, 150ms, Kind::Refuse,
      ReaderBusy::KeysUnread },
    { "InterruptInAPaste", { prompt(1), input_start(), typed("\x1b[200~a\x03") }, {}, 150ms, Kind::Refuse,
      ReaderBusy::KeysUnread },
    { "EmptyEnter", { prompt(1), input_start(), keys("\r") }, {}, 150ms, Kind::Refuse, ReaderBusy::KeysUnread },
    // A cd or run bash accepted: its old prompt is drawn again after the key binding's command,
    // and only the next prompt ends the wait, which lasts a while longer than for typed keys.
    { "AfterARequestsAcceptedLine", { prompt(1), input_start(), accepted(), prompt(1), input_start() }, {}, 1000ms,
      Kind::Retry, ReaderBusy::PromptPending },
    { "AfterARequestsAcceptedLineNoPrompt", { prompt(1), input_start(), accepted(), prompt(1), input_start() }, {},
      6100ms, Kind::Refuse, ReaderBusy::PromptPending },
    { "OperateAndGetNext", { prompt(1), input_start(), keys("ls\x0f") }, {}, 150ms, Kind::Refuse, ReaderBusy::KeysUnread },
    { "LineEnteredAtAContinuationPrompt", { prompt(1), input_start(), keys("for f in 1; do\r"), continuation(),
                                            input_start() },
      {}, 150ms, Kind::Refuse, ReaderBusy::KeysUnread },
    { "ZshStartupWaitsForAnEnteredLine", { prompt(1), input_start(), keys("ls\r") }, {}, 150ms, Kind::Refuse,
      ReaderBusy::KeysUnread, EnteredLines::Hold },
    // Looked at again within the limit: what ends in a moment is waited for.
    { "MemberGoneWithinTheLimitIsWaitedFor", {}, [](auto& s) { s.children->push_back(child(201, 'S', 9000)); }, 40ms,
      Kind::Retry },
    { "RunningMemberIsWaitedForLonger", {}, [](auto& s) { s.children->push_back(child(201, 'R', 9000)); }, 1500ms,
      Kind::Retry },
    { "FionreadLag", {}, [](auto& s) { s.since_write = 5ms; }, 5ms, Kind::Retry, ReaderBusy::KeysUnread },
    { "ShellRunningNotAsleep", {}, [](auto& s) { s.shell_state = 'R'; }, 10ms, Kind::Retry, ReaderBusy::KeysUnread },
    // bash between its prompt's last write and its select, held up by a full output queue.
    { "WriteHeldUp", {}, [](auto& s) { s.wchan = "wait_woken"; }, 10ms, Kind::Retry },
    // Idle prompts: the request goes.
    { "Idle", {}, {}, 0ms, Kind::Pass },
    { "HalfTypedLine", { prompt(1), input_start(), keys("touch a\x1b[D") }, [](auto& s) { s.since_write = 25ms; }, 0ms,
      Kind::Pass },
    { "PastedLines", { prompt(1), input_start(), keys("\x1b[200~a\rb\n\x1b[201~") }, {}, 0ms, Kind::Pass },
    { "AfterAPickerClosedWithAPick", { prompt(1), input_start(), keys("\x12" "abc\r"), input_start() },
      [](auto& s) { s.children->push_back(child(201, 'Z', 9000)); }, 0ms, Kind::Pass },
    { "AfterCtrlC", { prompt(1), input_start(), typed("abc\x03"), prompt(2), input_start() }, {}, 0ms, Kind::Pass },
    { "CtrlCThatIsNoInterrupt", { prompt(1), input_start(), typed("abc\x03", '\x07') }, {}, 0ms, Kind::Pass },
    { "InterruptNotSet", { prompt(1), input_start(), keys("abc\x03") }, {}, 0ms, Kind::Pass },
    { "AfterARequestsPrompt", { prompt(1), input_start(), accepted(), prompt(1), input_start(), prompt(2), input_start() },
      {}, 0ms, Kind::Pass },
    { "AfterARequestTheShellRefused", { prompt(1), input_start(), accepted(), input_start(), answered() }, {}, 0ms,
      Kind::Pass },
    { "AfterAnEmptyEnter", { prompt(1), input_start(), keys("\r"), prompt(2) }, {}, 0ms, Kind::Pass },
    { "LineTypedBeforeTheFirstPrompt", { keys("echo typed\r"), prompt(1), input_start() }, {}, 0ms, Kind::Pass },
    { "RcJobSleeping", {}, [](auto& s) { s.children->push_back(child(200, 'S', 4990)); }, 0ms, Kind::Pass },
    { "RcJobStartedInTheTickAfterTheEstimate", {}, [](auto& s) { s.children->push_back(child(200, 'S', 5001)); }, 0ms,
      Kind::Pass },
    { "JobInItsOwnGroup", {}, [](auto& s) { s.children->push_back(child(202, 'S', 9000, 202)); }, 0ms, Kind::Pass },
    { "NoChildrenFileShellReadsTheTerminal", {}, [](auto& s) { s.children.reset(), s.wchan = "poll_schedule_timeout"; },
      0ms, Kind::Pass },
    { "NoChildrenFileNoWchan", {}, [](auto& s) { s.children.reset(), s.wchan = "0"; }, 0ms, Kind::Pass },
    { "NoChildrenFileZshReadsTheTerminal", {},
      [](auto& s) { s.children.reset(), s.wchan = "wait_woken", s.editor_wait = EditorWait::Unknown; }, 0ms, Kind::Pass },
    // A wchan the kernel hides tells nothing.
    { "WchanZero", {}, [](auto& s) { s.wchan = "0"; }, 0ms, Kind::Pass },
    { "WchanEmpty", {}, [](auto& s) { s.wchan = ""; }, 0ms, Kind::Pass },
    { "WchanMissing", {}, [](auto& s) { s.wchan.reset(); }, 0ms, Kind::Pass },
    { "SelectWithoutItsSuffix", {}, [](auto& s) { s.wchan = "poll_schedule_timeout"; }, 0ms, Kind::Pass },
    // A line editor that sleeps in a read itself (zsh's, readline before 7.0, or one not seen
    // waiting yet): a read tells nothing.
    { "ZshAtItsPromptReadsTheTerminal", {}, [](auto& s) { s.wchan = "wait_woken", s.editor_wait = EditorWait::Unknown; },
      0ms, Kind::Pass },
    { "ShellStateUnknown", {}, [](auto& s) { s.shell_state.reset(); }, 0ms, Kind::Pass },
    { "ZshRequestDespiteAnEnteredLine", { prompt(1), input_start(), keys("ls\r") }, {}, 0ms, Kind::Pass,
      ReaderBusy::ProgramReading, EnteredLines::Ignore },
};

class ReaderCheck : public ::testing::TestWithParam<Row> {};

TEST_P(ReaderCheck, Judges)
{
    auto const& row = GetParam();
    TypedLines lines;
    for (auto const& seen : row.seen) {
        switch (seen.what) {
        case Seen::What::Keys:
            lines.written(seen.keys, seen.interrupt);
            break;
        case Seen::What::Accepted:
            lines.request_accepted();
            break;
        case Seen::What::Answered:
            lines.request_answered();
            break;
        case Seen::What::Prompt:
            lines.prompt_started(seen.serial);
            break;
        case Seen::What::Continuation:
            lines.continuation_started();
            break;
        case Seen::What::InputStart:
            lines.input_started();
            break;
        }
    }
    auto snapshot = idle();
    snapshot.line_unsettled = lines.unsettled();
    snapshot.prompt_pending = lines.awaiting_prompt();
    if (row.change)
        row.change(snapshot);
    auto const rc_jobs = row.with_rc ? std::optional<RcJobs>(rc) : std::nullopt;
    auto const verdict = judge_reader(snapshot, rc_jobs, row.lines, { row.waited, row.waited });
    EXPECT_EQ(verdict.kind, row.kind);
    if (row.kind != Kind::Pass)
        EXPECT_EQ(verdict.why, row.why) << reader_busy_text(verdict.why);
    // A failing look refused now was looked at again before: the same state at the start retries.
    if (row.kind == Kind::Refuse)
        EXPECT_EQ(judge_reader(snapshot, rc_jobs, row.lines, { 0ms, 0ms }).kind, Kind::Retry);
}

INSTANTIATE_TEST_SUITE_P(Terminal, ReaderCheck, ::testing::ValuesIn(rows),
                         [](auto const& info) { return std::string(info.param.name); });

// Once a running child of the shell (a prompt's command substitution) is gone, the shell has
// the retry limit again to come back to its line editor, within the running child's limit.
TEST(ReaderCheckWait, TheShellComesBackAfterARunningChild)
{
    auto snapshot = idle();
    snapshot.shell_state = 'R';
    EXPECT_EQ(judge_reader(snapshot, rc, EnteredLines::Hold, { 900ms, 50ms }).kind, Kind::Retry);
    EXPECT_EQ(judge_reader(snapshot, rc, EnteredLines::Hold, { 900ms, 150ms }).kind, Kind::Refuse);
    EXPECT_EQ(judge_reader(snapshot, rc, EnteredLines::Hold, { 5100ms, 50ms }).kind, Kind::Refuse);
    snapshot.children->push_back(child(201, 'R', 9000));
    EXPECT_TRUE(child_running(snapshot, rc));
    snapshot.children->back().state = 'S';
    EXPECT_FALSE(child_running(snapshot, rc));
}

// A line break split across writes, or an escape that is not one of the line's ends, is read
// as the shell would.
TEST(TypedLines, EscapesSplitAcrossWrites)
{
    TypedLines lines;
    lines.prompt_started(1);
    lines.written("\x1b[20");
    lines.written("0~a\r");
    lines.written("\x1b[201");
    EXPECT_FALSE(lines.unsettled()) << "inside a paste";
    lines.written("~\x1b\r");
    EXPECT_TRUE(lines.unsettled()) << "alt-Enter after the paste";
    lines.prompt_started(1);
    EXPECT_TRUE(lines.unsettled()) << "the same prompt drawn again starts nothing new";
    lines.input_started();
    EXPECT_FALSE(lines.unsettled());
    lines.written("\x1bO");
    lines.written("M");
    EXPECT_TRUE(lines.unsettled());
}

TEST(ProcessStat, FieldsAreCountedFromTheLastParenthesis)
{
    auto const stat = parse_process_stat(
        "4242 (a) (b c) S 100 100 100 34816 100 4194304 99 0 0 0 0 0 0 0 20 0 1 0 123456 2396160 147 "
        "18446744073709551615\n");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, 4242);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->group, 100);
    EXPECT_EQ(stat->start_tick, 123456u);
    EXPECT_FALSE(parse_process_stat("4242 (a) S 1 2"));
    EXPECT_FALSE(parse_process_stat("garbage"));
}

}
}
