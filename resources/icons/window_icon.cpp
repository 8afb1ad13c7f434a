/*
 * Turns PNG bytes into a `ui::RenderImage` through libspng, and serves the embedded icon from one
 * cached decode. Every failing step returns nullptr, and the context's deleter frees it on each
 * path.
 */
#include "resources/icons/window_icon.hpp"

#include "sys/embed.hpp"

#include <spng.h>

#include <utility>

QV_DECLARE_EMBEDDED(window_icon_png)

namespace resources {

std::shared_ptr<ui::RenderImage const> decode_png(std::span<std::byte const> png, int max_side)
{
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), &spng_ctx_free);
    if (!context || max_side <= 0) return nullptr;
    if (spng_set_png_buffer(context.get(), png.data(), png.size()) != 0) return nullptr;
    // Refused before any pixel memory is allocated.
    if (spng_set_image_limits(context.get(), std::uint32_t(max_side), std::uint32_t(max_side)) != 0) return nullptr;
    std::size_t size = 0;
    if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0) return nullptr;
    spng_ihdr header {};
    if (spng_get_ihdr(context.get(), &header) != 0) return nullptr;
    std::vector<std::byte> pixels(size);
    // The TRNS flag applies a PNG's tRNS transparency to the alpha channel.
    if (spng_decode_image(context.get(), pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return nullptr;
    // Swaps red and blue in place: bytes 1, 2, 3, 255 become 3, 2, 1, 255.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return ui::RenderImage::create(std::int32_t(header.width), std::int32_t(header.height), std::move(pixels));
}

std::shared_ptr<ui::RenderImage const> window_icon()
{
    // A failed decode is cached too, so it is not retried.
    static auto const icon = decode_png(QV_EMBEDDED(window_icon_png), 256);
    return icon;
}

}
