#include "ui/x11/x11_window.hpp"

#include "sys/stage_trace.hpp"
#include "ui/x11/shm_presenter.hpp"
#include "ui/x11/x11_platform.hpp"

#include <xcb/xcbext.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xinput.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ui::x11 {

namespace {

constexpr std::uint32_t net_wm_state_remove = 0;
constexpr std::uint32_t net_wm_state_add = 1;
constexpr std::uint32_t net_wm_state_toggle = 2;

// The pixel of an opaque colour in the screen's own 24-bit visual (red, green, blue from the top
// byte down), the layout the shared-memory presenter writes too.
std::uint32_t opaque_pixel(Rgba color)
{
    auto channel = [](float v) { return std::uint32_t(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
    return channel(color.r) << 16 | channel(color.g) << 8 | channel(color.b);
}

// A TrueColor visual with an alpha channel, for windows that show what lies behind them.
xcb_visualtype_t* find_argb_visual(xcb_screen_t* screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data;
    }
    return nullptr;
}

std::optional<MouseButton> button_of(xcb_button_t button)
{
    switch (button) {
    case 1: return MouseButton::Left;
    case 2: return MouseButton::Middle;
    case 3: return MouseButton::Right;
    case 8: return MouseButton::Back;
    case 9: return MouseButton::Forward;
    default: return std::nullopt;
    }
}

// Where a new window goes, logical px: where the options say, else 1024 by 768 (or the display,
// when smaller) in the middle of the primary display.
Bounds initial_bounds(X11Platform const& platform, WindowOptions const& options)
{
    if (options.bounds) return *options.bounds;
    auto const* screen = platform.screen();
    float const scale = platform.scale_factor();
    Bounds display = platform.primary_display().value_or(DisplayInfo {}).bounds;
    if (display.empty()) display = { {}, { screen->width_in_pixels / scale, screen->height_in_pixels / scale } };
    Size size { std::min(1024.f, display.size.width), std::min(768.f, display.size.height) };
    return { { display.center().x - size.width / 2, display.center().y - size.height / 2 }, size };
}

// The visual a window is made with: the screen's own, or one with an alpha channel for a window
// that shows what lies behind it (with the colormap such a visual needs).
struct Visual {
    std::uint8_t depth { XCB_COPY_FROM_PARENT };
    xcb_visualid_t id;
    xcb_colormap_t colormap { XCB_NONE };
    bool transparent { false };
};

Visual choose_visual(xcb_connection_t* connection, xcb_screen_t* screen, WindowBackgroundAppearance background)
{
    Visual visual { .id = screen->root_visual };
    if (background == WindowBackgroundAppearance::Opaque) return visual;
    if (auto* argb = find_argb_visual(screen)) {
        visual.depth = 32;
        visual.id = argb->visual_id;
        visual.colormap = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, visual.colormap, screen->root, visual.id);
        visual.transparent = true;
    }
    return visual;
}

}

