// Scenario tests with real children: a session started as the pane starts it, watched through
// its event channel and its terminal model.

#include "terminal/event_batch.hpp"
#include "terminal/session.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Probe {
public:
    explicit Probe(std::vector<std::string> command, std::uint64_t columns = 120, std::uint64_t rows = 30)
    {
        SpawnOptions options;
        options.config = &m_config;
        options.launch_command = std::move(command);
        options.working_directory = "/";
        options.columns = columns;
        options.rows = rows;
        auto session = spawn_session(options);
        EXPECT_TRUE(session) << (session ? "" : session.error().message());
        if (session)
            m_session = std::move(*session);
    }

    PtyHandle& handle() { return *m_session.handle; }
    void drop() { m_session.handle.reset(); }

    // Waits for the next event matching `accept`; every event on the way is recorded.
    template<typename Accept>
    bool wait_for(Accept accept, std::chrono::milliseconds timeout = 10s)
    {
        auto const deadline = Clock::now() + timeout;
        while (auto event = m_session.events.receive_until(deadline)) {
            m_received.push_back({ Clock::now(), *event });
            if (accept(*event))
                return true;
        }
        return false;
    }

    template<typename Kind>
    bool wait_for_term(std::chrono::milliseconds timeout = 10s)
    {
        return wait_for([](PaneEvent const& event) {
            auto const* term = std::get_if<TermEvent>(&event);
            return term && std::holds_alternative<Kind>(*term);
        }, timeout);
    }

    std::string screen()
    {
        auto guard = m_session.handle->terminal()->lock();
        auto const top = vt::Point { guard->topmost_line(), vt::Column { 0 } };
        auto const bottom = vt::Point { guard->bottommost_line(), guard->last_column() };
        return guard->bounds_to_string(top, bottom);
    }

    // Waits until the screen shows `text`, looking after every wake-up.
    bool wait_for_screen(std::string const& text, std::chrono::milliseconds timeout = 10s)
    {
        auto const deadline = Clock::now() + timeout;
        while (screen().find(text) == std::string::npos) {
            if (!wait_for_term<vt::event::Wakeup>(std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now())))
                return screen().find(text) != std::string::npos;
        }
        return true;
    }

    struct Received {
        Clock::time_point at;
        PaneEvent event;
    };
    std::vector<Received> const& received() const { return m_received; }

    // Names of the terminal events received, in order.
    std::string term_trace() const
    {
        std::string out;
        for (auto const& [at, event] : m_received) {
            auto const* term = std::get_if<TermEvent>(&event);
            if (!term)
                continue;
            char const* name = std::holds_alternative<vt::event::Wakeup>(*term) ? "wakeup"
                : std::holds_alternative<vt::event::Exit>(*term)                ? "exit"
                : std::holds_alternative<vt::event::ChildExit>(*term)           ? "child-exit"
                                                                                : "other";
            out += (out.empty() ? "" : " ") + std::string(name);
        }
        return out;
    }

    std::optional<int> child_status() const
    {
        for (auto const& [at, event] : m_received) {
            if (auto const* term = std::get_if<TermEvent>(&event)) {
                if (auto const* exit = std::get_if<vt::event::ChildExit>(term))
                    return exit->status;
            }
        }
        return std::nullopt;
    }

private:
    config::Config m_config;
    Session m_session;
    std::vector<Received> m_received;
};

