#include "notifications/notifications.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvex::notifications {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A directory of fake programs put first on PATH; each records its name and arguments, one line
// per run, in the directory's "log".
class FakePrograms {
public:
    FakePrograms()
    {
        std::string pattern = (fs::temp_directory_path() / "qv-fakes-XXXXXX").string();
        m_directory = ::mkdtemp(pattern.data());
        if (char const* path = std::getenv("PATH"))
            m_old_path = path;
        ::setenv("PATH", (m_directory.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~FakePrograms()
    {
        ::setenv("PATH", m_old_path.c_str(), 1);
        fs::remove_all(m_directory);
    }

    // `body` runs after the arguments are logged.
    void add(std::string const& name, std::string const& body = "")
    {
        auto const path = m_directory / name;
        std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> '"
                            << (m_directory / "log").string() << "'\n"
                            << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    std::string log() const
    {
        std::ifstream file(m_directory / "log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Waits until the log has `lines` lines (or a few seconds passed).
    std::string wait_for_lines(std::size_t lines) const
    {
        for (int round = 0; round < 500; ++round) {
            auto const text = log();
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                return text;
            std::this_thread::sleep_for(10ms);
        }
        return log();
    }

    fs::path const& directory() const { return m_directory; }

private:
    fs::path m_directory;
    std::string m_old_path;
};

void wait_for_bell_to_end()
{
    for (int round = 0; round < 500 && BELL_PLAYING.load(); ++round)
        std::this_thread::sleep_for(10ms);
}

TEST(Bell, OnlyOneBellSoundsAtATime)
{
    FakePrograms fakes;
    fakes.add("canberra-gtk-play", "sleep 0.3");
    EXPECT_EQ(ring_bell(), BellStart::Started);
    EXPECT_EQ(ring_bell(), BellStart::AlreadyPlaying);
    wait_for_bell_to_end();
    EXPECT_EQ(fakes.log(), "canberra-gtk-play -i bell\n");
    EXPECT_EQ(ring_bell(), BellStart::Started);
    wait_for_bell_to_end();
    EXPECT_EQ(fakes.wait_for_lines(2), "canberra-gtk-play -i bell\ncanberra-gtk-play -i bell\n");
}

TEST(Bell, FailingCanberraFallsBackToPaplay)
{
    FakePrograms fakes;
    fakes.add("canberra-gtk-play", "exit 1");
    fakes.add("paplay");
    BELL_PLAYING = true;
    play_bell(true, true);
    EXPECT_FALSE(BELL_PLAYING.load());
    EXPECT_EQ(fakes.log(), "canberra-gtk-play -i bell\npaplay " + std::string(bell_sound_file) + "\n");
}

TEST(Bell, NoPlayerMeansNoThread)
{
    FakePrograms fakes;
    ::setenv("PATH", fakes.directory().c_str(), 1);
    EXPECT_EQ(ring_bell(), BellStart::Unavailable);
    EXPECT_FALSE(BELL_PLAYING.load());
}

TEST(FindInPath, SkipsEmptyEntriesAndIgnoresTheExecutableBit)
{
    FakePrograms fakes;
    std::ofstream(fakes.directory() / "qv-plain") << "not a program";
    ::chmod((fakes.directory() / "qv-plain").c_str(), 0644);
    fs::create_directory(fakes.directory() / "qv-dir");
    ::setenv("PATH", ("::" + fakes.directory().string() + ":").c_str(), 1);
    EXPECT_TRUE(find_in_path("qv-plain"));
    EXPECT_FALSE(find_in_path("qv-dir"));
    EXPECT_FALSE(find_in_path("sh")) << "an empty entry is not the current directory";
    ::unsetenv("PATH");
    EXPECT_FALSE(find_in_path("qv-plain"));
}

TEST(CommandFinishedText, StatusForms)
{
    EXPECT_EQ(command_finished_text("make", 0, 12300ms), "\u2713 make \u2014 12.3s");
    EXPECT_EQ(command_finished_text("make", 2, 12300ms), "\u2717 make \u2014 exit 2 \u00b7 12.3s");
    EXPECT_EQ(command_finished_text("make", std::nullopt, 450ms), "\u2022 make \u2014 450ms");
    EXPECT_EQ(command_finished_text("x", 0, 61s), "\u2713 x \u2014 1m01s");
    EXPECT_EQ(command_finished_text("x", 0, 3h + 5min), "\u2713 x \u2014 3h05m");
}

TEST(Notify, ClickOnOpenReachesTheActivationChannel)
{
    FakePrograms fakes;
    fakes.add("notify-send", "echo default");
    auto [sender, receiver] = sys::make_channel<std::uint64_t>();
    NotificationActivations::install(sender);
    notify("Quorvex", "done", 7);
    notify("Quorvex", "no target", std::nullopt);
    auto const target = receiver.receive_until(std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(target, 7u);
    auto const log = fakes.wait_for_lines(2);
    EXPECT_NE(log.find("notify-send --app-name=Quorvex --icon=quorvex -h string:desktop-entry:quorvex "
                       "-A default=Open -w -- Quorvex done\n"),
              std::string::npos)
        << log;
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(receiver.try_receive()) << "a notification without a target sends nothing";
    NotificationActivations::install({});
}

TEST(Notify, DismissedOrPlainFallback)
{
    FakePrograms fakes;
    // A notify-send without action support fails on -A; the plain form follows.
    fakes.add("notify-send", "case \"$*\" in *-A*) exit 1;; esac");
    auto [sender, receiver] = sys::make_channel<std::uint64_t>();
    NotificationActivations::install(sender);
    deliver({ "T", "b; c", 3 });
    EXPECT_EQ(fakes.log(),
              "notify-send --app-name=Quorvex --icon=quorvex -h string:desktop-entry:quorvex "
              "-A default=Open -w -- T b; c\n"
              "notify-send --app-name=Quorvex --icon=quorvex -h string:desktop-entry:quorvex "
              "-- T b; c\n");
    EXPECT_FALSE(receiver.try_receive());
    NotificationActivations::install({});
}

// Whether `pid` still runs: a process killed but not yet reaped (its parent gone, waiting for
// the system to collect it) no longer does.
bool process_runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto const close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Regression: with no notification server, notify-send -w waited for a close that never came
// (29 minutes and more, one process per notification). The wait ends at its limit with what
// the program started, and the plain form is not sent after it: the notification was shown.
// Quitting ends every one still waiting (the e2e quit test).
TEST(Notify, AWaitThatNeverEndsIsCutAtItsLimit)
{
    FakePrograms fakes;
    auto const pids = (fakes.directory() / "pids").string();
    fakes.add("notify-send", "trap '' TERM HUP INT\nsleep 1000 &\necho \"$$ $! $(cat /proc/$PPID/comm)\" > '" + pids
                                 + "'\nwait");
    auto const start = std::chrono::steady_clock::now();
    deliver({ "T", "b", 3 }, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(fakes.log(), "notify-send --app-name=Quorvex --icon=quorvex -h string:desktop-entry:quorvex "
                           "-A default=Open -w -- T b\n");
    std::ifstream file(pids);
    pid_t notifier = 0, child = 0;
    std::string parent;
    file >> notifier >> child >> parent;
    ASSERT_GT(notifier, 0);
    ASSERT_GT(child, 0);
    // A watchdog of its own ends it too where this program is killed before it could.
    EXPECT_EQ(parent, "timeout");
    // Both are gone within seconds: they are killed in turn, not at once.
    for (int round = 0; round < 500 && (process_runs(child) || process_runs(notifier)); ++round)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_runs(notifier));
    EXPECT_FALSE(process_runs(child)) << "what notify-send started outlived it";
}

// A program killed while a notification waits (a crash, SIGKILL) runs no clean-up: the waiting
// notify-send, and what it started, end within seconds all the same, not at the watchdog's limit
// minutes later, even when they shrug off the polite signals.
TEST(Notify, AWaitEndsWhenTheProgramIsKilled)
{
    FakePrograms fakes;
    auto const pids = (fakes.directory() / "pids").string();
    fakes.add("notify-send", "trap '' TERM HUP INT\nsleep 1000 &\necho \"$$ $!\" > '" + pids + ".new'\nmv '" + pids
                                 + ".new' '" + pids + "'\nwait");
    pid_t const program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        deliver({ "T", "b", 3 });
        ::_exit(0);
    }
    pid_t notifier = 0, child = 0;
    for (int round = 0; round < 1000 && !child; ++round) {
        std::ifstream(pids) >> notifier >> child;
        if (!child)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(child, 0) << "notify-send did not start";
    ::kill(program, SIGKILL);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    if (child <= 0)
        return;
    for (int round = 0; round < 1000 && (process_runs(notifier) || process_runs(child)); ++round)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_runs(notifier)) << "notify-send outlived the program";
    EXPECT_FALSE(process_runs(child)) << "what notify-send started outlived the program";
    for (pid_t const pid : { notifier, child })
        if (process_runs(pid))
            ::kill(pid, SIGKILL);
}

// Regression: each notification started its own thread and notify-send at once, so a program
// that ended thousands of failed commands in one write started thousands of processes.
TEST(Notify, AFloodStartsABoundedNumberAndTheSlotsComeBack)
{
    FakePrograms fakes;
    auto const release = fakes.directory() / "release";
    fakes.add("notify-send", "while [ ! -e '" + release.string() + "' ]; do sleep 0.01; done");
    auto const wait_for_none_in_flight = [] {
        for (int round = 0; round < 500 && NOTIFICATIONS_IN_FLIGHT.load() > 0; ++round)
            std::this_thread::sleep_for(10ms);
        return NOTIFICATIONS_IN_FLIGHT.load();
    };
    auto const count = [](std::string const& text, std::string_view part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };

    for (int i = 0; i < 200; ++i)
        notify("Quorvex", "failed " + std::to_string(i), std::nullopt);
    EXPECT_EQ(NOTIFICATIONS_IN_FLIGHT.load(), max_notifications_in_flight);
    auto const flood = fakes.wait_for_lines(max_notifications_in_flight);
    EXPECT_EQ(count(flood, "\n"), std::size_t(max_notifications_in_flight)) << flood;
    EXPECT_EQ(count(flood, " -w -- "), std::size_t(max_notifications_waiting))
        << "the rest go without the Open action";

    std::ofstream(release) << "go";
    EXPECT_EQ(wait_for_none_in_flight(), 0);
    notify("Quorvex", "after", std::nullopt);
    auto const after = fakes.wait_for_lines(max_notifications_in_flight + 1);
    EXPECT_NE(after.find("-A default=Open -w -- Quorvex after\n"), std::string::npos) << after;
    EXPECT_EQ(wait_for_none_in_flight(), 0);
}


// Programs choose the text: markup in the body would be drawn (or fetch an image), and C1 or
// bidi controls would disguise what the notification says.
TEST(Notify, ProgramTextIsEscapedAndStrippedOfHiddenControls)
{
    auto const command = notify_send_command("-t \xc2\x9b" "a\xe2\x80\xae" "b",
                                             "<b>x</b> & <img src=\"http://h/\"/>\xe2\x81\xa6y\xd8\x9c\xff");
    std::vector<std::string> const tail(command.arguments.end() - 3, command.arguments.end());
    EXPECT_EQ(tail, (std::vector<std::string> { "--", "-t ab",
                                                "&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=\"http://h/\"/&gt;y\xef\xbf\xbd" }));
    EXPECT_EQ(notification_text("tab\tand\nline \xe2\x80\x8b", Markup::Escape), "tab\tand\nline \xe2\x80\x8b");
}

}
}
