// The streaming sixel decoder: any data, fed in pieces, stays within the canvas caps, the
// decoder's own or a smaller one from the pane's image memory.
#include "terminal/sixel.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::terminal;
    if (size < 1)
        return 0;
    // Half the inputs run under a small cap, from none to 2^20 pixels.
    std::uint64_t const limit = size > 1 && data[1] & 1 ? (std::uint64_t { 1 } << ((data[1] >> 3) % 22)) >> 1 : SixelDecoder::max_pixels;
    SixelDecoder decoder(data[0] & 1 ? "0;1" : "0;0", limit);
    std::size_t const piece = 1 + data[0] % 64;
    for (std::size_t at = 1; at < size; at += piece) {
        decoder.feed({ data + at, std::min(piece, size - at) });
        if (decoder.canvas_width() > SixelDecoder::max_side || decoder.canvas_height() > SixelDecoder::max_side
            || decoder.canvas_width() * decoder.canvas_height() > limit)
            std::abort();
    }
    auto const image = decoder.finish();
    if (image && (std::size_t(image->width) * image->height * 4 != image->pixels.size()
                  || std::uint64_t { image->width } * image->height > limit))
        std::abort();
    return 0;
}
