#pragma once
// PaneEvent: everything a pane learns from its session, in order, on one unbounded channel;
// PaneEventProxy: a sending end of that channel, used both as the terminal model's event listener
// and by the reader/writer thread.

#include "sys/channel.hpp"
#include "terminal/graphics.hpp"
#include "terminal/scan_item.hpp"
#include "vt/event.hpp"

#include <cstdint>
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

// Events for a closed channel, or a proxy without one, are dropped silently.
class PaneEventProxy final : public vt::EventListener {
public:
    PaneEventProxy() = default;
    explicit PaneEventProxy(PaneEventSender sender)
        : m_sender(std::move(sender))
    {
    }

    void send_event(vt::Event event) override
    {
        if (m_sender)
            m_sender->send(PaneEvent { std::move(event) });
    }

    void send(PaneEvent event) const
    {
        if (m_sender)
            m_sender->send(std::move(event));
    }

private:
    std::optional<PaneEventSender> m_sender;
};

}
