#pragma once
// An unbounded first-in-first-out channel between threads: any number of senders, one receiver.
// A send to a channel whose receiver is gone fails (and the value is dropped); the receiver sees
// the channel disconnected once every sender is gone and the queue is empty. A receiver may
// install a notifier, called after each successful send outside the lock, to wake whatever loop
// drains it.

#include "sys/thread_safety.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sys {

namespace detail {

template<typename T>
struct ChannelState {
    Mutex mutex;
    std::condition_variable_any ready;
    std::deque<T> queue QV_GUARDED_BY(mutex);
    std::size_t senders QV_GUARDED_BY(mutex) { 1 };
    bool receiver_alive QV_GUARDED_BY(mutex) { true };
    std::shared_ptr<std::function<void()>> notifier QV_GUARDED_BY(mutex);
};

}

template<typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender const& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            MutexLocker locker(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(Sender&& other) noexcept
        : m_state(std::move(other.m_state))
    {
    }
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (the value is dropped) or this sender is empty.
    bool send(T value) const
    {
        if (!m_state)
            return false;
        std::shared_ptr<std::function<void()>> notifier;
        {
            MutexLocker locker(m_state->mutex);
            if (!m_state->receiver_alive)
                return false;
            m_state->queue.push_back(std::move(value));
            notifier = m_state->notifier;
        }
        m_state->ready.notify_one();
        if (notifier && *notifier)
            (*notifier)();
        return true;
    }

    [[nodiscard]] bool connected() const
    {
        if (!m_state)
            return false;
        MutexLocker locker(m_state->mutex);
        return m_state->receiver_alive;
    }

    // Values sent and not yet received, for a sender that bounds what it queues.
    [[nodiscard]] std::size_t queued() const
    {
        if (!m_state)
            return 0;
        MutexLocker locker(m_state->mutex);
        return m_state->queue.size();
    }

    explicit operator bool() const { return m_state != nullptr; }

    void reset()
    {
        if (!m_state)
            return;
        {
            MutexLocker locker(m_state->mutex);
            --m_state->senders;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

enum class ReceiveError {
    Empty,
    Disconnected,
};

template<typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Receiver(Receiver const&) = delete;
    Receiver& operator=(Receiver const&) = delete;
    ~Receiver() { close(); }

    // Takes the next value without waiting.
    std::optional<T> try_receive(ReceiveError* why = nullptr)
    {
        MutexLocker locker(m_state->mutex);
        if (m_state->queue.empty()) {
            if (why)
                *why = m_state->senders == 0 ? ReceiveError::Disconnected : ReceiveError::Empty;
            return std::nullopt;
        }
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    // Waits for the next value until `deadline`; none on timeout or disconnection.
    template<typename Clock, typename Duration>
    std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline)
    {
        std::unique_lock lock(m_state->mutex.native());
        m_state->ready.wait_until(lock, deadline, [&]() QV_NO_THREAD_SAFETY_ANALYSIS {
            return !m_state->queue.empty() || m_state->senders == 0;
        });
        return take_front(lock);
    }

    // Called after every successful send, on the sending thread.
    void set_notifier(std::function<void()> notifier)
    {
        MutexLocker locker(m_state->mutex);
        m_state->notifier = std::make_shared<std::function<void()>>(std::move(notifier));
    }

    explicit operator bool() const { return m_state != nullptr; }

private:
    std::optional<T> take_front(std::unique_lock<std::mutex>&) QV_NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_state->queue.empty())
            return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    void close()
    {
        if (!m_state)
            return;
        std::deque<T> dropped;
        {
            MutexLocker locker(m_state->mutex);
            m_state->receiver_alive = false;
            dropped.swap(m_state->queue);
            m_state->notifier.reset();
        }
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return { Sender<T>(state), Receiver<T>(state) };
}

}
