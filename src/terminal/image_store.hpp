#pragma once
// ImageStore: a pane's images (decoding, ready with a GPU image, or failed) and their placements,
// on the main thread. Decoding runs on the framework's background pool; the collection drops
// images no grid cell names any more and keeps the decoded bytes within [images] memory_limit,
// least recently drawn first.

#include "terminal/graphics.hpp"
#include "sys/image.hpp"
#include "ui/scene.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvex::terminal {

enum class ImageState : std::uint8_t { Decoding, Ready, Failed };

struct ImageEntry {
    ImageState state { ImageState::Decoding };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint64_t bytes { 0 }; // decoded pixel bytes once Ready
    std::uint64_t last_drawn { 0 };
    std::uint64_t sequence { 0 };
    std::shared_ptr<ui::RenderImage const> image; // when Ready
};

using RenderImages = std::vector<std::shared_ptr<ui::RenderImage const>>;

class ImageStore {
public:
    std::unordered_map<std::uint32_t, ImageEntry> images;
    // Ordered by (image id, placement id): a cell that names no placement draws the image's
    // placement with the lowest id, whatever order the placements came in.
    std::map<std::pair<std::uint32_t, std::uint32_t>, ImagePlacement> placements;
    std::uint64_t total_bytes { 0 };
    std::uint64_t draw_frame { 0 };
    std::uint64_t next_sequence { 0 };

    // Removes every placement of the image, then the entry; the GPU image when it was Ready.
    std::shared_ptr<ui::RenderImage const> remove_image(std::uint32_t id);
    RenderImages clear();

    // The entry a decode of `sequence` was started for; inserts it in Decoding state.
    std::uint64_t begin_decoding(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                                 RenderImages& released);
    // A decode result for `id`: dropped unless the entry is still the one it was started for.
    void finish_decoding(std::uint32_t id, std::uint64_t sequence, std::shared_ptr<ui::RenderImage const> image);

    void apply(graphics_event::Placed const& event);
    void apply(graphics_event::PlacementRemoved const& event);

    // The placement a cell draws: (image, placement) itself, or for placement 0 the image's
    // placement with the lowest id.
    [[nodiscard]] ImagePlacement const* find_placement(std::uint32_t image_id, std::uint32_t placement_id) const;
};

// What the collection needs to know besides the store. `referenced` holds the low 24 bits of
// every image id a cell names; none when no scan was made (no session, or the alternate screen).
struct CollectionInput {
    std::uint64_t limit_bytes { 0 };
    bool force { false };
    std::optional<std::unordered_set<std::uint32_t>> referenced;
};
struct CollectionResult {
    std::vector<std::uint32_t> dropped;
    RenderImages released;
};
// The bytes [images] memory_limit (in MiB) allows; no limit from 2^44 MiB on.
[[nodiscard]] std::uint64_t image_memory_limit(std::uint64_t megabytes);
// Whether the collection would do anything (so the caller can skip scanning the grid).
[[nodiscard]] bool collection_needed(ImageStore const& store, std::uint64_t limit_bytes, bool force);
CollectionResult collect_garbage(ImageStore& store, CollectionInput const& input);

inline constexpr std::uint32_t max_uploaded_side = 4096;

// Decodes a payload to RGBA (raw or encoded, zlib-compressed or not), scaled down to 4096 pixels
// a side; none on any failure. Pure: runs on a background thread.
[[nodiscard]] std::optional<sys::image::Rgba> decode_payload(ImagePayload const& payload, std::uint32_t width,
                                                             std::uint32_t height);
// decode_payload, then the pixels as a GPU image (BGRA). The budget claim is given back before
// it returns, whatever the outcome.
[[nodiscard]] std::shared_ptr<ui::RenderImage const> decode_image_task(ImagePayload const& payload, std::uint32_t width,
                                                                       std::uint32_t height,
                                                                       std::shared_ptr<BudgetClaim> claim);

}
