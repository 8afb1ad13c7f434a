#pragma once
// PaneEvent: everything a pane learns from its session, in order, on one channel;
// PaneEventProxy: a sending end of that channel, used both as the terminal model's event listener
// and by the reader/writer thread.

#include "sys/channel.hpp"
#include "terminal/graphics.hpp"
#include "terminal/reader_check.hpp"
#include "terminal/reply_budget.hpp"
#include "terminal/scan_item.hpp"
#include "vt/event.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace quorvex::terminal {

// An event of the terminal model, carried unchanged.
using TermEvent = vt::Event;

// A shell-integration mark with where the cursor stood when the scan reached it.
struct ShellEvent {
    OscEvent event;
    // Absolute: lines dropped off the full scrollback, plus history, plus the cursor row (a
    // negative row counts as 0).
    std::uint64_t line { 0 };
    std::uint64_t column { 0 };
    bool alt_screen { false };
    // For a prompt start: its row held a prompt's mark already, nothing having erased it since,
    // so this is the same prompt drawn again rather than a new one over erased text.
    bool redrawn { false };
};

// A title (or its reset) or a clipboard write of the terminal model, which newer ones of its kind
// replace while it waits for the pane: only the newest matters once the pane looks, and a
// program can set either thousands of times a second. Shared by the reader/writer thread, which
// replaces, and the pane, which takes; thread-safe.
class LatestEvent {
public:
    explicit LatestEvent(TermEvent event)
        : m_event(std::move(event))
    {
    }
    // Puts `event` in place of the waiting one; false (`event` untouched) once the pane took it.
    [[nodiscard]] bool replace(TermEvent& event)
    {
        std::lock_guard lock(m_mutex);
        if (m_taken)
            return false;
        m_event = std::move(event);
        return true;
    }
    [[nodiscard]] TermEvent take()
    {
        std::lock_guard lock(m_mutex);
        m_taken = true;
        return std::move(m_event);
    }

private:
    std::mutex m_mutex;
    TermEvent m_event;
    bool m_taken { false };
};

struct LatestTermEvent {
    std::shared_ptr<LatestEvent> latest;
};

// What the writer did with a request (loop_msg::ShellRequest): sent before any output the
// shell writes after it, so the pane hears of it before the request's marks.
struct RequestOutcome {
    enum class Result : std::uint8_t {
        // The trigger keys were written, or the shell woken.
        Written,
        // The look found something else would read the keys: nothing was written.
        Refused,
        // zsh's wake channel took no byte (its file is withdrawn).
        NotWoken,
        // The request file could not be written.
        NotWritten,
        // Sent before the pane heard that a run's trigger had gone: a command is about to run.
        CommandStarting,
    };
    std::uint64_t id { 0 };
    Result result { Result::Written };
    ReaderBusy why { ReaderBusy::ProgramReading }; // Refused
};

// Alternatives in tag order: Terminal (0), Shell (1), Graphics (2), a replaceable terminal event
// (3), a request's outcome (4).
using PaneEvent = std::variant<TermEvent, ShellEvent, GraphicsEvent, LatestTermEvent, RequestOutcome>;

using PaneEventSender = sys::Sender<PaneEvent>;
using PaneEventReceiver = sys::Receiver<PaneEvent>;

// Events for a closed channel, or a proxy without one, are dropped silently. With a reply budget
// the proxy bounds what a program can make it queue: replies past the budget are dropped, and
// once the pane falls `queue_limit` events behind, every event but the session's end, the title
// and the clipboard is dropped (bells, replies, marks and the rest matter no more than the flood
// around them). Titles and clipboard writes wait one of each kind at most: a newer one replaces
// the one the pane has not taken yet, so a flood of them holds one title and one clipboard text
// however far behind the pane falls (each may be megabytes).
class PaneEventProxy final : public vt::EventListener {
public:
    static constexpr std::size_t queue_limit = 8192;
    // What a colour request reserves: its reply is formatted on the pane's side, and no reply to
    // one reaches this length.
    static constexpr std::size_t color_reply_reserve = 64;

    PaneEventProxy() = default;
    explicit PaneEventProxy(PaneEventSender sender, std::shared_ptr<ReplyBudget> replies = nullptr)
        : m_sender(std::move(sender))
        , m_replies(std::move(replies))
    {
    }

    void send_event(vt::Event event) override
    {
        if (!m_sender)
            return;
        if (std::holds_alternative<vt::event::Title>(event) || std::holds_alternative<vt::event::ResetTitle>(event)) {
            send_latest(m_title, std::move(event));
            return;
        }
        if (std::holds_alternative<vt::event::ClipboardStore>(event)) {
            send_latest(m_clipboard, std::move(event));
            return;
        }
        if (m_replies) {
            if (auto const* write = std::get_if<vt::event::PtyWrite>(&event)) {
                if (!m_replies->reserve(write->text.size()))
                    return;
            } else if (std::holds_alternative<vt::event::ColorRequest>(event)) {
                if (!m_replies->reserve(color_reply_reserve))
                    return;
            }
        }
        send(PaneEvent { std::move(event) });
    }

    void send(PaneEvent event) const
    {
        if (!m_sender)
            return;
        if (m_replies && !essential(event) && m_sender->queued() >= queue_limit) {
            if (auto const* term = std::get_if<TermEvent>(&event))
                release_reply(*term);
            return;
        }
        m_sender->send(std::move(event));
    }

private:
    void send_latest(std::shared_ptr<LatestEvent>& waiting, TermEvent event)
    {
        if (waiting && waiting->replace(event))
            return;
        waiting = std::make_shared<LatestEvent>(std::move(event));
        send(PaneEvent { LatestTermEvent { waiting } });
    }

    static bool essential(PaneEvent const& event)
    {
        // One of each kind waits at most, and dropping it would lose every write it stands for.
        // A request's outcome ends the pane's wait for it.
        if (std::holds_alternative<LatestTermEvent>(event) || std::holds_alternative<RequestOutcome>(event))
            return true;
        auto const* term = std::get_if<TermEvent>(&event);
        return term
            && (std::holds_alternative<vt::event::Exit>(*term) || std::holds_alternative<vt::event::ChildExit>(*term)
                || std::holds_alternative<vt::event::Wakeup>(*term));
    }

    void release_reply(TermEvent const& event) const
    {
        if (auto const* write = std::get_if<vt::event::PtyWrite>(&event))
            m_replies->release(write->text.size());
        else if (std::holds_alternative<vt::event::ColorRequest>(event))
            m_replies->release(color_reply_reserve);
    }

    std::optional<PaneEventSender> m_sender;
    std::shared_ptr<ReplyBudget> m_replies;
    // The title and the clipboard write waiting for the pane, if it has not taken them yet.
    std::shared_ptr<LatestEvent> m_title;
    std::shared_ptr<LatestEvent> m_clipboard;
};

}
