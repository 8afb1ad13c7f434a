/*
 * Carries events from one X connection to the windows opened on it and gives those windows their
 * frames. Creation connects, then fills the shared state (atoms, scale, keyboard, selection
 * window) while a second thread makes the Vulkan device. The main loop then repeats one turn: due
 * tasks, events, frames, a flush and a poll. Events read past while waiting for a particular one
 * go to a deferred queue, which is emptied before the connection is read again. Windows are kept
 * by id as bare pointers, so loops that call handlers collect ids first and look each up again.
 */
#include "ui/x11/x11_platform.hpp"

#include "sys/stage_trace.hpp"
#include "ui/native/cursor_names.hpp"
#include "ui/vulkan/renderer.hpp"
#include "ui/x11/x11_window.hpp"

#include <xcb/randr.h>
#include <xcb/xinput.h>
#include <xcb/xcb_cursor.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ui::x11 {

sys::Result<std::unique_ptr<X11Platform>> X11Platform::create(char const* display)
{
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen_number);
    if (!connection || xcb_connection_has_error(connection)) {
        // xcb_connect hands back an object even when it fails, and that object still has to be
        // released with xcb_disconnect.
        if (connection) xcb_disconnect(connection);
        char const* name = display ? display : std::getenv("DISPLAY");
        return std::unexpected(
            sys::Error(std::string("cannot open the X display \"") + (name ? name : "") + "\""));
    }
    // The platform owns the connection from here: if initialize fails, its destructor disconnects,
    // so no error path below may do it too.
    std::unique_ptr<X11Platform> platform(new X11Platform(connection, screen_number, display));
    if (auto ok = platform->initialize(); !ok) return std::unexpected(ok.error());
    return platform;
}

X11Platform::X11Platform(xcb_connection_t* connection, int screen_number, char const* display)
    : NativePlatform("QV_X11_PRESENT")
    , m_connection(connection)
    , m_screen_number(screen_number)
{
    // Read here: the device's thread must not read the environment while this one may change it.
    if (!display) display = std::getenv("DISPLAY");
    if (display) m_display_name = display;
}

X11Platform::~X11Platform()
{
    // The cache also holds XCB_NONE for styles that found no cursor; there is nothing on the
    // server to free for those.
    for (auto const& [style, cursor] : m_cursors)
        if (cursor != XCB_NONE) xcb_free_cursor(m_connection, cursor);
    if (m_cursor_context) xcb_cursor_context_free(m_cursor_context);
    // The Vulkan device goes before the connection its surfaces were made on; one still being
    // created is waited for.
    reset_device();
    // Written by the device's thread, so it may be read only after reset_device has waited for
    // that thread.
    if (m_device_connection) xcb_disconnect(m_device_connection);
    m_keyboard.reset();
    if (m_selection_window) xcb_destroy_window(m_connection, m_selection_window);
    xcb_disconnect(m_connection);
}

