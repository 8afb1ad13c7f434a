/*
 * Packs glyph bitmaps into square pages and remembers the answer for each key, so the rasterise
 * callback runs only on a key's first request. A new bitmap goes to the first page of its kind
 * with room, or to a fresh page, and its pixels wait in the pending list. Tiles are never moved or
 * evicted here.
 */
#include "ui/vulkan/atlas.hpp"

namespace ui::vulkan {

namespace {
// A blank texel around every tile keeps linear filtering from bleeding neighbours in.
constexpr std::int32_t padding = 1;
// A glyph past this many pages is refused rather than growing GPU memory without bound.
constexpr std::size_t max_pages = 64;
}

Atlas::Atlas(std::int32_t page_size)
    : m_page_size(page_size)
{
}

std::optional<AtlasTile>
Atlas::get_or_insert(AtlasKey const& key, std::function<std::optional<RasterizedGlyph>()> const& rasterize)
{
    if (auto found = m_tiles.find(key); found != m_tiles.end()) return found->second;

    std::optional<AtlasTile> tile;
    auto glyph = rasterize();
    auto const bpp = bytes_per_pixel(key.kind);
    if (glyph && glyph->width > 0 && glyph->height > 0
        && glyph->pixels.size() == std::size_t(glyph->width) * std::size_t(glyph->height) * std::size_t(bpp)) {
        tile = allocate(key.kind, glyph->width, glyph->height);
        if (tile) m_pending.push_back({ tile->texture_id, *tile, std::move(glyph->pixels) });
    }
    // Misses are remembered too: a glyph without pixels is not rasterised again every frame.
    m_tiles.emplace(key, tile);
    return tile;
}

std::optional<AtlasTile> Atlas::allocate(AtlasKey::Kind kind, std::int32_t width, std::int32_t height)
{
    std::int32_t const w = width + padding;
    std::int32_t const h = height + padding;
    // On a 1024 px page the longest side is 1022, with a blank texel on either side. Past this
    // check a fresh page always has room.
    if (w + padding > m_page_size || h + padding > m_page_size) return std::nullopt;

    auto place = [&](Page& page, std::uint32_t index) -> std::optional<AtlasTile> {
        if (page.full || page.kind != kind) return std::nullopt;
        if (page.cursor_x + w + padding > m_page_size) {
            // Next shelf.
            page.shelf_y += page.shelf_height;
            page.shelf_height = 0;
            page.cursor_x = 0;
        }
        if (page.shelf_y + h + padding > m_page_size) {
            // Failing partway along a shelf leaves the page open, as a shorter tile may still fit
            // there.
            if (page.cursor_x == 0) page.full = true;
            return std::nullopt;
        }
        AtlasTile tile { index, m_next_tile_id++, page.cursor_x + padding, page.shelf_y + padding, width, height };
        // Neighbours share one blank texel: a 10 px wide tile at cursor 0 covers x 1 to 10, and
        // the next starts at 12.
        page.cursor_x += w;
        page.shelf_height = std::max(page.shelf_height, h);
        return tile;
    };

    for (std::uint32_t i = 0; i < m_pages.size(); ++i)
        if (auto tile = place(m_pages[i], i)) return tile;
    if (m_pages.size() >= max_pages) return std::nullopt;
    m_pages.push_back({ kind, m_page_size });
    return place(m_pages.back(), std::uint32_t(m_pages.size() - 1));
}

}
