#pragma once
// PaneEvent: everything a pane learns from its session, in order, on one channel;
// PaneEventProxy: a sending end of that channel, used both as the terminal model's event listener
// and by the reader/writer thread.

#include "sys/channel.hpp"
#include "terminal/graphics.hpp"
#include "terminal/reply_budget.hpp"
#include "terminal/scan_item.hpp"
#include "vt/event.hpp"

#include <cstdint>
#include <memory>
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
};

// Alternatives in tag order: Terminal (0), Shell (1), Graphics (2).
using PaneEvent = std::variant<TermEvent, ShellEvent, GraphicsEvent>;

using PaneEventSender = sys::Sender<PaneEvent>;
using PaneEventReceiver = sys::Receiver<PaneEvent>;

// Events for a closed channel, or a proxy without one, are dropped silently. With a reply budget
// the proxy bounds what a program can make it queue: replies past the budget are dropped, and
// once the pane falls `queue_limit` events behind, every event but the session's end and the
// title is dropped (bells, replies, marks and the rest matter no more than the flood around them).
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
    static bool essential(PaneEvent const& event)
    {
        auto const* term = std::get_if<TermEvent>(&event);
        return term
            && (std::holds_alternative<vt::event::Exit>(*term) || std::holds_alternative<vt::event::ChildExit>(*term)
                || std::holds_alternative<vt::event::Wakeup>(*term) || std::holds_alternative<vt::event::Title>(*term)
                || std::holds_alternative<vt::event::ResetTitle>(*term));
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
};

}
