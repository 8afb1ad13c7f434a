#pragma once
// PtyEventLoop: the state of one session's reader/writer thread ("PTY reader"), and its body.
//
// The thread owns the pseudo-terminal and the child. It waits on its poller for the master, the
// child's exit and the LoopMsg channel; reads output in chunks of up to 1 MiB without the terminal
// lock and applies each through the pre-scanner with the data lock held (at most 65,535 bytes per
// hold, one wake-up per read step; a step that would keep a waiting painter past a few
// milliseconds gives way between slices); writes queued input; and ends on Shutdown, on the child's exit
// or on an input/output error. Every event reaches the pane on its PaneEvent channel. Requests to
// the shell's line editor are written by the same thread, after a look at who will read them
// (RequestGate).

#include "sys/channel.hpp"
#include "sys/poller.hpp"
#include "terminal/graphics.hpp"
#include "terminal/loop_msg.hpp"
#include "terminal/pane_event.hpp"
#include "terminal/paste_owner.hpp"
#include "terminal/pty.hpp"
#include "terminal/pty_handle.hpp"
#include "terminal/request_gate.hpp"
#include "terminal/scanner.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvex::terminal {

struct PtyEventLoop {
    static constexpr std::size_t read_buffer_size = 1 << 20;
    static constexpr std::size_t max_locked_read = 65535;
    // How long a step may keep the painter waiting: well under a frame. Between looks at whether
    // it waits, the step applies slices sized by the work their bytes cost (`SliceSize`).
    static constexpr std::chrono::milliseconds max_locked_time { 4 };
    // The loop watches three descriptors (the master, the child's signals, the poller's own
    // wake-up), so a few slots hold every event of one wait. The poller makes and zeroes this
    // many raw events per wait: 1,024 of them (12 KB) took as many of the reader's samples in a
    // colour flood as making its history rows.
    static constexpr std::size_t event_capacity = 8;
    static constexpr std::uint64_t master_token = 0;
    static constexpr std::uint64_t child_token = 1;

    sys::Sender<LoopMsg> own_sender;
    GraphicsState graphics;
    std::unique_ptr<Pty> pty;
    std::function<void(PaneEvent)> side_sink;
    sys::Receiver<LoopMsg> receiver;
    std::optional<LoopMsg> pending_msg;
    OutputScanner scanner;
    std::shared_ptr<sys::Poller> poller;
    SharedTerminal terminal;
    PaneEventProxy event_proxy;
    // Replies on their way back to the child; shared with the terminal's event listener.
    std::shared_ptr<ReplyBudget> replies = std::make_shared<ReplyBudget>();
    // Shared with the pane. While it has a repaint for output scheduled a read step wakes nobody,
    // so a flood wakes the main thread once per repaint rather than once per read; each step
    // that read output stamps its time, so the pane sees whether the program is still writing.
    std::shared_ptr<OutputPace> output_pace;
    // Shared with the pane: the group in front each time the output turned bracketed paste on.
    std::shared_ptr<PasteOwner> paste_owner = std::make_shared<PasteOwner>();
    // What the requests to the shell's line editor need (see RequestGate).
    RequestGateSetup gate_setup;

    // The thread body; returns once the loop has ended and torn down.
    static void run(PtyEventLoop state);
};

}
