// The XDND drop target (protocol version 5): files dragged in from other programs arrive as
// text/uri-list and reach the window as the ui core's external file drop.

#include "ui/native/uri_list.hpp"
#include "ui/x11/selection_transfer.hpp"
#include "ui/x11/x11_platform.hpp"
#include "ui/x11/x11_window.hpp"

#include <cstdlib>

namespace ui::x11 {

// Follows one drag through m_drop: an enter starts it, positions update it and ask for the data,
// and a leave or a finished drop clears it. The data itself arrives separately, in
// handle_drop_data, before or after the drop message.
void X11Platform::handle_drop_message(xcb_client_message_event_t const* message)
{
    auto const& d = message->data.data32;
    if (message->type == m_atoms.XdndEnter) {
        if (!window_at(message->window)) return;
        // Clears whatever an earlier drag left behind, so its paths and flags cannot leak into
        // this one.
        m_drop = {};
        m_drop.source = d[0];
        m_drop.target = message->window;
        if (d[1] & 1) {
            // More than three types: the full list stands on the source window.
            xcb_atom_t type;
            if (auto list = read_property(m_drop.source, m_atoms.XdndTypeList, false, &type))
                m_drop.offers_uris = type_list_names(*list, m_atoms.TEXT_URI_LIST);
        } else {
            // Up to three types come in the message itself, in slots 2 to 4.
            for (int i = 2; i < 5; ++i) m_drop.offers_uris |= d[i] == m_atoms.TEXT_URI_LIST;
        }
        return;
    }
    // Messages that do not belong to the drag last entered are ignored.
    if (d[0] != m_drop.source || message->window != m_drop.target) return;
    auto* window = window_at(m_drop.target);
    if (!window) return;

    if (message->type == m_atoms.XdndPosition) {
        // The root position is packed as x in the high and y in the low 16 bits: 0x012C00C8 is x
        // 300, y 200. The signed casts keep negative coordinates, so 0xFFF6 is -10.
        std::int16_t const root_x = std::int16_t(d[2] >> 16);
        std::int16_t const root_y = std::int16_t(d[2] & 0xffff);
        auto cookie = xcb_translate_coordinates(m_connection, m_screen->root, m_drop.target, root_x, root_y);
        if (auto* reply = xcb_translate_coordinates_reply(m_connection, cookie, nullptr)) {
            m_drop.position = window->to_logical(reply->dst_x, reply->dst_y);
            std::free(reply);
        }
        // Asks for the data at the first position rather than at the drop, so the window can learn
        // the paths while the drag is still over it. The flag keeps later positions from asking
        // again.
        if (m_drop.offers_uris && !m_drop.requested) {
            xcb_convert_selection(m_connection, m_selection_window, m_atoms.XdndSelection, m_atoms.TEXT_URI_LIST,
                                  m_atoms.XdndSelection, d[3]);
            m_drop.requested = true;
        }
        xcb_client_message_event_t status {};
        status.response_type = XCB_CLIENT_MESSAGE;
        status.format = 32;
        status.window = m_drop.source;
        status.type = m_atoms.XdndStatus;
        // A status answers each position, also when the drag is refused. Slots 2 and 3 stay zero,
        // which is an empty rectangle.
        status.data.data32[0] = m_drop.target;
        // Bit 0: we accept; bit 1: keep sending positions even inside the same rectangle.
        status.data.data32[1] = m_drop.offers_uris ? 3 : 2;
        status.data.data32[4] = m_drop.offers_uris ? m_atoms.XdndActionCopy : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(m_connection, 0, m_drop.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&status));
        xcb_flush(m_connection);
        // Pending is sent only once the paths are known, so it follows the Entered event that
        // carried them.
        if (m_drop.have_paths) window->deliver(FileDropEvent { FileDropEvent::Kind::Pending, m_drop.position, {} });
        return;
    }
    if (message->type == m_atoms.XdndLeave) {
        // Read before the reset below clears it: the window gets Exited only if it was told of
        // Entered.
        bool const entered = m_drop.have_paths;
        m_drop = {};
        if (entered) window->deliver(FileDropEvent { FileDropEvent::Kind::Exited, {}, {} });
        return;
    }
    if (message->type == m_atoms.XdndDrop) {
        // Lets handle_drop_data complete the drop when the data arrives after this message.
        m_drop.dropped = true;
        if (!m_drop.offers_uris) {
            finish_drop(false);
            return;
        }
        if (m_drop.have_paths) {
            window->deliver(FileDropEvent { FileDropEvent::Kind::Submit, m_drop.position, {} });
            finish_drop(true);
        } else if (!m_drop.requested) {
            // Reached when the drop came without a position before it, so nothing has asked for
            // the data yet. The timestamp is in slot 2 here, but in slot 3 of a position message.
            xcb_convert_selection(m_connection, m_selection_window, m_atoms.XdndSelection, m_atoms.TEXT_URI_LIST,
                                  m_atoms.XdndSelection, d[2]);
            m_drop.requested = true;
            xcb_flush(m_connection);
        }
    }
}

// Takes the answer to the conversion request, turns it into paths and announces them with Entered.
// If the drop has already happened, Submit follows at once and the drag is finished here.
void X11Platform::handle_drop_data(xcb_selection_notify_event_t const* notify)
{
    if (notify->requestor != m_selection_window || !m_drop.requested) return;
    auto* window = window_at(m_drop.target);
    if (!window) return;
    std::optional<std::string> data;
    if (notify->property != XCB_ATOM_NONE) data = read_property(m_selection_window, m_atoms.XdndSelection, true);
    // A refused conversion (property None) and a failed read both end up as an empty list.
    m_drop.paths = data ? parse_uri_list(*data) : std::vector<std::filesystem::path> {};
    if (m_drop.paths.empty()) {
        if (m_drop.dropped) finish_drop(false);
        return;
    }
    m_drop.have_paths = true;
    window->deliver(FileDropEvent { FileDropEvent::Kind::Entered, m_drop.position, m_drop.paths });
    if (m_drop.dropped) {
        // The window may be gone after a delivery; look it up again.
        if (auto* still = window_at(m_drop.target))
            still->deliver(FileDropEvent { FileDropEvent::Kind::Submit, m_drop.position, {} });
        // Runs even if the window is gone, since the source still waits for its answer.
        finish_drop(true);
    }
}

// Tells the source how the drop ended, then forgets the drag. The reset comes last because the
// message is built from m_drop's source and target.
void X11Platform::finish_drop(bool accepted)
{
    xcb_client_message_event_t finished {};
    finished.response_type = XCB_CLIENT_MESSAGE;
    finished.format = 32;
    finished.window = m_drop.source;
    finished.type = m_atoms.XdndFinished;
    finished.data.data32[0] = m_drop.target;
    finished.data.data32[1] = accepted ? 1 : 0;
    finished.data.data32[2] = accepted ? m_atoms.XdndActionCopy : xcb_atom_t(XCB_ATOM_NONE);
    xcb_send_event(m_connection, 0, m_drop.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&finished));
    xcb_flush(m_connection);
    m_drop = {};
}

}
