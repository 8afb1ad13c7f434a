#pragma once
// An unbounded multi-producer channel whose receiving end lives on the main thread. Any thread may
// send; a send wakes the event loop, which runs the receiver's handler with everything queued so
// far. Wake-ups coalesce: one handler run per burst of sends, not per item.

#include "ui/executor.hpp"

#include "sys/thread_safety.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ui {

namespace detail {

template<typename T>
struct ChannelState {
    sys::Mutex lock;
    std::deque<T> queue QV_GUARDED_BY(lock);
    std::size_t senders QV_GUARDED_BY(lock) { 0 };
    bool receiver_alive QV_GUARDED_BY(lock) { true };
    bool wake_pending QV_GUARDED_BY(lock) { false };
    // Set by Receiver::on_ready; runs on the sending thread with the lock released.
    std::shared_ptr<LoopWaker> waker QV_GUARDED_BY(lock);
    std::function<void()> wake_task QV_GUARDED_BY(lock);

    void wake()
    {
        std::shared_ptr<LoopWaker> w;
        std::function<void()> task;
        {
            sys::MutexLocker locker(lock);
            if (wake_pending || !waker) return;
            wake_pending = true;
            w = waker;
            task = wake_task;
        }
        w->post([task = std::move(task)] { task(); });
    }
};

}

template<typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender const& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            sys::MutexLocker locker(m_state->lock);
            ++m_state->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender()
    {
        if (!m_state) return;
        bool last;
        {
            sys::MutexLocker locker(m_state->lock);
            last = --m_state->senders == 0;
        }
        // The receiver learns of the closed channel through one more wake-up.
        if (last) m_state->wake();
    }

    // Any thread. Returns false when the receiver is gone (the value is dropped).
    bool send(T value)
    {
        {
            sys::MutexLocker locker(m_state->lock);
            if (!m_state->receiver_alive) return false;
            m_state->queue.push_back(std::move(value));
        }
        m_state->wake();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver()
    {
        if (!m_state) return;
        sys::MutexLocker locker(m_state->lock);
        m_state->receiver_alive = false;
        m_state->queue.clear();
        m_state->waker.reset();
        m_state->wake_task = nullptr;
    }

    [[nodiscard]] std::optional<T> try_recv()
    {
        sys::MutexLocker locker(m_state->lock);
        if (m_state->queue.empty()) return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    // True once every sender is gone and the queue is empty.
    [[nodiscard]] bool is_closed()
    {
        sys::MutexLocker locker(m_state->lock);
        return m_state->senders == 0 && m_state->queue.empty();
    }

    // Main thread. Calls `handler` on the main thread after sends (coalesced) and once more when
    // the channel closes. Items sent before this call also trigger a run. The handler drains what
    // it wants with try_recv; items it leaves wait for the next wake-up.
    void on_ready(std::shared_ptr<LoopWaker> waker, std::function<void()> handler)
    {
        bool has_work;
        {
            sys::MutexLocker locker(m_state->lock);
            m_state->waker = std::move(waker);
            std::weak_ptr<detail::ChannelState<T>> weak = m_state;
            m_state->wake_task = [weak, handler = std::move(handler)] {
                auto state = weak.lock();
                if (!state) return;
                {
                    sys::MutexLocker locker(state->lock);
                    if (!state->receiver_alive) return;
                    state->wake_pending = false;
                }
                handler();
            };
            has_work = !m_state->queue.empty() || m_state->senders == 0;
        }
        if (has_work) m_state->wake();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// Creates a channel: send on any thread, receive on the main thread.
template<typename T>
std::pair<Sender<T>, Receiver<T>> channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    {
        sys::MutexLocker locker(state->lock);
        state->senders = 1;
    }
    return { Sender<T>(state), Receiver<T>(state) };
}

}
