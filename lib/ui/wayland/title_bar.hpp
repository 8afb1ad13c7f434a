#pragma once
// TitleBar: the window's own title bar where the compositor draws none (GNOME's offers no
// server-side decorations): a strip above the content with minimise, maximise and close buttons,
// dragged to move the window and double-clicked to maximise it, with the window's title between
// the left edge and the buttons. Drawn in software into a shared-memory buffer on a subsurface, so
// the framework's content keeps the whole Vulkan surface; the title is shaped and rasterised by
// the framework's text system into glyph tiles kept here in memory.

#include "ui/geometry.hpp"
#include "ui/scene.hpp"
#include "ui/wayland/client.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ui {
class ShapedLine;
class TextSystem;
}

namespace ui::wayland {

// Glyph tiles kept in memory for software drawing. The text system remembers tiles by atlas, so a
// full atlas is replaced by a new one rather than emptied (a title that keeps changing to new
// characters must not grow it for ever).
class MemoryAtlas final : public SpriteAtlas {
public:
    static constexpr std::size_t max_tiles = 2048;

    std::optional<AtlasTile> get_or_insert(AtlasKey const& key,
        std::function<std::optional<RasterizedGlyph>()> const& rasterize) override;
    [[nodiscard]] RasterizedGlyph const* pixels(AtlasTile const& tile) const;
    [[nodiscard]] std::size_t size() const { return m_tiles.size(); }

private:
    std::unordered_map<AtlasKey, std::optional<AtlasTile>, AtlasKeyHash> m_tiles;
    std::vector<RasterizedGlyph> m_pixels;
};

// An opaque ARGB buffer being drawn in software.
struct Pixels {
    std::uint32_t* data;
    int width;
    int height;
};

// Paints `line` (shaped at the buffer's pixel size) with its pen starting at `left` on `baseline`,
// tinting ordinary glyphs with `colour`, over what the buffer holds. `atlas` keeps the tiles and
// is replaced when full.
void paint_text(Pixels, ShapedLine const& line, float left, float baseline, std::uint32_t colour,
    TextSystem&, std::unique_ptr<MemoryAtlas>& atlas);

class TitleBar {
public:
    static constexpr int height = 32; // logical px
    static constexpr int button_width = 40; // logical px
    static constexpr float font_size = 14; // logical px
    static constexpr int title_margin = 12; // logical px between the title and the bar's ends

    // Where the title's text may go in a bar `width` wide: from `left` to `right` (logical px),
    // empty when the buttons leave no room.
    struct TitleSpace {
        float left { 0 };
        float right { 0 };
        [[nodiscard]] float width() const { return right > left ? right - left : 0; }
    };
    [[nodiscard]] static TitleSpace title_space(float width);
    // The x of a title `text_width` wide: centred on the bar, as desktops place it, unless that
    // would run it into the buttons, then as far right as it fits; a title `cut` to fit starts
    // at the left margin.
    [[nodiscard]] static float title_x(float text_width, float width, bool cut);

    enum class Part { Drag, Minimize, Maximize, Close };
    // What a press at `x` (logical px from the left) of a bar `width` wide hits: the buttons
    // stand at the right end, close last; a bar too narrow for them is all for dragging.
    [[nodiscard]] static Part part_at(float x, float width);

    TitleBar(wl_compositor*, wl_subcompositor*, wl_shm*, wl_surface* parent);
    ~TitleBar();
    TitleBar(TitleBar const&) = delete;
    TitleBar& operator=(TitleBar const&) = delete;

    [[nodiscard]] wl_surface* surface() const { return m_surface; }
    // Draws the bar `width` logical px wide at `scale` with `title` (shaped by `text`; no text
    // without one), cut to fit with "…"; the parent's next commit shows it.
    void draw(
        int width, int scale, bool dark, bool active, std::string_view title, TextSystem* text);
    // Takes the bar away (a fullscreen window has none) until the next `draw`.
    void hide();

private:
    void draw_title(std::uint32_t* pixels, int w, int h, int scale, float width,
        std::uint32_t colour, std::string_view title, TextSystem& text);

    wl_shm* m_shm;
    wl_surface* m_surface { nullptr };
    wl_subsurface* m_subsurface { nullptr };
    std::unique_ptr<MemoryAtlas> m_atlas { std::make_unique<MemoryAtlas>() };
};

// PreeditPopup: the text an input method is composing, shown over the content at the text
// cursor, underlined, with the input method's own cursor as a bar, until it commits or drops it.
// The framework has no notion of composed text, so the back end draws it itself.
class PreeditPopup {
public:
    static constexpr float font_size = 14; // logical px

    PreeditPopup(wl_compositor*, wl_subcompositor*, wl_shm*, wl_surface* parent);
    ~PreeditPopup();
    PreeditPopup(PreeditPopup const&) = delete;
    PreeditPopup& operator=(PreeditPopup const&) = delete;

    // Shows `text` with its top-left at `at` (logical px in the parent), `height` high, the
    // cursor before byte `cursor` (none when nullopt); the parent's next commit shows it.
    void show(std::string_view text, std::optional<std::size_t> cursor, Point at, float height,
        int scale, bool dark, TextSystem&);
    void hide();
    [[nodiscard]] bool shown() const { return m_shown; }

private:
    wl_shm* m_shm;
    wl_surface* m_surface { nullptr };
    wl_subsurface* m_subsurface { nullptr };
    std::unique_ptr<MemoryAtlas> m_atlas;
    bool m_shown { false };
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
