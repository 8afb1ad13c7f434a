/*
 * Steps an event loop by hand instead of letting it sleep: the tests post tasks or timers, call
 * run_due on their own thread and look at what ran. timeout_ms and the wake descriptor show how
 * long a real loop would sleep.
 */
#include "ui/native/event_loop.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

namespace ui {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, TasksFromOtherThreadsWakeTheLoopAndRunInOrder)
{
    auto loop = std::move(*EventLoop::create());
    std::vector<int> ran;
    EXPECT_EQ(loop->timeout_ms(), -1) << "nothing to do: sleep without limit";
    std::thread other([&] {
        EXPECT_FALSE(loop->is_main_thread());
        for (int i = 0; i < 3; ++i) loop->post([&ran, i] { ran.push_back(i); });
    });
    // Joining first completes all three posts before the checks.
    other.join();
    pollfd fd { loop->wake_fd(), POLLIN, 0 };
    ASSERT_EQ(poll(&fd, 1, 1000), 1) << "a post must wake a sleeping loop";
    EXPECT_EQ(loop->timeout_ms(), 0);
    EXPECT_TRUE(loop->run_due());
    EXPECT_EQ(ran, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(poll(&fd, 1, 0), 0) << "the wake-up is drained";
    EXPECT_FALSE(loop->run_due());
}

TEST(EventLoop, TimersRunByDeadlineThenPostingOrder)
{
    auto loop = std::move(*EventLoop::create());
    std::vector<std::string> ran;
    auto const now = loop->now();
    loop->post_at(now + 30ms, [&] { ran.push_back("late"); });
    loop->post_at(now, [&] { ran.push_back("first"); });
    loop->post_at(now, [&] { ran.push_back("second"); });
    loop->post_at(now + 1h, [&] { ran.push_back("never"); });
    loop->run_due();
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "second" }));
    int timeout = loop->timeout_ms();
    EXPECT_GT(timeout, 0);
    EXPECT_LE(timeout, 30);
    // Sleeping for the returned timeout must be enough: a value rounded down would end before the
    // deadline and leave "late" unrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    loop->run_due();
    EXPECT_EQ(ran.back(), "late");
}

TEST(EventLoop, AfterShutDownTasksAreDropped)
{
    auto loop = std::move(*EventLoop::create());
    bool ran = false;
    loop->post([&] { ran = true; });
    // One task is queued before the shutdown and one posted after it; either would set ran.
    loop->shut_down();
    loop->post([&] { ran = true; });
    loop->run_due();
    EXPECT_FALSE(ran);
}

}
}
