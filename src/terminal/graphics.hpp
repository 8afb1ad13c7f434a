#pragma once
// The image side of a session as the reader/writer thread sees it: the registry of one thread
// (GraphicsState), the events it reports to the pane (GraphicsEvent), the kitty graphics commands
// and iTerm2 files it serves, and the shared count of bytes waiting to be decoded (DecodeBudget).
// No pixel is decoded here: images are measured, held undecoded and placed as placeholder cells
// (placeholder.hpp); the pane decodes them in the background (image_store.hpp).

#include "terminal/scan_item.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vt {
class Terminal;
}

namespace quorvex::terminal {

struct CellSize {
    float width { 0 };
    float height { 0 };
    bool operator==(CellSize const&) const = default;
};

// An undecoded image, exactly as received after base64 decoding.
struct ImagePayload {
    enum class Kind : std::uint8_t { EncodedFile = 0, RawPixels = 1 };
    Kind kind { Kind::EncodedFile };
    bool alpha { true };      // raw pixels: 4 bytes a pixel, else 3
    bool compressed { false }; // a zlib stream
    std::vector<std::uint8_t> bytes;
    bool operator==(ImagePayload const&) const = default;
};

class BudgetClaim;

// What the images of one pane cost before they are decoded, shared by one reader/writer thread
// (which adds) and the pane's decode tasks (which give back). Two counts: the decode work waiting
// (pixels to make and bytes to read), refused for new images past a fixed ceiling; and the
// undecoded bytes held, kept within the pane's [images] memory_limit by dropping the bytes of
// the oldest images still waiting for their decode, as the store drops the pictures drawn
// longest ago. Thread-safe; the list of waiting claims is the reader/writer thread's.
class DecodeBudget {
public:
    static constexpr std::uint64_t ceiling = 0x20000000; // 512 MiB of work

    // Adds `cost` unless that would pass the ceiling. Only this thread adds, so the check and the
    // addition may be two steps: the others only ever subtract.
    [[nodiscard]] bool try_add(std::uint64_t cost)
    {
        if (m_bytes.load() + cost > ceiling)
            return false;
        m_bytes.fetch_add(cost);
        return true;
    }
    void give_back(std::uint64_t cost) { m_bytes.fetch_sub(cost); }
    [[nodiscard]] std::uint64_t used() const { return m_bytes.load(); }

    // Makes room for `bytes` more undecoded bytes within `limit`, dropping the bytes of the
    // oldest claims no decode has taken yet; false (nothing counted) when even that leaves too
    // little. On success the bytes are counted, and the claim made for them must be tracked.
    [[nodiscard]] bool make_room(std::uint64_t bytes, std::uint64_t limit);
    // Remembers a claim (newest last) so that it can be dropped to make room later.
    void track(std::shared_ptr<BudgetClaim> const& claim);
    void give_back_held(std::uint64_t bytes) { m_held.fetch_sub(bytes); }
    [[nodiscard]] std::uint64_t held() const { return m_held.load(); }

private:
    std::atomic<std::uint64_t> m_bytes { 0 };
    std::atomic<std::uint64_t> m_held { 0 };
    std::deque<std::weak_ptr<BudgetClaim>> m_waiting; // oldest first; the reader/writer thread's
};

// One stored image's undecoded bytes and its share of the budget. The reader/writer thread makes
// it, the pane queues it, a decode task takes the bytes when it starts; until then the budget may
// drop them to make room for newer images. The share is given back when the bytes are dropped or
// when the last holder lets go, whichever path that is: a finished decode, a failed one, or a
// decode that never ran because the pane closed first. Thread-safe.
class BudgetClaim {
public:
    BudgetClaim(std::shared_ptr<DecodeBudget> budget, std::uint64_t cost, ImagePayload payload = {},
                std::uint64_t held = 0)
        : m_budget(std::move(budget))
        , m_cost(cost)
        , m_held(held)
        , m_payload(std::move(payload))
    {
    }
    BudgetClaim(BudgetClaim const&) = delete;
    BudgetClaim& operator=(BudgetClaim const&) = delete;
    ~BudgetClaim() { release(); }

    void release()
    {
        std::lock_guard lock(m_mutex);
        release_locked();
    }
    // The bytes, for the decode about to start; none when they were dropped. Once taken they can
    // no longer be dropped; the share stays counted until the decode releases the claim.
    [[nodiscard]] std::optional<ImagePayload> take()
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Waiting)
            return std::nullopt;
        m_state = State::Taken;
        return std::move(m_payload);
    }
    // Frees the bytes and gives the share back unless a decode took them.
    void drop()
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Waiting)
            return;
        m_state = State::Dropped;
        m_payload = {};
        release_locked();
    }
    [[nodiscard]] bool dropped() const
    {
        std::lock_guard lock(m_mutex);
        return m_state == State::Dropped;
    }
    // Calls `function` with the bytes while they wait; not once taken or dropped.
    template <typename Function>
    void inspect(Function&& function) const
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Waiting)
            function(m_payload);
    }
    [[nodiscard]] std::uint64_t cost() const { return m_cost; }

