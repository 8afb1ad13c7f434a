#pragma once
// X11Platform: the ui platform on an X server through libxcb. It owns the connection, the event
// loop (poll on the X connection, the loop's wake-up, the desktop bus and the next timer), the
// keyboard, the Vulkan context shared by the windows' renderers, the selections (clipboard and
// primary, both as owner and as requester) and the XDND drop target. Main thread only, except
// the dispatcher's `post`.

#include "ui/native/native_platform.hpp"
#include "ui/x11/atoms.hpp"
#include "ui/x11/keyboard.hpp"
#include "ui/x11/scroll_axes.hpp"

#include <xcb/xcb.h>

#include <deque>
#include <thread>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct xcb_input_button_press_event_t;
typedef struct xcb_cursor_context_t xcb_cursor_context_t;

namespace ui::x11 {

class X11Window;

class X11Platform final : public NativePlatform {
public:
    // Connects to `display` (nullptr: $DISPLAY) and picks a Vulkan device for it.
    [[nodiscard]] static sys::Result<std::unique_ptr<X11Platform>> create(char const* display);
    ~X11Platform() override;

    void run(Runnable on_launched) override;
    sys::Result<std::unique_ptr<PlatformWindow>> open_window(WindowOptions const&, PlatformWindowHandler&) override;
    std::vector<DisplayInfo> displays() const override;
    // The current desktop's _NET_WORKAREA, in logical pixels; none without a window manager.
    [[nodiscard]] std::optional<Bounds> work_area() const;
    void activate(bool ignoring_other_apps) override;
    void hide() override;
    void write_to_clipboard(std::string text) override;
    std::optional<std::string> read_from_clipboard() override;
    void write_to_primary(std::string text) override;
    std::optional<std::string> read_from_primary() override;

    // --- For the windows -------------------------------------------------------------------------
    [[nodiscard]] xcb_connection_t* connection() const { return m_connection; }
    [[nodiscard]] xcb_screen_t* screen() const { return m_screen; }
    [[nodiscard]] Atoms const& atoms() const { return m_atoms; }
    [[nodiscard]] Keyboard& keyboard() { return *m_keyboard; }
    [[nodiscard]] float scale_factor() const { return m_scale; }
    [[nodiscard]] bool has_window_manager() const { return m_has_window_manager; }
    [[nodiscard]] xcb_timestamp_t last_time() const { return m_last_time; }
    // The server speaks XInput 2.1 or later: pointer events come through it, with smooth scrolling.
    [[nodiscard]] bool has_xinput() const { return m_xinput_opcode != 0; }
    // The scroll of an XInput motion event in (fractional) wheel steps, positive y away from the
    // user as for wheel lines; nullopt when no scroll axis moved.
    [[nodiscard]] std::optional<Point> scroll_steps(xcb_input_button_press_event_t const*);
    // An emulated wheel button stands for scrolling already reported through the scroll axes,
    // except right after an axis lost its reference (the pointer came back from another window).
    [[nodiscard]] bool wants_emulated_wheel(xcb_timestamp_t time) const { return m_scroll_axes.wants_emulated_wheel(time); }
    void forget_scroll_positions() { m_scroll_axes.forget_positions(); }
    [[nodiscard]] xcb_cursor_t cursor(CursorStyle);
    void unregister_window(xcb_window_t);

private:
    X11Platform(xcb_connection_t*, int screen_number, char const* display);

    struct EventDeleter {
        void operator()(xcb_generic_event_t* e) const { std::free(e); }
    };
    using Event = std::unique_ptr<xcb_generic_event_t, EventDeleter>;

    struct Selection {
        xcb_atom_t atom;
        // While we own the selection; shared with the transfers still sending it.
        std::shared_ptr<std::string const> owned_text;
        xcb_timestamp_t owned_since { XCB_CURRENT_TIME };
    };
    // An answer too large for one property, sent in pieces as the requestor deletes each one.
    struct IncrTransfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        std::shared_ptr<std::string const> data;
        std::size_t offset { 0 };
    };
    struct DropState {
        xcb_window_t source { XCB_NONE };
        xcb_window_t target { XCB_NONE };
        bool offers_uris { false };
        bool requested { false };
        bool have_paths { false };
        bool dropped { false };
        std::vector<std::filesystem::path> paths;
        Point position;
    };

    sys::Result<void> initialize();
    void read_scale();
    // `readable`: whether the connection may have unread bytes (false only when a poll just found
    // none); otherwise only the events xcb already queued are handled.
    bool dispatch_pending_events(bool readable = true);
    void handle_event(xcb_generic_event_t const*);
    void handle_selection_request(xcb_selection_request_event_t const*);
    void handle_selection_property_delete(xcb_property_notify_event_t const*);
    void handle_drop_message(xcb_client_message_event_t const*);
    void handle_drop_data(xcb_selection_notify_event_t const*);
    void finish_drop(bool accepted);
    X11Window* window_at(xcb_window_t) const;
    void write_selection(Selection&, std::string text);
    std::optional<std::string> read_selection(Selection&);
    // Waits (briefly) for an event matching `match`, keeping the others for the loop.
    Event wait_for_event(std::function<bool(xcb_generic_event_t const*)> const& match, int timeout_ms);
    std::optional<std::string> read_property(xcb_window_t, xcb_atom_t property, bool delete_it,
                                             xcb_atom_t* type_out = nullptr);
    void run_frames();
    // Tells the windows whose frames the server has put since they asked (report_when_shown).
    void report_frames_shown();
    void initialize_xinput();
    void warm_renderers() override;

    xcb_connection_t* m_connection;
    int m_screen_number;
    std::optional<std::string> m_display_name; // as given to `create`, else $DISPLAY then
    // The device's own connection to the display, made by its thread and kept while the device
    // exists (the driver keys what it learnt of a connection by its address). libxcb is not safe
    // against two threads that first use different extensions on one connection: one may read
    // the connection's table of extensions after the other moved it (seen as a wild pointer in
    // xcb_send_request, or a null reply the driver does not check). The driver's window-system
    // code first uses half a dozen of them while the main thread first uses its own.
    xcb_connection_t* m_device_connection { nullptr };
    xcb_screen_t* m_screen { nullptr };
    Atoms m_atoms;
    std::unique_ptr<Keyboard> m_keyboard;
    xcb_cursor_context_t* m_cursor_context { nullptr };
    std::map<CursorStyle, xcb_cursor_t> m_cursors;
    std::unordered_map<xcb_window_t, X11Window*> m_windows;
    xcb_window_t m_selection_window { XCB_NONE };
    Selection m_clipboard;
    Selection m_primary;
    std::vector<IncrTransfer> m_incr_transfers;
    DropState m_drop;
    std::deque<Event> m_deferred;
    bool m_has_window_manager { false };
    std::uint8_t m_randr_event_base { 0 };
    std::uint8_t m_xinput_opcode { 0 };
    ScrollAxes m_scroll_axes;
    float m_scale { 1 };
    xcb_timestamp_t m_last_time { XCB_CURRENT_TIME };
};

}
