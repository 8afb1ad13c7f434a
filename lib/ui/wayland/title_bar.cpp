/*
 * Draws a window's own decorations in software: a title bar, a popup for text being composed and
 * an invisible ring for resizing, each a synced subsurface of the window's surface. Drawing goes
 * through make_buffer, which hands mapped shared memory to a fill callback and returns a wl_buffer
 * that destroys itself on release. Text is shaped by the TextSystem, rasterized into a MemoryAtlas
 * and blended by paint_text over a background already filled in. Since the subsurfaces are synced,
 * what they commit appears with the parent surface's next commit.
 */
#include "ui/wayland/title_bar.hpp"

#include "ui/text_system.hpp"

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
        // ARGB8888 takes four bytes a pixel and rows are packed without padding, so callers may
        // index pixels as y * w + x.
        int const stride = w * 4;
        std::size_t const size = std::size_t(stride) * std::size_t(h);
        int fd = memfd_create("quorvex-decoration", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // A new memfd is empty; it must have its full size before the mapping is written to, or
        // the writes would fault.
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
        // The pixels live in the file, not in this mapping, so unmapping after the fill loses
        // nothing.
        munmap(map, size);
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, std::int32_t(size));
        wl_buffer* buffer
            = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_ARGB8888);
        // The buffer keeps the pool's memory alive, and the descriptor was duplicated when the
        // pool request was queued, so both can go here.
        wl_shm_pool_destroy(pool);
        close(fd);
        if (buffer)
            wl_buffer_add_listener(buffer, &buffer_listener, nullptr);
        return buffer;
    }

}

std::optional<AtlasTile> MemoryAtlas::get_or_insert(
    AtlasKey const& key, std::function<std::optional<RasterizedGlyph>()> const& rasterize)
{
    // A stored nullopt counts as found too: a glyph without pixels, such as a space, is rasterized
    // once and then skipped on later lookups.
    if (auto found = m_tiles.find(key); found != m_tiles.end())
        return found->second;
    std::optional<AtlasTile> tile;
    if (auto glyph = rasterize(); glyph && glyph->width > 0 && glyph->height > 0) {
        // The tile id is the index its pixels are about to get in m_pixels, so it has to be taken
        // before the push_back, and entries must not be removed or reordered while tiles refer to
        // them.
        tile = AtlasTile { std::uint32_t(key.kind), std::uint32_t(m_pixels.size()), 0, 0,
            glyph->width, glyph->height };
        m_pixels.push_back(std::move(*glyph));
    }
    m_tiles.emplace(key, tile);
    return tile;
}

RasterizedGlyph const* MemoryAtlas::pixels(AtlasTile const& tile) const
{
    return tile.tile_id < m_pixels.size() ? &m_pixels[tile.tile_id] : nullptr;
}