sys::Result<std::unique_ptr<X11Window>> X11Window::create(X11Platform& platform, WindowOptions const& options,
                                                          PlatformWindowHandler& handler)
{
    auto* connection = platform.connection();
    auto* screen = platform.screen();
    float const scale = platform.scale_factor();

    Bounds const bounds = initial_bounds(platform, options);
    auto const width = std::uint16_t(std::clamp(bounds.size.width * scale, 1.f, 32767.f));
    auto const height = std::uint16_t(std::clamp(bounds.size.height * scale, 1.f, 32767.f));
    Visual const visual = choose_visual(connection, screen, options.background);

    xcb_window_t window = xcb_generate_id(connection);
    std::uint32_t const event_mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
        | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_KEY_PRESS
        | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
        | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
    // No background pixel once frames are drawn: the server would clear to it before every frame
    // and flicker. Until the first frame, one shows the window's colour from the moment it is
    // mapped instead of whatever lay beneath (see drop_first_fill).
    std::optional<std::uint32_t> const fill = visual.transparent || !options.first_fill
        ? std::nullopt
        : std::optional(opaque_pixel(*options.first_fill));
    std::uint32_t values[4];
    std::uint32_t mask = (fill ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
    values[0] = fill ? *fill : std::uint32_t(XCB_BACK_PIXMAP_NONE);
    values[1] = 0;
    values[2] = event_mask;
    if (visual.colormap) {
        mask |= XCB_CW_COLORMAP;
        values[3] = visual.colormap;
    }
    auto cookie = xcb_create_window_checked(connection, visual.depth, window, screen->root,
                                            std::int16_t(bounds.origin.x * scale), std::int16_t(bounds.origin.y * scale),
                                            width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual.id, mask, values);
    if (auto* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        if (visual.colormap) xcb_free_colormap(connection, visual.colormap);
        return std::unexpected(sys::Error("the X server refused to create a window"));
    }

    std::unique_ptr<X11Window> self(new X11Window(platform, handler, window, options));
    self->m_colormap = visual.colormap;
    self->m_transparent_visual = visual.transparent;
    self->m_first_fill = fill;
    self->m_width = width;
    self->m_height = height;
    platform.expect_window(width, height);
    self->m_scale = scale;
    self->m_content_size = { width / scale, height / scale };
    self->m_origin = { bounds.origin.x * scale, bounds.origin.y * scale };
    self->write_properties(options);
    self->m_focus_on_map = options.focus;
    if (options.show) xcb_map_window(connection, window);
    xcb_flush(connection);
    return self;
}

void X11Window::write_properties(WindowOptions const& options)
{
    auto* connection = m_platform.connection();
    auto const& atoms = m_platform.atoms();
    set_app_id(options.app_id.empty() ? "quorvex" : options.app_id);
    set_title(options.title);
    xcb_atom_t protocols[] = { atoms.WM_DELETE_WINDOW, atoms.NET_WM_PING };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, atoms.WM_PROTOCOLS, XCB_ATOM_ATOM, 32, 2, protocols);
    std::uint32_t pid = std::uint32_t(getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, atoms.NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1, &pid);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, atoms.WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            std::strlen(host), host);
    xcb_atom_t type = options.kind == WindowKind::PopUp ? atoms.NET_WM_WINDOW_TYPE_UTILITY
                                                        : atoms.NET_WM_WINDOW_TYPE_NORMAL;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, atoms.NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32, 1, &type);
    std::uint32_t xdnd_version = 5;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_window, atoms.XdndAware, XCB_ATOM_ATOM, 32, 1, &xdnd_version);

    xcb_size_hints_t hints {};
    if (options.bounds) {
        xcb_icccm_size_hints_set_position(&hints, 1, std::int32_t(m_origin.x), std::int32_t(m_origin.y));
        xcb_icccm_size_hints_set_size(&hints, 1, std::int32_t(m_width), std::int32_t(m_height));
    }
    if (options.min_size)
        xcb_icccm_size_hints_set_min_size(&hints, std::int32_t(options.min_size->width * m_scale),
                                          std::int32_t(options.min_size->height * m_scale));
    xcb_icccm_set_wm_normal_hints(connection, m_window, &hints);
    xcb_icccm_wm_hints_t wm_hints {};
    xcb_icccm_wm_hints_set_input(&wm_hints, 1);
    xcb_icccm_wm_hints_set_normal(&wm_hints);
    xcb_icccm_set_wm_hints(connection, m_window, &wm_hints);
    if (options.icon) set_icon(*options.icon);
    if (options.background == WindowBackgroundAppearance::Blurred) apply_background(options.background);

    if (m_platform.has_xinput()) {
        // Pointer buttons and motion through XInput (the server then sends no core events for
        // them), for the scroll axes of touchpads and smooth wheels.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } selection { { XCB_INPUT_DEVICE_ALL_MASTER, 1 },
                      XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE
                          | XCB_INPUT_XI_EVENT_MASK_MOTION };
        xcb_input_xi_select_events(connection, m_window, 1, &selection.head);
    }
}

X11Window::X11Window(X11Platform& platform, PlatformWindowHandler& handler, xcb_window_t window,
                     WindowOptions const& options)
    : NativeWindow(platform, handler, options.background)
    , m_platform(platform)
    , m_window(window)
{
}

X11Window::~X11Window()
{
    // The surface must go before the X window it draws into.
    m_renderer.reset();
    m_early_presenter.reset();
    m_platform.unregister_window(m_window);
    // A report nobody takes any more would keep its reply on the connection.
    if (m_shown_request) xcb_discard_reply(m_platform.connection(), *m_shown_request);
    if (!m_closed) xcb_destroy_window(m_platform.connection(), m_window);
    if (m_colormap) xcb_free_colormap(m_platform.connection(), m_colormap);
    xcb_flush(m_platform.connection());
}

