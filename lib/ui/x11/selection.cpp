// The X selections (CLIPBOARD and PRIMARY) as owner and as requester, UTF-8 text only, with the
// INCR protocol for transfers larger than one request.

#include "ui/x11/selection_transfer.hpp"
#include "ui/x11/x11_platform.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace ui::x11 {

namespace {
// Selections we read are capped; a peer offering more gets refused, not buffered without end.
constexpr std::size_t max_selection_bytes = 64u * 1024 * 1024;
// INCR transfers of ours under way at once. A requestor that never takes the last piece (it
// died, or asks with many properties on purpose) would otherwise keep its transfer for good;
// past this the oldest is dropped, and its requestor's own timeout ends it.
constexpr std::size_t max_incr_transfers = 16;
// How long the owner may take to answer one step of a transfer.
constexpr auto step_timeout = std::chrono::milliseconds(1000);
// How long a whole read may take, INCR pieces included, as on Wayland: the main thread waits
// through it, and an owner that sends a byte a little faster than each step's timeout would
// otherwise keep it waiting for as long as 64 MiB takes to arrive that way.
constexpr auto read_timeout = std::chrono::milliseconds(2000);

// The wait for the next step: the step's own timeout, or what is left of the whole read.
int step_wait_ms(std::chrono::steady_clock::time_point deadline)
{
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::clamp(left, std::chrono::milliseconds(0), step_timeout).count());
}
}

void X11Platform::write_selection(Selection& selection, std::string text)
{
    selection.owned_text = std::make_shared<std::string const>(std::move(text));
    selection.owned_since = m_last_time;
    xcb_set_selection_owner(m_connection, m_selection_window, selection.atom, m_last_time);
    xcb_flush(m_connection);
}

void X11Platform::write_to_clipboard(std::string text) { write_selection(m_clipboard, std::move(text)); }
void X11Platform::write_to_primary(std::string text) { write_selection(m_primary, std::move(text)); }
std::optional<std::string> X11Platform::read_from_clipboard() { return read_selection(m_clipboard); }
std::optional<std::string> X11Platform::read_from_primary() { return read_selection(m_primary); }

std::optional<std::string> X11Platform::read_selection(Selection& selection)
{
    if (selection.owned_text) return *selection.owned_text;
    auto const deadline = std::chrono::steady_clock::now() + read_timeout;
    auto const property = m_atoms.QV_SELECTION;
    xcb_delete_property(m_connection, m_selection_window, property);
    xcb_convert_selection(m_connection, m_selection_window, selection.atom, m_atoms.UTF8_STRING, property, m_last_time);
    auto notify = wait_for_event(
        [&](xcb_generic_event_t const* e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            auto const* n = reinterpret_cast<xcb_selection_notify_event_t const*>(e);
            return n->requestor == m_selection_window && n->selection == selection.atom;
        },
        step_wait_ms(deadline));
    if (!notify) return std::nullopt;
    if (reinterpret_cast<xcb_selection_notify_event_t const*>(notify.get())->property == XCB_ATOM_NONE)
        return std::nullopt;

    xcb_atom_t type = XCB_ATOM_NONE;
    // Deleting the property also tells an INCR sender to start.
    auto data = read_property(m_selection_window, property, true, &type);
    if (type != m_atoms.INCR) return data;

    IncrReceiver receiver(max_selection_bytes);
    for (;;) {
        auto chunk_ready = wait_for_event(
            [&](xcb_generic_event_t const* e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                auto const* p = reinterpret_cast<xcb_property_notify_event_t const*>(e);
                return p->window == m_selection_window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            },
            step_wait_ms(deadline));
        if (!chunk_ready) return std::nullopt;
        auto chunk = read_property(m_selection_window, property, true);
        if (!chunk) return std::nullopt;
        switch (receiver.add_piece(*chunk)) {
        case IncrReceiver::Step::More: break;
        case IncrReceiver::Step::Complete: return receiver.take();
        case IncrReceiver::Step::TooLarge: return std::nullopt;
        }
    }
}

void X11Platform::handle_selection_request(xcb_selection_request_event_t const* request)
{
    Selection* selection = request->selection == m_clipboard.atom ? &m_clipboard
        : request->selection == m_primary.atom                     ? &m_primary
                                                                   : nullptr;
    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = XCB_ATOM_NONE;
    // Clients from before ICCCM 2 leave the property empty and mean the target's name.
    xcb_atom_t const property = request->property == XCB_ATOM_NONE ? request->target : request->property;

    if (selection && selection->owned_text) {
        auto const& text = *selection->owned_text;
        xcb_atom_t const text_targets[] = { m_atoms.UTF8_STRING, XCB_ATOM_STRING, m_atoms.TEXT, m_atoms.TEXT_PLAIN_UTF8,
                                            m_atoms.TEXT_PLAIN };
        if (request->target == m_atoms.TARGETS) {
            xcb_atom_t targets[] = { m_atoms.TARGETS,        m_atoms.UTF8_STRING, XCB_ATOM_STRING,
                                     m_atoms.TEXT,           m_atoms.TEXT_PLAIN_UTF8, m_atoms.TEXT_PLAIN };
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                std::size(targets), targets);
            notify.property = property;
        } else if (std::find(std::begin(text_targets), std::end(text_targets), request->target) != std::end(text_targets)) {
            xcb_atom_t const type = request->target == m_atoms.TEXT ? m_atoms.UTF8_STRING : request->target;
            std::size_t const limit = std::min<std::size_t>(
                256 * 1024, std::size_t(xcb_get_maximum_request_length(m_connection)) * 4 - 64);
            if (text.size() > limit) {
                // INCR: announce the size, then send a piece whenever the requestor deletes the last.
                std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(m_connection, request->requestor, XCB_CW_EVENT_MASK, &events);
                std::uint32_t size = std::uint32_t(std::min<std::size_t>(text.size(), UINT32_MAX));
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, m_atoms.INCR, 32, 1,
                                    &size);
                std::erase_if(m_incr_transfers, [&](IncrTransfer const& t) {
                    return t.requestor == request->requestor && t.property == property;
                });
                if (m_incr_transfers.size() >= max_incr_transfers) m_incr_transfers.erase(m_incr_transfers.begin());
                m_incr_transfers.push_back({ request->requestor, property, type, selection->owned_text, 0 });
            } else {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property, type, 8,
                                    std::uint32_t(text.size()), text.data());
            }
            notify.property = property;
        }
    }
    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&notify));
    xcb_flush(m_connection);
}

void X11Platform::handle_selection_property_delete(xcb_property_notify_event_t const* event)
{
    auto transfer = std::find_if(m_incr_transfers.begin(), m_incr_transfers.end(), [&](IncrTransfer const& t) {
        return t.requestor == event->window && t.property == event->atom;
    });
    if (transfer == m_incr_transfers.end()) return;
    // The last piece is empty: it tells the requestor the transfer is complete.
    auto const piece = next_incr_piece(*transfer->data, transfer->offset, 64 * 1024);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property, transfer->type, 8,
                        std::uint32_t(piece.size()), piece.data());
    if (piece.empty()) {
        std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        if (!window_at(transfer->requestor))
            xcb_change_window_attributes(m_connection, transfer->requestor, XCB_CW_EVENT_MASK, &none);
        m_incr_transfers.erase(transfer);
    }
    xcb_flush(m_connection);
}

}
