#pragma once
// TitleBar: the window's own title bar where the compositor draws none (GNOME's offers no
// server-side decorations): a strip above the content with minimise, maximise and close buttons,
// dragged to move the window and double-clicked to maximise it. Drawn in software into a
// shared-memory buffer on a subsurface, so the framework's content keeps the whole Vulkan surface.
// It carries no title text: the text system belongs to the framework, not to the back end.

#include "ui/wayland/client.hpp"

#include <cstdint>
#include <optional>

namespace ui::wayland {

class TitleBar {
public:
    static constexpr int height = 32; // logical px
    static constexpr int button_width = 40; // logical px

    enum class Part { Drag, Minimize, Maximize, Close };
    // What a press at `x` (logical px from the left) of a bar `width` wide hits: the buttons
    // stand at the right end, close last; a bar too narrow for them is all for dragging.
    [[nodiscard]] static Part part_at(float x, float width);

    TitleBar(wl_compositor*, wl_subcompositor*, wl_shm*, wl_surface* parent);
    ~TitleBar();
    TitleBar(TitleBar const&) = delete;
    TitleBar& operator=(TitleBar const&) = delete;

    [[nodiscard]] wl_surface* surface() const { return m_surface; }
    // Draws the bar `width` logical px wide at `scale`; the parent's next commit shows it.
    void draw(int width, int scale, bool dark, bool active);
    // Takes the bar away (a fullscreen window has none) until the next `draw`.
    void hide();

private:
    wl_shm* m_shm;
    wl_surface* m_surface { nullptr };
    wl_subsurface* m_subsurface { nullptr };
};

// ResizeBorder: an invisible ring around a window that draws its own title bar, where pressing
// the pointer resizes the window by that edge or corner, as the frames compositors draw do. A
// transparent surface below the window's, larger by `width` on every side.
class ResizeBorder {
public:
    static constexpr int width = 8; // logical px outside the window
    static constexpr int corner
        = 24; // logical px along each edge from a corner that takes the corner

    // The edge a point of the ring hits, in the border surface's coordinates, for a window of
    // `window_width` x `window_height` logical px (title bar included).
    [[nodiscard]] static xdg_toplevel_resize_edge edge_at(
        float x, float y, int window_width, int window_height);
    // The cursor theme's names for an edge.
    [[nodiscard]] static char const* cursor_name(xdg_toplevel_resize_edge);

    ResizeBorder(wl_compositor*, wl_subcompositor*, wl_shm*, wp_viewporter*, wl_surface* parent);
    ~ResizeBorder();
    ResizeBorder(ResizeBorder const&) = delete;
    ResizeBorder& operator=(ResizeBorder const&) = delete;

    [[nodiscard]] wl_surface* surface() const { return m_surface; }
    // Places the ring around a window of `window_width` x `window_height` whose top is `top` px
    // above the parent surface's origin (the title bar's height).
    void place(int window_width, int window_height, int top);
    void hide();

private:
    wl_shm* m_shm;
    wp_viewporter* m_viewporter;
    wl_surface* m_surface { nullptr };
    wl_subsurface* m_subsurface { nullptr };
    wp_viewport* m_viewport { nullptr };
    bool m_has_buffer { false };
};

}