Bounds X11Window::bounds() const
{
    auto const& f = m_frame_extents;
    return { { (m_origin.x - f.left) / m_scale, (m_origin.y - f.top) / m_scale },
             { (float(m_width) + f.left + f.right) / m_scale, (float(m_height) + f.top + f.bottom) / m_scale } };
}

WindowAppearance X11Window::appearance() const { return m_platform.appearance(); }

Modifiers X11Window::modifiers() const { return m_platform.keyboard().modifiers(); }

std::optional<DisplayInfo> X11Window::display() const
{
    auto const center = bounds().center();
    for (auto const& d : m_platform.displays())
        if (d.bounds.contains(center)) return d;
    return m_platform.primary_display();
}

void X11Window::set_title(std::string_view title)
{
    if (title == m_title) return;
    m_title = title;
    auto* c = m_platform.connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_platform.atoms().NET_WM_NAME, m_platform.atoms().UTF8_STRING,
                        8, std::uint32_t(m_title.size()), m_title.data());
    // Old window managers read WM_NAME only; UTF-8 there is the best they can get.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, m_platform.atoms().UTF8_STRING, 8,
                        std::uint32_t(m_title.size()), m_title.data());
    xcb_flush(c);
}

void X11Window::set_app_id(std::string_view app_id)
{
    if (app_id == m_app_id) return;
    m_app_id = app_id;
    // WM_CLASS holds the instance and the class name, each ending in NUL.
    std::string value = m_app_id + '\0' + m_app_id + '\0';
    xcb_change_property(m_platform.connection(), XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(value.size()), value.data());
    xcb_flush(m_platform.connection());
}

void X11Window::set_icon(RenderImage const& icon)
{
    // _NET_WM_ICON: width, height, then ARGB cardinals — in memory on a little-endian host the
    // same bytes as BGRA.
    std::vector<std::uint32_t> data(2 + std::size_t(icon.width()) * std::size_t(icon.height()));
    data[0] = std::uint32_t(icon.width());
    data[1] = std::uint32_t(icon.height());
    std::memcpy(data.data() + 2, icon.bgra().data(), icon.bgra().size());
    xcb_change_property(m_platform.connection(), XCB_PROP_MODE_REPLACE, m_window, m_platform.atoms().NET_WM_ICON,
                        XCB_ATOM_CARDINAL, 32, std::uint32_t(data.size()), data.data());
}

void X11Window::apply_background(WindowBackgroundAppearance background)
{
    auto* c = m_platform.connection();
    // Best effort: compositors that blur (KWin and friends) read this property; an empty region
    // means the whole window.
    if (background == WindowBackgroundAppearance::Blurred)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_platform.atoms().KDE_NET_WM_BLUR_BEHIND_REGION,
                            XCB_ATOM_CARDINAL, 32, 0, nullptr);
    else
        xcb_delete_property(c, m_window, m_platform.atoms().KDE_NET_WM_BLUR_BEHIND_REGION);
}

void X11Window::set_background_appearance(WindowBackgroundAppearance background)
{
    if (background == m_background) return;
    m_background = background;
    apply_background(background);
    // The visual is fixed at creation: a window made opaque stays without an alpha channel.
    if (m_renderer) m_renderer->set_transparent(m_transparent_visual && background != WindowBackgroundAppearance::Opaque);
    m_frame_requested = true;
    xcb_flush(m_platform.connection());
}

void X11Window::set_cursor_style(CursorStyle style)
{
    if (style == m_cursor) return;
    m_cursor = style;
    xcb_cursor_t cursor = m_platform.cursor(style);
    xcb_change_window_attributes(m_platform.connection(), m_window, XCB_CW_CURSOR, &cursor);
    xcb_flush(m_platform.connection());
}

void X11Window::send_wm_state(std::uint32_t action, xcb_atom_t first, xcb_atom_t second)
{
    auto const& atoms = m_platform.atoms();
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = m_window;
    event.type = atoms.NET_WM_STATE;
    event.data.data32[0] = action;
    event.data.data32[1] = first;
    event.data.data32[2] = second;
    event.data.data32[3] = 1; // a normal application
    xcb_send_event(m_platform.connection(), 0, m_platform.screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<char const*>(&event));
    xcb_flush(m_platform.connection());
}

