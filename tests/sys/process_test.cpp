#include "sys/process.hpp"

#include "sys/own_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sys {
namespace {

TEST(RunProcess, CapturesOutputAndStatus)
{
    auto result = run_process({ .program = "sh",
                                .arguments = { "-c", "printf 'a b'; exit 3" },
                                .output = Stdio::Capture });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "a b");
    EXPECT_TRUE(WIFEXITED(result->wait_status));
    EXPECT_EQ(WEXITSTATUS(result->wait_status), 3);
    EXPECT_FALSE(result->succeeded());

    auto missing = run_process({ .program = "qv-no-such-program", .arguments = {} });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
}

// Programs are found on PATH as posix_spawnp finds them: an executable file with no "#!" is not
// run through /bin/sh, and one without execute permission is passed over for the next.
TEST(RunProcess, FindsProgramsOnPathWithoutRunningScriptsThroughTheShell)
{
    auto const directory = std::filesystem::temp_directory_path() / ("qv-path-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory / "first");
    std::filesystem::create_directories(directory / "second");
    auto const write = [](std::filesystem::path const& path, std::string_view text, std::filesystem::perms mode) {
        std::ofstream(path) << text;
        std::filesystem::permissions(path, mode);
    };
    auto const all = std::filesystem::perms::owner_all;
    write(directory / "first" / "qv-no-hash-bang", "touch ran-through-sh\n", all);
    write(directory / "first" / "qv-tool", "#!/bin/sh\necho first\n", std::filesystem::perms::owner_read);
    write(directory / "second" / "qv-tool", "#!/bin/sh\necho second\n", all);
    char const* old = ::getenv("PATH");
    std::string const saved = old ? old : "";
    ::setenv("PATH", ((directory / "first").string() + ":" + (directory / "second").string() + ":" + saved).c_str(), 1);

    auto found = run_process({ .program = "qv-tool", .arguments = {}, .output = Stdio::Capture });
    auto script = run_process({ .program = "qv-no-hash-bang", .arguments = {} });
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->output, "second\n");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error().code(), ENOEXEC);
    EXPECT_FALSE(std::filesystem::exists("ran-through-sh"));
    std::filesystem::remove_all(directory);
}

// Catches captured output kept whole: a program that writes without end grew this process.
TEST(RunProcess, CapturedOutputStopsAtItsCap)
{
    auto endless = run_process({ .program = "cat", .arguments = { "/dev/zero" }, .output = Stdio::Capture,
                                 .max_output_bytes = 100'000 });
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->output.size(), 100'000u);
    EXPECT_TRUE(endless->output_cut);
    EXPECT_TRUE(WIFSIGNALED(endless->wait_status) && WTERMSIG(endless->wait_status) == SIGPIPE) << "the pipe was closed";

    auto exact = run_process({ .program = "printf", .arguments = { "abc" }, .output = Stdio::Capture, .max_output_bytes = 3 });
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->output, "abc");
    EXPECT_FALSE(exact->output_cut);
}

// Catches a helper that never ends holding its caller for ever: git waiting on a FIFO where a
// repository keeps its config kept a background thread, and every later git query, waiting.
TEST(RunProcess, AProgramPastItsTimeLimitIsKilledWithWhatItStarted)
{
    using namespace std::chrono_literals;
    struct Case {
        std::string_view name;
        Stdio output;
        std::string script;
    };
    Case const cases[] = {
        { "Waiting", Stdio::Null, "sleep 30" },
        // A grandchild holds the output pipe open: the read must end too.
        { "GrandchildHoldsTheOutput", Stdio::Capture, "printf partial; sleep 30 & sleep 30" },
    };
    for (auto const& c : cases) {
        auto const start = std::chrono::steady_clock::now();
        auto result = run_process({ .program = "sh", .arguments = { "-c", c.script }, .output = c.output,
                                    .time_limit = 200ms });
        ASSERT_TRUE(result) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
        EXPECT_TRUE(result->timed_out) << c.name;
        EXPECT_TRUE(WIFSIGNALED(result->wait_status) && WTERMSIG(result->wait_status) == SIGKILL) << c.name;
    }
    auto quick = run_process({ .program = "printf", .arguments = { "done" }, .output = Stdio::Capture, .time_limit = 10s });
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->output, "done");
    EXPECT_FALSE(quick->timed_out);
    EXPECT_TRUE(quick->succeeded());
}

TEST(RunProcess, ExtraEnvironmentAddsAndReplacesVariables)
{
    ::setenv("QV_PROCESS_TEST_OLD", "old", 1);
    auto result = run_process({ .program = "sh",
        .arguments = { "-c", "printf '%s %s %s' \"$QV_PROCESS_TEST_OLD\" \"$QV_NEW\" \"${HOME:+home}\"" },
        .output = Stdio::Capture,
        .environment = { "QV_PROCESS_TEST_OLD=replaced", "QV_NEW=new" } });
    ::unsetenv("QV_PROCESS_TEST_OLD");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "replaced new home");
}

