// The clipboard (wl_data_device), the primary selection (zwp_primary_selection_v1) and files
// dropped from other programs (text/uri-list), as on X11: UTF-8 text in, text and paths out.
// Another client's data comes through a pipe it writes; a sender that sends too much or never
// closes its end is given up on, so neither can hold the window.

#include "ui/native/uri_list.hpp"
#include "ui/wayland/wayland_platform.hpp"
#include "ui/wayland/wayland_window.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace ui::wayland {

namespace {

    // Selections we read are capped; a peer offering more gets refused, not buffered without end.
    constexpr std::size_t max_selection_bytes = 64u * 1024 * 1024;
    // Used for pastes and for drops. A paste reads on the calling thread, so there this bounds how
    // long an unresponsive sender can hold up the program.
    constexpr auto selection_timeout = std::chrono::milliseconds(2000);
    // How long a reader of our selection may leave the pipe full before we give up on it.
    constexpr int send_stall_ms = 5000;
    // Sends of our selection under way at once, each a thread: a client asking again and again
    // and never reading would otherwise start as many. Past this a request is refused (its pipe
    // closed at once: the reader sees an empty selection).
    constexpr int max_sends = 16;
    // Raised by the thread that calls serve and lowered by the sending threads, hence atomic.
    std::atomic<int> sends_in_flight { 0 };

    // In order of preference, the names that state UTF-8 first. The same list is announced for our
    // own selections.
    constexpr std::array<char const*, 5> text_types { "text/plain;charset=utf-8", "UTF8_STRING",
        "text/plain", "TEXT", "STRING" };
    constexpr char uri_list_type[] = "text/uri-list";

}

// Called once for each type a peer announces. Types past max_types are ignored, so a peer cannot
// make the list grow without bound.
void WaylandPlatform::Offer::add_type(char const* type)
{
    if (mime_types.size() < max_types)
        mime_types.emplace_back(type);
}

// Compares the whole string exactly: an offer of "text/plain;charset=UTF-8", in capitals, does not
// match the lower-case entry.
bool WaylandPlatform::Offer::offers(std::string_view type) const
{
    return std::find(mime_types.begin(), mime_types.end(), type) != mime_types.end();
}

// Follows our order of preference, not the sender's: an offer of STRING then UTF8_STRING gives
// UTF8_STRING. The result points to a constant of this program, so it outlives the offer; it is
// null when the offer holds no text.
char const* WaylandPlatform::Offer::text_type() const
{
    for (char const* candidate : text_types)
        if (offers(candidate))
            return candidate;
    return nullptr;
}

