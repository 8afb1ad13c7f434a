#include "ui/wayland/wayland_window.hpp"

#include "ui/wayland/wayland_platform.hpp"

#include "sys/unique_fd.hpp"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace ui::wayland {

namespace {

    constexpr Size default_size { 1024, 768 };

    // A buffer of `width` x `height` transparent pixels, freed when the compositor lets it go;
    // nullptr if none could be made. Fresh shared memory reads as zeros: nothing is written.
    wl_buffer* transparent_buffer(wl_shm* shm, std::int32_t width, std::int32_t height)
    {
        std::size_t const bytes = std::size_t(width) * std::size_t(height) * 4;
        if (!shm || bytes == 0 || bytes > std::size_t(INT32_MAX))
            return nullptr;
        sys::UniqueFd fd(memfd_create("quorvex-placeholder", MFD_CLOEXEC));
        if (!fd.valid() || ftruncate(fd.get(), off_t(bytes)) != 0)
            return nullptr;
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd.get(), std::int32_t(bytes));
        wl_buffer* buffer = wl_shm_pool_create_buffer(
            pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        static wl_buffer_listener const listener { [](void*, wl_buffer* released) {
            wl_buffer_destroy(released);
        } };
        wl_buffer_add_listener(buffer, &listener, nullptr);
        return buffer;
    }

}

Size configured_size(std::int32_t width, std::int32_t height, Size current, std::optional<Size> min)
{
    Size size { width > 0 ? float(width) : current.width,
        height > 0 ? float(height) : current.height };
    if (size.width <= 0)
        size.width = default_size.width;
    if (size.height <= 0)
        size.height = default_size.height;
    if (min) {
        size.width = std::max(size.width, min->width);
        size.height = std::max(size.height, min->height);
    }
    return size;
}

std::pair<std::uint32_t, std::uint32_t> buffer_extent(Size logical, float scale)
{
    auto px = [scale](float length) {
        return std::max<std::uint32_t>(
            1, std::uint32_t(std::lround(std::max(0.f, length * scale))));
    };
    return { px(logical.width), px(logical.height) };
}

std::int32_t declared_buffer_scale(float scale, bool viewport)
{
    return viewport ? 1 : std::max(1, std::int32_t(std::lround(scale)));
}

sys::Result<std::unique_ptr<WaylandWindow>> WaylandWindow::create(
    WaylandPlatform& platform, WindowOptions const& options, PlatformWindowHandler& handler)
{
    std::unique_ptr<WaylandWindow> self(new WaylandWindow(platform, handler, options));
    if (auto ok = self->initialize(options); !ok)
        return std::unexpected(ok.error());
    return self;
}

WaylandWindow::WaylandWindow(
    WaylandPlatform& platform, PlatformWindowHandler& handler, WindowOptions const& options)
    : NativeWindow(platform, handler, options.background)
    , m_platform(platform)
    , m_min_size(options.min_size)
{
    // Wayland gives clients no say in where a window goes; the size is ours until configured.
    m_size = configured_size(
        0, 0, options.bounds ? options.bounds->size : default_size, options.min_size);
    // The first frame comes before the compositor says which output shows the window: drawn at
    // the outputs' density, it is rarely drawn twice.
    m_scale = float(platform.largest_output_scale());
    platform.expect_window(buffer_width(), buffer_height());
}

