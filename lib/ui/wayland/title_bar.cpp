#include "ui/wayland/title_bar.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui::wayland {

namespace {

    struct Colours {
        std::uint32_t background;
        std::uint32_t icon;
    };

    Colours colours(bool dark, bool active)
    {
        // Opaque ARGB; an inactive window's bar recedes.
        if (dark)
            return { active ? 0xff1e1e2eu : 0xff181825u, active ? 0xffcdd6f4u : 0xff7f849cu };
        return { active ? 0xffe6e9efu : 0xffeff1f5u, active ? 0xff4c4f69u : 0xff9ca0b0u };
    }

    // Buffers go when the compositor is done with them.
    wl_buffer_listener const buffer_listener { [](void*, wl_buffer* buffer) {
        wl_buffer_destroy(buffer);
    } };

    // A buffer of `w` x `h` pixels filled by `fill` (given the mapped pixels), or nullptr.
    template <typename Fill> wl_buffer* make_buffer(wl_shm* shm, int w, int h, Fill const& fill)
    {
        int const stride = w * 4;
        std::size_t const size = std::size_t(stride) * std::size_t(h);
        int fd = memfd_create("quorvex-decoration", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (ftruncate(fd, off_t(size)) != 0) {
            close(fd);
            return nullptr;
        }
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        fill(static_cast<std::uint32_t*>(map));
        munmap(map, size);
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, std::int32_t(size));
        wl_buffer* buffer
            = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        if (buffer)
            wl_buffer_add_listener(buffer, &buffer_listener, nullptr);
        return buffer;
    }

}

TitleBar::Part TitleBar::part_at(float x, float width)
{
    if (width < 3 * button_width + button_width)
        return Part::Drag;
    float const from_right = width - x;
    if (from_right < 0)
        return Part::Drag;
    if (from_right <= button_width)
        return Part::Close;
    if (from_right <= 2 * button_width)
        return Part::Maximize;
    if (from_right <= 3 * button_width)
        return Part::Minimize;
    return Part::Drag;
}

TitleBar::TitleBar(
    wl_compositor* compositor, wl_subcompositor* subcompositor, wl_shm* shm, wl_surface* parent)
    : m_shm(shm)
{
    m_surface = wl_compositor_create_surface(compositor);
    m_subsurface = wl_subcompositor_get_subsurface(subcompositor, m_surface, parent);
    wl_subsurface_set_position(m_subsurface, 0, -height);
    // Its changes show with the content's next frame, never half-way.
    wl_subsurface_set_sync(m_subsurface);
}