void X11Window::activate()
{
    auto* c = m_platform.connection();
    xcb_map_window(c, m_window);
    if (!m_platform.has_window_manager()) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, m_window, XCB_CURRENT_TIME);
    } else {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = m_platform.atoms().NET_ACTIVE_WINDOW;
        event.data.data32[0] = 1;
        event.data.data32[1] = m_platform.last_time();
        xcb_send_event(c, 0, m_platform.screen()->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<char const*>(&event));
    }
    xcb_flush(c);
}

void X11Window::minimize()
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = m_window;
    event.type = m_platform.atoms().WM_CHANGE_STATE;
    event.data.data32[0] = XCB_ICCCM_WM_STATE_ICONIC;
    xcb_send_event(m_platform.connection(), 0, m_platform.screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<char const*>(&event));
    xcb_flush(m_platform.connection());
}

void X11Window::zoom()
{
    auto const& atoms = m_platform.atoms();
    send_wm_state(m_maximized ? net_wm_state_remove : net_wm_state_add, atoms.NET_WM_STATE_MAXIMIZED_VERT,
                  atoms.NET_WM_STATE_MAXIMIZED_HORZ);
}

void X11Window::toggle_fullscreen()
{
    send_wm_state(net_wm_state_toggle, m_platform.atoms().NET_WM_STATE_FULLSCREEN, XCB_ATOM_NONE);
}

void X11Window::set_scale_factor(float scale)
{
    if (scale == m_scale) return;
    m_scale = scale;
    m_content_size = { m_width / m_scale, m_height / m_scale };
    m_frame_requested = true;
    m_handler.on_resize(m_content_size, m_scale);
}

void X11Window::prepare_first_frame()
{
    if (m_early_presenter || !m_platform.host_present_allowed()) return;
    sys::mark_stage("x11.first_draw");
    // While a software device is still being made, the shared memory to show its first frame is
    // made and mapped in (see ShmPresenter): time the first frame would spend on it otherwise.
    m_early_presenter = ShmPresenter::create(m_platform.connection(), m_window);
    auto* pixels = m_early_presenter ? m_early_presenter->pixels(m_width, m_height) : nullptr;
    if (pixels && m_first_fill) {
        // The server's first copy out of the segment costs tens of milliseconds (hundreds on a
        // busy machine: it maps and touches every page of both sides). Sent now, with what the
        // window shows anyway, it is done while the device is still being made, instead of
        // after the first frame. The first frame waits until the server has read it.
        std::fill_n(reinterpret_cast<std::uint32_t*>(pixels), std::size_t(m_width) * m_height, *m_first_fill);
        VkRect2D const whole { {}, { m_width, m_height } };
        m_early_presenter->present({ &whole, 1 });
    }
}

sys::Result<std::unique_ptr<vulkan::Renderer>> X11Window::make_renderer(vulkan::Context& context)
{
    auto early = std::move(m_early_presenter);
    vulkan::RendererOptions const options { m_width, m_height,
                                            m_transparent_visual && m_background != WindowBackgroundAppearance::Opaque };
    // A software device's swapchain sends the whole window to the server on every frame; shared
    // memory carries only the regions drawn. QV_X11_PRESENT=driver keeps the driver's swapchain.
    sys::Result<std::unique_ptr<vulkan::Renderer>> renderer = std::unexpected(sys::Error("no renderer"));
    m_host_presents = false;
    m_whole_frame.reset();
    if (m_platform.presents_from_host(context)) {
        if (auto presenter = early ? std::move(early) : ShmPresenter::create(m_platform.connection(), m_window))
            renderer = vulkan::Renderer::create_for_host(context, std::move(presenter), m_atlas, options);
        m_host_presents = bool(renderer);
    }
    if (!renderer) renderer = vulkan::Renderer::create_for_xcb(context, m_platform.connection(), m_window, m_atlas, options);
    if (renderer) sys::mark_stage("x11.renderer");
    return renderer;
}

