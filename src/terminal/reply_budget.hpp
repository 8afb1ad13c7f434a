#pragma once
// ReplyBudget: the bytes of replies to a session's queries that are on their way back to the
// program, from the moment the terminal answers until the writer thread has written them. A
// program that asks and never reads (`yes $'\e[c'` in raw mode) would otherwise queue replies
// without bound and have them typed into its shell later; past the limit replies are dropped, as
// a real terminal's output buffer would refuse them.
//
// Shared by the terminal's event listener (reserves), the pane (passes reservations on) and the
// reader/writer thread (releases); every member is safe from any thread.

#include <atomic>
#include <cstddef>

namespace quorvex::terminal {

class ReplyBudget {
public:
    static constexpr std::size_t limit = 64 * 1024;

    // Reserves `bytes`; false, with nothing reserved, when that would pass the limit.
    [[nodiscard]] bool reserve(std::size_t bytes)
    {
        auto pending = m_pending.load(std::memory_order_relaxed);
        do {
            if (bytes > limit - pending)
                return false;
        } while (!m_pending.compare_exchange_weak(pending, pending + bytes, std::memory_order_relaxed));
        return true;
    }

    void release(std::size_t bytes) { m_pending.fetch_sub(bytes, std::memory_order_relaxed); }

    [[nodiscard]] std::size_t pending() const { return m_pending.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> m_pending { 0 };
};

}
