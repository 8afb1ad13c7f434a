// The startup command's states on a fake clock: arming, the timeout, the late-shift cancel, the
// hold while the window does not know the keyboard, the send without marks, and what its end asks
// for under each exit policy.
#include "terminal/startup_command.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;
using Kind = StartupExit::Kind;

Clock::time_point const t0 { std::chrono::hours(1) };

StartupCommandMachine with(OnExit on_exit)
{
    StartupCommandMachine machine;
    machine.set_command(PaneStartupCommand { "make watch", on_exit });
    return machine;
}

// Offered with `key` and written by the session's writer, as the pane drives it.
void send(StartupCommandMachine& machine, Clock::time_point now, std::string key = "k")
{
    ASSERT_EQ(machine.offer(now), "make watch");
    if (!machine.key())
        machine.expect_key(std::move(key));
    ASSERT_TRUE(machine.written());
}

TEST(StartupCommand, SettingTheSameCommandChangesNothing)
{
    auto machine = with(OnExit::Shell);
    EXPECT_FALSE(machine.set_command(PaneStartupCommand { "make watch", OnExit::Shell }));
    EXPECT_TRUE(machine.set_command(PaneStartupCommand { "make watch", OnExit::Close }));
    EXPECT_TRUE(machine.set_command(std::nullopt));
    EXPECT_FALSE(machine.set_command(std::nullopt));
    EXPECT_FALSE(machine.arm()); // nothing to arm
}

TEST(StartupCommand, TimeoutSkipsOnlyTheCurrentWait)
{
    auto machine = with(OnExit::Shell);
    auto const first = machine.arm();
    auto const second = machine.arm();
    EXPECT_FALSE(machine.timeout_expired(*first, 1s)); // stale
    EXPECT_EQ(machine.timeout_expired(*second, 1s),
              "startup command skipped \xe2\x80\x94 the shell wasn't ready after 1.0s");
    EXPECT_EQ(machine.state(), StartupState::Done);
    // A prompt after the timeout sends nothing: the pane sends only while waiting.
    EXPECT_NE(machine.state(), StartupState::WaitingForPrompt);
}

// A held command is sent at the release once the shell was ready, even when its timeout ran out
// meanwhile (a timeout shorter than the hold); one whose shell was not ready is not.
TEST(StartupCommand, AHeldCommandGoesAtTheReleaseIfTheShellWasReady)
{
    auto machine = with(OnExit::Shell);
    auto generation = machine.arm();
    machine.hold();
    EXPECT_TRUE(machine.defer_send()) << "the prompt came";
    EXPECT_FALSE(machine.timeout_expired(*generation, 1s));
    EXPECT_TRUE(machine.release());
    EXPECT_EQ(machine.send_typed(t0), "make watch");
    EXPECT_FALSE(machine.defer_send()) << "a send after the release is not held";

    generation = machine.arm();
    machine.hold();
    EXPECT_FALSE(machine.release()) << "no prompt yet: it waits on as armed";
    EXPECT_EQ(machine.state(), StartupState::WaitingForPrompt);
    machine.hold();
    EXPECT_TRUE(machine.defer_send());
    EXPECT_TRUE(machine.cancel_waiting()) << "a late shift";
    EXPECT_FALSE(machine.release());
}

// Offered at a prompt, the command waits in the writer (its timeout still runs); once written,
// only the C mark with its key starts it: a command the user typed meanwhile carries none.
TEST(StartupCommand, SentThroughIntegrationFollowsItsKeyedMarks)
{
    auto machine = with(OnExit::Shell);
    auto const generation = machine.arm();
    EXPECT_EQ(machine.offer(t0), "make watch");
    machine.expect_key("k1");
    EXPECT_EQ(machine.offer(t0 + 1s), "make watch") << "offered again at the next prompt";
    EXPECT_EQ(machine.key(), "k1") << "one key for every offer of a send";
    EXPECT_TRUE(machine.written());
    EXPECT_FALSE(machine.written());
    EXPECT_EQ(machine.state(), StartupState::Sent);
    EXPECT_FALSE(machine.timeout_expired(*generation, 5s));
    EXPECT_FALSE(machine.command_executed(std::nullopt)) << "the user's command";
    EXPECT_FALSE(machine.command_executed("k2"));
    EXPECT_TRUE(machine.command_executed("k1"));
    EXPECT_FALSE(machine.command_executed("k1")); // a later command is not the startup command
    EXPECT_EQ(machine.command_finished(0, "k1", t0 + 1s).kind, Kind::Nothing);
    EXPECT_EQ(machine.state(), StartupState::Done);

    // An offer no prompt let go before the time ran out is skipped.
    auto const next = machine.arm();
    EXPECT_EQ(machine.offer(t0), "make watch");
    EXPECT_EQ(machine.timeout_expired(*next, 5s),
              "startup command skipped \xe2\x80\x94 the shell wasn't ready after 5.0s");
    EXPECT_FALSE(machine.written());
}

