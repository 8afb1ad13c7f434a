#pragma once
// TitleBar: the window's own title bar where the compositor draws none (GNOME's offers no
// server-side decorations): a strip above the content with minimise, maximise and close buttons,
// dragged to move the window and double-clicked to maximise it. Drawn in software into a
// shared-memory buffer on a subsurface, so the framework's content keeps the whole Vulkan surface.
// It carries no title text: the text system belongs to the framework, not to the back end.

#include "ui/wayland/client.hpp"

#include <cstdint>

namespace ui::wayland {

class TitleBar {
public:
    static constexpr int height = 32;        // logical px
    static constexpr int button_width = 40;  // logical px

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

}