sys::Result<void> X11Platform::initialize()
{
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // xcb_connect gives the screen as an index, but the setup can only be walked. An index past
    // the last screen leaves rem at zero and is reported just below.
    for (int i = 0; i < m_screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return std::unexpected(sys::Error("the X display has no such screen"));
    m_screen = screens.data;
    // The loop has to exist before the device is started, since the completion callback below
    // captures it and posts to it from outside this function.
    if (auto made = make_loop(); !made) return std::unexpected(made.error());
    // Instance and device creation take the longest part of the start (hundreds of milliseconds
    // with a software rasteriser): they run meanwhile on their own thread.
    start_device([this, connection = m_connection, visual = m_screen->root_visual,
                  host_present = host_present_allowed()] {
        // On a connection of its own (see m_device_connection), to the same server: its visuals
        // are the main connection's. Without one, the main connection serves. Made only once the
        // driver is loaded and asks: a software device shown from the host never does, and the
        // server is busy with the first window meanwhile.
        auto device_connection = [this, connection] {
            // A failed connection object is still disconnected, and m_device_connection then stays
            // null. That is what makes the return below fall back to the main connection.
            auto* own = xcb_connect(m_display_name ? m_display_name->c_str() : nullptr, nullptr);
            if (own && !xcb_connection_has_error(own))
                m_device_connection = own;
            else if (own)
                xcb_disconnect(own);
            return m_device_connection ? m_device_connection : connection;
        };
        return vulkan::Context::create_for_xcb(device_connection, visual, host_present);
    }, [this, loop = m_loop.get()] {
        // Windows that drew while the device was being made show their last frame now.
        loop->post([this] {
            std::vector<xcb_window_t> owing;
            for (auto const& [id, window] : m_windows)
                if (window->owes_frame()) owing.push_back(id);
            // Looked up again: drawing one may end the loop or close another.
            for (auto id : owing)
                if (auto* window = window_at(id); window && window->owes_frame())
                    window->handler().on_show_again();
        });
    });
    // Interned before anything that names an atom: the clipboard selection and the window manager
    // check below both read m_atoms.
    m_atoms = Atoms::intern(m_connection);
    auto keyboard = Keyboard::create(m_connection);
    if (!keyboard) return std::unexpected(keyboard.error());
    m_keyboard = std::move(*keyboard);
    // Not fatal: without a context, cursor() gives XCB_NONE for the named styles.
    if (xcb_cursor_context_new(m_connection, m_screen, &m_cursor_context) < 0) m_cursor_context = nullptr;

    // An unmapped window owns the selections and receives their data.
    m_selection_window = xcb_generate_id(m_connection);
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_selection_window, m_screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    m_clipboard.atom = m_atoms.CLIPBOARD;
    m_primary.atom = XCB_ATOM_PRIMARY;

    // Root properties (Xft.dpi) and screen changes.
    std::uint32_t root_mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_screen->root, XCB_CW_EVENT_MASK, &root_mask);
    if (auto const* randr = xcb_get_extension_data(m_connection, &xcb_randr_id); randr && randr->present) {
        m_randr_event_base = randr->first_event;
        xcb_randr_select_input(m_connection, m_screen->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }

    auto check = xcb_get_property(m_connection, 0, m_screen->root, m_atoms.NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 0, 1);
    if (auto* reply = xcb_get_property_reply(m_connection, check, nullptr)) {
        // The property holds one 32-bit window id, so a value of 4 bytes means it is set; an
        // absent property has length 0.
        m_has_window_manager = xcb_get_property_value_length(reply) == 4;
        std::free(reply);
    }
    initialize_xinput();
    read_scale();
    m_desktop.connect();
    xcb_flush(m_connection);
    return {};
}

void X11Platform::initialize_xinput()
{
    auto const* extension = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!extension || !extension->present) return;
    // Smooth scrolling (scroll axes, emulated wheel buttons) came with 2.1.
    auto cookie = xcb_input_xi_query_version(m_connection, 2, 2);
    auto* reply = xcb_input_xi_query_version_reply(m_connection, cookie, nullptr);
    if (!reply) return;
    bool const usable = reply->major_version > 2 || (reply->major_version == 2 && reply->minor_version >= 1);
    std::free(reply);
    // Left at zero when the extension is absent or older than 2.1, which keeps handle_event from
    // taking any generic event as an XInput one.
    if (usable) m_xinput_opcode = extension->major_opcode;
}

std::optional<Point> X11Platform::scroll_steps(xcb_input_button_press_event_t const* event)
{
    // A 32.32 fixed-point number: a signed whole part plus an unsigned fraction over 2^32. So -1.5
    // arrives as -2 with a fraction of 2147483648, and -2 + 0.5 gives it back.
    auto fixed = [](xcb_input_fp3232_t v) { return double(v.integral) + double(v.frac) / 4294967296.0; };
    if (!m_scroll_axes.knows(event->sourceid)) {
        // Learnt once per device: which of its valuators scroll, and by how much per wheel step.
        std::vector<ScrollAxes::Axis> axes;
        // This waits for a server round trip in the middle of event handling. If the query fails,
        // the device is still passed to learn, with an empty list of axes.
        auto cookie = xcb_input_xi_query_device(m_connection, event->sourceid);
        if (auto* reply = xcb_input_xi_query_device_reply(m_connection, cookie, nullptr)) {
            for (auto infos = xcb_input_xi_query_device_infos_iterator(reply); infos.rem;
                 xcb_input_xi_device_info_next(&infos)) {
                for (auto classes = xcb_input_xi_device_info_classes_iterator(infos.data); classes.rem;
                     xcb_input_device_class_next(&classes)) {
                    if (classes.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_SCROLL) continue;
                    auto const* scroll = reinterpret_cast<xcb_input_scroll_class_t const*>(classes.data);
                    axes.push_back({ scroll->number, scroll->scroll_type == XCB_INPUT_SCROLL_TYPE_VERTICAL,
                                     fixed(scroll->increment) });
                }
            }
            std::free(reply);
        }
        m_scroll_axes.learn(event->sourceid, std::move(axes));
    }
    // The mask has a bit for each valuator the event carries, and the values follow in the order
    // of the set bits, without gaps. With bits 0 and 3 set there are two values, and the second
    // belongs to valuator 3, so the two must be passed on together.
    auto const* mask = xcb_input_button_press_valuator_mask(event);
    auto const* raw = xcb_input_button_press_axisvalues(event);
    std::vector<double> values(std::size_t(std::max(0, xcb_input_button_press_axisvalues_length(event))));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = fixed(raw[i]);
    return m_scroll_axes.steps(event->sourceid, event->time,
                               { mask, std::size_t(std::max(0, xcb_input_button_press_valuator_mask_length(event))) },
                               values);
}