private:
    enum class State : std::uint8_t { Waiting, Taken, Dropped };
    void release_locked()
    {
        if (m_budget) {
            m_budget->give_back(m_cost);
            m_budget->give_back_held(m_held);
        }
        m_budget.reset();
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<DecodeBudget> m_budget;
    std::uint64_t m_cost { 0 };
    std::uint64_t m_held { 0 };
    ImagePayload m_payload;
    State m_state { State::Waiting };
};

struct SourceRect {
    std::uint32_t x { 0 };
    std::uint32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(SourceRect const&) const = default;
};

// Pixels: drawn at exactly width × height device pixels. Fit: the shown part is fitted into the
// placement's cells keeping its aspect ratio, centred.
struct PlacementSize {
    enum class Kind : std::uint8_t { Pixels, Fit };
    Kind kind { Kind::Pixels };
    float width { 0 };
    float height { 0 };
    static PlacementSize pixels(float width, float height) { return { Kind::Pixels, width, height }; }
    static PlacementSize fit() { return { Kind::Fit, 0, 0 }; }
    bool operator==(PlacementSize const&) const = default;
};

// How one placement shows its image; where it is shown is carried by its placeholder cells.
struct ImagePlacement {
    PlacementSize size;
    std::optional<SourceRect> source; // none: the whole image
    std::uint32_t columns { 1 };
    std::uint32_t rows { 1 };
    std::uint32_t offset_x { 0 };
    std::uint32_t offset_y { 0 };
    float cell_width { 0 };  // device pixels, when the placement was made
    float cell_height { 0 };
    bool operator==(ImagePlacement const&) const = default;
};

namespace graphics_event {

struct ImageStored {
    std::uint32_t image_id { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::shared_ptr<BudgetClaim> claim; // the undecoded bytes and their cost
    bool operator==(ImageStored const& other) const
    {
        return image_id == other.image_id && width == other.width && height == other.height && claim == other.claim;
    }
};
struct Placed {
    std::uint32_t image_id { 0 };
    std::uint32_t placement_id { 0 };
    ImagePlacement placement;
    bool operator==(Placed const&) const = default;
};
struct PlacementRemoved {
    std::uint32_t image_id { 0 };
    std::uint32_t one_placement { 0 }; // 0: every placement of the image; 1: only placement_id
    std::uint32_t placement_id { 0 };
    bool operator==(PlacementRemoved const&) const = default;
};
struct ImageRemoved {
    std::uint32_t image_id { 0 };
    bool operator==(ImageRemoved const&) const = default;
};

}

// What the image handlers report to the pane; the alternatives' indices are their kinds.
using GraphicsEvent = std::variant<graphics_event::ImageStored, graphics_event::Placed,
                                   graphics_event::PlacementRemoved, graphics_event::ImageRemoved>;

// Events to forward and bytes to write back, in the order the commands ran.
struct GraphicsOutput {
    std::vector<GraphicsEvent> events;
    std::string replies;
};

// The parsed control data of one kitty graphics command; absent keys keep these defaults.
struct KittyCommand {
    std::uint32_t q { 0 };
    std::uint32_t f { 32 };
    std::uint32_t s { 0 };
    std::uint32_t v { 0 };
    std::uint32_t i { 0 };
    std::uint32_t I { 0 };
    std::uint32_t p { 0 };
    std::uint32_t x { 0 };
    std::uint32_t y { 0 };
    std::uint32_t w { 0 };
    std::uint32_t h { 0 };
    std::uint32_t X { 0 };
    std::uint32_t Y { 0 };
    std::uint32_t c { 0 };
    std::uint32_t r { 0 };
    char a { 't' };
    char t { 'd' };
    char d { 'a' };
    bool o { false };
    bool m { false };
    bool C { false };
    bool U { false };
    bool operator==(KittyCommand const&) const = default;
};

// One placement of a stored image as the loop side remembers it.
struct PlacementRef {
    std::uint32_t requested { 0 }; // the client's placement id, 0 = none
    std::uint32_t id { 0 };        // the id the pane knows the placement by
    std::uint64_t serial { 0 };    // the order placements were made in, for dropping the oldest
    ImagePlacement placement;      // how it shows the image, to find a repeat of it
    bool operator==(PlacementRef const&) const = default;
};

struct StoredImage {
    std::vector<PlacementRef> placements;
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint64_t serial { 0 }; // the order images were stored in, for dropping the oldest
};

struct ItermTransfer {
    std::string arguments;
    std::string data; // still base64
};

// The image registry of one reader/writer thread; touched only on that thread.
struct GraphicsState {
    static constexpr std::uint64_t transfer_limit = 0x4000000; // 64 MiB, kitty and iTerm2 alike
    // A program can store tiny images and put them again and again for a few bytes each, and the
    // decode budget only counts pixels: these bound what it can pin in both registries. Past
    // either, the oldest image or placement is dropped, as a terminal evicts its oldest images.
    static constexpr std::size_t max_images = 4096;
    static constexpr std::size_t max_placements = 4096; // of all images together
    // Of one image, so that one picture put over and over leaves room for the others.
    static constexpr std::size_t max_placements_per_image = 1024;

