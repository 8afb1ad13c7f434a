// Selections on a real X server (Xvfb) with another client on a connection of its own: an owner
// that never finishes its transfer holds the reading (main) thread for a bounded time only, and
// requestors that start transfers of ours and never finish them hold a bounded number.

#include "../../e2e/harness.hpp"

#include "ui/x11/x11_platform.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <set>
#include <string>
#include <thread>

namespace ui::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

xcb_atom_t intern(xcb_connection_t* connection, char const* name)
{
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t const atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Owns CLIPBOARD on a connection of its own and answers a request with an INCR transfer that
// announces a megabyte, then sends it one byte per piece, each piece `gap` after the requestor
// took the last, until `trickle_for` has passed since the request.
class TricklingOwner {
public:
    TricklingOwner(std::string const& display, Clock::duration gap, Clock::duration trickle_for)
        : m_connection(xcb_connect(display.c_str(), nullptr))
        , m_gap(gap)
        , m_trickle_for(trickle_for)
    {
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        m_clipboard = intern(m_connection, "CLIPBOARD");
        m_incr = intern(m_connection, "INCR");
        m_utf8 = intern(m_connection, "UTF8_STRING");
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        auto* owner = xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        std::free(owner);
        m_thread = std::thread([this] { serve(); });
    }
    ~TricklingOwner()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_connection);
    }
    [[nodiscard]] bool owns() const { return m_owns; }
    [[nodiscard]] int pieces_sent() const { return m_pieces; }

private:
    void serve()
    {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_ATOM_NONE;
        std::optional<Clock::time_point> started;
        std::optional<Clock::time_point> next_piece;
        while (!m_stop) {
            pollfd fd { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
            ::poll(&fd, 1, 20);
            while (auto* event = xcb_poll_for_event(m_connection)) {
                auto const type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    auto const* request = reinterpret_cast<xcb_selection_request_event_t const*>(event);
                    requestor = request->requestor;
                    property = request->property;
                    started = Clock::now();
                    std::uint32_t const mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, &mask);
                    std::uint32_t const size = 1u << 20;
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_incr, 32, 1, &size);
                    xcb_selection_notify_event_t notify {};
                    notify.response_type = XCB_SELECTION_NOTIFY;
                    notify.time = request->time;
                    notify.requestor = requestor;
                    notify.selection = request->selection;
                    notify.target = request->target;
                    notify.property = property;
                    xcb_send_event(m_connection, 0, requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&notify));
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    auto const* change = reinterpret_cast<xcb_property_notify_event_t const*>(event);
                    if (change->window == requestor && change->atom == property && change->state == XCB_PROPERTY_DELETE)
                        next_piece = Clock::now() + m_gap;
                }
                std::free(event);
            }
            if (next_piece && Clock::now() >= *next_piece && Clock::now() - *started < m_trickle_for) {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_utf8, 8, 1, "x");
                next_piece.reset();
                ++m_pieces;
            }
            xcb_flush(m_connection);
        }
    }

    xcb_connection_t* m_connection;
    Clock::duration m_gap;
    Clock::duration m_trickle_for;
    xcb_window_t m_window { XCB_NONE };
    xcb_atom_t m_clipboard { XCB_ATOM_NONE };
    xcb_atom_t m_incr { XCB_ATOM_NONE };
    xcb_atom_t m_utf8 { XCB_ATOM_NONE };
    bool m_owns { false };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_pieces { 0 };
    std::thread m_thread;
};

// Regression: each INCR piece had a second of its own and the read no limit, so an owner sending
// a byte every 300 ms held the main thread for as long as it kept sending.
TEST(X11Selection, AnOwnerThatTricklesItsTransferIsGivenUpOnWithinTwoSeconds)
{
    if (!e2e::have_tool("Xvfb")) GTEST_SKIP() << "Xvfb is needed";
    e2e::Display display(320, 200);
    ASSERT_TRUE(display.ok());
    auto platform = X11Platform::create(display.name().c_str());
    ASSERT_TRUE(platform) << platform.error().message();
    TricklingOwner owner(display.name(), 300ms, 8s);
    ASSERT_TRUE(owner.owns());

    auto const start = Clock::now();
    auto const text = (*platform)->read_from_clipboard();
    auto const took = Clock::now() - start;
    EXPECT_EQ(text, std::nullopt);
    EXPECT_GE(owner.pieces_sent(), 2) << "the transfer went past its first pieces";
    EXPECT_LT(took, 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}


// Regression: every request for a selection too large for one property started an INCR transfer
// holding a copy of the text until the requestor took the last piece, so a requestor that asked
// with many properties and never finished kept as many copies (100 here: 100 MiB).
TEST(X11Selection, TransfersNobodyFinishesAreBounded)
{
    if (!e2e::have_tool("Xvfb")) GTEST_SKIP() << "Xvfb is needed";
    e2e::Display display(320, 200);
    ASSERT_TRUE(display.ok());
    auto platform = X11Platform::create(display.name().c_str());
    ASSERT_TRUE(platform) << platform.error().message();
    auto* owner = platform->get();

    constexpr int requests = 100;
    std::set<xcb_atom_t> answered; // properties that got a first piece after their announcement
    std::thread requestor([&] {
        auto* c = xcb_connect(display.name().c_str(), nullptr);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto const window = xcb_generate_id(c);
        std::uint32_t const mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        auto const clipboard = intern(c, "CLIPBOARD");
        auto const utf8 = intern(c, "UTF8_STRING");
        for (auto const until = Clock::now() + 5s; Clock::now() < until;) {
            auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
            bool const owned = reply && reply->owner != XCB_NONE;
            std::free(reply);
            if (owned) break;
            std::this_thread::sleep_for(10ms);
        }
        std::vector<xcb_atom_t> properties;
        for (int i = 0; i < requests; ++i) {
            properties.push_back(intern(c, ("QV_TAKE_" + std::to_string(i)).c_str()));
            xcb_convert_selection(c, window, clipboard, utf8, properties.back(), XCB_CURRENT_TIME);
        }
        xcb_flush(c);
        auto const drain = [&](Clock::duration quiet) {
            for (auto last = Clock::now(); Clock::now() - last < quiet;) {
                pollfd fd { xcb_get_file_descriptor(c), POLLIN, 0 };
                ::poll(&fd, 1, 20);
                while (auto* event = xcb_poll_for_event(c)) {
                    last = Clock::now();
                    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                        auto const* change = reinterpret_cast<xcb_property_notify_event_t const*>(event);
                        if (change->state == XCB_PROPERTY_NEW_VALUE) answered.insert(change->atom);
                    }
                    std::free(event);
                }
            }
        };
        drain(250ms);
        answered.clear(); // the announcements; each transfer's pieces follow a delete
        for (auto property : properties) xcb_delete_property(c, window, property);
        xcb_flush(c);
        drain(250ms);
        xcb_disconnect(c);
        owner->dispatcher().post([owner] { owner->quit(); });
    });
    owner->run([owner] { owner->write_to_clipboard(std::string(1u << 20, 'q')); });
    requestor.join();
    EXPECT_GT(answered.size(), 0u) << "the transfers started";
    EXPECT_LE(answered.size(), 16u) << "of " << requests << " requests never finished";
}

}
}