// May be called again whenever a global turns up: each device is made once, as soon as both the
// seat and its manager are known.
void WaylandPlatform::bind_data_devices()
{
    if (!m_seat)
        return;
    if (m_data_device_manager && !m_data_device) {
        // libwayland keeps the pointer to the listener rather than a copy, so it has to be static.
        // The handlers are matched by position: new offer, enter, leave, motion, drop, selection.
        static wl_data_device_listener const listener {
            [](void* data, wl_data_device*, wl_data_offer* offer) {
                // An offer is announced before the event that says what it is for. It waits in
                // m_offers until an enter or a selection event names it.
                static_cast<WaylandPlatform*>(data)->adopt_offer(offer, false);
            },
            [](void* data, wl_data_device*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                wl_fixed_t y, wl_data_offer* offer) {
                static_cast<WaylandPlatform*>(data)->data_enter(
                    serial, surface, wl_fixed_to_double(x), wl_fixed_to_double(y), offer);
            },
            [](void* data, wl_data_device*) { static_cast<WaylandPlatform*>(data)->data_leave(); },
            [](void* data, wl_data_device*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
                static_cast<WaylandPlatform*>(data)->data_motion(
                    wl_fixed_to_double(x), wl_fixed_to_double(y));
            },
            [](void* data, wl_data_device*) { static_cast<WaylandPlatform*>(data)->data_drop(); },
            [](void* data, wl_data_device*, wl_data_offer* offer) {
                auto* self = static_cast<WaylandPlatform*>(data);
                // When a drag refers to the same offer, destroying it here would leave
                // m_drag_offer dangling; the end of the drag then disposes of it.
                if (self->m_clipboard_offer != self->m_drag_offer)
                    self->drop_offer(self->m_clipboard_offer);
                // A null offer means the selection is now empty. It is not in the map, so the
                // lookup turns it into a null m_clipboard_offer.
                auto found = self->m_offers.find(offer);
                self->m_clipboard_offer
                    = found == self->m_offers.end() ? nullptr : found->second.get();
            },
        };
        m_data_device = wl_data_device_manager_get_data_device(m_data_device_manager, m_seat);
        wl_data_device_add_listener(m_data_device, &listener, this);
    }
    if (m_primary_manager && !m_primary_device) {
        static zwp_primary_selection_device_v1_listener const listener {
            [](void* data, zwp_primary_selection_device_v1*,
                zwp_primary_selection_offer_v1* offer) {
                static_cast<WaylandPlatform*>(data)->adopt_offer(offer, true);
            },
            [](void* data, zwp_primary_selection_device_v1*,
                zwp_primary_selection_offer_v1* offer) {
                auto* self = static_cast<WaylandPlatform*>(data);
                // No comparison with the drag is needed: drags use wl_data_offer objects, never
                // primary ones.
                self->drop_offer(self->m_primary_offer);
                auto found = self->m_offers.find(offer);
                self->m_primary_offer
                    = found == self->m_offers.end() ? nullptr : found->second.get();
            },
        };
        m_primary_device
            = zwp_primary_selection_device_manager_v1_get_device(m_primary_manager, m_seat);
        zwp_primary_selection_device_v1_add_listener(m_primary_device, &listener, this);
    }
}

// The map owns the Offer through a unique_ptr, so the raw pointer given to the listener stays
// valid while the map grows. The types are not known yet on return; they arrive as later events
// through add_type.
WaylandPlatform::Offer* WaylandPlatform::adopt_offer(void* proxy, bool primary)
{
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    offer->primary = primary;
    auto* raw = offer.get();
    m_offers[proxy] = std::move(offer);
    if (primary) {
        static zwp_primary_selection_offer_v1_listener const listener {
            [](void* data, zwp_primary_selection_offer_v1*, char const* type) {
                static_cast<Offer*>(data)->add_type(type);
            },
        };
        zwp_primary_selection_offer_v1_add_listener(
            static_cast<zwp_primary_selection_offer_v1*>(proxy), &listener, raw);
    } else {
        // The two empty handlers receive the drag actions, which are not used. They still have to
        // be there, because libwayland calls through the slot when such an event arrives.
        static wl_data_offer_listener const listener {
            [](void* data, wl_data_offer*, char const* type) {
                static_cast<Offer*>(data)->add_type(type);
            },
            [](void*, wl_data_offer*, std::uint32_t) {},
            [](void*, wl_data_offer*, std::uint32_t) {},
        };
        wl_data_offer_add_listener(static_cast<wl_data_offer*>(proxy), &listener, raw);
    }
    return raw;
}

// Takes the pointer by reference so the caller's copy is cleared along with the object. Another
// member that holds the same offer is not cleared, which is why callers compare the clipboard and
// drag offers first.
void WaylandPlatform::drop_offer(Offer*& offer)
{
    if (!offer)
        return;
    // Both kinds share the map and keep an untyped proxy, so `primary` decides which interface's
    // destroy request is sent.
    if (offer->primary)
        zwp_primary_selection_offer_v1_destroy(
            static_cast<zwp_primary_selection_offer_v1*>(offer->proxy));
    else
        wl_data_offer_destroy(static_cast<wl_data_offer*>(offer->proxy));
    m_offers.erase(offer->proxy);
    offer = nullptr;
}

