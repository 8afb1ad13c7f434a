#pragma once
// ImageStore: a pane's images (decoding, ready with a GPU image, or failed) and their placements,
// on the main thread. Decoding runs on the framework's background pool; the collection drops
// images no grid cell names any more and keeps the decoded bytes within [images] memory_limit,
// least recently drawn first. The limit counts every copy of decoded pixels: a ready picture
// twice (the store's copy and the renderer's texture, which a software device keeps in RAM) and
// a decode in flight at the most it may hold at once. Decodes wait in a queue until their share
// fits, and a picture is decoded into a box that fits, never at a size past the limit.

#include "terminal/graphics.hpp"
#include "sys/image.hpp"
#include "ui/scene.hpp"

#include <cstdint>
#include <deque>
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
    std::uint64_t bytes { 0 }; // once Ready: the decoded pixels and their GPU copy
    std::uint64_t last_drawn { 0 };
    std::uint64_t sequence { 0 };
    std::shared_ptr<ui::RenderImage const> image; // when Ready
};

using RenderImages = std::vector<std::shared_ptr<ui::RenderImage const>>;

// How a picture of a given size is decoded within the memory limit.
struct DecodePlan {
    sys::image::Fit fit;               // the box the decoded picture is fitted into
    sys::image::Limits limits;         // what a picture decoded whole on the way may hold
    std::uint64_t reserved { 0 };      // the most the decode holds at once, counted while it runs
};
// A picture is fitted into 4096 pixels a side and a quarter of the limit, so it and its GPU copy
// take half; a decode that cannot scale while it reads holds its whole picture too, up to half
// the limit. So the share a decode reserves never passes the limit.
enum class DecodeKind : std::uint8_t {
    Whole,    // the decoder may hold the picture whole before scaling it
    RowByRow, // rows are scaled as they come (raw pixels, a PNG that is not interlaced)
};
[[nodiscard]] DecodePlan plan_decode(std::uint32_t width, std::uint32_t height, std::uint64_t limit_bytes,
                                     DecodeKind kind = DecodeKind::Whole);
// How this payload decodes: from its kind and, for a file, its header.
[[nodiscard]] DecodeKind decode_kind(ImagePayload const& payload);

// A decode waiting for its share of the memory limit.
struct PendingDecode {
    std::uint32_t image_id { 0 };
    std::uint64_t sequence { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::shared_ptr<BudgetClaim> claim; // holds the undecoded bytes until the decode takes them
    DecodePlan plan;
};

class ImageStore {
public:
    std::unordered_map<std::uint32_t, ImageEntry> images;
    // Ordered by (image id, placement id): a cell that names no placement draws the image's
    // placement with the lowest id, whatever order the placements came in.
    std::map<std::pair<std::uint32_t, std::uint32_t>, ImagePlacement> placements;
    std::uint64_t total_bytes { 0 };    // of Ready entries
    std::uint64_t reserved_bytes { 0 }; // of decodes running
    std::uint64_t draw_frame { 0 };
    std::uint64_t next_sequence { 0 };
    std::deque<PendingDecode> queued;
    std::unordered_map<std::uint64_t, std::uint64_t> running; // sequence → reserved bytes

    // Removes every placement of the image, then the entry; the GPU image when it was Ready.
    std::shared_ptr<ui::RenderImage const> remove_image(std::uint32_t id);
    RenderImages clear();

    // The entry a decode of `sequence` was started for; inserts it in Decoding state.
    std::uint64_t begin_decoding(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                                 RenderImages& released);
    void queue_decode(PendingDecode decode) { queued.push_back(std::move(decode)); }
    // The next queued decode whose entry still waits for it (stale ones are dropped, and an
    // entry whose bytes the budget dropped to make room fails); null when none is queued.
    [[nodiscard]] PendingDecode const* peek_decode();
    // Takes the next queued decode when its share fits beside what is held (or nothing runs, so
    // that a lone decode always starts) and counts its share until it finishes.
    [[nodiscard]] std::optional<PendingDecode> start_decode(std::uint64_t limit_bytes);
    // A decode result for `id`: dropped unless the entry is still the one it was started for.
    // The decode's reserved share is given back either way.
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
    std::uint64_t room { 0 }; // bytes to leave free below the limit, for a decode waiting to start
};
struct CollectionResult {
    std::vector<std::uint32_t> dropped;
    RenderImages released;
};
// The bytes [images] memory_limit (in MiB) allows; no limit from 2^44 MiB on.
[[nodiscard]] std::uint64_t image_memory_limit(std::uint64_t megabytes);
// Whether the collection would do anything (so the caller can skip scanning the grid).
[[nodiscard]] bool collection_needed(ImageStore const& store, std::uint64_t limit_bytes, bool force,
                                     std::uint64_t room = 0);
CollectionResult collect_garbage(ImageStore& store, CollectionInput const& input);

inline constexpr std::uint32_t max_uploaded_side = 4096;

// Decodes a payload to RGBA (raw or encoded, zlib-compressed or not), fitted into the plan's box
// (by default 4096 pixels a side) without holding the full size where the format allows; none on
// any failure. Pure: runs on a background thread.
[[nodiscard]] std::optional<sys::image::Rgba> decode_payload(ImagePayload const& payload, std::uint32_t width,
                                                             std::uint32_t height, DecodePlan const& plan = {});
// decode_payload, then the pixels as a GPU image (BGRA). The budget claim is given back before
// it returns, whatever the outcome.
[[nodiscard]] std::shared_ptr<ui::RenderImage const> decode_image_task(ImagePayload const& payload, std::uint32_t width,
                                                                       std::uint32_t height,
                                                                       std::shared_ptr<BudgetClaim> claim,
                                                                       DecodePlan const& plan = {});

}
