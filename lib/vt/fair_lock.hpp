#pragma once
// A lock of two parts around a value that a busy producer (the PTY reader) and the user interface
// share. The data lock guards the value; the turn lock decides who gets the data lock next. The
// reader holds the turn lock (its lease) for a whole read step and only tries the data lock, so it
// keeps reading while the user interface holds the data; the user interface always queues on the
// turn lock first, so it waits at most one read step and the reader can never starve it.

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vt {

template<class T>
class FairLock {
public:
    template<class... Args>
    explicit FairLock(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }

    FairLock(FairLock const&) = delete;
    FairLock& operator=(FairLock const&) = delete;

    // Access to the value while the data lock is held; releases it when destroyed.
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }
        T& get() const { return *m_value; }
        // Gives the data lock back early; the guard is unusable afterwards.
        void unlock() { m_lock.unlock(); m_value = nullptr; }

    private:
        friend class FairLock;
        Guard(std::unique_lock<std::mutex> lock, T& value)
            : m_lock(std::move(lock))
            , m_value(&value)
        {
        }
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    // The turn lock held as a lease; released when destroyed.
    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) noexcept = default;

    private:
        friend class FairLock;
        explicit Lease(std::unique_lock<std::mutex> lock)
            : m_lock(std::move(lock))
        {
        }
        std::unique_lock<std::mutex> m_lock;
    };

    // For the reader thread: takes the turn lock for a whole read step, so that the user interface
    // queues behind the step instead of slipping in between its passes.
    [[nodiscard]] Lease lease() { return Lease(std::unique_lock(m_turn)); }

    // For the user interface (and anyone not holding a lease): waits for its turn, takes the data
    // lock, then gives the turn back so the next waiter can queue.
    [[nodiscard]] Guard lock()
    {
        m_waiting.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock turn(m_turn);
        std::unique_lock data(m_data);
        m_waiting.fetch_sub(1, std::memory_order_release);
        return Guard(std::move(data), m_value);
    }

    // For the reader thread: true while someone waits in `lock()`, so that a long read step can
    // give way part-way instead of making the painter wait for all of it.
    [[nodiscard]] bool contended() const { return m_waiting.load(std::memory_order_relaxed) > 0; }

    // For the reader thread once it has given back its lease and the data lock: returns when the
    // waiters have taken the data lock. Taking the lease again any sooner could slip in before
    // them, since a mutex does not hand itself to the thread that waited longest.
    void let_waiters_in() const
    {
        while (m_waiting.load(std::memory_order_acquire) > 0)
            std::this_thread::yield();
    }

    // For the reader thread while it holds its lease: waits for the data lock alone (its buffer is
    // full, so it must apply before reading on).
    [[nodiscard]] Guard lock_unfair() { return Guard(std::unique_lock(m_data), m_value); }

    // For the reader thread while it holds its lease: takes the data lock only if it is free, so
    // reading can go on while the user interface paints.
    [[nodiscard]] std::optional<Guard> try_lock_unfair()
    {
        std::unique_lock data(m_data, std::try_to_lock);
        if (!data.owns_lock())
            return std::nullopt;
        return Guard(std::move(data), m_value);
    }

private:
    std::mutex m_turn;
    std::mutex m_data;
    std::atomic<int> m_waiting { 0 };
    T m_value;
};

}