void X11Window::draw(Scene const& scene)
{
    if (m_closed || !ready_to_draw()) return;
    // A request of no effect marks where this frame's puts begin in the connection's order.
    std::optional<std::uint32_t> const before_put = m_host_presents
        ? std::optional(xcb_no_operation(m_platform.connection()).sequence)
        : std::nullopt;
    auto const presented = m_renderer->stats().presented;
    auto const partial = m_renderer->stats().partial;
    if (auto drawn = m_renderer->draw(scene); !drawn) m_platform.report_fatal(drawn.error());
    if (before_put && m_renderer && m_renderer->stats().presented > presented && m_renderer->stats().partial == partial)
        m_whole_frame = WholeFrame { *before_put, m_width, m_height };
    drop_first_fill();
}

bool X11Window::report_when_shown()
{
    if (m_closed) return false;
    // One request after the frames, whose reply comes once the server carried out their puts;
    // an earlier one still waiting is covered by it.
    auto* connection = m_platform.connection();
    if (m_shown_request) xcb_discard_reply(connection, *m_shown_request);
    m_shown_request = xcb_get_input_focus(connection).sequence;
    return true;
}

bool X11Window::take_shown_report()
{
    if (!m_shown_request) return false;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(m_platform.connection(), *m_shown_request, &reply, &error)) return false;
    std::free(reply);
    std::free(error);
    m_shown_request.reset();
    return true;
}

bool X11Window::covered_by_whole_frame(xcb_generic_event_t const* event) const
{
    // A window that grows is exposed by the same request that resized it; the frame drawn for
    // the new size, put after that, already shows every pixel the exposure asks for. Drawing it
    // whole a second time cost a full frame (tens of milliseconds on a software device) on
    // every widening.
    if (!m_whole_frame || (event->response_type & 0x7f) != XCB_EXPOSE) return false;
    auto const* e = reinterpret_cast<xcb_expose_event_t const*>(event);
    // Reported while the server had not yet read the put (sequence numbers wrap).
    bool const before = std::int32_t(event->full_sequence - m_whole_frame->sent_after) <= 0;
    return before && std::uint32_t(e->x) + e->width <= m_whole_frame->width
        && std::uint32_t(e->y) + e->height <= m_whole_frame->height;
}

void X11Window::drop_first_fill()
{
    if (!m_first_fill) return;
    m_first_fill.reset();
    std::uint32_t const none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(m_platform.connection(), m_window, XCB_CW_BACK_PIXMAP, &none);
    xcb_flush(m_platform.connection());
}

void X11Window::read_net_wm_state()
{
    auto* c = m_platform.connection();
    auto const& atoms = m_platform.atoms();
    auto cookie = xcb_get_property(c, 0, m_window, atoms.NET_WM_STATE, XCB_ATOM_ATOM, 0, 64);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return;
    bool vert = false, horz = false, fullscreen = false;
    auto const* list = static_cast<xcb_atom_t const*>(xcb_get_property_value(reply));
    int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) {
        vert |= list[i] == atoms.NET_WM_STATE_MAXIMIZED_VERT;
        horz |= list[i] == atoms.NET_WM_STATE_MAXIMIZED_HORZ;
        fullscreen |= list[i] == atoms.NET_WM_STATE_FULLSCREEN;
    }
    std::free(reply);
    m_maximized = vert && horz;
    m_fullscreen = fullscreen;
}

void X11Window::read_frame_extents()
{
    auto* c = m_platform.connection();
    auto cookie = xcb_get_property(c, 0, m_window, m_platform.atoms().NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 0, 4);
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return;
    if (xcb_get_property_value_length(reply) == 16) {
        auto const* v = static_cast<std::uint32_t const*>(xcb_get_property_value(reply));
        m_frame_extents = { float(v[2]), float(v[1]), float(v[3]), float(v[0]) }; // left right top bottom
    }
    std::free(reply);
}

void X11Window::handle_configure(xcb_configure_notify_event_t const* e)
{
    Point origin = m_origin;
    bool const synthetic = e->response_type & 0x80;
    if (synthetic || !m_platform.has_window_manager()) {
        origin = { float(e->x), float(e->y) };
    } else {
        // A real event under a reparenting manager is relative to the frame; ask where we are.
        auto cookie = xcb_translate_coordinates(m_platform.connection(), m_window, m_platform.screen()->root, 0, 0);
        if (auto* reply = xcb_translate_coordinates_reply(m_platform.connection(), cookie, nullptr)) {
            origin = { float(reply->dst_x), float(reply->dst_y) };
            std::free(reply);
        }
    }
    bool const moved = origin != m_origin;
    m_origin = origin;
    if (e->width != m_width || e->height != m_height) {
        sys::mark_stage("x11.configure");
        m_width = e->width;
        m_height = e->height;
        m_content_size = { m_width / m_scale, m_height / m_scale };
        if (m_renderer) m_renderer->resize(m_width, m_height);
        sys::mark_stage("x11.renderer_resized");
        m_frame_requested = true;
        m_handler.on_resize(m_content_size, m_scale);
        return; // the handler may have closed the window
    }
    if (moved) m_handler.on_moved();
}

