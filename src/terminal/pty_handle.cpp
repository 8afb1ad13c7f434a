#include "terminal/pty_handle.hpp"

#include "sys/process.hpp"
#include "sys/verify.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace quorvex::terminal {

namespace {

template<typename Function>
void start_detached_or_die(Function function)
{
    try {
        std::thread(std::move(function)).detach();
    } catch (std::system_error const&) {
        QV_VERIFY_MSG(false, "cannot start a thread to end a session");
    }
}

}

PtyHandle::PtyHandle(sys::Sender<LoopMsg> sender, std::shared_ptr<sys::Poller> poller,
                     std::string session_id, SharedTerminal terminal, std::thread thread,
                     int master_fd, pid_t child_pid,
                     std::shared_ptr<sys::UniqueFd const> child_descriptor)
    : m_sender(std::move(sender))
    , m_poller(std::move(poller))
    , m_session_id(std::move(session_id))
    , m_terminal(std::move(terminal))
    , m_thread(std::move(thread))
    , m_master_fd(master_fd)
    , m_child_pid(child_pid)
    , m_child_descriptor(std::move(child_descriptor))
{
}

PtyHandle::~PtyHandle()
{
    (void)send(loop_msg::Shutdown {});
    sys::signal_process(m_child_descriptor ? m_child_descriptor->get() : -1, SIGHUP);
    if (m_thread) {
        auto thread = std::move(*m_thread);
        m_thread.reset();
        start_detached_or_die([thread = std::move(thread), child = m_child_descriptor]() mutable {
            event_loop::reap_child(std::move(thread), std::move(child));
        });
    }
}

sys::Result<void> PtyHandle::send(LoopMsg message) const
{
    if (!m_sender.send(std::move(message)))
        return std::unexpected(sys::Error("event loop gone", EPIPE));
    m_poller->wake();
    return {};
}

void PtyHandle::write(std::string bytes) const
{
    if (bytes.empty())
        return;
    (void)send(loop_msg::Input { std::move(bytes) });
}

void PtyHandle::write_reply(std::string bytes, std::size_t reserve) const
{
    // Sent even when empty, so that the reader/writer thread releases the reservation.
    (void)send(loop_msg::Input { std::move(bytes), reserve });
}

void PtyHandle::write_static(std::string_view bytes) const
{
    if (bytes.empty())
        return;
    (void)send(loop_msg::Input { bytes });
}

namespace event_loop {

void reap_child(std::thread loop_thread, std::shared_ptr<sys::UniqueFd const> child)
{
    start_detached_or_die([child] { kill_after_grace(child); });
    if (loop_thread.joinable())
        loop_thread.join();
}

void kill_after_grace(std::shared_ptr<sys::UniqueFd const> child)
{
    timespec remaining { 0, 300'000'000 };
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
    sys::signal_process(child ? child->get() : -1, SIGKILL);
}

}

}
