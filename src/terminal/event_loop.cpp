#include "terminal/event_loop.hpp"

#include "sys/stage_trace.hpp"
#include "sys/verify.hpp"
#include "terminal/key_hold.hpp"
#include "terminal/slice_size.hpp"
#include "vt/processor.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <poll.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

namespace quorvex::terminal {

namespace {

void report(char const* what, int error)
{
    std::fprintf(stderr, "quorvex: pty %s failed: %s\n", what, std::strerror(error));
}

// The reader's buffer, in a mapping of its own. It holds a megabyte for the rare read of that
// much, but a shell at its prompt is read a line at a time, and a flood too is mostly read a few
// pages at a time (reads gather past that only while the painter holds the terminal: under
// 48 KiB in 59 MB of output at the default window size). Filled with zeros when made, it was a
// megabyte resident for every pane, ten for ten idle tabs; fresh from the system, its pages are
// made only where a read writes.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t size)
        : m_size(size)
    {
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            m_data = static_cast<std::uint8_t*>(mapped);
        } else {
            m_heap = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            m_data = m_heap.get();
        }
    }
    ReadBuffer(ReadBuffer const&) = delete;
    ReadBuffer& operator=(ReadBuffer const&) = delete;
    ~ReadBuffer()
    {
        if (!m_heap)
            ::munmap(m_data, m_size);
    }

    [[nodiscard]] std::uint8_t* data() const { return m_data; }
    [[nodiscard]] std::size_t size() const { return m_size; }

private:
    std::uint8_t* m_data { nullptr };
    std::size_t m_size;
    // Only when no mapping could be made.
    std::unique_ptr<std::uint8_t[]> m_heap;
};

struct ReadResult {
    std::size_t processed { 0 };
    bool hung_up { false };
    bool failed { false };
    bool changed { false }; // whether anything applied may show on screen
};

// How long the integration's status query waits for the shell's line editor to take the
// terminal (its prompt commands and the prompt's own substitutions run first, longer on a busy
// machine), and how often the terminal's modes are looked at meanwhile.
constexpr std::chrono::milliseconds status_wait_limit { 2000 };
constexpr std::chrono::milliseconds status_look_interval { 2 };

enum class End {
    Shutdown,
    ChildExited,
    Failed,
};

class Runner {
public:
    explicit Runner(PtyEventLoop& state)
        : m(state)
        , m_buffer(std::in_place, PtyEventLoop::read_buffer_size)
        , m_gate(std::move(state.gate_setup), state.pty->leader(), state.pty->child().pid())
    {
        m_events.reserve(PtyEventLoop::event_capacity);
    }