void X11Window::pointer_button(std::uint32_t button_code, Point position, bool pressed)
{
    auto const modifiers = m_platform.keyboard().modifiers();
    m_mouse = position;
    if (button_code >= 4 && button_code <= 7) {
        if (!pressed) return;
        // Wheel steps: away from the user scrolls the content up, towards it down.
        Point delta;
        switch (button_code) {
        case 4: delta.y = 1; break;
        case 5: delta.y = -1; break;
        case 6: delta.x = 1; break;
        case 7: delta.x = -1; break;
        }
        m_handler.on_input(ScrollWheelEvent { position, wheel_steps(delta), modifiers, TouchPhase::Moved });
        return;
    }
    auto button = button_of(button_code);
    if (!button) return;
    if (pressed) {
        m_pressed_button = button;
        m_handler.on_input(MouseDownEvent { *button, position, modifiers, 1, !m_active });
    } else {
        if (m_pressed_button == button) m_pressed_button.reset();
        m_handler.on_input(MouseUpEvent { *button, position, modifiers, 1 });
    }
}

void X11Window::pointer_motion(Point position)
{
    m_mouse = position;
    m_handler.on_input(MouseMoveEvent { m_mouse, m_pressed_button, m_platform.keyboard().modifiers() });
}

void X11Window::handle_xinput_event(xcb_input_button_press_event_t const* e)
{
    // Positions are 16.16 fixed point, in device pixels of this window.
    Point const position { float(e->event_x) / 65536.f / m_scale, float(e->event_y) / 65536.f / m_scale };
    switch (e->event_type) {
    case XCB_INPUT_BUTTON_PRESS:
    case XCB_INPUT_BUTTON_RELEASE:
        // Wheel buttons the server made up from scroll axes were reported as their motion.
        if ((e->flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) && !m_platform.wants_emulated_wheel(e->time))
            return;
        pointer_button(e->detail, position, e->event_type == XCB_INPUT_BUTTON_PRESS);
        return;
    case XCB_INPUT_MOTION: {
        if (auto steps = m_platform.scroll_steps(e)) {
            m_mouse = position;
            m_handler.on_input(ScrollWheelEvent { position, wheel_steps(*steps),
                                                  m_platform.keyboard().modifiers(), TouchPhase::Moved });
            return;
        }
        if (position != m_mouse) pointer_motion(position);
        return;
    }
    default: return;
    }
}

