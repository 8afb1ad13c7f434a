/*
 * Runs blocking jobs on worker threads and passes tasks from other threads to the main loop. A job
 * is queued under the pool's lock, taken in order by a worker and run unlocked. One counter covers
 * queued and running jobs, and waiting for idle sleeps until it reaches zero.
 */
#include "ui/executor.hpp"

#include "sys/verify.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace ui {

bool LoopWaker::post(Runnable task)
{
    sys::MutexLocker locker(m_lock);
    if (!m_dispatcher) return false;
    // Posting with the lock held makes `disconnect` wait for a post in progress, so the dispatcher
    // is not used once `disconnect` has returned.
    m_dispatcher->post(std::move(task));
    return true;
}

void LoopWaker::disconnect()
{
    sys::MutexLocker locker(m_lock);
    m_dispatcher = nullptr;
}

BackgroundExecutor::BackgroundExecutor(std::size_t max_threads)
    : m_max_threads(std::max<std::size_t>(max_threads, 1))
{
}

BackgroundExecutor::~BackgroundExecutor()
{
    std::vector<std::thread> threads;
    {
        sys::MutexLocker locker(m_lock);
        m_stopping = true;
        // The threads are joined outside the lock, because a worker needs it to see `m_stopping`
        // and leave.
        threads = std::move(m_threads);
    }
    m_wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void BackgroundExecutor::spawn(Runnable job)
{
    {
        sys::MutexLocker locker(m_lock);
        if (m_stopping) return;
        m_pending.fetch_add(1);
        m_jobs.push_back(std::move(job));
        // With one idle worker, a second queued job gives 2 > 1 and starts another thread.
        if (m_jobs.size() > m_idle_workers && m_threads.size() < m_max_threads) {
            // Out of threads, the workers already running take the job; with none, it could
            // never run.
            try {
                m_threads.emplace_back([this] { worker(); });
            } catch (std::system_error const&) {
                QV_VERIFY_MSG(!m_threads.empty(), "cannot start a background worker thread");
            }
        }
    }
    m_wake.notify_one();
}

void BackgroundExecutor::wait_idle()
{
    std::unique_lock lock(m_lock.native());
    m_idle.wait(lock, [this] { return m_pending.load() == 0; });
}

void BackgroundExecutor::worker() QV_NO_THREAD_SAFETY_ANALYSIS
{
    std::unique_lock lock(m_lock.native());
    for (;;) {
        ++m_idle_workers;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle_workers;
        if (m_jobs.empty()) return; // stopping with nothing left
        if (m_stopping) {
            // Jobs still queued at shutdown are dropped unrun; their continuations would have
            // nowhere to go.
            m_pending.fetch_sub(m_jobs.size());
            m_jobs.clear();
            m_idle.notify_all();
            return;
        }
        Runnable job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        // Destroys the captures while unlocked and before the job is counted as done.
        job = nullptr;
        lock.lock();
        if (m_pending.fetch_sub(1) == 1) m_idle.notify_all();
    }
}

}