sys::Result<void> WaylandWindow::initialize(WindowOptions const& options)
{
    static wl_surface_listener const surface_listener { handle_enter, handle_leave };
    static xdg_surface_listener const xdg_surface_listener { handle_configure };
    static xdg_toplevel_listener const toplevel_listener {
        handle_toplevel_configure, handle_close,
        [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {}, // configure_bounds
        [](void*, xdg_toplevel*, wl_array*) {}, // wm_capabilities
    };

    m_surface = wl_compositor_create_surface(m_platform.compositor());
    if (!m_surface)
        return std::unexpected(sys::Error("the compositor refused to create a surface"));
    wl_surface_add_listener(m_surface, &surface_listener, this);
    m_xdg_surface = xdg_wm_base_get_xdg_surface(m_platform.wm_base(), m_surface);
    xdg_surface_add_listener(m_xdg_surface, &xdg_surface_listener, this);
    m_toplevel = xdg_surface_get_toplevel(m_xdg_surface);
    xdg_toplevel_add_listener(m_toplevel, &toplevel_listener, this);

    if (auto* manager = m_platform.fractional_scale_manager(); manager && m_platform.viewporter()) {
        static wp_fractional_scale_v1_listener const fractional_listener { handle_preferred_scale };
        m_viewport = wp_viewporter_get_viewport(m_platform.viewporter(), m_surface);
        m_fractional = wp_fractional_scale_manager_v1_get_fractional_scale(manager, m_surface);
        wp_fractional_scale_v1_add_listener(m_fractional, &fractional_listener, this);
    }
    if (auto* manager = m_platform.decoration_manager()) {
        // The compositor draws the title bar and the frame where it offers to.
        static zxdg_toplevel_decoration_v1_listener const decoration_listener {
            handle_decoration_mode
        };
        m_decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(manager, m_toplevel);
        zxdg_toplevel_decoration_v1_add_listener(m_decoration, &decoration_listener, this);
        zxdg_toplevel_decoration_v1_set_mode(
            m_decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    } else {
        use_title_bar(true);
    }
    set_app_id(options.app_id.empty() ? "quorvex" : options.app_id);
    set_title(options.title);
    apply_min_size();
    // The first commit carries no buffer: it asks for the first configure, after which we draw.
    wl_surface_commit(m_surface);
    if (options.focus)
        m_platform.activate_window(*this);
    wl_display_flush(m_platform.display());
    return {};
}

WaylandWindow::~WaylandWindow()
{
    // The Vulkan surface or the presenter's buffers must go before the wl_surface they show on.
    m_presenter = nullptr;
    m_renderer.reset();
    m_early_presenter.reset();
    m_preedit_popup.reset();
    m_title_bar.reset();
    m_border.reset();
    m_platform.unregister_window(this);
    if (m_frame_callback)
        wl_callback_destroy(m_frame_callback);
    if (m_fractional)
        wp_fractional_scale_v1_destroy(m_fractional);
    if (m_viewport)
        wp_viewport_destroy(m_viewport);
    if (m_placeholder_viewport)
        wp_viewport_destroy(m_placeholder_viewport);
    if (m_map_sync)
        wl_callback_destroy(m_map_sync);
    if (m_decoration)
        zxdg_toplevel_decoration_v1_destroy(m_decoration);
    if (m_toplevel)
        xdg_toplevel_destroy(m_toplevel);
    if (m_xdg_surface)
        xdg_surface_destroy(m_xdg_surface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    wl_display_flush(m_platform.display());
}

WindowAppearance WaylandWindow::appearance() const
{
    return m_platform.appearance();
}

Modifiers WaylandWindow::modifiers() const
{
    return m_platform.modifiers();
}

std::optional<DisplayInfo> WaylandWindow::display() const
{
    if (!m_entered.empty())
        if (auto info = m_platform.display_info(m_entered.front()))
            return info;
    return m_platform.primary_display();
}

void WaylandWindow::set_title(std::string_view title)
{
    if (title == m_title && m_title_set)
        return;
    m_title = title;
    m_title_set = true;
    xdg_toplevel_set_title(m_toplevel, m_title.c_str());
    if (!m_title_bar)
        return;
    // Titles mostly change while the framework paints, whose frame then carries the bar; one
    // changed between frames is shown on its own, without drawing the content again.
    m_title_bar_dirty = true;
    m_platform.dispatcher().post([alive = std::weak_ptr<int>(m_alive), this] {
        if (!alive.expired())
            show_title_bar();
    });
}

void WaylandWindow::draw_title_bar()
{
    bool const dark = is_dark(appearance());
    if (!m_title_bar || (!m_title_bar_dirty && dark == m_title_bar_dark))
        return;
    int const width = int(std::lround(m_size.width));
    if (m_fullscreen)
        m_title_bar->hide();
    else
        m_title_bar->draw(width, int(std::ceil(m_scale)), dark, m_active, m_title,
            m_handler.decoration_text_system());
    // A window filling the screen has no edges to drag.
    if (m_fullscreen || m_maximized)
        m_border->hide();
    else
        m_border->place(
            width, int(std::lround(m_size.height)) + TitleBar::height, TitleBar::height);
    m_title_bar_dirty = false;
    m_title_bar_dark = dark;
}

void WaylandWindow::show_title_bar()
{
    if (!m_title_bar_dirty)
        return;
    draw_title_bar();
    commit_between_frames();
}

void WaylandWindow::commit_between_frames()
{
    if (m_closed || !m_configured || !m_renderer)
        return;
    // The subsurfaces are synchronised with their parent: the parent's commit applies them.
    wl_surface_commit(m_surface);
    wl_display_flush(m_platform.display());
}

void WaylandWindow::set_text_input_area(Bounds area)
{
    if (m_text_input_area == area)
        return;
    m_text_input_area = area;
    m_platform.text_input_area_changed(*this);
    if (m_preedit)
        draw_preedit(); // goes with the frame that moved the cursor
}

void WaylandWindow::show_preedit(std::optional<Preedit> preedit)
{
    if (preedit == m_preedit)
        return;
    m_preedit = std::move(preedit);
    draw_preedit();
    commit_between_frames();
}

void WaylandWindow::draw_preedit()
{
    if (!m_preedit) {
        if (m_preedit_popup)
            m_preedit_popup->hide();
        return;
    }
    auto* text = m_handler.decoration_text_system();
    if (!text || !m_platform.subcompositor() || !m_platform.shm())
        return;
    if (!m_preedit_popup)
        m_preedit_popup = std::make_unique<PreeditPopup>(
            m_platform.compositor(), m_platform.subcompositor(), m_platform.shm(), m_surface);
    auto const area = m_text_input_area.value_or(Bounds {});
    m_preedit_popup->show(m_preedit->text, m_preedit->cursor, area.origin,
        std::max(area.size.height, 1.f), int(std::ceil(m_scale)), is_dark(appearance()), *text);
}

void WaylandWindow::set_app_id(std::string_view app_id)
{
    m_app_id = app_id;
    xdg_toplevel_set_app_id(m_toplevel, m_app_id.c_str());
}

void WaylandWindow::set_background_appearance(WindowBackgroundAppearance background)
{
    // Blur has no protocol in the compositors this is built for: a blurred window is translucent.
    if (background == m_background)
        return;
    m_background = background;
    if (m_presenter)
        m_presenter->set_opaque(background == WindowBackgroundAppearance::Opaque);
    if (m_renderer)
        m_renderer->set_transparent(background != WindowBackgroundAppearance::Opaque);
    m_frame_requested = true;
}

void WaylandWindow::set_cursor_style(CursorStyle style)
{
    if (style == m_cursor)
        return;
    m_cursor = style;
    m_platform.cursor_changed(*this);
}

void WaylandWindow::activate()
{
    m_platform.activate_window(*this);
}

void WaylandWindow::minimize()
{
    xdg_toplevel_set_minimized(m_toplevel);
    wl_display_flush(m_platform.display());
}

void WaylandWindow::zoom()
{
    if (m_maximized)
        xdg_toplevel_unset_maximized(m_toplevel);
    else
        xdg_toplevel_set_maximized(m_toplevel);
    wl_display_flush(m_platform.display());
}

void WaylandWindow::toggle_fullscreen()
{
    if (m_fullscreen)
        xdg_toplevel_unset_fullscreen(m_toplevel);
    else
        xdg_toplevel_set_fullscreen(m_toplevel, nullptr);
    wl_display_flush(m_platform.display());
}

void WaylandWindow::use_title_bar(bool use)
{
    if (use == bool(m_title_bar))
        return;
    if (use && (!m_platform.subcompositor() || !m_platform.shm()))
        return;
    if (use) {
        m_title_bar = std::make_unique<TitleBar>(
            m_platform.compositor(), m_platform.subcompositor(), m_platform.shm(), m_surface);
        m_border = std::make_unique<ResizeBorder>(m_platform.compositor(),
            m_platform.subcompositor(), m_platform.shm(), m_platform.viewporter(), m_surface);
    } else {
        m_title_bar.reset();
        m_border.reset();
    }
    m_title_bar_dirty = true;
    m_frame_requested = true;
    apply_min_size();
}

int WaylandWindow::title_bar_height() const
{
    return m_title_bar && !m_fullscreen ? TitleBar::height : 0;
}

void WaylandWindow::apply_min_size()
{
    if (!m_min_size)
        return;
    int const bar = m_title_bar ? TitleBar::height : 0;
    xdg_toplevel_set_min_size(
        m_toplevel, std::int32_t(m_min_size->width), std::int32_t(m_min_size->height) + bar);
}

void WaylandWindow::handle_decoration_mode(
    void* data, zxdg_toplevel_decoration_v1*, std::uint32_t mode)
{
    static_cast<WaylandWindow*>(data)->use_title_bar(
        mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
}

char const* WaylandWindow::border_cursor(Point position) const
{
    return ResizeBorder::cursor_name(ResizeBorder::edge_at(position.x, position.y,
        int(std::lround(m_size.width)), int(std::lround(m_size.height)) + title_bar_height()));
}

void WaylandWindow::border_press(Point position, std::uint32_t serial)
{
    auto const edge = ResizeBorder::edge_at(position.x, position.y, int(std::lround(m_size.width)),
        int(std::lround(m_size.height)) + title_bar_height());
    if (edge != XDG_TOPLEVEL_RESIZE_EDGE_NONE)
        xdg_toplevel_resize(m_toplevel, m_platform.seat(), serial, edge);
}

void WaylandWindow::title_bar_button(
    float x, std::uint32_t serial, std::uint32_t time, std::uint32_t button, bool pressed)
{
    auto const part = TitleBar::part_at(x, m_size.width);
    if (button == BTN_RIGHT && pressed) {
        xdg_toplevel_show_window_menu(
            m_toplevel, m_platform.seat(), serial, std::int32_t(x), -TitleBar::height / 2);
        return;
    }
    if (button != BTN_LEFT)
        return;
    if (pressed) {
        m_title_bar_pressed = part;
        if (part != TitleBar::Part::Drag)
            return;
        // A second press soon after the first maximises, as on every desktop.
        bool const double_click = m_title_bar_last_press && time - m_title_bar_last_press < 400;
        m_title_bar_last_press = double_click ? 0 : time;
        if (double_click)
            zoom();
        else
            xdg_toplevel_move(m_toplevel, m_platform.seat(), serial);
        return;
    }
    // A button acts when it is released over the button it was pressed on.
    bool const same = m_title_bar_pressed == part;
    m_title_bar_pressed.reset();
    if (!same)
        return;
    switch (part) {
    case TitleBar::Part::Minimize:
        minimize();
        break;
    case TitleBar::Part::Maximize:
        zoom();
        break;
    case TitleBar::Part::Close:
        handle_close(this, m_toplevel);
        break; // may end this window
    case TitleBar::Part::Drag:
        break;
    }
}

void WaylandWindow::set_hovered(bool hovered, Point position)
{
    m_mouse = position;
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_handler.on_hover_status_change(hovered);
}

std::uint32_t WaylandWindow::buffer_width() const
{
    return buffer_extent(m_size, m_scale).first;
}

std::uint32_t WaylandWindow::buffer_height() const
{
    return buffer_extent(m_size, m_scale).second;
}

void WaylandWindow::set_scale(float scale)
{
    if (scale <= 0 || scale == m_scale)
        return;
    m_scale = scale;
    m_title_bar_dirty = true;
    if (m_renderer)
        m_renderer->resize(buffer_width(), buffer_height());
    m_frame_requested = true;
    m_handler.on_resize(m_size, m_scale);
}

void WaylandWindow::outputs_changed()
{
    if (m_fractional_scale > 0)
        return; // the compositor tells the scale itself
    std::int32_t scale = 1;
    for (auto* output : m_entered)
        scale = std::max(scale, m_platform.output_scale(output));
    set_scale(float(scale));
}

void WaylandWindow::handle_enter(void* data, wl_surface*, wl_output* output)
{
    auto* self = static_cast<WaylandWindow*>(data);
    if (std::find(self->m_entered.begin(), self->m_entered.end(), output) == self->m_entered.end())
        self->m_entered.push_back(output);
    self->outputs_changed();
}

void WaylandWindow::handle_leave(void* data, wl_surface*, wl_output* output)
{
    auto* self = static_cast<WaylandWindow*>(data);
    std::erase(self->m_entered, output);
    self->outputs_changed();
}

void WaylandWindow::handle_preferred_scale(void* data, wp_fractional_scale_v1*, std::uint32_t scale)
{
    auto* self = static_cast<WaylandWindow*>(data);
    self->m_fractional_scale = preferred_scale(scale);
    self->set_scale(self->m_fractional_scale);
}

void WaylandWindow::handle_toplevel_configure(
    void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array* states)
{
    auto* self = static_cast<WaylandWindow*>(data);
    self->m_pending_width = width;
    self->m_pending_height = height;
    self->m_pending_active = self->m_pending_maximized = self->m_pending_fullscreen = false;
    auto const* state = static_cast<std::uint32_t const*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
        switch (state[i]) {
        case XDG_TOPLEVEL_STATE_ACTIVATED:
            self->m_pending_active = true;
            break;
        case XDG_TOPLEVEL_STATE_MAXIMIZED:
            self->m_pending_maximized = true;
            break;
        case XDG_TOPLEVEL_STATE_FULLSCREEN:
            self->m_pending_fullscreen = true;
            break;
        default:
            break;
        }
    }
}

void WaylandWindow::handle_configure(void* data, xdg_surface* surface, std::uint32_t serial)
{
    auto* self = static_cast<WaylandWindow*>(data);
    xdg_surface_ack_configure(surface, serial);
    self->m_configured = true;
    self->m_frame_requested = true;
    if (self->m_title_bar
        && (self->m_maximized != self->m_pending_maximized
            || self->m_fullscreen != self->m_pending_fullscreen
            || self->m_active != self->m_pending_active))
        self->m_title_bar_dirty = true;
    self->m_maximized = self->m_pending_maximized;
    self->m_fullscreen = self->m_pending_fullscreen;
    // The compositor's size is the window's with the drawn title bar; the content is below it.
    int const bar = self->title_bar_height();
    std::int32_t const height
        = self->m_pending_height > 0 ? std::max(1, self->m_pending_height - bar) : 0;
    Size const size
        = configured_size(self->m_pending_width, height, self->m_size, self->m_min_size);
    bool const resized = size != self->m_size;
    if (resized)
        self->m_title_bar_dirty = true;
    bool const activated = self->m_pending_active != self->m_active;
    self->m_size = size;
    if (resized && self->m_renderer)
        self->m_renderer->resize(self->buffer_width(), self->buffer_height());
    if (!self->m_mapped && self->m_pending_width <= 0 && self->m_pending_height <= 0)
        self->map_invisibly();
    if (activated) {
        self->m_active = self->m_pending_active;
        // Modifiers may have changed meanwhile. Sent first: the activation handler may close us.
        if (self->m_active)
            self->m_handler.on_input(ModifiersChangedEvent { self->m_platform.modifiers() });
        self->m_handler.on_active_status_change(self->m_active);
        if (resized)
            self->m_platform.dispatcher().post([] {}); // the loop looks at the window again
    }
    // The handler may close the window: nothing of it is touched after this call.
    if (resized)
        self->m_handler.on_resize(self->m_size, self->m_scale);
}

void WaylandWindow::map_invisibly()
{
    // A tiling compositor (sway) leaves the size to the window until it is mapped, and gives it
    // its tile only then: a first frame drawn at the size we chose would be thrown away, and shown
    // meanwhile. A transparent buffer of that size maps the window with nothing to see; the
    // first frame is drawn at the size the compositor then gives. Where viewports exist the
    // buffer is one pixel, stretched.
    std::int32_t const width = std::int32_t(std::lround(m_size.width));
    std::int32_t const height = std::int32_t(std::lround(m_size.height));
    wp_viewport* viewport = m_viewport;
    if (!viewport && m_platform.viewporter())
        viewport = m_placeholder_viewport
            = wp_viewporter_get_viewport(m_platform.viewporter(), m_surface);
    wl_buffer* buffer = viewport ? transparent_buffer(m_platform.shm(), 1, 1)
                                 : transparent_buffer(m_platform.shm(), width, height);
    if (!buffer)
        return;
    if (viewport)
        wp_viewport_set_destination(viewport, width, height);
    wl_surface_attach(m_surface, buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(m_surface);
    m_mapped = true;
    // Sway sends the tile's configure once it is idle after the commit: the reply to a second
    // round trip comes after it, and only then is the first frame drawn. Asking the device for
    // the first frame would block this thread with the configure unread.
    m_map_round_trips = 2;
    await_map_reply();
}

void WaylandWindow::await_map_reply()
{
    static wl_callback_listener const listener { [](void* data, wl_callback* callback,
                                                     std::uint32_t) {
        wl_callback_destroy(callback);
        auto* self = static_cast<WaylandWindow*>(data);
        self->m_map_sync = nullptr;
        if (--self->m_map_round_trips > 0)
            self->await_map_reply();
    } };
    m_map_sync = wl_display_sync(m_platform.display());
    wl_callback_add_listener(m_map_sync, &listener, this);
    wl_display_flush(m_platform.display());
}

void WaylandWindow::handle_close(void* data, xdg_toplevel*)
{
    auto* self = static_cast<WaylandWindow*>(data);
    if (self->m_closed || !self->m_handler.on_should_close())
        return;
    // Granted: the window's surfaces go now; the handler drops this object in on_close.
    self->m_closed = true;
    self->m_presenter = nullptr;
    self->m_renderer.reset();
    self->m_early_presenter.reset();
    self->m_handler.on_close();
}

void WaylandWindow::handle_frame_done(void* data, wl_callback* callback, std::uint32_t)
{
    auto* self = static_cast<WaylandWindow*>(data);
    wl_callback_destroy(callback);
    self->m_frame_callback = nullptr;
    self->m_frame_pending = false;
}

sys::Result<std::unique_ptr<vulkan::Renderer>> WaylandWindow::make_renderer(
    vulkan::Context& context)
{
    auto early = std::move(m_early_presenter);
    bool const opaque = m_background == WindowBackgroundAppearance::Opaque;
    vulkan::RendererOptions const options { buffer_width(), buffer_height(), !opaque, true };
    // A software device's swapchain hands the compositor the whole window on every frame; shared
    // memory buffers carry the regions drawn. QV_WAYLAND_PRESENT=driver keeps the swapchain.
    sys::Result<std::unique_ptr<vulkan::Renderer>> renderer
        = std::unexpected(sys::Error("no renderer"));
    if (m_platform.presents_from_host(context)) {
        if (auto presenter = early
                ? std::move(early)
                : ShmPresenter::create(m_platform.display(), m_platform.shm(), m_surface)) {
            presenter->set_opaque(opaque);
            auto* borrowed = presenter.get();
            renderer = vulkan::Renderer::create_for_host(
                context, std::move(presenter), m_atlas, options);
            if (renderer)
                m_presenter = borrowed;
        }
    }
    if (!renderer)
        renderer = vulkan::Renderer::create_for_wayland(
            context, m_platform.display(), m_surface, m_atlas, options);
    return renderer;
}

void WaylandWindow::prepare_first_frame()
{
    if (m_early_presenter || !m_platform.host_present_allowed())
        return;
    // While a software device is still being made, the shared memory of the first frame and of
    // the one after it (drawn while the compositor still shows the first) is made and written:
    // time those frames would spend on it otherwise.
    m_early_presenter = ShmPresenter::create(m_platform.display(), m_platform.shm(), m_surface);
    if (m_early_presenter)
        m_early_presenter->make_ahead(buffer_width(), buffer_height(), 2);
}

void WaylandWindow::draw(Scene const& scene)
{
    if (m_closed || !m_configured || !ready_to_draw())
        return;
    // The scale goes with the buffer drawn for it: both are applied by the commit of this frame.
    if (m_scale != m_applied_scale) {
        wl_surface_set_buffer_scale(m_surface, declared_buffer_scale(m_scale, m_viewport));
        m_applied_scale = m_scale;
    }
    if (m_viewport)
        wp_viewport_set_destination(
            m_viewport, int(std::lround(m_size.width)), int(std::lround(m_size.height)));
    if (m_placeholder_viewport) {
        // The frame's buffer has the surface's size: no stretching from this commit on.
        wp_viewport_destroy(m_placeholder_viewport);
        m_placeholder_viewport = nullptr;
    }
    m_mapped = true;
    if (m_title_bar) {
        // The bar's changes and the window's extent go with the content's frame.
        draw_title_bar();
        int const bar = title_bar_height();
        xdg_surface_set_window_geometry(m_xdg_surface, 0, -bar, int(std::lround(m_size.width)),
            int(std::lround(m_size.height)) + bar);
    }
    // Asked for before the frame is presented, so the presenting commit carries it.
    if (!m_frame_callback) {
        static wl_callback_listener const frame_listener { handle_frame_done };
        m_frame_callback = wl_surface_frame(m_surface);
        wl_callback_add_listener(m_frame_callback, &frame_listener, this);
    }
    m_frame_pending = true;
    if (auto drawn = m_renderer->draw(scene); !drawn)
        m_platform.report_fatal(drawn.error());
    // A frame that presented nothing new still commits the callback, or the window would wait
    // for it for ever; after a presenting commit this one carries nothing.
    wl_surface_commit(m_surface);
    wl_display_flush(m_platform.display());
}

}