// Asks the owner to write into a pipe and reads the other end, blocking the caller meanwhile.
// Gives nullopt when there is no offer, no text type in it or no pipe.
std::optional<std::string> WaylandPlatform::receive(Offer* offer)
{
    if (!offer)
        return std::nullopt;
    char const* type = offer->text_type();
    if (!type)
        return std::nullopt;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    if (offer->primary)
        zwp_primary_selection_offer_v1_receive(
            static_cast<zwp_primary_selection_offer_v1*>(offer->proxy), type, fds[1]);
    else
        wl_data_offer_receive(static_cast<wl_data_offer*>(offer->proxy), type, fds[1]);
    ::close(fds[1]);
    // The request waits in a local buffer until flushed, and the sender cannot start before it
    // gets it. Our write end is already closed by now: libwayland sends a duplicate, and the
    // reader sees end of file only once no write end is left open.
    wl_display_flush(m_display);
    return read_pipe(fds[0], max_selection_bytes, selection_timeout);
}

std::optional<std::string> WaylandPlatform::read_from_clipboard()
{
    // Our own text is answered from memory. Through the pipe we would be the sender as well, and
    // this blocked call would keep its own thread from dispatching the send event.
    if (m_clipboard_text)
        return *m_clipboard_text;
    return receive(m_clipboard_offer);
}

std::optional<std::string> WaylandPlatform::read_from_primary()
{
    // Set while we own the primary selection, and also when there is no protocol for it and the
    // text lives only here.
    if (m_primary_text)
        return *m_primary_text;
    return receive(m_primary_offer);
}

// Takes over `fd` and closes it on every path. The shared pointer keeps the text alive for a slow
// reader even if the selection is replaced meanwhile.
void WaylandPlatform::serve(std::shared_ptr<std::string const> text, int fd)
{
    // Counting before testing leaves no gap between the two. fetch_add returns the old value: at
    // 15 this send is admitted as the sixteenth, at 16 it is refused and the count put back.
    if (sends_in_flight.fetch_add(1) >= max_sends) {
        sends_in_flight.fetch_sub(1);
        ::close(fd);
        return;
    }
    // Written on a thread of its own: a reader taking its time must not hold up the window.
    auto send = [text = std::move(text), fd] {
        auto const& data = *text;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::size_t offset = 0;
        while (offset < data.size()) {
            pollfd p { fd, POLLOUT, 0 };
            // Gives up on a timeout or a poll error. The wait starts afresh after each write, so a
            // slow reader that keeps reading still gets the whole text.
            if (::poll(&p, 1, send_stall_ms) <= 0)
                break;
            // A pipe may take only part of the text, so `offset` advances by what was written and
            // the loop sends the rest.
            auto n = ::write(fd, data.data() + offset, data.size() - offset);
            // Neither is a failure of the reader: the loop goes back to poll and tries the same
            // bytes again.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break;
            offset += std::size_t(n);
        }
        ::close(fd);
        sends_in_flight.fetch_sub(1);
    };
    // If no thread can be started the lambda never runs, so its two duties, closing the pipe and
    // lowering the count, are done in the handler. `fd` was captured by copy and is still usable
    // there.
    try {
        std::thread(std::move(send)).detach();
    } catch (std::system_error const&) {
        ::close(fd);
        sends_in_flight.fetch_sub(1);
    }
}

