#pragma once
// Poller: an epoll instance with a wake-up notifier. Registrations are level-triggered and carry an
// integer token of the caller's choosing; `wake` may be called from any thread and writes the
// notifier only when no wake-up is already pending, so a burst of wakes costs one system call.

#include "sys/error.hpp"
#include "sys/unique_fd.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sys {

enum class Interest : std::uint8_t {
    Readable = 1,
    ReadWrite = 3,
};

// One readiness report. Readiness in the "readable" sense includes input, priority data, errors
// and hang-ups, so a reader always gets to see why a descriptor woke it.
struct PollEvent {
    std::uint64_t token { 0 };
    bool readable { false };
    bool writable { false };
    bool hang_up { false };
    bool error { false };
};

// Owned by whoever creates it, usually shared between the thread that waits and the threads that
// wake it. `add`, `modify`, `remove` and `wait` belong to the waiting thread; `wake` to anyone.
class Poller {
public:
    // The token under which the poller reports its own wake-up.
    static constexpr std::uint64_t wake_token = UINT64_MAX;

    [[nodiscard]] static Result<std::shared_ptr<Poller>> create();

    Poller(Poller const&) = delete;
    Poller& operator=(Poller const&) = delete;

    [[nodiscard]] Result<void> add(int fd, std::uint64_t token, Interest interest);
    [[nodiscard]] Result<void> modify(int fd, std::uint64_t token, Interest interest);
    [[nodiscard]] Result<void> remove(int fd);

    // Clears `events` and fills it with up to `capacity` reports. Without a timeout it waits until
    // something is ready. An interrupted wait returns an error whose code is EINTR. A pending
    // wake-up is consumed here and reported as one event with `wake_token`.
    [[nodiscard]] Result<void> wait(std::vector<PollEvent>& events, std::size_t capacity,
                                    std::optional<std::chrono::nanoseconds> timeout);

    // Safe from any thread and from signal-free contexts; never blocks.
    void wake();

    // True while a wake-up has been written and not yet consumed by `wait`.
    [[nodiscard]] bool wake_pending() const { return m_wake_pending.load(std::memory_order_acquire); }

private:
    Poller(UniqueFd epoll, UniqueFd notifier);

    UniqueFd m_epoll;
    UniqueFd m_notifier;
    std::atomic<bool> m_wake_pending { false };
    std::atomic<std::uint64_t> m_wake_writes { 0 };

public:
    // Number of times the notifier was actually written; lets tests see that wakes coalesce.
    [[nodiscard]] std::uint64_t wake_writes() const { return m_wake_writes.load(); }
};

}
