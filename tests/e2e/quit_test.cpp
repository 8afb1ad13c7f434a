// Quitting the real program on Xvfb with four panes whose programs ignore the hang-up, while a
// check for updates waits on a server that never answers and each pane's notification waits on a
// notify-send that no server ever answers: every pane's program gets its hang-up before any of
// them is killed (one grace period shared by all, not one per pane), none outlives the program,
// nor does any notify-send, and the program ends at once instead of when the silent server's
// wait runs out. And the git queries of a repository that makes git wait forever end with the
// program, whether it quits or is killed.

#include "program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Accepts connections and never answers, like a server behind a network that drops the replies.
class SilentServer {
public:
    SilentServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_socket, 8);
        m_thread = std::thread([this] {
            for (;;) {
                int const client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                m_clients.push_back(client);
                ++m_accepted;
            }
        });
    }
    ~SilentServer()
    {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
        for (int client : m_clients)
            ::close(client);
    }

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/stable.json"; }
    [[nodiscard]] int accepted() const { return m_accepted; }

private:
    int m_socket { -1 };
    int m_port { 0 };
    std::vector<int> m_clients;
    std::atomic<int> m_accepted { 0 };
    std::thread m_thread;
};

// Microseconds on the realtime clock, the clock of bash's $EPOCHREALTIME.
std::int64_t now_us()
{
    timespec time {};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return std::int64_t(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
}

// The ids of the pane programs (or the fake notifiers), from the files each writes when it
// starts.
std::vector<pid_t> pane_programs(fs::path const& home, std::string_view prefix = "pane-")
{
    std::vector<pid_t> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(home, error))
        if (auto const name = entry.path().filename().string(); name.starts_with(prefix))
            found.push_back(std::stoi(name.substr(prefix.size())));
    return found;
}

// The first hang-up a pane program noted ("seconds.micros" lines), or none.
std::optional<std::int64_t> hang_up_us(fs::path const& home, pid_t pid)
{
    auto const text = e2e::file_text(home / ("hup-" + std::to_string(pid)));
    auto const dot = text.find('.');
    if (dot == std::string::npos)
        return std::nullopt;
    return std::stoll(text.substr(0, dot)) * 1'000'000 + std::stoll(text.substr(dot + 1, 6));
}

TEST(QuitE2e, PanesHangUpTogetherAndNoBackgroundJobHoldsTheExit)
{
    if (auto missing = e2e::missing_on_xvfb({ "bash", "curl" }); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    auto const home = e2e::make_home("quit");
    // The "shell" of every pane notes its id and each hang-up, and goes on running after one.
    auto const shell = home / "hang-up-ignoring-shell";
    std::ofstream(shell) << "#!/bin/bash\n"
                            "trap 'echo $EPOCHREALTIME >> ~/hup-$$' HUP\n"
                            "echo > ~/pane-$$\n"
                            "printf '\\033]9;pane %s\\007' $$\n"
                            "while :; do sleep 1 & wait $!; done\n";
    fs::permissions(shell, fs::perms::owner_all);
    // Each pane's notification waits with no server to close it, as notify-send -w does on a
    // desktop without one, and shrugs off the polite signals.
    fs::create_directories(home / "bin");
    auto const notifier = home / "bin/notify-send";
    std::ofstream(notifier) << "#!/bin/bash\n"
                               "trap '' TERM HUP INT\n"
                               "echo > ~/notify-$$\n"
                               "while :; do sleep 1 & wait $!; done\n";
    fs::permissions(notifier, fs::perms::owner_all);
    std::string const path = (home / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    SilentServer server;

    e2e::Program program(display, home, {},
                         { "SHELL=" + shell.string(), "QUORVEX_MANIFEST_URL=" + server.url(), "PATH=" + path });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(e2e::wait_until([&] { return pane_programs(home).size() == 1; }, 10s));
    for (auto const* direction : { "v", "s", "v" })
        program.keys({ "ctrl+w", direction });
    ASSERT_TRUE(e2e::wait_until([&] { return pane_programs(home).size() == 4; }, 10s))
        << pane_programs(home).size() << " panes; " << program.process().standard_error();

    program.keys({ "ctrl+shift+p" });
    program.type("Check for Updates");
    program.keys({ "Return" });
    ASSERT_TRUE(e2e::wait_until([&] { return server.accepted() > 0; }, 10s)) << "no update check started";

    ASSERT_TRUE(e2e::wait_until([&] { return pane_programs(home, "notify-").size() == 4; }, 10s))
        << pane_programs(home, "notify-").size() << " notifications waiting";
    auto const notifiers = pane_programs(home, "notify-");
    std::vector<int> notifier_ends;
    for (pid_t const pid : notifiers)
        notifier_ends.push_back(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    // Process descriptors tell when each pane program ends, killed or not.
    auto const panes = pane_programs(home);
    std::vector<pollfd> ends;
    for (pid_t const pid : panes)
        ends.push_back({ static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), POLLIN, 0 });
    ASSERT_TRUE(std::ranges::all_of(ends, [](pollfd const& end) { return end.fd >= 0; }));

    auto const quit = now_us();
    program.keys({ "ctrl+shift+q" });
    std::vector<std::optional<std::int64_t>> ended(panes.size());
    while (std::ranges::any_of(ended, [](auto const& time) { return !time; }) && now_us() - quit < 30'000'000) {
        if (::poll(ends.data(), ends.size(), 1000) <= 0)
            continue;
        for (std::size_t i = 0; i < ends.size(); ++i)
            if ((ends[i].revents & POLLIN) && !ended[i]) {
                ended[i] = now_us();
                ends[i].events = 0;
            }
    }
    auto const status = program.process().wait(30s);
    auto const exited = now_us();
    for (auto const& end : ends)
        ::close(end.fd);
    // The notifications that still wait end with the program.
    for (std::size_t i = 0; i < notifiers.size(); ++i) {
        pollfd end { notifier_ends[i], POLLIN, 0 };
        EXPECT_TRUE(end.fd >= 0 && ::poll(&end, 1, 5000) == 1) << "notify-send " << notifiers[i] << " outlived the program";
        ::close(notifier_ends[i]);
    }

    // The silent server would hold the update check 20 s; one grace period is 0.3 s.
    EXPECT_EQ(status, 0);
    EXPECT_LT(exited - quit, 5'000'000) << "the program ended " << (exited - quit) / 1000 << " ms after the quit key";
    std::string times;
    std::optional<std::int64_t> last_hang_up, first_end;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        auto const hang_up = hang_up_us(home, panes[i]);
        times += " [hang-up " + (hang_up ? std::to_string((*hang_up - quit) / 1000) : "none") + " ms, end "
            + (ended[i] ? std::to_string((*ended[i] - quit) / 1000) : "none") + " ms]";
        EXPECT_TRUE(hang_up && ended[i]) << "pane program " << panes[i];
        if (hang_up)
            last_hang_up = std::max(last_hang_up.value_or(*hang_up), *hang_up);
        if (ended[i])
            first_end = std::min(first_end.value_or(*ended[i]), *ended[i]);
    }
    if (last_hang_up && first_end) {
        EXPECT_LT(*last_hang_up, *first_end) << "a pane program was killed before another was hung up:" << times;
    }
    std::cout << "after the quit key:" << times << ", program ended " << (exited - quit) / 1000 << " ms\n";
}

// The git processes that run in `repository`, by id with their command lines: those whose command
// line names it (the program's own get it after -C) or that run in it (the prompt's, in the
// pane's shell). A process killed but not yet reaped (a zombie waiting for whoever adopted it) no
// longer runs.
std::map<pid_t, std::string> gits_in(fs::path const& repository)
{
    std::map<pid_t, std::string> found;
    std::error_code error;
    auto const resolved = fs::canonical(repository, error);
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        auto const name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto const stat = e2e::file_text(entry.path() / "stat");
        auto const open = stat.find('(');
        auto const close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()
            || stat[close + 2] == 'Z' || stat.substr(open + 1, close - open - 1) != "git")
            continue;
        auto command = e2e::file_text(entry.path() / "cmdline");
        std::ranges::replace(command, '\0', ' ');
        std::error_code unreadable;
        if (command.find(repository.string()) != std::string::npos
            || fs::read_symlink(entry.path() / "cwd", unreadable) == resolved)
            found.emplace(std::stoi(name), std::move(command));
    }
    return found;
}