    std::optional<ItermTransfer> multipart;
    std::optional<std::pair<KittyCommand, std::vector<std::uint8_t>>> pending_transmission;
    std::unordered_map<std::uint32_t, StoredImage> images;
    std::unordered_map<std::uint32_t, std::uint32_t> image_numbers;
    std::shared_ptr<DecodeBudget> budget { std::make_shared<DecodeBudget>() };
    // (image id, placement serial) in the order placements were made (or made again), at most
    // twice max_placements; entries of placements already removed are skipped when they come to
    // the front.
    std::deque<std::pair<std::uint32_t, std::uint64_t>> placement_order;
    std::uint64_t serial_counter { 0 };
    CellSize cell_size; // device pixels
    std::uint32_t image_id_counter { 0xFFFFFFFF };
    std::uint32_t placement_id_counter { 0xFFFFFF };
    bool images_enabled { true };
    // [images] memory_limit in bytes. A sixel's canvas is a picture held whole while it arrives,
    // so it may take half the limit, as a picture decoded whole on the way may
    // (image_store.hpp): with the pixels decoded from it, one sixel then stays within the limit.
    // A sixel larger than that is clipped, as painting past the canvas caps is.
    std::uint64_t memory_limit { UINT64_MAX };

    [[nodiscard]] std::uint64_t sixel_pixel_limit() const { return memory_limit / 2 / 4; }
    // The most one transfer may gather: its bytes are to be held undecoded within the limit too.
    [[nodiscard]] std::uint64_t transfer_cap() const { return std::min(transfer_limit, memory_limit); }
    // An image id not in `images`: from 0xFFFFFFFF down to 0x80000000, then around again.
    [[nodiscard]] std::uint32_t next_image_id();
    // An automatic placement id: from 0xFFFFFF down to 0x800000, then around again.
    [[nodiscard]] std::uint32_t next_placement_id();
    // Keeps an image for decoding, dropping the undecoded bytes of the oldest images still
    // waiting when these would pass the memory limit; false (payload dropped) when the budget
    // is exhausted or the bytes alone pass the limit.
    bool store_image(std::uint32_t id, std::uint32_t width, std::uint32_t height, ImagePayload payload,
                     GraphicsOutput& output);
    void forget_images(std::span<std::uint32_t const> ids);
    // Adds a placement to a stored image's list, dropping the oldest placement of the image or
    // of the pane (and telling the pane) when there would be more than max_placements_per_image
    // or max_placements.
    void add_placement(StoredImage& image, std::uint32_t image_id, std::uint32_t requested, std::uint32_t id,
                       GraphicsOutput& output, ImagePlacement const& placement = {});
    // Drops the oldest placements (telling the pane) while more than max_placements live, and
    // the entries of placements gone from the front of placement_order.
    void trim_placement_order(GraphicsOutput& output);
    [[nodiscard]] std::size_t placement_count() const;
    // Hands one scanned item to its protocol handler; runs with the terminal lock held.
    void handle(GraphicsItem item, vt::Terminal& terminal, GraphicsOutput& output);
};

namespace graphics {

inline constexpr std::uint32_t max_side = 10000;
inline constexpr std::uint64_t max_pixels = 64'000'000;

[[nodiscard]] KittyCommand parse_kitty_command(std::string_view control);
void handle_kitty_command(GraphicsState& state, vt::Terminal& terminal, std::span<std::uint8_t const> bytes,
                          GraphicsOutput& output);
void kitty_reply(KittyCommand const& command, std::uint32_t image_id, std::string_view message,
                 GraphicsOutput& output);
void kitty_put(GraphicsState& state, vt::Terminal& terminal, KittyCommand const& command,
               std::uint32_t image_id, GraphicsOutput& output);

struct ProbedImage {
    std::uint32_t width { 0 }; // as displayed, the orientation applied
    std::uint32_t height { 0 };
};
[[nodiscard]] std::optional<ProbedImage> probe_payload(std::span<std::uint8_t const> bytes);

// ceil(n / size − 0.001), saturated to u32, at least 1.
[[nodiscard]] std::uint32_t cells(double n, double size);

struct ItermSize {
    enum class Unit : std::uint8_t { Auto, Cells, Pixels, Percent };
    Unit unit { Unit::Auto };
    float number { 0 };
    bool operator==(ItermSize const&) const = default;
};
[[nodiscard]] ItermSize parse_iterm_size(std::string_view text);
void handle_iterm_file(GraphicsState& state, vt::Terminal& terminal, std::string_view arguments,
                       std::string_view data, GraphicsOutput& output);

}

}