// Takes the scale from the Xft.dpi line of the root window's resource text, with 96 dpi as scale
// 1. It runs at the start and again when that property changes; a missing or unusable value gives
// 1, not the previous scale.
void X11Platform::read_scale()
{
    auto text = read_property(m_screen->root, XCB_ATOM_RESOURCE_MANAGER, false);
    float scale = 1;
    if (text) {
        constexpr std::string_view key = "Xft.dpi:";
        std::string_view resources = *text;
        std::size_t at = 0;
        while ((at = resources.find(key, at)) != std::string_view::npos) {
            // The key counts only at the start of a line, so a longer resource name that ends in
            // the same text is passed over and the search goes on after it.
            if (at == 0 || resources[at - 1] == '\n') {
                // strtod needs a terminated string, which a view into the text is not, so a short
                // copy is parsed. It skips leading blanks and stops at the line's end: "Xft.dpi:",
                // a tab and "144" give 144, a scale of 1.5.
                double dpi = std::strtod(std::string(resources.substr(at + key.size(), 16)).c_str(), nullptr);
                // Text that is no number parses as 0 and is refused by the lower bound. The scales
                // let through run from 0.5 to 10, so the divisions by m_scale elsewhere never meet
                // zero.
                if (dpi >= 48 && dpi <= 960) scale = float(dpi / 96.0);
                break;
            }
            at += key.size();
        }
    }
    m_scale = scale;
}

std::vector<DisplayInfo> X11Platform::displays() const
{
    std::vector<DisplayInfo> out;
    auto cookie = xcb_randr_get_monitors(m_connection, m_screen->root, 1);
    if (auto* reply = xcb_randr_get_monitors_reply(m_connection, cookie, nullptr)) {
        // The primary monitor comes first.
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            // The server counts in pixels and the rest of the program in scaled units: at scale 2,
            // a monitor 2560 pixels wide is reported as 1280.
            DisplayInfo info { it.data->name,
                               { { it.data->x / m_scale, it.data->y / m_scale },
                                 { it.data->width / m_scale, it.data->height / m_scale } } };
            if (it.data->primary)
                out.insert(out.begin(), info);
            else
                out.push_back(info);
        }
        std::free(reply);
    }
    // Without a usable monitor list the whole screen stands in as one display with id 0, so
    // callers get at least one entry.
    if (out.empty())
        out.push_back({ 0, { {}, { m_screen->width_in_pixels / m_scale, m_screen->height_in_pixels / m_scale } } });
    // A window manager's _NET_WORKAREA (one rectangle per desktop, over the whole screen) is what
    // panels leave free; each monitor's share of it is its work area.
    if (auto area = work_area()) {
        // The overlap of two rectangles: the larger of the left and top edges, the smaller of the
        // right and bottom ones. A 1920 by 1080 monitor at the origin and an area from y 30 down
        // to 1080 give 1920 by 1050 at y 30. A monitor outside the area keeps its work_area unset.
        for (auto& display : out) {
            auto const& b = display.bounds;
            float const left = std::max(b.origin.x, area->origin.x);
            float const top = std::max(b.origin.y, area->origin.y);
            float const right = std::min(b.origin.x + b.size.width, area->origin.x + area->size.width);
            float const bottom = std::min(b.origin.y + b.size.height, area->origin.y + area->size.height);
            if (right > left && bottom > top)
                display.work_area = Bounds { { left, top }, { right - left, bottom - top } };
        }
    }
    return out;
}