TitleBar::~TitleBar()
{
    if (m_subsurface)
        wl_subsurface_destroy(m_subsurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
}

void TitleBar::hide()
{
    wl_surface_attach(m_surface, nullptr, 0, 0);
    wl_surface_commit(m_surface);
}

void TitleBar::draw(int width, int scale, bool dark, bool active)
{
    scale = std::max(1, scale);
    int const w = std::max(1, width) * scale;
    int const h = height * scale;
    wl_buffer* buffer = make_buffer(m_shm, w, h, [&](std::uint32_t* pixels) {
        auto const [background, icon] = colours(dark, active);
        std::fill(pixels, pixels + std::size_t(w) * std::size_t(h), background);
        auto plot = [&](int x, int y) {
            if (x >= 0 && x < w && y >= 0 && y < h)
                pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = icon;
        };
        // The icons: 10 logical px, centred in their buttons, strokes one logical px wide.
        int const icon_size = 10 * scale;
        int const top = (h - icon_size) / 2;
        if (width >= 4 * button_width) {
            for (int button = 0; button < 3; ++button) {
                int const left = w - (button + 1) * button_width * scale
                    + (button_width * scale - icon_size) / 2;
                for (int i = 0; i < icon_size; ++i) {
                    for (int t = 0; t < scale; ++t) {
                        switch (button) {
                        case 0: // close: a cross
                            plot(left + i, top + i + t - scale / 2);
                            plot(left + icon_size - 1 - i, top + i + t - scale / 2);
                            break;
                        case 1: // maximise: a square
                            plot(left + i, top + t);
                            plot(left + i, top + icon_size - 1 - t);
                            plot(left + t, top + i);
                            plot(left + icon_size - 1 - t, top + i);
                            break;
                        default: // minimise: a line at the bottom
                            plot(left + i, top + icon_size - 1 - t);
                            break;
                        }
                    }
                }
            }
        }
    });
    if (!buffer)
        return;
    wl_surface_set_buffer_scale(m_surface, scale);
    wl_surface_attach(m_surface, buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, width, height);
    wl_surface_commit(m_surface);
}

xdg_toplevel_resize_edge ResizeBorder::edge_at(
    float x, float y, int window_width, int window_height)
{
    float const right = float(window_width + 2 * width);
    float const bottom = float(window_height + 2 * width);
    bool const left_side = x < width + corner, right_side = x >= right - width - corner;
    bool const top_side = y < width + corner, bottom_side = y >= bottom - width - corner;
    bool const on_left = x < width, on_right = x >= right - width;
    bool const on_top = y < width, on_bottom = y >= bottom - width;
    if ((on_top && left_side) || (on_left && top_side))
        return XDG_TOPLEVEL_RESIZE_EDGE_TOP_LEFT;
    if ((on_top && right_side) || (on_right && top_side))
        return XDG_TOPLEVEL_RESIZE_EDGE_TOP_RIGHT;
    if ((on_bottom && left_side) || (on_left && bottom_side))
        return XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_LEFT;
    if ((on_bottom && right_side) || (on_right && bottom_side))
        return XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_RIGHT;
    if (on_top)
        return XDG_TOPLEVEL_RESIZE_EDGE_TOP;
    if (on_bottom)
        return XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM;
    if (on_left)
        return XDG_TOPLEVEL_RESIZE_EDGE_LEFT;
    if (on_right)
        return XDG_TOPLEVEL_RESIZE_EDGE_RIGHT;
    return XDG_TOPLEVEL_RESIZE_EDGE_NONE;
}

char const* ResizeBorder::cursor_name(xdg_toplevel_resize_edge edge)
{
    switch (edge) {
    case XDG_TOPLEVEL_RESIZE_EDGE_TOP:
        return "n-resize";
    case XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM:
        return "s-resize";
    case XDG_TOPLEVEL_RESIZE_EDGE_LEFT:
        return "w-resize";
    case XDG_TOPLEVEL_RESIZE_EDGE_RIGHT:
        return "e-resize";
    case XDG_TOPLEVEL_RESIZE_EDGE_TOP_LEFT:
        return "nw-resize";
    case XDG_TOPLEVEL_RESIZE_EDGE_TOP_RIGHT:
        return "ne-resize";
    case XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_LEFT:
        return "sw-resize";
    case XDG_TOPLEVEL_RESIZE_EDGE_BOTTOM_RIGHT:
        return "se-resize";
    default:
        return "default";
    }
}

ResizeBorder::ResizeBorder(wl_compositor* compositor, wl_subcompositor* subcompositor, wl_shm* shm,
    wp_viewporter* viewporter, wl_surface* parent)
    : m_shm(shm)
    , m_viewporter(viewporter)
{
    m_surface = wl_compositor_create_surface(compositor);
    m_subsurface = wl_subcompositor_get_subsurface(subcompositor, m_surface, parent);
    wl_subsurface_place_below(m_subsurface, parent);
    wl_subsurface_set_sync(m_subsurface);
    // One transparent pixel stretched over the ring where the compositor can scale; else a
    // transparent buffer of the ring's size.
    if (m_viewporter)
        m_viewport = wp_viewporter_get_viewport(m_viewporter, m_surface);
}

ResizeBorder::~ResizeBorder()
{
    if (m_viewport)
        wp_viewport_destroy(m_viewport);
    if (m_subsurface)
        wl_subsurface_destroy(m_subsurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
}

void ResizeBorder::place(int window_width, int window_height, int top)
{
    int const w = std::max(1, window_width) + 2 * width;
    int const h = std::max(1, window_height) + 2 * width;
    wl_subsurface_set_position(m_subsurface, -width, -top - width);
    if (m_viewport) {
        if (!m_has_buffer) {
            wl_buffer* buffer
                = make_buffer(m_shm, 1, 1, [](std::uint32_t* pixels) { pixels[0] = 0; });
            if (!buffer)
                return;
            wl_surface_attach(m_surface, buffer, 0, 0);
            m_has_buffer = true;
        }
        wp_viewport_set_destination(m_viewport, w, h);
    } else {
        wl_buffer* buffer = make_buffer(m_shm, w, h, [&](std::uint32_t* pixels) {
            std::fill(pixels, pixels + std::size_t(w) * std::size_t(h), 0u);
        });
        if (!buffer)
            return;
        wl_surface_attach(m_surface, buffer, 0, 0);
    }
    wl_surface_damage(m_surface, 0, 0, w, h);
    wl_surface_commit(m_surface);
}

void ResizeBorder::hide()
{
    wl_surface_attach(m_surface, nullptr, 0, 0);
    m_has_buffer = false;
    wl_surface_commit(m_surface);
}

}
