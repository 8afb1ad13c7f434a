#pragma once
// PtyHandle: the user-interface side's one reference to a running session. It sends LoopMsg
// messages to the reader/writer thread (each wakes the thread's poller, at most one wake-up
// pending), shares the terminal model behind its fair lock, and ends the session when destroyed:
// Shutdown to the thread, SIGHUP to the child, and a detached reaper that joins the thread while a
// kill timer sends SIGKILL 300 ms later. Neither signal can reach a child that was already reaped:
// they go through the child's process descriptor, not its id.
//
// Owned by its pane; used on the user-interface thread.

#include "sys/channel.hpp"
#include "sys/error.hpp"
#include "sys/poller.hpp"
#include "sys/unique_fd.hpp"
#include "terminal/loop_msg.hpp"
#include "terminal/paste_owner.hpp"
#include "vt/fair_lock.hpp"
#include "vt/terminal.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace quorvex::terminal {

using SharedTerminal = std::shared_ptr<vt::FairLock<vt::Terminal>>;

// What the reader thread and the pane share about output on its way to the screen.
struct OutputPace {
    // Set by the pane while a repaint for output is already scheduled: the reader then sends no
    // wake-up after a read, since that repaint will show what it read.
    std::atomic<bool> repaint_pending { false };
    // When the reader last took output off the pseudo-terminal, in nanoseconds of the steady
    // clock: a program still writing is told from one that has stopped.
    std::atomic<std::int64_t> last_read { 0 };
    // Set by the reader when a read step ended at its cap with output still waiting, cleared
    // when one found the pseudo-terminal empty: the reader is behind the program.
    std::atomic<bool> backlogged { false };

    void note_read(std::chrono::steady_clock::time_point at)
    {
        last_read.store(at.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // True when output was read within `gap` before `now`.
    [[nodiscard]] bool read_within(std::chrono::steady_clock::duration gap,
                                   std::chrono::steady_clock::time_point now) const
    {
        auto const last = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_read.load(std::memory_order_relaxed)));
        return last.time_since_epoch().count() != 0 && now - last < gap;
    }
};

class PtyHandle {
public:
    PtyHandle(sys::Sender<LoopMsg> sender, std::shared_ptr<sys::Poller> poller, std::string session_id,
              SharedTerminal terminal, std::thread thread, int master_fd, pid_t child_pid,
              std::shared_ptr<sys::UniqueFd const> child_descriptor);
    PtyHandle(PtyHandle const&) = delete;
    PtyHandle& operator=(PtyHandle const&) = delete;
    ~PtyHandle();

    // Queues the message and wakes the thread. Fails with "event loop gone" (EPIPE) once the
    // thread has ended; the message is then dropped.
    sys::Result<void> send(LoopMsg message) const;

    // Sends Input unless `bytes` is empty; errors are dropped (a session that ended swallows
    // input silently).
    void write(std::string bytes) const;
    // A reply to the program that holds `reserve` bytes of the session's reply budget.
    void write_reply(std::string bytes, std::size_t reserve) const;
    // The same for fixed sequences that live as long as the program.
    void write_static(std::string_view bytes) const;

    [[nodiscard]] std::string const& session_id() const { return m_session_id; }
    [[nodiscard]] SharedTerminal const& terminal() const { return m_terminal; }
    // A copy for queries (the foreground process group); never closed by the handle.
    [[nodiscard]] int master_fd() const { return m_master_fd; }
    [[nodiscard]] pid_t child_pid() const { return m_child_pid; }
    // Shared with the reader thread (see OutputPace).
    [[nodiscard]] OutputPace& output_pace() const { return *m_output_pace; }
    [[nodiscard]] std::atomic<bool>& output_repaint_pending() const { return m_output_pace->repaint_pending; }
    void share_output_pace(std::shared_ptr<OutputPace> pace) { m_output_pace = std::move(pace); }
    // Who turned bracketed paste on last; shared with the reader thread (see PasteOwner).
    [[nodiscard]] PasteOwner const& paste_owner() const { return *m_paste_owner; }
    void share_paste_owner(std::shared_ptr<PasteOwner> owner) { m_paste_owner = std::move(owner); }
    // Hands a request whose file is written to the reader/writer thread, which makes the shell
    // act on it once nothing but its line editor would (see RequestGate), and reports the
    // outcome as a PaneEvent. False once the thread has ended.
    [[nodiscard]] bool request(loop_msg::ShellRequest request) const;
    void withdraw_request(std::uint64_t id) const;

    // The terminal's end of a zsh's wake channel (see prompt::integration::open_wake_channel),
    // shared with the reader/writer thread, which alone writes to it.
    void set_wake_channel(std::shared_ptr<sys::UniqueFd const> wake) { m_wake = std::move(wake); }
    [[nodiscard]] bool has_wake_channel() const { return m_wake && m_wake->valid(); }
    // Whether the shell process still holds its end of the wake channel. zsh opens it
    // close-on-exec, so a shell that replaced itself (`exec zsh`) no longer does.
    [[nodiscard]] bool shell_holds_wake_channel() const;

private:
    sys::Sender<LoopMsg> m_sender;
    std::shared_ptr<sys::Poller> m_poller;
    std::string m_session_id;
    SharedTerminal m_terminal;
    std::optional<std::thread> m_thread;
    int m_master_fd { -1 };
    pid_t m_child_pid { -1 };
    std::shared_ptr<sys::UniqueFd const> m_child_descriptor;
    std::shared_ptr<OutputPace> m_output_pace = std::make_shared<OutputPace>();
    std::shared_ptr<PasteOwner> m_paste_owner = std::make_shared<PasteOwner>();
    std::shared_ptr<sys::UniqueFd const> m_wake;
};

namespace event_loop {

// Starts the kill timer, joins the reader/writer thread, then lets go of the session's terminal
// and hands the memory freed back to the system; runs on a detached thread.
void reap_child(std::thread loop_thread, std::shared_ptr<sys::UniqueFd const> child, SharedTerminal terminal);

// Waits up to 300 ms on the monotonic clock for the child to exit, then SIGKILL. The program's
// exit waits for every such kill under way.
void kill_after_grace(std::shared_ptr<sys::UniqueFd const> child);

}

}