void paint_text(Pixels target, ShapedLine const& line, float left, float baseline,
    std::uint32_t colour, TextSystem& text, std::unique_ptr<MemoryAtlas>& atlas)
{
    // The atlas is replaced as a whole, and only between lines, so tile ids stay valid throughout
    // one line. A single line may therefore take it past max_tiles.
    if (!atlas || atlas->size() >= MemoryAtlas::max_tiles)
        atlas = std::make_unique<MemoryAtlas>();
    auto [pixels, w, h] = target;
    std::uint32_t const rgb = colour & 0xffffffu;
    for (auto const& glyph : line.glyphs) {
        auto const sprite
            = text.rasterize(*atlas, glyph.font, glyph.glyph_id, line.font_size, 0, glyph.is_color);
        if (!sprite)
            continue;
        auto const* tile = atlas->pixels(sprite->tile);
        if (!tile)
            continue;
        // Glyph offsets count upwards from the baseline while rows count downwards, hence the
        // subtraction for y0.
        int const x0 = int(std::lround(left + glyph.x + sprite->left));
        int const y0 = int(std::lround(baseline - glyph.y_offset - sprite->top));
        // At least one pixel, as sw and sh are divisors in the scaling below.
        int const sw = std::max(1, int(std::lround(sprite->width)));
        int const sh = std::max(1, int(std::lround(sprite->height)));
        // Starting at -y0 clips what lies above the buffer: with y0 at -3 the first row drawn is
        // sprite row 3, at buffer row 0. Columns are clipped in the same way.
        for (int y = std::max(0, -y0); y < sh && y0 + y < h; ++y) {
            int const ty = y * tile->height / sh;
            for (int x = std::max(0, -x0); x < sw && x0 + x < w; ++x) {
                // Nearest-neighbour scaling from tile to sprite size: a tile 20 wide drawn 10 wide
                // reads column 6 for x 3. As x stays below sw, tx stays inside the tile.
                int const tx = x * tile->width / sw;
                std::size_t const at = std::size_t(ty) * std::size_t(tile->width) + std::size_t(tx);
                std::uint32_t& out
                    = pixels[std::size_t(y0 + y) * std::size_t(w) + std::size_t(x0 + x)];
                // Over an opaque background: src-over, channel by channel.
                auto blend = [&](std::uint32_t src_rgb, std::uint32_t alpha, bool premultiplied) {
                    std::uint32_t result = 0xff000000u;
                    for (int shift = 0; shift < 24; shift += 8) {
                        std::uint32_t const s = (src_rgb >> shift) & 0xff;
                        std::uint32_t const d = (out >> shift) & 0xff;
                        // Mask glyphs weigh the colour by coverage: source 200 at alpha 128 over
                        // 100 gives (25600 + 12700) / 255 = 150. Premultiplied sources already
                        // carry their alpha, so only the background is weighted.
                        std::uint32_t const v = premultiplied
                            ? s + d * (255 - alpha) / 255
                            : (s * alpha + d * (255 - alpha)) / 255;
                        // The cap keeps a premultiplied sum above 255 from spilling into the next
                        // channel.
                        result |= std::min<std::uint32_t>(v, 255) << shift;
                    }
                    out = result;
                };
                if (sprite->color) {
                    // FreeType's colour bitmaps are premultiplied BGRA, the buffer's byte order.
                    auto const* p
                        = reinterpret_cast<std::uint8_t const*>(tile->pixels.data()) + at * 4;
                    blend(
                        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16,
                        p[3], true);
                } else {
                    // Mask tiles hold one byte of coverage a pixel, so the index is used directly,
                    // where colour tiles need it times four.
                    blend(rgb, std::to_integer<std::uint32_t>(tile->pixels[at]), false);
                }
            }
        }
    }
}

TitleBar::TitleSpace TitleBar::title_space(float width)
{
    // The same threshold as in part_at and draw: below four button widths there are no buttons to
    // draw, to click or to keep clear of. The three must change together. On a very narrow bar the
    // space can come out negative, which draw_title checks for.
    float const buttons = width >= 4 * button_width ? 3 * button_width : 0;
    return { float(title_margin), width - buttons - float(title_margin) };
}

float TitleBar::title_x(float text_width, float width, bool cut)
{
    auto const space = title_space(width);
    if (cut)
        return space.left;
    // Centred on the whole bar, then pushed left if it would run under the buttons. If the space
    // were 10 to 170 on a bar 300 wide, a text of 100 would centre at 100 but be placed at 70.
    float const centred = (width - text_width) / 2;
    return std::max(space.left, std::min(centred, space.right - text_width));
}

TitleBar::Part TitleBar::part_at(float x, float width)
{
    if (width < 3 * button_width + button_width)
        return Part::Drag;
    // Measured from the right edge, so the buttons keep their places as the window is resized. If
    // button_width were 40 on a bar of 300, x 290 would give 10, Close, and x 250 would give 50,
    // Maximize. The order must match the button numbers in draw.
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
    // The negative offset puts the bar directly above the parent's top edge, outside the content.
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
    // Attaching no buffer unmaps the surface; the objects stay, so a later draw brings the bar
    // back.
    wl_surface_attach(m_surface, nullptr, 0, 0);
    wl_surface_commit(m_surface);
}