// Regression: a repository whose config includes a FIFO holds every git that reads its config
// (the tree's filter probe, the pane's top-level lookup) until the query's 30 s limit; one that
// was still waiting when the program ended stayed blocked, adopted by init, for as long as
// nobody wrote to the FIFO. The prompt's own gits in bash wait there too, for 5 s. However the program ends (its quit key, SIGTERM as at a logout, which
// it does not catch, or SIGKILL), none is left a second later.
struct Ending {
    char const* name;
    int signal; // 0: the quit key

    friend void PrintTo(Ending const& ending, std::ostream* out) { *out << ending.name; }
};

class GitExitE2e : public testing::TestWithParam<Ending> { };

TEST_P(GitExitE2e, GitsBlockedOnAFifoEndWithTheProgram)
{
    auto const ending = GetParam();
    if (auto missing = e2e::missing_on_xvfb({ "git" }); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    // The home is the repository, with the drawer shown and bash with the prompt in the pane: the
    // program's gits name its path and the prompt's run in it, which no other test's do.
    auto const home = e2e::make_home(std::string("git-fifo-") + ending.name);
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
    ASSERT_EQ(std::system(("git init -q '" + home.string() + "'").c_str()), 0);
    auto const fifo = home / "held";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(home / ".git" / "config", std::ios::app) << "[include]\n\tpath = " << fifo.string() << "\n";

    e2e::Program program(display, home, {}, { "SHELL=/bin/bash" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    for (int press = 0; press < 10; ++press)
        program.keys({ "Return" });
    // Ended while the program's own gits wait (the prompt's end at their limit meanwhile).
    ASSERT_TRUE(e2e::wait_until([&] {
        return std::ranges::any_of(gits_in(home), [&](auto const& git) { return git.second.contains(" -C " + home.string()); });
    }, 10s)) << "no git of the program waits on the FIFO";

    if (ending.signal != 0)
        ::kill(program.process().pid(), ending.signal);
    else
        program.keys({ "ctrl+shift+q" });
    auto const status = program.process().wait(10s);
    ASSERT_TRUE(status) << "the program did not end";
    if (ending.signal == 0) {
        EXPECT_EQ(*status, 0);
    }
    // Nothing else ever opens the FIFO, so a git left now would wait forever.
    e2e::wait_until([&] { return gits_in(home).empty(); }, 1s);
    auto const left = gits_in(home);
    std::string commands;
    for (auto const& [pid, command] : left)
        commands += "\n  " + std::to_string(pid) + ": " + command;
    EXPECT_TRUE(left.empty()) << left.size() << " git processes outlived the program:" << commands;
    for (auto const& git : left)
        ::kill(git.first, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(QuitE2e, GitExitE2e,
    testing::Values(Ending { "QuitKey", 0 }, Ending { "Terminated", SIGTERM }, Ending { "Killed", SIGKILL }),
    [](testing::TestParamInfo<Ending> const& info) { return info.param.name; });

}