void X11Window::handle_event(xcb_generic_event_t const* event)
{
    auto const& atoms = m_platform.atoms();
    auto& keyboard = m_platform.keyboard();
    switch (event->response_type & 0x7f) {
    case XCB_EXPOSE:
    // A copy of the window's own pixels found some missing (see ShmPresenter::moved).
    case XCB_GRAPHICS_EXPOSURE:
        if (m_exposed && covered_by_whole_frame(event)) {
            sys::mark_stage("x11.expose_covered");
            break;
        }
        // Frames drawn meanwhile would redraw only what changed, over pixels the server lost.
        if (m_renderer) m_renderer->discard_shown();
        if (!m_exposed) sys::mark_stage("x11.exposed");
        m_exposed = true;
        m_frame_requested = true;
        break;
    case XCB_MAP_NOTIFY:
        if (m_focus_on_map && !m_platform.has_window_manager()) {
            xcb_set_input_focus(m_platform.connection(), XCB_INPUT_FOCUS_PARENT, m_window, XCB_CURRENT_TIME);
            xcb_flush(m_platform.connection());
        }
        m_focus_on_map = false;
        break;
    case XCB_UNMAP_NOTIFY: m_exposed = false; break;
    case XCB_CONFIGURE_NOTIFY:
        handle_configure(reinterpret_cast<xcb_configure_notify_event_t const*>(event));
        break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        auto const* e = reinterpret_cast<xcb_focus_in_event_t const*>(event);
        if (e->mode == XCB_NOTIFY_MODE_GRAB || e->mode == XCB_NOTIFY_MODE_UNGRAB) break;
        if (e->detail == XCB_NOTIFY_DETAIL_POINTER) break;
        bool const active = (event->response_type & 0x7f) == XCB_FOCUS_IN;
        if (active == m_active) break;
        m_active = active;
        // Keys released while another window had the focus never told us so.
        if (!active) m_held_keys.fill(false);
        // Modifiers may have changed meanwhile. Sent first: the activation handler may close us.
        if (active) m_handler.on_input(ModifiersChangedEvent { keyboard.modifiers() });
        m_handler.on_active_status_change(active);
        return;
    }
    case XCB_KEY_PRESS: {
        sys::mark_stage("x11.key");
        auto const* e = reinterpret_cast<xcb_key_press_event_t const*>(event);
        if (auto keystroke = keyboard.press(e->detail)) {
            // With detectable auto-repeat a repeat is a press without a release in between.
            bool const is_held = m_held_keys[e->detail];
            m_held_keys[e->detail] = true;
            m_handler.on_input(KeyDownEvent { std::move(*keystroke), is_held });
        }
        break;
    }
    case XCB_KEY_RELEASE: {
        auto const* e = reinterpret_cast<xcb_key_release_event_t const*>(event);
        m_held_keys[e->detail] = false;
        if (auto keystroke = keyboard.release(e->detail)) m_handler.on_input(KeyUpEvent { std::move(*keystroke) });
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto const* e = reinterpret_cast<xcb_button_press_event_t const*>(event);
        pointer_button(e->detail, to_logical(e->event_x, e->event_y), (event->response_type & 0x7f) == XCB_BUTTON_PRESS);
        break;
    }
    case XCB_MOTION_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_motion_notify_event_t const*>(event);
        pointer_motion(to_logical(e->event_x, e->event_y));
        break;
    }
    case XCB_ENTER_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_enter_notify_event_t const*>(event);
        m_mouse = to_logical(e->event_x, e->event_y);
        m_platform.forget_scroll_positions();
        if (!m_hovered) {
            m_hovered = true;
            m_handler.on_hover_status_change(true);
        }
        break;
    }
    case XCB_LEAVE_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_leave_notify_event_t const*>(event);
        if (e->mode != XCB_NOTIFY_MODE_NORMAL || e->detail == XCB_NOTIFY_DETAIL_INFERIOR) break;
        m_mouse = to_logical(e->event_x, e->event_y);
        if (m_hovered) {
            m_hovered = false;
            m_handler.on_input(MouseExitEvent { m_mouse, m_pressed_button, keyboard.modifiers() });
            m_handler.on_hover_status_change(false);
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_property_notify_event_t const*>(event);
        if (e->atom == atoms.NET_WM_STATE) read_net_wm_state();
        if (e->atom == atoms.NET_FRAME_EXTENTS) {
            // The window's outer bounds start at the frame's corner: a new frame moves them.
            auto const before = m_frame_extents;
            read_frame_extents();
            if (m_frame_extents != before) m_handler.on_moved();
        }
        break;
    }
    case XCB_DESTROY_NOTIFY:
        if (!m_closed) {
            m_closed = true;
            m_handler.on_close();
        }
        return;
    case XCB_CLIENT_MESSAGE: {
        auto const* e = reinterpret_cast<xcb_client_message_event_t const*>(event);
        if (e->type != atoms.WM_PROTOCOLS || e->format != 32) break;
        xcb_atom_t protocol = e->data.data32[0];
        if (protocol == atoms.NET_WM_PING) {
            xcb_client_message_event_t reply = *e;
            reply.window = m_platform.screen()->root;
            xcb_send_event(m_platform.connection(), 0, m_platform.screen()->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<char const*>(&reply));
            xcb_flush(m_platform.connection());
        } else if (protocol == atoms.WM_DELETE_WINDOW) {
            if (!m_handler.on_should_close()) break;
            // Granted: the native window goes now; the handler drops this object in on_close.
            m_closed = true;
            m_renderer.reset();
            m_early_presenter.reset();
            xcb_destroy_window(m_platform.connection(), m_window);
            xcb_flush(m_platform.connection());
            m_handler.on_close();
            return;
        }
        break;
    }
    default: break;
    }
}

}