void TitleBar::draw_title(std::uint32_t* pixels, int w, int h, int scale, float width,
    std::uint32_t colour, std::string_view title, TextSystem& text)
{
    auto const space = title_space(width);
    if (title.empty() || space.width() <= 0)
        return;
    // Shaped at the device size, so positions come in buffer pixels.
    float const size = font_size * float(scale);
    Font const font { "sans-serif", FontWeight::Bold, FontStyle::Normal, {} };
    // The run's length is in bytes and covers the whole title. Its colour plays no part here,
    // since paint_text is given the colour separately.
    TextRun const run { title.size(), font, Rgba {}, {}, {}, {} };
    auto const whole = text.shape_line(title, size, std::span(&run, 1));
    auto const line = text.truncate(whole, space.width() * float(scale));
    // Placement is worked out in logical px and scaled back to buffer pixels. A result from
    // truncate that differs from the line passed in means the title was cut, and a cut title
    // starts at the left margin.
    float const left
        = std::round(title_x(line->width / float(scale), width, line != whole) * float(scale));
    // Centres the ascent and descent together: a height of 64 with ascent 26 and descent 6 puts
    // the baseline at 42, leaving 16 pixels above and below.
    float const baseline = std::round((float(h) + line->ascent - line->descent) / 2);
    paint_text({ pixels, w, h }, *line, left, baseline, colour, text, m_atlas);
}