void WaylandPlatform::write_to_clipboard(std::string text)
{
    if (!m_data_device_manager || !m_data_device)
        return;
    if (m_clipboard_source)
        wl_data_source_destroy(m_clipboard_source);
    // Replaces the pointer, not the string: sends already under way keep the old text through
    // their own reference.
    m_clipboard_text = std::make_shared<std::string const>(std::move(text));
    m_clipboard_source = wl_data_device_manager_create_data_source(m_data_device_manager);
    // Only the send and cancelled handlers do anything, as the others concern drags, which this
    // source is not used for. The send handler ignores the type asked for and writes the same
    // bytes for each.
    static wl_data_source_listener const listener {
        [](void*, wl_data_source*, char const*) {},
        [](void* data, wl_data_source*, char const*, std::int32_t fd) {
            auto* self = static_cast<WaylandPlatform*>(data);
            if (self->m_clipboard_text)
                self->serve(self->m_clipboard_text, fd);
            else
                ::close(fd);
        },
        [](void* data, wl_data_source* source) {
            // Another client took the clipboard.
            auto* self = static_cast<WaylandPlatform*>(data);
            wl_data_source_destroy(source);
            // Only the current source may clear the text, so that a cancellation for another one
            // does not lose what was copied since.
            if (self->m_clipboard_source == source) {
                self->m_clipboard_source = nullptr;
                self->m_clipboard_text.reset();
            }
        },
        [](void*, wl_data_source*) {},
        [](void*, wl_data_source*) {},
        [](void*, wl_data_source*, std::uint32_t) {},
    };
    wl_data_source_add_listener(m_clipboard_source, &listener, this);
    // The types have to be announced before the source becomes the selection, since readers choose
    // from what is announced.
    for (char const* type : text_types)
        wl_data_source_offer(m_clipboard_source, type);
    // The serial ties the request to an input event; a compositor may ignore a request whose
    // serial it does not accept.
    wl_data_device_set_selection(m_data_device, m_clipboard_source, m_serial);
    wl_display_flush(m_display);
}

// Works as write_to_clipboard does, with the primary protocol's own objects, so both selections
// can be held at once with different texts.
void WaylandPlatform::write_to_primary(std::string text)
{
    if (!m_primary_manager || !m_primary_device) {
        // Without the protocol the primary selection stays within the program.
        m_primary_text = std::make_shared<std::string const>(std::move(text));
        return;
    }
    if (m_primary_source)
        zwp_primary_selection_source_v1_destroy(m_primary_source);
    m_primary_text = std::make_shared<std::string const>(std::move(text));
    m_primary_source = zwp_primary_selection_device_manager_v1_create_source(m_primary_manager);
    static zwp_primary_selection_source_v1_listener const listener {
        [](void* data, zwp_primary_selection_source_v1*, char const*, std::int32_t fd) {
            auto* self = static_cast<WaylandPlatform*>(data);
            if (self->m_primary_text)
                self->serve(self->m_primary_text, fd);
            else
                ::close(fd);
        },
        [](void* data, zwp_primary_selection_source_v1* source) {
            auto* self = static_cast<WaylandPlatform*>(data);
            zwp_primary_selection_source_v1_destroy(source);
            // As for the clipboard, a cancellation of some other source leaves the current text
            // alone.
            if (self->m_primary_source == source) {
                self->m_primary_source = nullptr;
                self->m_primary_text.reset();
            }
        },
    };
    zwp_primary_selection_source_v1_add_listener(m_primary_source, &listener, this);
    for (char const* type : text_types)
        zwp_primary_selection_source_v1_offer(m_primary_source, type);
    zwp_primary_selection_device_v1_set_selection(m_primary_device, m_primary_source, m_serial);
    wl_display_flush(m_display);
}

// --- Drops ---------------------------------------------------------------------------------------

void WaylandPlatform::data_enter(
    std::uint32_t serial, wl_surface* surface, double x, double y, void* proxy)
{
    // Disposes of an offer left from an earlier drag, unless the clipboard still uses it.
    if (m_drag_offer && m_drag_offer != m_clipboard_offer)
        drop_offer(m_drag_offer);
    auto found = m_offers.find(proxy);
    m_drag_offer = found == m_offers.end() ? nullptr : found->second.get();
    m_drag_target = window_of(surface);
    m_drag_serial = serial;
    m_drag_position = { float(x), float(y) };
    // A drag can come without an offer. The target and position are recorded, but there is nothing
    // to answer.
    if (!m_drag_offer)
        return;
    auto* offer = static_cast<wl_data_offer*>(m_drag_offer->proxy);
    bool const wanted = m_drag_target && m_drag_offer->offers(uri_list_type);
    // A null type tells the sender that this place takes nothing, so refusals are sent too.
    wl_data_offer_accept(offer, serial, wanted ? uri_list_type : nullptr);
    // The request exists from version 3 of the interface, and sending it to an older object is a
    // protocol error. Copy is the only action asked for, so the sender keeps its files.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(offer)) >= 3)
        wl_data_offer_set_actions(offer, wanted ? WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY : 0,
            wanted ? WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY : 0);
}