// Finds the current desktop's rectangle in the window manager's list, in scaled units. A missing,
// short or empty rectangle gives nothing, and displays() then leaves the work areas unset.
std::optional<Bounds> X11Platform::work_area() const
{
    auto read_cardinals = [&](xcb_atom_t property, std::uint32_t count) {
        std::vector<std::uint32_t> values;
        // The request counts in 32-bit units, while the length of the reply is in bytes, hence the
        // division by 4 below.
        auto cookie = xcb_get_property(m_connection, 0, m_screen->root, property, XCB_ATOM_CARDINAL, 0, count);
        if (auto* reply = xcb_get_property_reply(m_connection, cookie, nullptr)) {
            if (reply->format == 32) {
                auto const* data = static_cast<std::uint32_t const*>(xcb_get_property_value(reply));
                values.assign(data, data + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        return values;
    };
    auto const desktop = read_cardinals(m_atoms.NET_CURRENT_DESKTOP, 1);
    // The index comes from a property that other clients can write. The cap bounds the request
    // below at 260 values and keeps its multiplication from overflowing.
    std::uint32_t const index = desktop.empty() ? 0 : std::min<std::uint32_t>(desktop.front(), 64);
    auto const areas = read_cardinals(m_atoms.NET_WORKAREA, 4 * (index + 1));
    // Each desktop takes four values, x, y, width and height. Desktop 2 needs 12 of them and uses
    // those from 8 to 11; a shorter list would be read past its end.
    if (areas.size() < 4 * (std::size_t(index) + 1))
        return std::nullopt;
    auto const* a = &areas[4 * index];
    if (a[2] == 0 || a[3] == 0)
        return std::nullopt;
    return Bounds { { float(a[0]) / m_scale, float(a[1]) / m_scale }, { float(a[2]) / m_scale, float(a[3]) / m_scale } };
}

sys::Result<std::unique_ptr<PlatformWindow>> X11Platform::open_window(WindowOptions const& options,
                                                                      PlatformWindowHandler& handler)
{
    // The framework reads the new window's modifiers before any event reaches it.
    m_keyboard->read_server_state();
    auto window = X11Window::create(*this, options, handler);
    if (!window) return std::unexpected(window.error());
    // The caller owns the window and the map only points at it, so unregister_window has to run
    // before the window is gone.
    m_windows[(*window)->id()] = window->get();
    return std::unique_ptr<PlatformWindow>(std::move(*window));
}

void X11Platform::unregister_window(xcb_window_t id)
{
    m_windows.erase(id);
    // A drag over the closed window is forgotten with it, or later drag messages would work on a
    // target that no longer exists.
    if (m_drop.target == id) m_drop = {};
}

X11Window* X11Platform::window_at(xcb_window_t id) const
{
    auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : found->second;
}

void X11Platform::activate(bool)
{
    // Only the first window in the map's order is activated; with no window open this does
    // nothing.
    for (auto const& [id, window] : m_windows) {
        window->activate();
        break;
    }
}

void X11Platform::hide()
{
    for (auto const& [id, window] : m_windows) window->minimize();
}

void X11Platform::warm_renderers()
{
    for (auto const& [id, window] : m_windows) window->warm_renderer();
}

// Gives the server's cursor for a style, made at first use and kept until the platform goes. A
// style that finds none is stored as XCB_NONE as well, so the theme is not searched again at each
// call. The platform frees the cursors; callers must not.
xcb_cursor_t X11Platform::cursor(CursorStyle style)
{
    if (auto found = m_cursors.find(style); found != m_cursors.end()) return found->second;
    xcb_cursor_t cursor = XCB_NONE;
    if (style == CursorStyle::None) {
        xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        xcb_create_pixmap(m_connection, 1, pixmap, m_screen->root, 1, 1);
        cursor = xcb_generate_id(m_connection);
        xcb_create_cursor(m_connection, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
        // The server allows the pixmap to be freed as soon as the cursor is made from it.
        xcb_free_pixmap(m_connection, pixmap);
    } else if (m_cursor_context) {
        // The names are tried in order, and the first one the cursor theme has is taken.
        for (char const* name : cursor_names(style)) {
            cursor = xcb_cursor_load_cursor(m_cursor_context, name);
            if (cursor != XCB_NONE) break;
        }
    }
    m_cursors[style] = cursor;
    return cursor;
}

// Reads a whole property as bytes. A property that exists but is empty gives an empty string; one
// that is absent, too large or without a reply gives nothing. The type is stored whenever a reply
// came, even if the value is then refused, so a caller can tell a missing property from a large
// one.
std::optional<std::string> X11Platform::read_property(xcb_window_t window, xcb_atom_t property, bool delete_it,
                                                      xcb_atom_t* type_out)
{
    // Selections larger than this are refused rather than held in memory.
    constexpr std::uint32_t max_words = 64u * 1024 * 1024 / 4;
    // The length is in 32-bit words, 16777216 of them for 64 MiB. The server deletes the property
    // only when the read reaches its end, so one that is refused for its size stays in place even
    // with delete_it.
    auto cookie = xcb_get_property(m_connection, delete_it, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words);
    auto* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::string> out;
    if (type_out) *type_out = reply->type;
    if (reply->type != XCB_ATOM_NONE && reply->bytes_after == 0) {
        int length = xcb_get_property_value_length(reply);
        out.emplace(static_cast<char const*>(xcb_get_property_value(reply)), std::size_t(std::max(length, 0)));
    }
    std::free(reply);
    return out;
}

// Blocks until an event matches, the time is up or the connection fails; the last two give null.
// Only events read from now on are offered to match, not those already in m_deferred. The ones
// passed over are queued in their order of arrival, and dispatch_pending_events handles them
// later, so no input is lost while waiting.
X11Platform::Event X11Platform::wait_for_event(std::function<bool(xcb_generic_event_t const*)> const& match,
                                               int timeout_ms)
{
    auto const deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The request whose answer is awaited may still sit in the output buffer; unsent, it would
        // never be answered.
        xcb_flush(m_connection);
        while (auto* raw = xcb_poll_for_event(m_connection)) {
            Event event(raw);
            if (match(event.get())) return event;
            m_deferred.push_back(std::move(event));
        }
        if (xcb_connection_has_error(m_connection)) return nullptr;
        // Rounded up, so that 0.4 ms left polls for 1 ms. Rounded down it would be 0 and end the
        // wait before the deadline.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0) return nullptr;
        pollfd fd { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        ::poll(&fd, 1, int(remaining));
    }
}

namespace {

xcb_window_t event_window(xcb_generic_event_t const* event)
{
    // The top bit marks an event sent by another client rather than the server, such as a window
    // manager's ConfigureNotify. Masked off, both kinds take the same case.
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    // Key, button and motion events share one layout, so a single cast serves these five.
    case XCB_MOTION_NOTIFY: return reinterpret_cast<xcb_key_press_event_t const*>(event)->event;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: return reinterpret_cast<xcb_enter_notify_event_t const*>(event)->event;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: return reinterpret_cast<xcb_focus_in_event_t const*>(event)->event;
    case XCB_EXPOSE: return reinterpret_cast<xcb_expose_event_t const*>(event)->window;
    case XCB_GRAPHICS_EXPOSURE: return reinterpret_cast<xcb_graphics_exposure_event_t const*>(event)->drawable;
    case XCB_MAP_NOTIFY: return reinterpret_cast<xcb_map_notify_event_t const*>(event)->window;
    case XCB_UNMAP_NOTIFY: return reinterpret_cast<xcb_unmap_notify_event_t const*>(event)->window;
    case XCB_DESTROY_NOTIFY: return reinterpret_cast<xcb_destroy_notify_event_t const*>(event)->window;
    case XCB_CONFIGURE_NOTIFY: return reinterpret_cast<xcb_configure_notify_event_t const*>(event)->window;
    case XCB_PROPERTY_NOTIFY: return reinterpret_cast<xcb_property_notify_event_t const*>(event)->window;
    case XCB_CLIENT_MESSAGE: return reinterpret_cast<xcb_client_message_event_t const*>(event)->window;
    default: return XCB_NONE;
    }
}

xcb_timestamp_t event_time(xcb_generic_event_t const* event)
{
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY: return reinterpret_cast<xcb_key_press_event_t const*>(event)->time;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: return reinterpret_cast<xcb_enter_notify_event_t const*>(event)->time;
    case XCB_PROPERTY_NOTIFY: return reinterpret_cast<xcb_property_notify_event_t const*>(event)->time;
    // Zero, which handle_event takes as no time given, so m_last_time keeps the last real one.
    default: return XCB_CURRENT_TIME;
    }
}

}

void X11Platform::handle_event(xcb_generic_event_t const* event)
{
    std::uint8_t const type = event->response_type & 0x7f;
    if (type == 0) return; // an error of a request nobody checked; nothing to undo
    if (auto time = event_time(event); time != XCB_CURRENT_TIME) m_last_time = time;

    // The keyboard extension's event code is assigned by the server at run time, so it cannot be a
    // case of the switch below.
    if (type == m_keyboard->event_base()) {
        if (m_keyboard->handle_event(event)) {
            ModifiersChangedEvent changed { m_keyboard->modifiers() };
            for (auto const& [id, window] : m_windows) {
                // Modifiers go only to the active window; if none is active, the change is not
                // delivered.
                if (!window->is_active()) continue;
                window->deliver(changed);
                break;
            }
        }
        return;
    }
    switch (type) {
    case XCB_SELECTION_REQUEST:
        handle_selection_request(reinterpret_cast<xcb_selection_request_event_t const*>(event));
        return;
    case XCB_SELECTION_CLEAR: {
        auto const* e = reinterpret_cast<xcb_selection_clear_event_t const*>(event);
        // A clear older than our latest claim concerns an earlier ownership. With the selection
        // claimed at 500, a clear stamped 400 leaves the text alone, and one stamped 500 or later
        // drops it.
        for (Selection* s : { &m_clipboard, &m_primary })
            if (e->selection == s->atom && e->time >= s->owned_since) s->owned_text.reset();
        return;
    }
    case XCB_SELECTION_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_selection_notify_event_t const*>(event);
        if (e->selection == m_atoms.XdndSelection) handle_drop_data(e);
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_property_notify_event_t const*>(event);
        if (e->window == m_screen->root) {
            if (e->atom == XCB_ATOM_RESOURCE_MANAGER) {
                read_scale();
                std::vector<xcb_window_t> ids;
                for (auto const& [id, window] : m_windows) ids.push_back(id);
                // Looked up one by one: a handler may close windows while it resizes.
                for (auto id : ids)
                    if (auto* window = window_at(id)) window->set_scale_factor(m_scale);
            }
            return;
        }
        // In an INCR transfer the requestor deletes the property once it has read a piece, which
        // asks for the next one. The event still goes on to its window afterwards, if it is one of
        // ours.
        if (e->state == XCB_PROPERTY_DELETE && !m_incr_transfers.empty()) handle_selection_property_delete(e);
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        auto const* e = reinterpret_cast<xcb_client_message_event_t const*>(event);
        if (e->type == m_atoms.XdndEnter || e->type == m_atoms.XdndPosition || e->type == m_atoms.XdndLeave
            || e->type == m_atoms.XdndDrop) {
            handle_drop_message(e);
            return;
        }
        break;
    }
    case XCB_MAPPING_NOTIFY: return; // XKB events carry keymap changes
    default: break;
    }
    // Extensions share this one event code, so the opcode has to match before the event is read as
    // an XInput one.
    if (type == XCB_GE_GENERIC && m_xinput_opcode
        && reinterpret_cast<xcb_ge_generic_event_t const*>(event)->extension == m_xinput_opcode) {
        auto const* e = reinterpret_cast<xcb_input_button_press_event_t const*>(event);
        switch (e->event_type) {
        case XCB_INPUT_BUTTON_PRESS:
        case XCB_INPUT_BUTTON_RELEASE:
        case XCB_INPUT_MOTION:
            // event_time knows only core events, so the time of an XInput event is recorded here.
            m_last_time = e->time;
            if (auto* window = window_at(e->event)) window->handle_xinput_event(e);
            break;
        default: break;
        }
        return;
    }
    // Events without a known window, including those of windows already closed, find nothing here
    // and are dropped.
    if (auto* window = window_at(event_window(event))) window->handle_event(event);
}

// Handles events until none is left or the loop is told to quit, and tells whether there were any.
// Deferred ones go first because they arrived earlier. With readable false, only events already in
// memory are taken and the socket is not read.
bool X11Platform::dispatch_pending_events(bool readable)
{
    bool any = false;
    while (!m_quit) {
        Event event;
        if (!m_deferred.empty()) {
            event = std::move(m_deferred.front());
            m_deferred.pop_front();
        } else if (auto* raw = readable ? xcb_poll_for_event(m_connection) : xcb_poll_for_queued_event(m_connection)) {
            event.reset(raw);
        } else {
            break;
        }
        handle_event(event.get());
        any = true;
    }
    return any;
}

void X11Platform::run_frames()
{
    std::vector<xcb_window_t> due;
    for (auto const& [id, window] : m_windows)
        if (window->wants_frame()) due.push_back(id);
    for (auto id : due) {
        if (m_quit) return;
        // Looked up again: an earlier frame's callback may have closed this window.
        if (auto* window = window_at(id); window && window->wants_frame()) {
            // Cleared before the callback, so that a frame requested while drawing survives for
            // the next turn; cleared afterwards, it would be lost and an animation would stop.
            window->clear_frame_request();
            window->handler().on_request_frame();
        }
    }
}

void X11Platform::report_frames_shown()
{
    std::vector<xcb_window_t> shown;
    // Asking takes the report from the window, so each is passed on once. Handlers run only after
    // this walk, since one that closes a window would change the map under it.
    for (auto const& [id, window] : m_windows)
        if (window->take_shown_report()) shown.push_back(id);
    for (auto id : shown)
        if (auto* window = window_at(id)) window->handler().on_frames_shown();
}

void X11Platform::run(Runnable on_launched)
{
    m_loop->bind_to_current_thread();
    // Set before on_launched, so that a quit from inside it stands and the loop below does not
    // start.
    m_quit = false;
    on_launched();
    // What the last poll found ready. A turn its timeout ended (a blink, any timer) then makes no
    // read of the wake counter nor of the connection, each of which could only fail: an idle
    // window's timers cost two system calls fewer each.
    bool woken = true;
    bool readable = true;
    while (!m_quit) {
        // Both flags go back to true when used. A turn that skips the poll, or whose poll fails,
        // therefore leaves the next one to read everything; only a poll that succeeds can turn
        // them off.
        m_loop->run_due(std::exchange(woken, true));
        if (m_quit) break;
        dispatch_pending_events(std::exchange(readable, true));
        if (m_quit) break;
        run_frames();
        m_desktop.process();
        if (m_quit) break;
        xcb_flush(m_connection);
        if (xcb_connection_has_error(m_connection)) {
            report_fatal(sys::Error("lost the connection to the X server"));
            break;
        }
        // Last before the poll: a reply that the turn's reads already took off the connection
        // would not wake it. Events this read takes are found just below.
        report_frames_shown();
        if (m_quit) break;
        // These events are already off the socket, so the poll would sleep with them still
        // unhandled.
        if (!m_deferred.empty()) continue;
        if (auto* queued = xcb_poll_for_queued_event(m_connection)) {
            m_deferred.emplace_back(queued);
            continue;
        }
        bool frame_due = false;
        for (auto const& [id, window] : m_windows) frame_due |= window->wants_frame();
        int timeout = frame_due ? 0 : m_loop->timeout_ms();
        // A negative timeout means no limit, so the desktop's wins if the loop has none or a later
        // one: -1 and 25 give 25, while 10 and 25 give 10.
        if (int const bus = m_desktop.timeout_ms(); bus >= 0 && (timeout < 0 || bus < timeout)) timeout = bus;
        pollfd fds[3] = {
            { xcb_get_file_descriptor(m_connection), POLLIN, 0 },
            { m_loop->wake_fd(), POLLIN, 0 },
            { -1, 0, 0 },
        };
        nfds_t count = 2;
        if (m_desktop.fd() >= 0) {
            fds[2] = { m_desktop.fd(), m_desktop.events(), 0 };
            count = 3;
        }
        if (::poll(fds, count, timeout) >= 0) {
            // Any returned flag counts, not just POLLIN: a hangup or error also has to lead to a
            // read, which is how a lost connection is noticed.
            readable = fds[0].revents != 0;
            woken = fds[1].revents != 0;
        }
    }
    // Reached from every break above, so the loop is shut down after a lost connection as well as
    // after a normal quit.
    m_loop->shut_down();
}

}
