#include "sys/poller.hpp"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>

namespace sys {

namespace {

std::uint32_t epoll_mask(Interest interest)
{
    std::uint32_t mask = EPOLLIN | EPOLLPRI | EPOLLERR | EPOLLHUP | EPOLLRDHUP;
    if (interest == Interest::ReadWrite)
        mask |= EPOLLOUT;
    return mask;
}

Result<void> control(int epoll, int operation, int fd, std::uint64_t token, Interest interest)
{
    epoll_event event {};
    event.events = epoll_mask(interest);
    event.data.u64 = token;
    if (::epoll_ctl(epoll, operation, fd, &event) != 0)
        return std::unexpected(Error::from_errno("epoll_ctl", errno));
    return {};
}

}

Poller::Poller(UniqueFd epoll, UniqueFd notifier)
    : m_epoll(std::move(epoll))
    , m_notifier(std::move(notifier))
{
}

Result<std::shared_ptr<Poller>> Poller::create()
{
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll)
        return std::unexpected(Error::from_errno("epoll_create1", errno));
    UniqueFd notifier(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!notifier)
        return std::unexpected(Error::from_errno("eventfd", errno));
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = wake_token;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, notifier.get(), &event) != 0)
        return std::unexpected(Error::from_errno("epoll_ctl", errno));
    return std::shared_ptr<Poller>(new Poller(std::move(epoll), std::move(notifier)));
}

Result<void> Poller::add(int fd, std::uint64_t token, Interest interest)
{
    return control(m_epoll.get(), EPOLL_CTL_ADD, fd, token, interest);
}

Result<void> Poller::modify(int fd, std::uint64_t token, Interest interest)
{
    return control(m_epoll.get(), EPOLL_CTL_MOD, fd, token, interest);
}

Result<void> Poller::remove(int fd)
{
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr) != 0)
        return std::unexpected(Error::from_errno("epoll_ctl", errno));
    return {};
}

Result<void> Poller::wait(std::vector<PollEvent>& events, std::size_t capacity,
                          std::optional<std::chrono::nanoseconds> timeout)
{
    events.clear();
    if (capacity == 0)
        capacity = 1;
    // Round the timeout up: waking a little early would only make the caller spin until the
    // deadline really has passed.
    int timeout_ms = -1;
    if (timeout) {
        auto const nanoseconds = std::max<std::int64_t>(timeout->count(), 0);
        auto const rounded = (nanoseconds + 999'999) / 1'000'000;
        timeout_ms = static_cast<int>(std::min<std::int64_t>(rounded, INT32_MAX));
    }
    std::vector<epoll_event> raw(capacity);
    int const count = ::epoll_wait(m_epoll.get(), raw.data(), static_cast<int>(capacity), timeout_ms);
    if (count < 0)
        return std::unexpected(Error::from_errno("epoll_wait", errno));
    for (int index = 0; index < count; ++index) {
        auto const& event = raw[static_cast<std::size_t>(index)];
        if (event.data.u64 == wake_token) {
            // Drain, then clear the flag. A wake that lands before the clear finds the flag set
            // and does not write, but its message is already queued for the caller, which looks
            // after this wait returns; one after the clear writes again. Clearing first would let
            // a wake's write be drained while its flag stays set, and every later wake would then
            // be skipped with nothing left to end the wait.
            std::uint64_t value = 0;
            [[maybe_unused]] auto ignored = ::read(m_notifier.get(), &value, sizeof value);
            // An exchange, not a store: it acquires what a skipped wake published before it.
            (void)m_wake_pending.exchange(false, std::memory_order_acq_rel);
        }
        events.push_back(PollEvent {
            .token = event.data.u64,
            .readable = (event.events & (EPOLLIN | EPOLLPRI | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0,
            .writable = (event.events & EPOLLOUT) != 0,
            .hang_up = (event.events & EPOLLHUP) != 0,
            .error = (event.events & EPOLLERR) != 0,
        });
    }
    return {};
}

void Poller::wake()
{
    if (m_wake_pending.exchange(true, std::memory_order_acq_rel))
        return;
    m_wake_writes.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t const one = 1;
    [[maybe_unused]] auto ignored = ::write(m_notifier.get(), &one, sizeof one);
}

}
