/*
 * Keeps a terminal's decoded pictures and their placements within a memory limit, and turns image
 * payloads into pixels the renderer can take. An image passes from begin_decoding through the
 * queue and start_decode to decode_image_task, whose result goes back in through finish_decoding.
 * The decode functions touch no store state; a sequence number ties each result to its image, so
 * one that arrives after the id was reused is discarded. Finished pictures count in total_bytes
 * and running decodes in reserved_bytes, and both starting a decode and collecting garbage weigh
 * the sum of the two against the limit.
 */
#include "terminal/image_store.hpp"

#include "sys/inflate.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>

namespace quorvex::terminal {

// Placements of the id go even when no image is stored under it. Queue entries and a running
// decode's reservation stay: peek_decode later skips the stale entry, and finish_decoding returns
// the reservation. The result is null unless the picture was Ready.
std::shared_ptr<ui::RenderImage const> ImageStore::remove_image(std::uint32_t id)
{
    // Placements are ordered by image id, then placement id, so those of one image are adjacent
    // and {id, 0} is the lowest possible key among them.
    auto const first = placements.lower_bound({ id, 0 });
    auto last = first;
    while (last != placements.end() && last->first.first == id)
        ++last;
    placements.erase(first, last);
    auto found = images.find(id);
    if (found == images.end())
        return nullptr;
    total_bytes -= std::min(total_bytes, found->second.bytes);
    auto image = found->second.state == ImageState::Ready ? std::move(found->second.image) : nullptr;
    images.erase(found);
    return image;
}

// Discards stale entries from the front until one can still run. The pointer refers into the
// queue, so it is good only until the queue changes.
PendingDecode const* ImageStore::peek_decode()
{
    while (!queued.empty()) {
        auto const& next = queued.front();
        auto const found = images.find(next.image_id);
        // An image removed or replaced since it was queued fails the sequence test, and its entry
        // is popped without touching the newer image under that id.
        if (found != images.end() && found->second.sequence == next.sequence && found->second.state == ImageState::Decoding) {
            if (!next.claim || !next.claim->dropped())
                return &next;
            // A dropped claim means this decode will not be started, so the image must leave
            // Decoding here before its entry is popped.
            found->second.state = ImageState::Failed;
        }
        queued.pop_front();
    }
    return nullptr;
}

std::optional<PendingDecode> ImageStore::start_decode(std::uint64_t limit_bytes)
{
    auto const* next = peek_decode();
    if (!next)
        return std::nullopt;
    auto const held = total_bytes + reserved_bytes;
    // With nothing running, a decode starts however large it is, otherwise one bigger than the
    // limit would block the queue for good. Testing held first keeps the subtraction from
    // wrapping: with a limit of 100, 70 held and a plan of 40, 40 > 30 and the decode waits.
    if (!running.empty() && (held > limit_bytes || next->plan.reserved > limit_bytes - held))
        return std::nullopt;
    auto decode = std::move(queued.front());
    queued.pop_front();
    // The share is stored by sequence, not image id, so it can be given back even if the image is
    // gone by then.
    running[decode.sequence] = decode.plan.reserved;
    reserved_bytes += decode.plan.reserved;
    return decode;
}

// Running decodes keep their entries in running and reserved_bytes, because their memory is in use
// until finish_decoding is called for them.
RenderImages ImageStore::clear()
{
    RenderImages released;
    // The ids are copied first because remove_image erases from the map being walked.
    std::vector<std::uint32_t> ids;
    for (auto const& [id, entry] : images)
        ids.push_back(id);
    for (auto const id : ids)
        if (auto image = remove_image(id))
            released.push_back(std::move(image));
    // Catches placements whose image id has no entry in images, which the loop above does not
    // reach.
    placements.clear();
    queued.clear();
    return released;
}

std::uint64_t ImageStore::begin_decoding(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                                         RenderImages& released)
{
    // Reusing an id removes its old placements as well as its picture; the caller receives the
    // picture through released.
    if (auto image = remove_image(id))
        released.push_back(std::move(image));
    ++next_sequence;
    images[id] = ImageEntry { ImageState::Decoding, width, height, 0, draw_frame, next_sequence, nullptr };
    return next_sequence;
}

void ImageStore::finish_decoding(std::uint32_t id, std::uint64_t sequence, std::shared_ptr<ui::RenderImage const> image)
{
    // The reservation is returned before the image is looked up, so failed and outdated decodes
    // give theirs back too.
    if (auto const share = running.find(sequence); share != running.end()) {
        reserved_bytes -= std::min(reserved_bytes, share->second);
        running.erase(share);
    }
    auto found = images.find(id);
    if (found == images.end() || found->second.sequence != sequence)
        return;
    auto& entry = found->second;
    if (!image) {
        // The failed entry stays in the map without a picture, and a later remove_image returns
        // null for it.
        entry.state = ImageState::Failed;
        return;
    }
    entry.state = ImageState::Ready;
    // The renderer makes a texture of the same size the first time the picture is drawn.
    entry.bytes = image->bgra().size() * 2;
    entry.image = std::move(image);
    total_bytes += entry.bytes;
}

void ImageStore::apply(graphics_event::Placed const& event)
{
    // Placing the same pair of ids again replaces the earlier placement.
    placements.insert_or_assign({ event.image_id, event.placement_id }, event.placement);
}

void ImageStore::apply(graphics_event::PlacementRemoved const& event)
{
    // Either one placement or every placement of the image goes; the image entry and its memory
    // remain in both cases.
    if (event.one_placement) {
        placements.erase({ event.image_id, event.placement_id });
        return;
    }
    auto const first = placements.lower_bound({ event.image_id, 0 });
    auto last = first;
    while (last != placements.end() && last->first.first == event.image_id)
        ++last;
    placements.erase(first, last);
}

ImagePlacement const* ImageStore::find_placement(std::uint32_t image_id, std::uint32_t placement_id) const
{
    // Placement id 0 asks for any placement and gets the one with the lowest id. With (7,3) and
    // (7,5) stored, asking for (7,0) finds (7,3), while (7,4) lands on (7,5) and is rejected by
    // the second test.
    auto const found = placements.lower_bound({ image_id, placement_id });
    if (found == placements.end() || found->first.first != image_id)
        return nullptr;
    if (placement_id != 0 && found->first.second != placement_id)
        return nullptr;
    return &found->second;
}

std::uint64_t image_memory_limit(std::uint64_t megabytes)
{
    // 2^44 megabytes times 2^20 is 2^64, the first product that no longer fits, so from there on
    // the limit counts as none.
    if (megabytes >= (1ull << 44))
        return UINT64_MAX;
    return megabytes * 1048576ull;
}

namespace {

bool over_limit(ImageStore const& store, std::uint64_t limit_bytes, std::uint64_t room)
{
    // Saturating: a limit of "none" is UINT64_MAX.
    auto const held = store.total_bytes + store.reserved_bytes;
    // The left test must come first, since limit_bytes - held would wrap once held exceeds the
    // limit.
    return held > limit_bytes || room > limit_bytes - held;
}

}

bool collection_needed(ImageStore const& store, std::uint64_t limit_bytes, bool force, std::uint64_t room)
{
    // An empty store has nothing to drop, so even force does not start a collection.
    if (store.images.empty())
        return false;
    return force || over_limit(store, limit_bytes, room);
}

DecodeKind decode_kind(ImagePayload const& payload)
{
    // Compressed data is inflated in one piece before any row is read, whatever the payload kind.
    if (payload.compressed)
        return DecodeKind::Whole;
    if (payload.kind == ImagePayload::Kind::RawPixels || sys::image::decodes_row_by_row(payload.bytes))
        return DecodeKind::RowByRow;
    return DecodeKind::Whole;
}

DecodePlan plan_decode(std::uint32_t width, std::uint32_t height, std::uint64_t limit_bytes, DecodeKind kind)
{
    DecodePlan plan;
    // A Ready picture is counted at twice its pixel bytes, so one of a quarter of the limit takes
    // up half of it.
    plan.fit = { max_uploaded_side, max_uploaded_side, limit_bytes / 4 };
    plan.limits = { graphics::max_side, graphics::max_side, std::min<std::uint64_t>(limit_bytes / 2, 512ull << 20) };
    auto const fitted = sys::image::fitted_size(width, height, plan.fit);
    std::uint64_t const whole = std::uint64_t { width } * height * 4;
    std::uint64_t const kept = std::uint64_t { fitted.width } * fitted.height * 4;
    // The decoded picture and its copy in the renderer's order (BGRA), plus the whole picture
    // when it is scaled after decoding.
    std::uint64_t const on_the_way = kind == DecodeKind::RowByRow ? 0 : std::min(whole, plan.limits.max_bytes);
    // Unscaled, 1000×1000 reserves 2 × 4,000,000 bytes. A 4000×4000 picture fitted to 2000×2000
    // reserves 2 × 16,000,000 row by row, plus up to 64,000,000 when it is decoded whole.
    plan.reserved = fitted == sys::image::Size { width, height } ? 2 * whole : on_the_way + 2 * kept;
    return plan;
}

// Works in two passes: first images that have placements but are not in referenced, if that set is
// given, even when this frees more than needed; then the least recently drawn pictures until the
// limit and the requested room are met.
CollectionResult collect_garbage(ImageStore& store, CollectionInput const& input)
{
    CollectionResult result;
    if (!collection_needed(store, input.limit_bytes, input.force, input.room))
        return result;
    auto drop = [&](std::uint32_t id) {
        if (auto image = store.remove_image(id))
            result.released.push_back(std::move(image));
        // The id is reported even when no picture came back, so dropped can be longer than
        // released.
        result.dropped.push_back(id);
    };
    if (input.referenced) {
        std::vector<std::uint32_t> unreferenced;
        std::uint32_t last = 0;
        bool first = true;
        for (auto const& [key, placement] : store.placements) {
            // Skips further placements of the same image. The first flag is needed because an
            // image id of 0 would otherwise equal the initial value of last.
            if (!first && key.first == last)
                continue;
            first = false;
            last = key.first;
            // Only the low 24 bits are compared, so image 0x01000005 is kept when referenced holds
            // 5.
            if (!input.referenced->contains(key.first & 0xffffff))
                unreferenced.push_back(key.first);
        }
        // Dropping waits until the walk is over because remove_image erases from placements.
        for (auto const id : unreferenced)
            drop(id);
    }
    while (over_limit(store, input.limit_bytes, input.room)) {
        // Only ready pictures free memory when dropped: a running decode holds its share until
        // it ends.
        std::optional<std::uint32_t> oldest;
        std::uint64_t stamp = UINT64_MAX;
        for (auto const& [id, entry] : store.images)
            if (entry.state == ImageState::Ready && entry.bytes > 0 && entry.last_drawn < stamp) {
                stamp = entry.last_drawn;
                oldest = id;
            }
        // Nothing left can be freed, so the loop ends although the store may still be over the
        // limit.
        if (!oldest)
            break;
        drop(*oldest);
    }
    return result;
}

namespace {

bool size_ok(std::uint32_t width, std::uint32_t height)
{
    // The product is taken in 64 bits so that two large sides cannot wrap to a small pixel count.
    return width >= 1 && height >= 1 && width <= graphics::max_side && height <= graphics::max_side
        && std::uint64_t { width } * height <= graphics::max_pixels;
}

constexpr std::size_t encoded_inflate_limit = 64u << 20;
constexpr std::uint64_t trim_after_bytes = 16u << 20;

}

// For an encoded file, width and height are only range-checked and the result takes its size from
// the data; for raw pixels they define the row layout.
std::optional<sys::image::Rgba> decode_payload(ImagePayload const& payload, std::uint32_t width, std::uint32_t height,
                                               DecodePlan const& plan)
{
    if (!size_ok(width, height))
        return std::nullopt;
    if (payload.kind == ImagePayload::Kind::EncodedFile) {
        std::vector<std::uint8_t> inflated;
        std::span<std::uint8_t const> data = payload.bytes;
        if (payload.compressed) {
            auto out = sys::zlib::inflate(payload.bytes, encoded_inflate_limit);
            // A file cut off at the inflate limit is refused rather than decoded in part.
            if (!out || out->truncated)
                return std::nullopt;
            inflated = std::move(out->bytes);
            data = inflated;
        }
        return sys::image::decode_fitted(data, plan.fit, plan.limits);
    }
    auto const fitted = sys::image::fitted_size(width, height, plan.fit);
    if (fitted.width == 0)
        return std::nullopt;
    std::size_t const channels = payload.alpha ? 4 : 3;
    std::size_t const needed = std::size_t { width } * height * channels;
    // Declared outside the branch because data may point into it until the last row is read.
    std::vector<std::uint8_t> inflated;
    std::span<std::uint8_t const> data = payload.bytes;
    if (payload.compressed) {
        // The stream holds the picture whole, so inflating it is a decode at full size.
        if (needed > plan.limits.max_bytes)
            return std::nullopt;
        // Inflating stops at the bytes the picture needs, so surplus output is ignored; too little
        // is caught by the size test below.
        auto out = sys::zlib::inflate(payload.bytes, needed);
        if (!out)
            return std::nullopt;
        inflated = std::move(out->bytes);
        data = inflated;
    }
    if (data.size() < needed)
        return std::nullopt;
    std::size_t const stride = std::size_t { width } * channels;
    // Yields one source row as RGBA; three-channel pixels get an alpha of 255.
    auto const rgba_row = [&](std::uint32_t y, std::uint8_t* out) {
        auto const* in = data.data() + std::size_t { y } * stride;
        if (payload.alpha) {
            std::copy(in, in + stride, out);
            return;
        }
        for (std::size_t i = 0, o = 0; i < stride; i += 3, o += 4) {
            out[o] = in[i];
            out[o + 1] = in[i + 1];
            out[o + 2] = in[i + 2];
            out[o + 3] = 255;
        }
    };
    if (fitted == sys::image::Size { width, height }) {
        sys::image::Rgba image { width, height, std::vector<std::uint8_t>(std::size_t { width } * height * 4) };
        for (std::uint32_t y = 0; y < height; ++y)
            rgba_row(y, image.pixels.data() + std::size_t { y } * width * 4);
        return image;
    }
    // Rows go in from top to bottom through one reused buffer, so the full-size RGBA picture never
    // exists here.
    sys::image::RowScaler scaler(width, height, fitted.width, fitted.height);
    std::vector<std::uint8_t> row(std::size_t { width } * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        rgba_row(y, row.data());
        scaler.push_row(row);
    }
    return scaler.finish();
}

namespace {

// RGBA (red first) to the renderer's BGRA, `count` bytes.
void swizzle_to_bgra(std::uint8_t const* rgba, std::byte* bgra, std::size_t count)
{
    // Copies whole pixels only: 10, 20, 30, 255 becomes 30, 20, 10, 255.
    for (std::size_t at = 0; at + 3 < count; at += 4) {
        bgra[at] = std::byte { rgba[at + 2] };
        bgra[at + 1] = std::byte { rgba[at + 1] };
        bgra[at + 2] = std::byte { rgba[at] };
        bgra[at + 3] = std::byte { rgba[at + 3] };
    }
}

}

std::shared_ptr<ui::RenderImage const> decode_image_task(ImagePayload const& payload, std::uint32_t width,
                                                         std::uint32_t height, std::shared_ptr<BudgetClaim> claim,
                                                         DecodePlan const& plan)
{
    // Plain RGBA that needs no scaling (every sixel picture) goes to the renderer's order in one
    // pass, without the decoded copy in between.
    std::size_t const needed = std::size_t { width } * height * 4;
    // A payload that misses any condition, including one with too few bytes, goes on to
    // decode_payload, which converts or rejects it.
    if (payload.kind == ImagePayload::Kind::RawPixels && payload.alpha && !payload.compressed && size_ok(width, height)
        && sys::image::fitted_size(width, height, plan.fit) == sys::image::Size { width, height }
        && payload.bytes.size() >= needed) {
        std::vector<std::byte> bgra(needed);
        swizzle_to_bgra(payload.bytes.data(), bgra.data(), needed);
        // The claim may be null; it is released once the payload has been read for the last time.
        if (claim)
            claim->release();
        return ui::RenderImage::create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                       std::move(bgra));
    }
    auto image = decode_payload(payload, width, height, plan);
    if (claim)
        claim->release();
    // What a decode held on the way (rows, a whole picture before scaling, the decoder's own
    // buffers) is freed by now; below the size the allocator maps on its own, it stays in this
    // pool thread's arena unless handed back.
    if (std::uint64_t { width } * height * 4 >= trim_after_bytes)
        malloc_trim(0);
    if (!image)
        return nullptr;
    // Sized from the decoded image, which may be smaller than the requested width and height.
    std::vector<std::byte> bgra(image->pixels.size());
    swizzle_to_bgra(image->pixels.data(), bgra.data(), image->pixels.size());
    auto const out_width = static_cast<std::int32_t>(image->width);
    auto const out_height = static_cast<std::int32_t>(image->height);
    // Frees the RGBA copy before the render image is created, which is why its sides are read out
    // first.
    image.reset();
    return ui::RenderImage::create(out_width, out_height, std::move(bgra));
}

}