    void run()
    {
        int const master = m.pty->leader();
        int const child = m.pty->child_signals();
        bool registered = true;
        if (auto added = m.poller->add(master, PtyEventLoop::master_token, sys::Interest::Readable); !added) {
            report("registration", added.error().code());
            registered = false;
        } else if (auto added_child = m.poller->add(child, PtyEventLoop::child_token, sys::Interest::Readable);
                   !added_child) {
            report("registration", added_child.error().code());
            registered = false;
        }
        m_master_registered = registered;
        auto const end = registered ? loop() : End::Failed;

        if (registered) {
            bool removed = true;
            if (m_master_registered)
                removed = m.poller->remove(master).has_value();
            if (removed)
                (void)m.poller->remove(child);
        }
        drop_writes();
        m_buffer.reset();
        int const status = m.pty->close_and_reap();
        // An error ends the session visibly: the pane hears of the end as if the child had exited.
        if (end == End::Failed)
            announce_exit(status);
    }

private:
    End loop()
    {
        while (true) {
            std::optional<std::chrono::nanoseconds> timeout;
            if (auto const deadline = m_processor.sync_deadline()) {
                auto const left = *deadline - vt::Processor::Clock::now();
                timeout = std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero());
            }
            // A request's next look runs in real time, whatever wakes the loop meanwhile.
            bool request_timer = false;
            if (auto const next = m_master_registered ? m_gate.next_attempt() : std::nullopt) {
                auto const left = std::max<std::chrono::nanoseconds>(*next - RequestGate::Clock::now(),
                                                                     std::chrono::nanoseconds::zero());
                if (!timeout || left < *timeout) {
                    timeout = left;
                    request_timer = true;
                }
            }
            if (m_status_until && m_master_registered && (!timeout || status_look_interval < *timeout)) {
                timeout = status_look_interval;
                request_timer = true;
            }
            if (auto const until = m_hold.deadline()) {
                auto const left = std::max<std::chrono::nanoseconds>(*until - KeyHold::Clock::now(),
                                                                     std::chrono::nanoseconds::zero());
                if (!timeout || left < *timeout) {
                    timeout = left;
                    request_timer = true;
                }
            }
            if (auto waited = m.poller->wait(m_events, PtyEventLoop::event_capacity, timeout); !waited) {
                if (waited.error().code() == EINTR)
                    continue;
                report("poll", waited.error().code());
                return End::Failed;
            }

            bool const io_event = std::any_of(m_events.begin(), m_events.end(), [](auto const& event) {
                return event.token == PtyEventLoop::master_token || event.token == PtyEventLoop::child_token;
            });
            if (!answer_status())
                return End::Failed;
            // Keys held past the hold's limit go now, to be written below.
            bool const released = release_held();
            if (!io_event && !m.pending_msg) {
                m.pending_msg = m.receiver.try_receive();
                if (!m.pending_msg && !released) {
                    if (!attempt_requests())
                        return End::Failed;
                    // The deadline of a synchronized update passed (or a wake-up found nothing);
                    // not when only a request's look was due.
                    auto const deadline = m_processor.sync_deadline();
                    if (request_timer && (!deadline || *deadline > vt::Processor::Clock::now()))
                        continue;
                    {
                        auto guard = m.terminal->lock();
                        m_processor.stop_sync(*guard);
                        note_paste_owner(*guard);
                    }
                    m.event_proxy.send_event(vt::event::Wakeup {});
                    continue;
                }
            }

            if (handle_messages())
                return End::Shutdown;
            // Input that waits behind nothing goes out at once: the terminal takes a key's few
            // bytes without waiting, and a turn through the poller for its readiness cost every
            // key two more system calls and a wake-up before its echo could start.
            if (m_master_registered && !m_write_interest && (m_current || !m_write_queue.empty()) && !write_step())
                return End::Failed;

            for (auto const& event : m_events) {
                if (event.token == PtyEventLoop::child_token) {
                    if (auto end = child_event())
                        return *end;
                } else if (event.token == PtyEventLoop::master_token && m_master_registered) {
                    if (event.readable && !event.hang_up) {
                        auto const result = read_step();
                        if (result.failed)
                            return End::Failed;
                        if (result.hung_up)
                            hang_up();
                    } else if (event.hang_up) {
                        // The child's side is closed: read what it wrote last, then stop
                        // watching a descriptor that would report the hang-up forever.
                        if (drain().failed)
                            return End::Failed;
                        hang_up();
                    }
                    if (m_master_registered && event.writable && !event.hang_up) {
                        if (!write_step())
                            return End::Failed;
                    }
                }
            }

            // After the output read (a prompt just drawn makes a start-up command due) and the
            // writes: a look finds the writer's queue as the terminal will see it.
            if (m_master_registered && !attempt_requests())
                return End::Failed;

            if (m_master_registered) {
                bool const wanted = m_current.has_value() || !m_write_queue.empty();
                if (wanted != m_write_interest) {
                    auto const interest = wanted ? sys::Interest::ReadWrite : sys::Interest::Readable;
                    if (auto changed = m.poller->modify(m.pty->leader(), PtyEventLoop::master_token, interest);
                        !changed) {
                        report("reregistration", changed.error().code());
                        return End::Failed;
                    }
                    m_write_interest = wanted;
                }
            }
        }
    }

    // True when Shutdown arrived.
    bool handle_messages()
    {
        auto handle = [&](LoopMsg message) -> bool {
            if (auto* input = std::get_if<loop_msg::Input>(&message)) {
                sys::mark_stage("reader.input");
                if (m_master_registered) {
                    // A key typed while a request waits goes first, and the request is refused:
                    // its keys would follow the user's, out of the order they were given.
                    if (input->source == loop_msg::InputSource::User) {
                        if (auto const refused = m_gate.user_input(RequestGate::Clock::now()))
                            m.side_sink(PaneEvent { *refused });
                    }
                    // While zsh takes a run, behind its answer to the run's status query.
                    if (!m_hold.take(*input))
                        m_write_queue.push_back(std::move(*input));
                }
            } else if (auto* request = std::get_if<loop_msg::ShellRequest>(&message)) {
                if (m_master_registered) {
                    m_gate.receive(std::move(*request), RequestGate::Clock::now());
                    // Looked at before the messages behind it: a key the user typed after asking
                    // goes after the request (held, for a zsh run), rather than refusing it.
                    take_step();
                }
            } else if (auto const* withdrawn = std::get_if<loop_msg::WithdrawRequest>(&message)) {
                m_gate.withdraw(withdrawn->id, RequestGate::Clock::now());
            } else if (std::holds_alternative<loop_msg::Shutdown>(message)) {
                return true;
            } else if (auto const* resize = std::get_if<loop_msg::Resize>(&message)) {
                m.graphics.cell_size = { resize->cell_width * resize->scale, resize->cell_height * resize->scale };
                m.pty->set_window_size(resized_window_size(resize->cols, resize->rows, resize->cell_width,
                                                           resize->cell_height, resize->scale));
            } else if (auto const* images = std::get_if<loop_msg::SetImages>(&message)) {
                m.graphics.images_enabled = images->enabled;
                m.graphics.memory_limit = images->memory_limit;
            } else if (auto* forget = std::get_if<loop_msg::ForgetImages>(&message)) {
                m.graphics.forget_images(forget->ids);
            }
            return false;
        };
        if (m.pending_msg) {
            auto message = std::move(*m.pending_msg);
            m.pending_msg.reset();
            if (handle(std::move(message)))
                return true;
        }
        while (true) {
            sys::ReceiveError why {};
            auto message = m.receiver.try_receive(&why);
            if (!message) {
                QV_VERIFY_MSG(why == sys::ReceiveError::Empty, "the loop keeps its own sender alive");
                return false;
            }
            if (handle(std::move(*message)))
                return true;
        }
    }

    std::optional<End> child_event()
    {
        auto status = m.pty->child().try_wait();
        if (!status || !status->has_value())
            return std::nullopt;
        // A fast command's last output may still wait in the terminal: read it before the end.
        if (m_master_registered) {
            if (drain().failed)
                return End::Failed;
            hang_up();
        }
        announce_exit(**status);
        return End::ChildExited;
    }

    void announce_exit(int status)
    {
        m.event_proxy.send_event(vt::event::ChildExit { status });
        {
            auto guard = m.terminal->lock();
            guard->exit();
        }
        m.event_proxy.send_event(vt::event::Wakeup {});
    }

    // Read steps until the master has nothing more. Bounded, in case something else still holds
    // the terminal open and keeps writing.
    ReadResult drain()
    {
        ReadResult total;
        for (int step = 0; step < 256; ++step) {
            auto const result = read_step();
            total.processed += result.processed;
            if (result.failed || result.hung_up || result.processed == 0) {
                total.failed = result.failed;
                total.hung_up = result.hung_up;
                break;
            }
        }
        return total;
    }

    void hang_up()
    {
        if (!m_master_registered)
            return;
        (void)m.poller->remove(m.pty->leader());
        m_master_registered = false;
        m_write_interest = false;
        drop_writes();
    }

    // Forgets queued input, giving back what replies among it held of the budget.
    void drop_writes()
    {
        for (auto const& input : m_write_queue)
            m.replies->release(input.reply_reserve);
        m_write_queue.clear();
        if (m_current)
            m.replies->release(m_current->reply_reserve);
        m_current.reset();
        m_hold.drop();
    }

    // Queues the keys a hold kept, in order, once it has ended; true when any came.
    bool release_held()
    {
        auto held = m_hold.release(KeyHold::Clock::now());
        if (held.empty())
            return false;
        for (auto& input : held)
            m_write_queue.push_back(std::move(input));
        return true;
    }

    ReadResult read_step()
    {
        using Guard = vt::FairLock<vt::Terminal>::Guard;
        ReadResult result;
        int const master = m.pty->leader();
        std::optional<vt::FairLock<vt::Terminal>::Lease> lease(m.terminal->lease());
        std::optional<Guard> guard;
        auto* const buffer = m_buffer->data();
        std::size_t const capacity = m_buffer->size();
        bool emptied = false; // a read found the pseudo-terminal empty

        while (true) {
            std::size_t unprocessed = 0;
            if (!guard) {
                bool leave = false;
                while (true) {
                    auto const count = ::read(master, buffer + unprocessed, capacity - unprocessed);
                    if (count > 0) {
                        sys::mark_stage("reader.read");
                        unprocessed += static_cast<std::size_t>(count);
                    } else if (count < 0 && errno == EINTR) {
                        continue;
                    } else if (count == 0 || errno == EIO) {
                        result.hung_up = true;
                        if (unprocessed == 0)
                            leave = true;
                        else
                            guard.emplace(m.terminal->lock_unfair());
                        break;
                    } else if (errno == EAGAIN) {
                        emptied = true;
                        if (unprocessed == 0) {
                            leave = true;
                            break;
                        }
                        if (auto taken = m.terminal->try_lock_unfair()) {
                            guard.emplace(std::move(*taken));
                            break;
                        }
                        // The painter holds the terminal and the child is quiet for now: wait a
                        // moment for more output rather than spin on the lock.
                        pollfd readable { master, POLLIN, 0 };
                        ::poll(&readable, 1, 1);
                        continue;
                    } else {
                        report("read", errno);
                        result.failed = true;
                        return result;
                    }
                    if (auto taken = m.terminal->try_lock_unfair()) {
                        guard.emplace(std::move(*taken));
                        break;
                    }
                    if (unprocessed >= capacity) {
                        guard.emplace(m.terminal->lock_unfair());
                        break;
                    }
                }
                if (leave)
                    break;
            } else {
                auto const count = ::read(master, buffer, capacity);
                if (count > 0) {
                    unprocessed = static_cast<std::size_t>(count);
                } else if (count == 0 || (count < 0 && errno == EIO)) {
                    result.hung_up = true;
                    break;
                } else if (errno == EAGAIN || errno == EINTR) {
                    emptied = emptied || errno == EAGAIN;
                    break;
                } else {
                    report("read", errno);
                    result.failed = true;
                    return result;
                }
            }

            result.changed |= apply(guard, lease, std::span<std::uint8_t const>(buffer, unprocessed));
            result.processed += unprocessed;
            if (result.processed >= PtyEventLoop::max_locked_read || result.hung_up)
                break;
        }
        // A step whose bytes all went into an open synchronized update wakes nobody, nor does one
        // that only carried the middle of an image's data (a full-screen sixel picture is
        // megabytes, and a frame for each step of it would redraw the same screen dozens of times),
        // nor one that a scheduled repaint will show: the pane clears the flag before that repaint
        // draws, and the bytes went in under the lock before this look at it.
        if (m.output_pace && result.processed > 0)
            m.output_pace->note_read(std::chrono::steady_clock::now());
        if (m.output_pace)
            m.output_pace->backlogged.store(result.processed > 0 && !emptied && !result.hung_up,
                                            std::memory_order_relaxed);
        bool const repaint_coming = m.output_pace && m.output_pace->repaint_pending.load(std::memory_order_acquire);
        if ((result.changed || result.hung_up) && m_processor.sync_bytes_count() < result.processed
            && (!repaint_coming || result.hung_up)) {
            sys::mark_stage("reader.wake");
            m.event_proxy.send_event(vt::event::Wakeup {});
        }
        return result;
    }

    // Applies `bytes` in slices sized by the time their bytes cost (`SliceSize`), each ended early
    // once the terminal has done `SliceSize::work` (a slice of 8 KiB can hold a thousand REPs of
    // 65,535 cells, and the first slice after text is that large), so when the painter waits and
    // the step has held the terminal for `PtyEventLoop::max_locked_time`, the step gives way
    // between slices and takes the lock again after the painter: typing in other panes stays
    // under a frame of delay whatever this one prints (the vt benchmark reports the worst slice
    // of each costly sequence).
    // Returns whether anything the bytes did may show on screen.
    bool apply(std::optional<vt::FairLock<vt::Terminal>::Guard>& guard,
               std::optional<vt::FairLock<vt::Terminal>::Lease>& lease, std::span<std::uint8_t const> bytes)
    {
        bool changed = false;
        using Clock = std::chrono::steady_clock;
        auto locked_at = Clock::now();
        while (!bytes.empty()) {
            auto const slice = bytes.first(std::min(bytes.size(), m_slice_size.bytes()));
            auto const slice_start = Clock::now();
            auto output = m.scanner.scan(**guard, m_processor, m.graphics, slice,
                                         (*guard)->work() + SliceSize::work);
            bytes = bytes.subspan(output.consumed);
            changed |= output.changed;
            note_paste_owner(**guard);
            auto const slice_end = Clock::now();
            m_slice_size.record(output.consumed, slice_end - slice_start);
            for (auto& event : output.events) {
                if (auto const* shell = std::get_if<ShellEvent>(&event)) {
                    // Answered here, and of no concern to the pane.
                    if (m_gate.own_status_query(shell->event)) {
                        status_wanted();
                        continue;
                    }
                    m_gate.observe(shell->event, RequestGate::Clock::now());
                    if (m_gate.own_refusal(shell->event)) {
                        m_hold.refused();
                        (void)release_held();
                    }
                }
                m.side_sink(std::move(event));
            }
            // Replies past the budget are dropped, like those the terminal model makes.
            auto const reply_size = output.replies.size();
            if (reply_size > 0 && m.replies->reserve(reply_size))
                m_write_queue.push_back(
                    loop_msg::Input { std::move(output.replies), reply_size, loop_msg::InputSource::Reply });
            if (bytes.empty() || !m.terminal->contended() || slice_end - locked_at < PtyEventLoop::max_locked_time)
                continue;
            guard.reset();
            lease.reset();
            if (changed)
                m.event_proxy.send_event(vt::event::Wakeup {});
            m.terminal->let_waiters_in();
            lease.emplace(m.terminal->lease());
            guard.emplace(m.terminal->lock_unfair());
            locked_at = Clock::now();
        }
        return changed;
    }

    // Who turned bracketed paste on: the group in front as the slice that did it was applied, a
    // moment after the program wrote it. Looked up only after a slice that turned it on, so a
    // shell costs one system call a prompt.
    void note_paste_owner(vt::Terminal const& terminal)
    {
        auto const requests = terminal.bracketed_paste_requests();
        if (requests == m_paste_requests)
            return;
        m_paste_requests = requests;
        m.paste_owner->record(group_in_front(m.pty->leader(), m.pty->child().pid()));
    }

    // False on a write error.
    bool write_step()
    {
        int const master = m.pty->leader();
        while (true) {
            if (!m_current) {
                if (m_write_queue.empty())
                    return true;
                m_current = std::move(m_write_queue.front());
                m_write_queue.pop_front();
                m_written = 0;
            }
            auto const bytes = m_current->view();
            if (m_written == bytes.size()) {
                m.replies->release(m_current->reply_reserve);
                // The user's keys held for a run go right after its status answer.
                m_hold.written(m_current->source, bytes);
                m_current.reset();
                (void)release_held();
                continue;
            }
            auto const count = ::write(master, bytes.data() + m_written, bytes.size() - m_written);
            if (count > 0) {
                sys::mark_stage("reader.write");
                m_gate.written(m_current->source, bytes.substr(m_written, static_cast<std::size_t>(count)),
                               RequestGate::Clock::now());
                m_written += static_cast<std::size_t>(count);
                continue;
            }
            if (count == 0 || errno == EAGAIN || errno == EINTR)
                return true;
            if (errno == EIO) {
                hang_up();
                return true;
            }
            report("write", errno);
            return false;
        }
    }

    // The integration asked for the status answer that brings back its line. It goes once the
    // line editor has the terminal: the line discipline would echo it before. The user's keys
    // wait behind it meanwhile, so that the line comes back ahead of them.
    void status_wanted()
    {
        auto const now = KeyHold::Clock::now();
        m_status_until = now + status_wait_limit;
        m_hold.start(now, status_wait_limit + status_look_interval * 10);
    }

    // Queues and writes the status answer the integration waits for once the terminal is in
    // the line editor's modes, or its limit has passed. Only to the shell: where another program
    // is in front, nothing goes, and the held keys with it. False on a write error.
    bool answer_status()
    {
        if (!m_status_until || !m_master_registered)
            return true;
        int const master = m.pty->leader();
        termios modes {};
        bool const editing = ::tcgetattr(master, &modes) == 0 && (modes.c_lflag & (ICANON | ECHO)) == 0;
        if (!editing && KeyHold::Clock::now() < *m_status_until)
            return true;
        m_status_until.reset();
        auto const answer = KeyHold::status_answer;
        if (::tcgetpgrp(master) == m.pty->child().pid() && m.replies->reserve(answer.size())) {
            m_write_queue.push_back(loop_msg::Input { std::string(answer), answer.size(), loop_msg::InputSource::Reply });
        } else {
            m_hold.refused();
            (void)release_held();
        }
        return write_step();
    }

    // Looks at the requests due, writes the trigger keys of those that pass (nothing can come
    // between the look and the write: this thread writes everything the terminal receives) and
    // tells the pane. False on a write error.
    bool attempt_requests()
    {
        if (!m_master_registered)
            return true;
        auto const next = m_gate.next_attempt();
        if (!next)
            return true;
        auto const now = RequestGate::Clock::now();
        if (*next > now)
            return true;
        return !take_step() || write_step();
    }

    // Looks at the requests due and queues the trigger keys of those that pass; true when any
    // were queued.
    bool take_step()
    {
        auto const next = m_gate.next_attempt();
        auto const now = RequestGate::Clock::now();
        if (!m_master_registered || !next || *next > now)
            return false;
        // Keys held back are writes waiting too: a request goes after them.
        auto step = m_gate.attempt(now, m_current.has_value() || !m_write_queue.empty() || m_hold.holding());
        if (step.hold_keys)
            m_hold.start(now);
        // Ahead of nothing: a look passes only with the queue empty.
        for (auto& input : step.inputs)
            m_write_queue.push_back(std::move(input));
        for (auto const& outcome : step.outcomes)
            m.side_sink(PaneEvent { outcome });
        return !step.inputs.empty();
    }

    PtyEventLoop& m;
    vt::Processor m_processor;
    // The terminal's count of ?2004h when the owner was last noted.
    std::uint64_t m_paste_requests { 0 };
    SliceSize m_slice_size;
    std::optional<ReadBuffer> m_buffer;
    std::vector<sys::PollEvent> m_events;
    std::deque<loop_msg::Input> m_write_queue;
    std::optional<loop_msg::Input> m_current;
    std::size_t m_written { 0 };
    bool m_write_interest { false };
    bool m_master_registered { false };
    RequestGate m_gate;
    KeyHold m_hold;
    // The integration's status query waits for the line editor, until then at the latest.
    std::optional<KeyHold::Clock::time_point> m_status_until;
};

}

void PtyEventLoop::run(PtyEventLoop state)
{
    Runner(state).run();
}

}