// A variable this process sets for its own libraries reaches no child, with or without extra
// variables; one the user had set before keeps the user's value and is passed on.
TEST(RunProcess, OwnVariablesStayInThisProcess)
{
    ::setenv("QV_PROCESS_TEST_USERS", "user", 1);
    set_own_variable("QV_PROCESS_TEST_USERS", "ours");
    set_own_variable("QV_PROCESS_TEST_OURS", "ours");
    EXPECT_STREQ(std::getenv("QV_PROCESS_TEST_OURS"), "ours");
    EXPECT_STREQ(std::getenv("QV_PROCESS_TEST_USERS"), "user");
    for (std::vector<std::string> extra : { std::vector<std::string> {}, std::vector<std::string> { "QV_NEW=new" } }) {
        auto result = run_process({ .program = "sh",
            .arguments = { "-c", "printf '%s %s' \"${QV_PROCESS_TEST_OURS-unset}\" \"$QV_PROCESS_TEST_USERS\"" },
            .output = Stdio::Capture,
            .environment = extra });
        ASSERT_TRUE(result);
        EXPECT_EQ(result->output, "unset user");
    }
    ::unsetenv("QV_PROCESS_TEST_USERS");
}

// A program that ignores SIGPIPE must not pass that on: `yes | head` ends only when yes dies of it.
// Nor may the signals held back while the child is prepared stay blocked in the program.
TEST(RunProcess, ChildStartsWithDefaultSignalDispositions)
{
    auto const old = std::signal(SIGPIPE, SIG_IGN);
    auto result = run_process({ .program = "sh",
                                .arguments = { "-c", "grep -e SigBlk -e SigIgn /proc/self/status" },
                                .output = Stdio::Capture });
    std::signal(SIGPIPE, old);
    ASSERT_TRUE(result);
    // Only the first 31 signals are the program's to ignore; glibc keeps its own above them.
    std::pair<std::string, unsigned long long> const fields[] = { { "SigBlk:\t", ~0ull }, { "SigIgn:\t", 0x7fffffffull } };
    for (auto const& [field, checked] : fields) {
        auto const at = result->output.find(field);
        ASSERT_NE(at, std::string::npos) << result->output;
        auto const set = std::stoull(result->output.substr(at + field.size(), 16), nullptr, 16);
        EXPECT_EQ(set & checked, 0u) << result->output;
    }
}

// Catches a quitting program that waits for its helpers: a background job waiting on a server
// that never answered held the program's exit until curl gave up 20 s later.
TEST(RunProcessDeathTest, EndingHelpersReturnsEveryWaitAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto const marker = std::filesystem::path(::testing::TempDir()) / ("qv-helper-started-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    EXPECT_EXIT(
        {
            std::optional<Result<ProcessResult>> outcome;
            // A grandchild holds the output pipe too: ending the helper alone would not end the read.
            std::thread waiting([&] {
                outcome = run_process({ .program = "sh",
                                        .arguments = { "-c", "sleep 30 & touch \"$0\"; sleep 30", marker.string() },
                                        .output = Stdio::Capture });
            });
            for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            auto const ending = std::chrono::steady_clock::now();
            end_helper_processes();
            waiting.join();
            bool const prompt = std::chrono::steady_clock::now() - ending < std::chrono::seconds(10);
            bool const killed = outcome && *outcome && WIFSIGNALED((*outcome)->wait_status)
                && WTERMSIG((*outcome)->wait_status) == SIGKILL;
            auto const later = run_process({ .program = "true", .arguments = {} });
            bool const refused = !later && later.error().code() == ECANCELED;
            // The death test runs in a process of its own, whose pid names the marker.
            std::filesystem::remove(marker);
            std::_Exit(!killed ? 1 : !prompt ? 2 : !refused ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    std::filesystem::remove(marker);
}

// Catches a helper that outlives a program that did not quit cleanly: a git blocked opening a
// FIFO, started by a program that was then killed, waited for ever with init as its parent. The
// helper here shrugs off the polite signals and is started from a thread other than the main one.
TEST(RunProcess, AProgramEndsWhenThisProcessIsKilled)
{
    using namespace std::chrono_literals;
    auto const marker = std::filesystem::path(::testing::TempDir()) / ("qv-helper-pid-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    pid_t const parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        std::thread([&] {
            (void)run_process({ .program = "sh",
                                .arguments = { "-c", "trap '' TERM HUP INT; echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 1000",
                                               marker.string() },
                                .output = Stdio::Capture });
        }).join();
        ::_exit(0);
    }
    pid_t helper = 0;
    for (int i = 0; i < 1000 && !helper; ++i) {
        std::ifstream(marker) >> helper;
        if (!helper)
            std::this_thread::sleep_for(10ms);
    }
    std::filesystem::remove(marker);
    ASSERT_GT(helper, 0) << "the helper did not start";
    // Opened while the helper's parent lives, so the id cannot have been given to another process.
    UniqueFd const ended(static_cast<int>(::syscall(SYS_pidfd_open, helper, 0)));
    ASSERT_TRUE(ended);
    ::kill(parent, SIGKILL);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    pollfd ready { ended.get(), POLLIN, 0 };
    bool const gone = ::poll(&ready, 1, 1000) == 1;
    EXPECT_TRUE(gone) << "the helper outlived this process by a second";
    if (!gone)
        ::kill(helper, SIGKILL);
}

TEST(ChildProcess, NeverSignalsAfterReaping)
{
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(5);
    auto child = ChildProcess::adopt(pid);
    ASSERT_TRUE(child);
    auto const shared = child->shared_descriptor();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 5);
    EXPECT_TRUE(child->reaped());
    EXPECT_FALSE(child->send_signal(SIGKILL));
    // Another thread holding only the descriptor cannot reach a reused id either.
    EXPECT_FALSE(signal_process(shared->get(), SIGKILL));
    auto again = child->try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value_or(-1), *status);
}

TEST(ChildProcess, TryWaitSeesARunningChild)
{
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    auto child = ChildProcess::adopt(pid);
    ASSERT_TRUE(child);
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    EXPECT_TRUE(child->send_signal(SIGTERM));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

}
}
