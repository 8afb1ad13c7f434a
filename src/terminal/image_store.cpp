#include "terminal/image_store.hpp"

#include "sys/inflate.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex::terminal {

std::shared_ptr<ui::RenderImage const> ImageStore::remove_image(std::uint32_t id)
{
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

RenderImages ImageStore::clear()
{
    RenderImages released;
    std::vector<std::uint32_t> ids;
    for (auto const& [id, entry] : images)
        ids.push_back(id);
    for (auto const id : ids)
        if (auto image = remove_image(id))
            released.push_back(std::move(image));
    placements.clear();
    return released;
}

std::uint64_t ImageStore::begin_decoding(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                                         RenderImages& released)
{
    if (auto image = remove_image(id))
        released.push_back(std::move(image));
    ++next_sequence;
    images[id] = ImageEntry { ImageState::Decoding, width, height, 0, draw_frame, next_sequence, nullptr };
    return next_sequence;
}

void ImageStore::finish_decoding(std::uint32_t id, std::uint64_t sequence, std::shared_ptr<ui::RenderImage const> image)
{
    auto found = images.find(id);
    if (found == images.end() || found->second.sequence != sequence)
        return;
    auto& entry = found->second;
    if (!image) {
        entry.state = ImageState::Failed;
        return;
    }
    entry.state = ImageState::Ready;
    entry.bytes = image->bgra().size();
    entry.image = std::move(image);
    total_bytes += entry.bytes;
}

void ImageStore::apply(graphics_event::Placed const& event)
{
    placements.insert_or_assign({ event.image_id, event.placement_id }, event.placement);
}

void ImageStore::apply(graphics_event::PlacementRemoved const& event)
{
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
    auto const found = placements.lower_bound({ image_id, placement_id });
    if (found == placements.end() || found->first.first != image_id)
        return nullptr;
    if (placement_id != 0 && found->first.second != placement_id)
        return nullptr;
    return &found->second;
}

std::uint64_t image_memory_limit(std::uint64_t megabytes)
{
    if (megabytes >= (1ull << 44))
        return UINT64_MAX;
    return megabytes * 1048576ull;
}

bool collection_needed(ImageStore const& store, std::uint64_t limit_bytes, bool force)
{
    if (store.images.empty())
        return false;
    return force || store.total_bytes > limit_bytes;
}

CollectionResult collect_garbage(ImageStore& store, CollectionInput const& input)
{
    CollectionResult result;
    if (!collection_needed(store, input.limit_bytes, input.force))
        return result;
    auto drop = [&](std::uint32_t id) {
        if (auto image = store.remove_image(id))
            result.released.push_back(std::move(image));
        result.dropped.push_back(id);
    };
    if (input.referenced) {
        std::vector<std::uint32_t> unreferenced;
        std::uint32_t last = 0;
        bool first = true;
        for (auto const& [key, placement] : store.placements) {
            if (!first && key.first == last)
                continue;
            first = false;
            last = key.first;
            if (!input.referenced->contains(key.first & 0xffffff))
                unreferenced.push_back(key.first);
        }
        for (auto const id : unreferenced)
            drop(id);
    }
    while (store.total_bytes > input.limit_bytes) {
        std::optional<std::uint32_t> oldest;
        std::uint64_t stamp = UINT64_MAX;
        for (auto const& [id, entry] : store.images)
            if (entry.bytes > 0 && entry.last_drawn < stamp) {
                stamp = entry.last_drawn;
                oldest = id;
            }
        if (!oldest)
            break;
        drop(*oldest);
    }
    return result;
}

namespace {

bool size_ok(std::uint32_t width, std::uint32_t height)
{
    return width >= 1 && height >= 1 && width <= graphics::max_side && height <= graphics::max_side
        && std::uint64_t { width } * height <= graphics::max_pixels;
}

constexpr std::size_t encoded_inflate_limit = 64u << 20;

}

std::optional<sys::image::Rgba> decode_payload(ImagePayload const& payload, std::uint32_t width, std::uint32_t height)
{
    if (!size_ok(width, height))
        return std::nullopt;
    std::optional<sys::image::Rgba> image;
    if (payload.kind == ImagePayload::Kind::RawPixels) {
        std::size_t const channels = payload.alpha ? 4 : 3;
        std::size_t const needed = std::size_t { width } * height * channels;
        std::vector<std::uint8_t> inflated;
        std::span<std::uint8_t const> data = payload.bytes;
        if (payload.compressed) {
            auto out = sys::zlib::inflate(payload.bytes, needed);
            if (!out)
                return std::nullopt;
            inflated = std::move(out->bytes);
            data = inflated;
        }
        if (data.size() < needed)
            return std::nullopt;
        image = sys::image::Rgba { width, height, {} };
        if (payload.alpha) {
            image->pixels.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(needed));
        } else {
            image->pixels.resize(std::size_t { width } * height * 4);
            for (std::size_t i = 0, o = 0; i < needed; i += 3, o += 4) {
                image->pixels[o] = data[i];
                image->pixels[o + 1] = data[i + 1];
                image->pixels[o + 2] = data[i + 2];
                image->pixels[o + 3] = 255;
            }
        }
    } else {
        std::vector<std::uint8_t> inflated;
        std::span<std::uint8_t const> data = payload.bytes;
        if (payload.compressed) {
            auto out = sys::zlib::inflate(payload.bytes, encoded_inflate_limit);
            if (!out || out->truncated)
                return std::nullopt;
            inflated = std::move(out->bytes);
            data = inflated;
        }
        image = sys::image::decode(data, sys::image::Limits { graphics::max_side, graphics::max_side, 512ull << 20 });
        if (!image)
            return std::nullopt;
    }
    auto const larger = std::max(image->width, image->height);
    if (larger > max_uploaded_side) {
        double const factor = double(max_uploaded_side) / larger;
        auto scaled = [&](std::uint32_t side) {
            return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * factor)));
        };
        image = sys::image::resize(*image, scaled(image->width), scaled(image->height));
    }
    return image;
}