void WaylandPlatform::data_motion(double x, double y)
{
    // Kept because the drop event carries no coordinates: data_drop uses the last position stored
    // here.
    m_drag_position = { float(x), float(y) };
}

void WaylandPlatform::data_leave()
{
    if (m_drag_offer && m_drag_offer != m_clipboard_offer)
        drop_offer(m_drag_offer);
    // Forgotten even when the clipboard keeps the offer alive, so a later leave or drop does not
    // act on it.
    m_drag_offer = nullptr;
    m_drag_target = nullptr;
}

void WaylandPlatform::data_drop()
{
    auto* window = m_drag_target;
    Offer* offer = m_drag_offer;
    int fds[2];
    // The pipe is made last in the chain, so when an earlier test fails there are no descriptors
    // to close.
    if (!window || !offer || !offer->offers(uri_list_type) || ::pipe2(fds, O_CLOEXEC) != 0) {
        data_leave();
        return;
    }
    // Saved first, because erasing the map entry below destroys the Offer that holds it.
    auto* proxy = static_cast<wl_data_offer*>(offer->proxy);
    wl_data_offer_receive(proxy, uri_list_type, fds[1]);
    ::close(fds[1]);
    wl_display_flush(m_display);
    // The offer now belongs to the transfer, which answers it when the list is read.
    m_offers.erase(offer->proxy);
    // Must be null before data_leave runs, which would otherwise destroy the proxy that the
    // transfer still needs.
    m_drag_offer = nullptr;
    auto const position = m_drag_position;
    data_leave();
    // Read on a thread of its own: a sender that sends slowly, or never closes its end, holds up
    // nothing but the drop. The platform waits for the thread before it goes.
    std::erase_if(m_transfers, [](std::future<void> const& f) {
        // A wait of zero only asks whether the task is done. Unfinished ones stay, since
        // destroying the future of a std::async task blocks until the task ends.
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // The future has to be stored: as a discarded temporary it would block right here. The surface
    // is captured instead of the window, which may close before the list is read.
    m_transfers.push_back(std::async(
        std::launch::async, [this, fd = fds[0], proxy, surface = window->surface(), position] {
            auto list = read_pipe(fd, max_selection_bytes, selection_timeout);
            // Back to the loop for the rest, so the reading thread itself touches neither the
            // offer nor the windows.
            m_loop->post([this, list = std::move(list), proxy, surface, position]() mutable {
                auto paths
                    = list ? parse_uri_list(*list) : std::vector<std::filesystem::path> {};
                // Finish also needs version 3 and reports success. With no paths the offer is
                // destroyed without it, so the sender is not told that the drop was completed.
                if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) >= 3 && !paths.empty())
                    wl_data_offer_finish(proxy);
                // Done before the window is looked up, so the offer is released even if the window
                // has closed.
                wl_data_offer_destroy(proxy);
                auto* window = window_of(surface);
                if (paths.empty() || !window)
                    return;
                // A drop is delivered as two events: the first brings the paths, the second
                // submits them with an empty list.
                window->deliver(
                    FileDropEvent { FileDropEvent::Kind::Entered, position, std::move(paths) });
                // The window may be gone after a delivery; look it up again.
                if (auto* still = window_of(surface))
                    still->deliver(FileDropEvent { FileDropEvent::Kind::Submit, position, {} });
            });
        }));
}

}
