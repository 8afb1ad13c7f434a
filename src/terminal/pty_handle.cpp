#include "terminal/pty_handle.hpp"

#include "prompt/integration.hpp"
#include "sys/process.hpp"
#include "sys/stage_trace.hpp"
#include "sys/verify.hpp"

#include <malloc.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <poll.h>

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

// Kills whose grace has not ended yet. Quitting right after the panes close must not end the
// process before they act: a child that ignores SIGHUP would outlive the program, adopted by
// init. The first kill registers an exit handler that waits for the rest (at most the grace).
struct PendingKills {
    std::mutex mutex;
    std::condition_variable finished;
    int count { 0 };
};

PendingKills& pending_kills()
{
    static PendingKills pending;
    return pending;
}

void wait_for_pending_kills()
{
    auto& pending = pending_kills();
    std::unique_lock lock(pending.mutex);
    pending.finished.wait(lock, [&] { return pending.count == 0; });
}

void begin_kill()
{
    auto& pending = pending_kills();
    static bool const registered = std::atexit(wait_for_pending_kills) == 0;
    (void)registered;
    std::lock_guard lock(pending.mutex);
    ++pending.count;
}

void end_kill()
{
    auto& pending = pending_kills();
    std::lock_guard lock(pending.mutex);
    if (--pending.count == 0)
        pending.finished.notify_all();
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
        begin_kill();
        start_detached_or_die([thread = std::move(thread), child = m_child_descriptor,
                               terminal = std::move(m_terminal)]() mutable {
            event_loop::reap_child(std::move(thread), std::move(child), std::move(terminal));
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

bool PtyHandle::request(loop_msg::ShellRequest request) const
{
    return send(std::move(request)).has_value();
}

void PtyHandle::withdraw_request(std::uint64_t id) const
{
    (void)send(loop_msg::WithdrawRequest { id });
}

bool PtyHandle::shell_holds_wake_channel() const
{
    struct stat own {};
    if (!has_wake_channel() || ::fstat(m_wake->get(), &own) != 0)
        return false;
    auto const directory = "/proc/" + std::to_string(m_child_pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
    if (!listing)
        return false;
    while (dirent const* entry = ::readdir(listing.get())) {
        struct stat info {};
        // stat follows the descriptor's link to the open file itself, even once its name is gone.
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(listing.get()), entry->d_name, &info, 0) == 0
            && info.st_dev == own.st_dev && info.st_ino == own.st_ino)
            return true;
    }
    return false;
}

void PtyHandle::write(std::string bytes) const
{
    if (bytes.empty())
        return;
    sys::mark_stage("pty.send");
    (void)send(loop_msg::Input { std::move(bytes) });
}

void PtyHandle::write_reply(std::string bytes, std::size_t reserve) const
{
    // Sent even when empty, so that the reader/writer thread releases the reservation.
    (void)send(loop_msg::Input { std::move(bytes), reserve, loop_msg::InputSource::Reply });
}

void PtyHandle::write_static(std::string_view bytes) const
{
    if (bytes.empty())
        return;
    (void)send(loop_msg::Input { bytes });
}

namespace event_loop {

void reap_child(std::thread loop_thread, std::shared_ptr<sys::UniqueFd const> child, SharedTerminal terminal)
{
    // The program's exit waits for this too: the terminal may be freed here, after the reader.
    begin_kill();
    start_detached_or_die([child] { kill_after_grace(child); });
    if (loop_thread.joinable())
        loop_thread.join();
    // Most of a session's memory (its history's rows, the reader's buffers) was allocated on its
    // reader thread, in that thread's arena, and goes back there when freed; the allocator hands
    // an arena's free pages to the system only past its trim threshold, which a software device
    // sets high (ui::vulkan::Context) and which an arena of a few megabytes never reaches. Each
    // closed pane left its arena's pages resident, and the process grew with every pane opened
    // and closed. Once the reader is gone and the terminal freed, the free pages of every arena
    // go back: one pass per closed pane, off the main thread. What the device keeps for its
    // frames is made again by the next frame, once.
    terminal.reset();
    malloc_trim(0);
    end_kill();
}

void kill_after_grace(std::shared_ptr<sys::UniqueFd const> child)
{
    // The child's descriptor becomes readable when it exits, so a child that obeys the hang-up
    // ends the wait at once (and the program's exit with it).
    bool exited = false;
    if (child && *child) {
        timespec start {};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            auto const elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
            if (elapsed_ms >= 300)
                break;
            pollfd descriptor { child->get(), POLLIN, 0 };
            int const ready = ::poll(&descriptor, 1, static_cast<int>(300 - elapsed_ms));
            if (ready > 0) {
                exited = true;
                break;
            }
            if (ready == 0)
                break;
        }
    }
    if (!exited)
        sys::signal_process(child ? child->get() : -1, SIGKILL);
    end_kill();
}

}

}