// Through the run widget only the D mark with the widget's key ends the command.
TEST(StartupCommand, OnlyTheKeyedEndEndsAWidgetRun)
{
    auto machine = with(OnExit::Close);
    machine.arm();
    send(machine, t0, "k1");
    EXPECT_TRUE(machine.command_executed("k1"));
    for (std::optional<std::string> forged : { std::optional<std::string>(), std::optional<std::string>("k2") })
        EXPECT_EQ(machine.command_finished(0, forged, t0 + 1s).kind, Kind::Nothing);
    EXPECT_EQ(machine.state(), StartupState::Running);
    EXPECT_EQ(machine.command_finished(0, "k1", t0 + 1s).kind, Kind::ClosePane);

    // The shell may report no start (bash has no C mark for a subshell): the keyed end alone
    // ends it; an unkeyed one still does not.
    machine.arm();
    send(machine, t0, "k3");
    EXPECT_EQ(machine.command_finished(0, std::nullopt, t0 + 1s).kind, Kind::Nothing);
    EXPECT_EQ(machine.command_finished(0, "k3", t0 + 1s).kind, Kind::ClosePane);
}

// A command the shell never got (refused, or withdrawn unread): the user's next command is not
// taken for it, so its end closes nothing.
TEST(StartupCommand, AnAbandonedSendAwaitsNothing)
{
    auto machine = with(OnExit::Close);
    machine.arm();
    send(machine, t0);
    machine.abandon_sent();
    EXPECT_EQ(machine.state(), StartupState::Done);
    EXPECT_FALSE(machine.command_executed("k"));
    EXPECT_EQ(machine.command_finished(0, std::nullopt, t0 + 1s).kind, Kind::Nothing);
}

TEST(StartupCommand, WithoutMarksOneSendIsScheduledAfterOutput)
{
    auto machine = with(OnExit::Restart);
    auto const generation = machine.arm();
    EXPECT_EQ(machine.output_without_marks(), generation);
    EXPECT_FALSE(machine.output_without_marks());
    EXPECT_TRUE(machine.delayed_send_due(*generation, true));
    EXPECT_EQ(machine.send_typed(t0), "make watch");
    EXPECT_EQ(machine.state(), StartupState::Done);
    // Its end is never followed.
    EXPECT_FALSE(machine.command_executed(std::nullopt));
    EXPECT_EQ(machine.command_finished(1, std::nullopt, t0).kind, Kind::Nothing);
}

TEST(StartupCommand, LateShiftCancelsOnlyAWait)
{
    auto machine = with(OnExit::Shell);
    auto const generation = machine.arm();
    EXPECT_TRUE(machine.cancel_waiting());
    EXPECT_FALSE(machine.delayed_send_due(*generation, true));
    EXPECT_FALSE(machine.timeout_expired(*generation, 1s));
    EXPECT_FALSE(machine.cancel_waiting());
}

TEST(StartupCommand, CloseOnExit)
{
    struct Case {
        std::optional<std::int32_t> status;
        Kind kind;
        std::string toast;
    };
    for (auto const& c : std::vector<Case> {
             { 0, Kind::ClosePane, "" },
             { 3, Kind::Toast, "startup command exited with status 3 \xe2\x80\x94 pane kept open" },
             { std::nullopt, Kind::Toast, "startup command exited with status unknown \xe2\x80\x94 pane kept open" } }) {
        auto machine = with(OnExit::Close);
        machine.arm();
        send(machine, t0);
        machine.command_executed("k");
        auto const exit = machine.command_finished(c.status, "k", t0 + 1s);
        EXPECT_EQ(exit.kind, c.kind);
        EXPECT_EQ(exit.toast, c.toast);
    }
}

TEST(StartupCommand, RestartBacksOffAndStopsAtTheFifthExitInAMinute)
{
    auto machine = with(OnExit::Restart);
    machine.arm();
    auto now = t0;
    std::vector<Clock::duration> delays;
    for (int run = 0; run < 5; ++run) {
        send(machine, now);
        machine.command_executed("k");
        auto const exit = machine.command_finished(1, "k", now);
        if (run < 4) {
            ASSERT_EQ(exit.kind, Kind::Restart);
            delays.push_back(exit.delay);
            EXPECT_TRUE(machine.delayed_send_due(exit.generation, true));
            EXPECT_FALSE(machine.delayed_send_due(exit.generation, false)); // the shell exited
            now += exit.delay;
        } else {
            EXPECT_EQ(exit.kind, Kind::Toast);
            EXPECT_EQ(exit.toast, "startup command exited 5 times in a minute \xe2\x80\x94 stopped restarting");
            EXPECT_EQ(machine.state(), StartupState::Done);
        }
    }
    EXPECT_EQ(delays, (std::vector<Clock::duration> { 1s, 2s, 4s, 8s }));
}

TEST(StartupCommand, ALongRunEmptiesTheRestartHistory)
{
    auto machine = with(OnExit::Restart);
    machine.arm();
    for (int run = 0; run < 3; ++run) {
        send(machine, t0);
        machine.command_executed("k");
        machine.command_finished(1, "k", t0);
    }
    send(machine, t0);
    machine.command_executed("k");
    auto const exit = machine.command_finished(1, "k", t0 + 61s);
    ASSERT_EQ(exit.kind, Kind::Restart);
    EXPECT_EQ(exit.delay, Clock::duration(1s));
}

}
}
