#pragma once
// EventLoop: the main loop's wake-up and timers for a back end that waits in poll(2). Other
// threads post tasks through a mutex-guarded queue and an eventfd; timers live in a heap read only
// by the main thread. The loop itself (which descriptors to wait on, what to do between waits)
// belongs to the back end: it calls `run_due` and `timeout_ms` around its poll.

#include "ui/platform.hpp"

#include "sys/thread_safety.hpp"
#include "sys/unique_fd.hpp"

#include <cstdint>
#include <deque>
#include <queue>
#include <thread>
#include <vector>

namespace ui {

class EventLoop final : public PlatformDispatcher {
public:
    [[nodiscard]] static sys::Result<std::unique_ptr<EventLoop>> create();

    void post(Runnable task) override;
    void post_at(Clock::time_point deadline, Runnable task) override;
    [[nodiscard]] Clock::time_point now() const override { return Clock::now(); }
    [[nodiscard]] bool is_main_thread() const override;

    // Makes the calling thread the main thread.
    void bind_to_current_thread();
    // The descriptor that becomes readable when a task was posted.
    [[nodiscard]] int wake_fd() const { return m_wake.get(); }
    // Runs posted tasks and due timers; returns whether anything ran. `woken`: whether the wake
    // descriptor may be readable (false only when a poll just found it not), so that a turn the
    // poll's timeout ended makes no read that can only fail.
    bool run_due(bool woken = true);
    // Milliseconds until the next timer (-1: none; 0: something is due).
    [[nodiscard]] int timeout_ms() const;
    // Drops every queued task and refuses new ones (the loop ended).
    void shut_down();

private:
    explicit EventLoop(sys::UniqueFd wake);

    struct Timer {
        Clock::time_point deadline;
        std::uint64_t sequence;
        // Mutable so the heap's top can be moved out before pop.
        mutable Runnable task;
        bool operator>(Timer const& other) const
        {
            return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
        }
    };

    sys::UniqueFd m_wake;
    std::thread::id m_main_thread;
    mutable sys::Mutex m_lock;
    std::deque<Runnable> m_posted QV_GUARDED_BY(m_lock);
    bool m_shut_down QV_GUARDED_BY(m_lock) { false };
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    std::uint64_t m_next_sequence { 0 };
};

}