void TitleBar::draw(
    int width, int scale, bool dark, bool active, std::string_view title, TextSystem* text)
{
    scale = std::max(1, scale);
    int const w = std::max(1, width) * scale;
    // Both sizes are multiples of the scale, as the protocol demands of a buffer with a buffer
    // scale.
    int const h = height * scale;
    wl_buffer* buffer = make_buffer(m_shm, w, h, [&](std::uint32_t* pixels) {
        auto const [background, icon] = colours(dark, active);
        std::fill(pixels, pixels + std::size_t(w) * std::size_t(h), background);
        auto plot = [&](int x, int y) {
            // The bounds test lets strokes be plotted without care for the edges.
            if (x >= 0 && x < w && y >= 0 && y < h)
                pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = icon;
        };
        // The icons: 10 logical px, centred in their buttons, strokes one logical px wide.
        int const icon_size = 10 * scale;
        int const top = (h - icon_size) / 2;
        if (width >= 4 * button_width) {
            for (int button = 0; button < 3; ++button) {
                // Button 0 is the rightmost. If button_width were 40, at scale 2 its icon would
                // start 80 - 30 = 50 pixels from the right edge and be 20 wide.
                int const left = w - (button + 1) * button_width * scale
                    + (button_width * scale - icon_size) / 2;
                for (int i = 0; i < icon_size; ++i) {
                    for (int t = 0; t < scale; ++t) {
                        switch (button) {
                        case 0: // close: a cross
                            // Subtracting half the scale centres the diagonal's thickness on its
                            // path: at scale 2 the stroke covers the rows at offsets -1 and 0.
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
        // Without a text system the bar is still drawn, with its buttons but no title.
        if (text)
            draw_title(pixels, w, h, scale, float(std::max(1, width)), icon, title, *text);
    });
    // On failure nothing is attached or committed, so the bar keeps what it showed before.
    if (!buffer)
        return;
    wl_surface_set_buffer_scale(m_surface, scale);
    wl_surface_attach(m_surface, buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, width, height);
    wl_surface_commit(m_surface);
}

PreeditPopup::PreeditPopup(
    wl_compositor* compositor, wl_subcompositor* subcompositor, wl_shm* shm, wl_surface* parent)
    : m_shm(shm)
{
    m_surface = wl_compositor_create_surface(compositor);
    m_subsurface = wl_subcompositor_get_subsurface(subcompositor, m_surface, parent);
    // Stacked over the parent, so the composed text covers the content beneath it.
    wl_subsurface_place_above(m_subsurface, parent);
    wl_subsurface_set_sync(m_subsurface);
}

PreeditPopup::~PreeditPopup()
{
    if (m_subsurface)
        wl_subsurface_destroy(m_subsurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
}

void PreeditPopup::hide()
{
    // Nothing is committed when the popup is already hidden, so repeated calls cost no requests.
    if (!m_shown)
        return;
    wl_surface_attach(m_surface, nullptr, 0, 0);
    wl_surface_commit(m_surface);
    m_shown = false;
}

void PreeditPopup::show(std::string_view text, std::optional<std::size_t> cursor, Point at,
    float height, int scale, bool dark, TextSystem& text_system)
{
    if (text.empty()) {
        hide();
        return;
    }
    scale = std::max(1, scale);
    auto const [background, ink] = colours(dark, true);
    Font const font { "sans-serif", FontWeight::Normal, FontStyle::Normal, {} };
    TextRun const run { text.size(), font, Rgba {}, {}, {}, {} };
    float const size = font_size * float(scale);
    auto const line = text_system.shape_line(text, size, std::span(&run, 1));
    int const pad = 2 * scale;
    // Whole logical px: a buffer's size must divide by its scale.
    auto whole = [scale](float px) {
        // Rounds up to a multiple of the scale: at scale 3, 100.2 becomes 101 and then 102. The
        // result is at least one logical px.
        return (std::max(1, int(std::ceil(px))) + scale - 1) / scale * scale;
    };
    int const w = whole(line->width + float(2 * pad));
    // At least as tall as the height passed in, and taller if the popup's own font and padding
    // need it.
    int const h
        = whole(std::max(height * float(scale), line->ascent + line->descent + float(2 * pad)));
    wl_buffer* buffer = make_buffer(m_shm, w, h, [&](std::uint32_t* pixels) {
        std::fill(pixels, pixels + std::size_t(w) * std::size_t(h), background);
        float const baseline = std::round((float(h) + line->ascent - line->descent) / 2);
        paint_text({ pixels, w, h }, *line, float(pad), baseline, ink, text_system, m_atlas);
        // Composed text is underlined, as every input method's is.
        int const underline = std::min(h - 1, int(baseline) + 2 * scale);
        for (int t = 0; t < scale && underline + t < h; ++t)
            std::fill_n(pixels + std::size_t(underline + t) * std::size_t(w) + std::size_t(pad),
                std::max(0, w - 2 * pad), ink);
        if (cursor) {
            // The line was shaped at the device size, so x_for_index is already in buffer pixels
            // and only the padding is added. The offset counts bytes of the text, as Preedit's
            // does.
            int const x = pad + int(std::lround(line->x_for_index(*cursor)));
            for (int y = pad; y < h - pad; ++y)
                for (int t = 0; t < scale && x + t < w; ++t)
                    pixels[std::size_t(y) * std::size_t(w) + std::size_t(x + t)] = ink;
        }
    });
    if (!buffer)
        return;
    // The position is in the parent's logical px and, like the synced content, takes effect when
    // the parent commits.
    wl_subsurface_set_position(m_subsurface, int(std::lround(at.x)), int(std::lround(at.y)));
    wl_surface_set_buffer_scale(m_surface, scale);
    wl_surface_attach(m_surface, buffer, 0, 0);
    wl_surface_damage(m_surface, 0, 0, w, h);
    wl_surface_commit(m_surface);
    m_shown = true;
}

xdg_toplevel_resize_edge ResizeBorder::edge_at(
    float x, float y, int window_width, int window_height)
{
    // Coordinates start at the ring's own top-left corner, so the window begins at (width, width)
    // and the ring is 2 * width larger each way.
    float const right = float(window_width + 2 * width);
    float const bottom = float(window_height + 2 * width);
    bool const left_side = x < width + corner, right_side = x >= right - width - corner;
    bool const top_side = y < width + corner, bottom_side = y >= bottom - width - corner;
    bool const on_left = x < width, on_right = x >= right - width;
    bool const on_top = y < width, on_bottom = y >= bottom - width;
    // Corners come first, since their points lie on a side as well. Each is an L along both
    // strips: if width were 8 and corner 16, (20, 3) would be top left, while (200, 3) on a wide
    // window would be plain top. Points over the window itself match nothing.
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
    // Covers XDG_TOPLEVEL_RESIZE_EDGE_NONE, so the result of edge_at can be passed straight in.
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
    // Below the parent, so the window's own surface covers the middle and takes the pointer there.
    // Transparent pixels still receive input, as the input region is the whole surface by default.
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
    // The ring starts above the title bar, which is top high. To reach past the content's lower
    // edge by width, window_height has to include top.
    wl_subsurface_set_position(m_subsurface, -width, -top - width);
    if (m_viewport) {
        // The single pixel is attached once and afterwards only its destination size changes. If
        // the buffer can't be made the flag stays false, and the next call tries again.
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
        // No buffer scale is set on this surface, so one buffer pixel is one logical px, and every
        // call needs a new buffer of the ring's size.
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
    // The null attach took the pixel away, so the flag must be cleared, or the next place would
    // resize a surface without a buffer and the ring would stay hidden.
    m_has_buffer = false;
    wl_surface_commit(m_surface);
}

}