namespace {

// RGBA (red first) to the renderer's BGRA, `count` bytes.
void swizzle_to_bgra(std::uint8_t const* rgba, std::byte* bgra, std::size_t count)
{
    for (std::size_t at = 0; at + 3 < count; at += 4) {
        bgra[at] = std::byte { rgba[at + 2] };
        bgra[at + 1] = std::byte { rgba[at + 1] };
        bgra[at + 2] = std::byte { rgba[at] };
        bgra[at + 3] = std::byte { rgba[at + 3] };
    }
}

}

std::shared_ptr<ui::RenderImage const> decode_image_task(ImagePayload const& payload, std::uint32_t width,
                                                         std::uint32_t height, std::shared_ptr<BudgetClaim> claim)
{
    // Plain RGBA that needs no scaling (every sixel picture) goes to the renderer's order in one
    // pass, without the decoded copy in between.
    std::size_t const needed = std::size_t { width } * height * 4;
    if (payload.kind == ImagePayload::Kind::RawPixels && payload.alpha && !payload.compressed && size_ok(width, height)
        && std::max(width, height) <= max_uploaded_side && payload.bytes.size() >= needed) {
        std::vector<std::byte> bgra(needed);
        swizzle_to_bgra(payload.bytes.data(), bgra.data(), needed);
        if (claim)
            claim->release();
        return ui::RenderImage::create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                       std::move(bgra));
    }
    auto image = decode_payload(payload, width, height);
    if (claim)
        claim->release();
    if (!image)
        return nullptr;
    std::vector<std::byte> bgra(image->pixels.size());
    swizzle_to_bgra(image->pixels.data(), bgra.data(), image->pixels.size());
    auto const out_width = static_cast<std::int32_t>(image->width);
    auto const out_height = static_cast<std::int32_t>(image->height);
    image.reset();
    return ui::RenderImage::create(out_width, out_height, std::move(bgra));
}

}
