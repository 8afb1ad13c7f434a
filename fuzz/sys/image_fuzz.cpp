// The image decoders and zlib on untrusted files: the first byte picks a container (as is, or
// zlib-wrapped as kitty's o=z sends it), the rest is the file. Limits are small so a header that
// claims a huge picture must be refused before anything is allocated for it.
#include "sys/image.hpp"
#include "sys/inflate.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::span<std::uint8_t const> file(data + 1, size - 1);
    std::vector<std::uint8_t> inflated;
    if (data[0] & 1) {
        auto out = sys::zlib::inflate(file, 1 << 20);
        if (!out)
            return 0;
        if (out->bytes.size() > (1u << 20))
            std::abort();
        inflated = std::move(out->bytes);
        file = inflated;
    }
    (void)sys::image::probe(file);
    sys::image::Limits const limits { 2000, 2000, 8u << 20 };
    auto const image = sys::image::decode(file, limits);
    if (!image)
        return 0;
    if (std::uint64_t { image->width } * image->height * 4 != image->pixels.size())
        std::abort();
    if (image->width > 2000 || image->height > 2000)
        std::abort();
    auto const small = sys::image::resize(*image, image->width / 3 + 1, image->height / 2 + 1);
    if (small.pixels.size() != std::size_t(small.width) * small.height * 4)
        std::abort();
    return 0;
}
