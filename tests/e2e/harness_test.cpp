// The harness's children on a test program's sudden end: a test program that crashes or is killed
// at its time limit runs no destructor, and whatever it started must end with it rather than stay
// behind as an orphan (an Xvfb per crashed run, a keyboard held for an hour).

#include "harness.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The status of `pid`, a child of this process, once it ended within `timeout`.
std::optional<int> wait_status(pid_t pid, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(Children, EndWithTheTestProgramThatStartedThem)
{
    struct Case {
        char const* name;
        char const* tool; // needed here
        std::function<pid_t()> start; // in the doomed test program: the child it started
    };
    Case const cases[] = {
        { "a program", "sleep",
          [] {
              auto* process = new Process({ "sleep", "60" }, {}, scratch_dir() / "orphan");
              return process->pid();
          } },
        { "an X server", "Xvfb",
          [] {
              auto* display = new Display(64, 64);
              return display->ok() ? display->pid() : -1;
          } },
    };
    // Orphans come to this process rather than to init, so that their end can be awaited here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!have_tool(c.tool)) {
            GTEST_LOG_(INFO) << c.tool << " is not installed";
            continue;
        }
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        pid_t const program = fork();
        if (program == 0) {
            // The test program: starts the child, says which it is, and dies at once.
            close(started[0]);
            pid_t const child = c.start();
            (void)!write(started[1], &child, sizeof child);
            raise(SIGKILL);
        }
        close(started[1]);
        pid_t child = -1;
        auto const got = read(started[0], &child, sizeof child);
        close(started[0]);
        ASSERT_EQ(got, ssize_t(sizeof child));
        ASSERT_GT(child, 0) << "not started";
        auto const program_status = wait_status(program, 10s);
        ASSERT_TRUE(program_status && WIFSIGNALED(*program_status));
        auto const status = wait_status(child, 10s);
        if (!status) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        EXPECT_TRUE(status) << "the child outlived the test program by 10 s";
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}
}