bool process_gone(pid_t pid, std::chrono::milliseconds timeout)
{
    auto const deadline = Clock::now() + timeout;
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether `pid` has ended, waiting at most `timeout`. A zombie has ended: once its parent is gone
// it waits for init, whose reaping a loaded machine can delay by seconds.
bool process_ends(pid_t pid, std::chrono::milliseconds timeout)
{
    auto const ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        auto const close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size()
            && (line[close + 2] == 'Z' || line[close + 2] == 'X');
    };
    auto const deadline = Clock::now() + timeout;
    while (!ended()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Children of this process that are zombies.
int zombie_children()
{
    int zombies = 0;
    auto const self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    while (auto* entry = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto const close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (state == "Z" && parent == self)
            ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

TEST(Session, FastCommandKeepsItsLastOutputAndReportsTheExit)
{
    for (int round = 0; round < 10; ++round) {
        Probe probe({ "sh", "-c", "echo last; exit 3" });
        ASSERT_TRUE(probe.wait_for_term<vt::event::Exit>());
        ASSERT_TRUE(probe.wait_for_term<vt::event::Wakeup>(2s));
        EXPECT_NE(probe.screen().find("last"), std::string::npos) << "round " << round;
        ASSERT_TRUE(probe.child_status());
        EXPECT_EQ(WEXITSTATUS(*probe.child_status()), 3);
        EXPECT_TRUE(probe.term_trace().ends_with("child-exit exit wakeup")) << probe.term_trace();
    }
}

TEST(Session, ChildEnvironment)
{
    ::setenv("XDG_ACTIVATION_TOKEN", "token", 1);
    ::setenv("DESKTOP_STARTUP_ID", "id", 1);
    Probe probe({ "sh", "-c",
                  "echo \"S=$QUORVEX_SESSION T=$TARNU_SESSION W=$WINDOWID\"; "
                  "echo \"TERM=$TERM CT=$COLORTERM P=$TERM_PROGRAM/$TERM_PROGRAM_VERSION/$QUORVEX_VERSION\"; "
                  "echo \"X=${XDG_ACTIVATION_TOKEN-none} D=${DESKTOP_STARTUP_ID-none} Z=${ZDOTDIR-none}\"; "
                  "echo \"U=${USER:+set} H=${HOME:+set}\"" });
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    ASSERT_TRUE(probe.wait_for_term<vt::event::Exit>());
    auto const id = probe.handle().session_id();
    EXPECT_TRUE(id.starts_with(std::to_string(::getpid()) + "-"));
    auto const screen = probe.screen();
    EXPECT_NE(screen.find("S=" + id + " T=" + id + " W=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TERM=xterm-256color CT=truecolor P=Quorvex/0.9.0/0.9.0"), std::string::npos);
    EXPECT_NE(screen.find("X=none D=none Z=none"), std::string::npos) << "a -e command gets no ZDOTDIR";
    EXPECT_NE(screen.find("U=set H=set"), std::string::npos);
}

TEST(Session, ResizeIsSeenByTheChild)
{
    Probe probe({ "sh", "-c", "stty size; read line; stty size; read line" });
    ASSERT_TRUE(probe.wait_for_screen("30 120"));
    ASSERT_TRUE(probe.handle().send(loop_msg::Resize { 100, 40, 8.0f, 16.0f, 2.0f }));
    probe.handle().write_static("\n");
    EXPECT_TRUE(probe.wait_for_screen("40 100")) << probe.screen();
    probe.handle().write("\n");
    EXPECT_TRUE(probe.wait_for_term<vt::event::Exit>());
}

TEST(Session, QueriesAreAnsweredThroughTheChild)
{
    // The child asks for the cell size and reads the reply from its terminal.
    Probe probe({ "sh", "-c", "stty raw -echo; printf '\\033[16t'; "
                              "reply=$(dd bs=1 count=9 2>/dev/null | od -An -c | tr -d ' \\n'); "
                              "stty sane; echo \"got $reply\"" });
    EXPECT_TRUE(probe.wait_for_screen("got 033[6;17;8t")) << probe.screen();
}

// A program that asks and never reads must not queue replies without bound (to be typed into
// its shell later): past the reply budget they are dropped, from the model and the pre-scanner
// alike. The test plays the pane, passing each reply on as the pane does.
TEST(Session, RepliesToAProgramThatDoesNotReadAreBounded)
{
    for (char const* query : { "\\033[c", "\\033[16t" }) {
        Probe probe({ "sh", "-c",
                      std::string("stty raw -echo; yes \"$(printf '") + query + "')\" | head -c 300000; "
                      "n=$(timeout 2 cat | wc -c); stty sane; echo; echo \"read $n.\"" });
        std::size_t passed_on = 0;
        // The screen is read once the child is gone: reading the whole scrollback at every
        // wake-up would hold the terminal's lock longer than the flood itself takes. The
        // deadline is generous for the sanitizers on a loaded machine.
        bool exited = false;
        auto const deadline = Clock::now() + 90s;
        while (!exited && Clock::now() < deadline) {
            probe.wait_for([&](PaneEvent const& event) {
                auto const* term = std::get_if<TermEvent>(&event);
                if (auto const* write = term ? std::get_if<vt::event::PtyWrite>(term) : nullptr) {
                    passed_on += write->text.size();
                    probe.handle().write_reply(write->text, write->text.size());
                }
                exited = term && std::holds_alternative<vt::event::Exit>(*term);
                return exited;
            }, 1s);
        }
        auto const screen = probe.screen();
        auto const at = screen.find("read ");
        ASSERT_NE(at, std::string::npos) << query;
        auto const read = std::stoul(screen.substr(at + 5));
        // The budget, plus what the kernel's terminal buffers took before it filled.
        EXPECT_LT(read, 200'000u) << query;
        EXPECT_LT(passed_on, 200'000u) << query;
    }
}

TEST(Session, MissingProgramFails)
{
    config::Config settings;
    SpawnOptions options;
    options.config = &settings;
    options.launch_command = std::vector<std::string> { "qv-no-such-program" };
    auto session = spawn_session(options);
    ASSERT_FALSE(session);
    EXPECT_EQ("failed to spawn shell: " + session.error().message(),
              "failed to spawn shell: Failed to spawn command 'qv-no-such-program': No such file or "
              "directory");
}

TEST(Session, DroppingTheHandleKillsAChildThatIgnoresHangUp)
{
    Probe probe({ "sh", "-c", "trap '' HUP; echo ready; while :; do sleep 0.05; done" });
    ASSERT_TRUE(probe.wait_for_screen("ready"));
    auto const pid = probe.handle().child_pid();
    auto const dropped = Clock::now();
    probe.drop();
    EXPECT_TRUE(process_gone(pid, 2s));
    auto const took = Clock::now() - dropped;
    EXPECT_GE(took, 250ms) << "it ignores SIGHUP, so only the kill ends it";
    EXPECT_LT(took, 1500ms);
}

// Quitting closes every pane and exits at once: the exit waits for the kills under way, so a
// child that ignores SIGHUP does not outlive the program.
TEST(Session, ExitingRightAfterTheDropStillKillsAChildThatIgnoresHangUp)
{
    // The exiting process runs the test binary again, so it names the file after its parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto const pid_file = [](pid_t test) { return "/tmp/qv-quit-" + std::to_string(test); };
    std::string const pattern = pid_file(::getpid());
    EXPECT_EXIT(
        {
            Probe probe({ "sh", "-c", "trap '' HUP; echo ready; while :; do sleep 0.05; done" });
            if (!probe.wait_for_screen("ready"))
                std::_Exit(3);
            std::ofstream(pid_file(::getppid())) << probe.handle().child_pid();
            probe.drop();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    pid_t pid = 0;
    std::ifstream(pattern) >> pid;
    ::unlink(pattern.c_str());
    ASSERT_GT(pid, 0);
    // Killed before the program ended, the shell ends as soon as it gets a core; not killed, it
    // would loop forever. So the wait can be long without letting that through.
    EXPECT_TRUE(process_ends(pid, 5s)) << "the shell outlived the program";
    if (!process_gone(pid, 0ms))
        ::kill(pid, SIGKILL);
}

TEST(Session, ManySpawnsAndClosesLeaveNoZombie)
{
    std::vector<pid_t> pids;
    for (int round = 0; round < 20; ++round) {
        Probe probe({ "sh", "-c", round % 2 ? "sleep 10" : "exit 0" });
        pids.push_back(probe.handle().child_pid());
        if (round % 4 == 0)
            probe.wait_for_term<vt::event::Exit>(2s);
    }
    for (auto const pid : pids)
        EXPECT_TRUE(process_gone(pid, 3s)) << pid;
    EXPECT_EQ(zombie_children(), 0);
}

TEST(Session, WritingAfterTheEndIsSilentAndEmptyWritesSendNothing)
{
    Probe probe({ "true" });
    ASSERT_TRUE(probe.wait_for_term<vt::event::Exit>());
    std::this_thread::sleep_for(50ms);
    probe.handle().write("lost");
    auto const gone = probe.handle().send(loop_msg::Input { std::string("x") });
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "event loop gone");
    EXPECT_EQ(gone.error().code(), EPIPE);
}

// While the painter holds the terminal, output piles up unread by the parser; when it lets go,
// all of it is applied in one lock hold and announced by one wake-up.
TEST(Session, ABurstIsOneLockHoldAndOneWakeUp)
{
    // The child marks when its last byte is in the pty; the reader has taken it all once the pty
    // has nothing more to read. A loaded machine can take seconds to get there.
    std::string const written = "/tmp/qv-burst-" + std::to_string(::getpid());
    ::unlink(written.c_str());
    Probe probe({ "sh", "-c",
        "echo ready; read go; head -c 120000 /dev/zero | tr '\\0' a; echo; echo END; : >" + written + "; read done" });
    ASSERT_TRUE(probe.wait_for_screen("ready"));
    while (probe.wait_for([](auto const&) { return true; }, 50ms)) {
    }
    auto const before = probe.received().size();
    bool all_read = false;
    {
        auto guard = probe.handle().terminal()->lock();
        probe.handle().write_static("\n");
        auto const deadline = Clock::now() + 30s;
        while (!all_read && Clock::now() < deadline) {
            // Asking the pty whether it is readable first moves what the child wrote along to
            // where a read would find it; counting queued bytes alone does not.
            pollfd readable { probe.handle().master_fd(), POLLIN, 0 };
            all_read = ::access(written.c_str(), F_OK) == 0 && ::poll(&readable, 1, 0) == 0;
            if (!all_read)
                std::this_thread::sleep_for(5ms);
        }
    }
    ::unlink(written.c_str());
    ASSERT_TRUE(all_read) << "the child never wrote its whole burst";
    ASSERT_TRUE(probe.wait_for_term<vt::event::Wakeup>(5s));
    EXPECT_NE(probe.screen().find("END"), std::string::npos) << "the whole burst at the first wake-up";
    int wakeups = 0;
    for (std::size_t index = before; index < probe.received().size(); ++index) {
        auto const* term = std::get_if<TermEvent>(&probe.received()[index].event);
        wakeups += term && std::holds_alternative<vt::event::Wakeup>(*term);
    }
    EXPECT_EQ(wakeups, 1);
    probe.handle().write_static("\n");
}

TEST(Session, SynchronizedUpdateHoldsItsWakeUpUntilTheDeadline)
{
    Probe probe({ "sh", "-c", "echo ready; read go; printf '\\033[?2026hheld'; read done" });
    ASSERT_TRUE(probe.wait_for_screen("ready"));
    while (probe.wait_for([](auto const&) { return true; }, 50ms)) {
    }
    auto const sent = Clock::now();
    probe.handle().write_static("\n");
    // Waking-ups may come for the echoed newline; the held text shows only after the deadline.
    ASSERT_TRUE(probe.wait_for_screen("held", 3s));
    auto const shown = Clock::now() - sent;
    EXPECT_GE(shown, 120ms) << "applied by the 150 ms deadline, not at once";
    probe.handle().write_static("\n");
}

// While the pane has a repaint for output scheduled, reads wake nobody: the repaint will show
// them. Once the pane clears the flag, the next read wakes it again.
TEST(Session, OutputWakesNobodyWhileARepaintIsScheduled)
{
    Probe probe({ "sh", "-c", "echo ready; read a; echo first; read b; echo second; read c" });
    ASSERT_TRUE(probe.wait_for_screen("ready"));
    while (probe.wait_for([](auto const&) { return true; }, 50ms)) {
    }
    probe.handle().output_repaint_pending().store(true);
    probe.handle().write_static("\n");
    auto const deadline = Clock::now() + 10s;
    while (probe.screen().find("first") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_NE(probe.screen().find("first"), std::string::npos);
    EXPECT_FALSE(probe.wait_for_term<vt::event::Wakeup>(100ms)) << probe.term_trace();

    probe.handle().output_repaint_pending().store(false);
    probe.handle().write_static("\n");
    EXPECT_TRUE(probe.wait_for_screen("second"));
    probe.handle().write_static("\n");
}

// The reader stamps each read with its time, which tells the pane a program still writing from
// one that has stopped.
TEST(Session, ReadsStampTheTimeOfTheLastOutput)
{
    Probe probe({ "sh", "-c", "echo ready; read a; echo done; read b" });
    ASSERT_TRUE(probe.wait_for_screen("ready"));
    auto const& pace = probe.handle().output_pace();
    EXPECT_TRUE(pace.read_within(10s, Clock::now()));
    std::this_thread::sleep_for(2 * output_flow_gap);
    EXPECT_FALSE(pace.read_within(output_flow_gap, Clock::now())) << "the shell waits for a line";

    auto const sent = Clock::now();
    probe.handle().write_static("\n");
    ASSERT_TRUE(probe.wait_for_screen("done"));
    EXPECT_GE(pace.last_read.load(), sent.time_since_epoch().count());
    probe.handle().write_static("\n");
}

}
}
