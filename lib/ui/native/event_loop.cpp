/*
 * Runs tasks on one main thread: those posted from other threads, through a locked queue and an
 * eventfd that ends the poll, and timers kept in a heap without a lock. The back end polls for at
 * most timeout_ms, then calls run_due, which runs posted tasks first and due timers after them.
 * Once shut_down has run, post drops what it is given.
 */
#include "ui/native/event_loop.hpp"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace ui {

sys::Result<std::unique_ptr<EventLoop>> EventLoop::create()
{
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return std::unexpected(sys::Error::from_errno("creating the loop's wake-up", errno));
    return std::unique_ptr<EventLoop>(new EventLoop(sys::UniqueFd(fd)));
}

EventLoop::EventLoop(sys::UniqueFd wake)
    : m_wake(std::move(wake))
    , m_main_thread(std::this_thread::get_id())
{
}

void EventLoop::bind_to_current_thread() { m_main_thread = std::this_thread::get_id(); }

bool EventLoop::is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

void EventLoop::post(Runnable task)
{
    {
        sys::MutexLocker locker(m_lock);
        if (m_shut_down) return;
        m_posted.push_back(std::move(task));
    }
    std::uint64_t one = 1;
    // A full counter (EAGAIN) still wakes the loop; nothing is lost.
    [[maybe_unused]] auto written = ::write(m_wake.get(), &one, sizeof one);
}

void EventLoop::post_at(Clock::time_point deadline, Runnable task)
{
    // Takes no lock and wakes nothing, so it belongs to the main thread; the sequence number keeps
    // timers with equal deadlines in the order they were added.
    m_timers.push({ deadline, m_next_sequence++, std::move(task) });
}

bool EventLoop::run_due(bool woken)
{
    // Drained before the queue is taken, so a task posted in between leaves the descriptor
    // readable for the next poll.
    if (woken) {
        std::uint64_t count;
        [[maybe_unused]] auto drained = ::read(m_wake.get(), &count, sizeof count);
    }

    std::deque<Runnable> posted;
    {
        sys::MutexLocker locker(m_lock);
        posted.swap(m_posted);
    }
    bool ran = !posted.empty();
    for (auto& task : posted) task();

    // Only timers due now run; one that a task schedules for "now" waits for the next turn so a
    // self-rescheduling timer cannot starve the loop.
    auto const now = Clock::now();
    std::vector<Runnable> due;
    while (!m_timers.empty() && m_timers.top().deadline <= now) {
        due.push_back(std::move(m_timers.top().task));
        m_timers.pop();
    }
    for (auto& task : due) task();
    return ran || !due.empty();
}

int EventLoop::timeout_ms() const
{
    {
        sys::MutexLocker locker(m_lock);
        if (!m_posted.empty()) return 0;
    }
    if (m_timers.empty()) return -1;
    auto const remaining = m_timers.top().deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return 0;
    // Round up: waking a little early would only spin once more.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    // The cap keeps the cast within int; a longer wait just polls again.
    return ms > 1'000'000 ? 1'000'000 : int(ms);
}

void EventLoop::shut_down()
{
    // Declared outside the locked block, so a dropped task whose destructor posts does not lock
    // the mutex twice.
    std::deque<Runnable> dropped;
    {
        sys::MutexLocker locker(m_lock);
        m_shut_down = true;
        dropped.swap(m_posted);
    }
    while (!m_timers.empty()) m_timers.pop();
}

}
