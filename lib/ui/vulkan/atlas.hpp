#pragma once
// Atlas: the glyph atlas of one renderer. It packs tiles into pages (square textures of one kind:
// alpha-only for monochrome glyphs, BGRA for colour glyphs) on shelves, and keeps the pixels of
// new tiles until the renderer uploads them before its next frame. The packing lives here, free
// of Vulkan, so it can be tested alone. Main thread only.

#include "ui/scene.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ui::vulkan {

class Atlas final : public SpriteAtlas {
public:
    struct Page {
        AtlasKey::Kind kind;
        std::int32_t size;
        // Shelf packing: rows of tiles, each as high as its tallest tile.
        std::int32_t shelf_y { 0 };
        std::int32_t shelf_height { 0 };
        std::int32_t cursor_x { 0 };
        bool full { false };
    };

    // A tile whose pixels still have to reach the GPU.
    struct PendingUpload {
        std::uint32_t texture_id;
        AtlasTile tile;
        std::vector<std::byte> pixels; // width * height * bytes_per_pixel(kind)
    };

    explicit Atlas(std::int32_t page_size = 1024);

    std::optional<AtlasTile>
    get_or_insert(AtlasKey const& key,
                  std::function<std::optional<RasterizedGlyph>()> const& rasterize) override;

    // texture_id is the index of the page.
    [[nodiscard]] std::vector<Page> const& pages() const { return m_pages; }
    [[nodiscard]] std::vector<PendingUpload> take_pending_uploads() { return std::move(m_pending); }
    [[nodiscard]] bool has_pending_uploads() const { return !m_pending.empty(); }
    [[nodiscard]] static std::int32_t bytes_per_pixel(AtlasKey::Kind kind)
    {
        return kind == AtlasKey::Kind::Monochrome ? 1 : 4;
    }

private:
    std::optional<AtlasTile> allocate(AtlasKey::Kind, std::int32_t width, std::int32_t height);

    std::int32_t m_page_size;
    std::vector<Page> m_pages;
    std::unordered_map<AtlasKey, std::optional<AtlasTile>, AtlasKeyHash> m_tiles;
    std::vector<PendingUpload> m_pending;
    std::uint32_t m_next_tile_id { 1 };
};

}
