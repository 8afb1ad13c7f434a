/*
 * Recognises a picture by its leading bytes, reports its format, size and orientation without
 * decoding pixels, and decodes it to 8-bit RGBA, either whole or shrunk to fit a box.
 * `guess_format` picks the branch for both `probe` and `decode`; each format has its own pair of
 * helpers in the unnamed namespace, built on a library or, for BMP and TIFF, on byte reads done
 * here. The format decoders return pixels in stored order with the orientation passed out
 * separately, and `apply_orientation` turns them as the last step. `decode_fitted` probes first,
 * works out the target from the sides as shown, and lets PNG and JPEG shrink while decoding so the
 * full picture need not be held. Failure is reported as an empty optional throughout, without a
 * reason.
 */
#include "sys/image.hpp"

#include <gif_lib.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace sys::image {

namespace {

using Bytes = std::span<std::uint8_t const>;

// These readers do no bounds check, so the caller must already know that the last byte they touch
// lies inside the span.
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(Bytes b, std::size_t at)
{
    // Each byte is widened before its shift, because a promoted `int` would take the top byte's
    // high bit into its sign. The bytes 28 00 00 00 (hex) give 40.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8)
        | (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// The length comes from the view, so a prefix containing a zero byte has to be passed with an
// explicit length; a plain literal would end at that byte and match too much.
bool starts_with(Bytes bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The one check every decoder makes before it allocates pixels.
bool within(std::uint64_t width, std::uint64_t height, Limits const& limits)
{
    // Both ends are inclusive, and a zero side is refused here, so decoders that pass this check
    // can index the first pixel. The factor 4 is the RGBA output size whatever the file's own
    // depth: 1000x1000 needs a `max_bytes` of at least 4000000.
    return width >= 1 && height >= 1 && width <= limits.max_width && height <= limits.max_height
        && width * height * 4 <= limits.max_bytes;
}

// ---- PNG -------------------------------------------------------------------------------------

struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

// The context reads from the caller's buffer rather than a copy, so `bytes` has to outlive the
// returned handle.
SpngContext open_png(Bytes bytes)
{
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx)
        return nullptr;
    // Ancillary chunks are held in memory by the library; keep them to what a header needs.
    spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
    // A checksum mismatch does not reject a chunk, critical or ancillary: its data is used as it
    // stands.
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0)
        return nullptr;
    return ctx;
}

// A missing or unreadable EXIF chunk counts as orientation 1, upright, so it never makes the
// picture itself fail.
std::uint8_t png_orientation(spng_ctx* ctx)
{
    spng_exif exif {};
    if (spng_get_exif(ctx, &exif) != 0 || !exif.data)
        return 1;
    return exif_orientation(Bytes(reinterpret_cast<std::uint8_t const*>(exif.data), exif.length));
}

std::optional<Info> probe_png(Bytes bytes)
{
    auto ctx = open_png(bytes);
    if (!ctx)
        return std::nullopt;
    // Reading the header is enough for the size. No limit applies here, so callers may see sides
    // that a later decode refuses.
    spng_ihdr ihdr {};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0)
        return std::nullopt;
    return Info { Format::Png, ihdr.width, ihdr.height, png_orientation(ctx.get()) };
}

std::optional<Rgba> decode_png(Bytes bytes, Limits const& limits, std::uint8_t& orientation)
{
    auto ctx = open_png(bytes);
    if (!ctx)
        return std::nullopt;
    spng_ihdr ihdr {};
    // The header is checked before the pixel vector is created, so a small file claiming huge
    // sides costs no memory.
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || !within(ihdr.width, ihdr.height, limits))
        return std::nullopt;
    spng_set_image_limits(ctx.get(), limits.max_width, limits.max_height);
    std::size_t size = 0;
    // The library's own idea of the output size must equal width x height x 4, since the buffer is
    // sized by it and later code indexes it by that formula.
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0
        || size != std::size_t { ihdr.width } * ihdr.height * 4)
        return std::nullopt;
    orientation = png_orientation(ctx.get());
    Rgba image { ihdr.width, ihdr.height, std::vector<std::uint8_t>(size) };
    // RGBA8 output brings palette, grey and 16-bit files to one layout, and the TRNS flag turns
    // the file's transparency chunk into alpha values.
    if (spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return std::nullopt;
    return image;
}

// Decodes a non-interlaced PNG a row at a time into `scaler`'s target; sets `whole` and gives
// none for an interlaced file, whose rows arrive pass by pass rather than top to bottom.
std::optional<Rgba> decode_png_fitted(Bytes bytes, Limits const& limits, Size target, bool& whole)
{
    auto ctx = open_png(bytes);
    if (!ctx)
        return std::nullopt;
    // Only the sides are held against the limits. `max_bytes` is not compared with the full
    // picture, because only one source row is kept here at a time; that is what lets a PNG too
    // large for `decode_png` still be shown small.
    spng_ihdr ihdr {};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.width < 1 || ihdr.height < 1 || ihdr.width > limits.max_width
        || ihdr.height > limits.max_height)
        return std::nullopt;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        // Tells `decode_fitted` that this is not a failure and that the ordinary whole decode
        // should be tried.
        whole = true;
        return std::nullopt;
    }
    spng_set_image_limits(ctx.get(), limits.max_width, limits.max_height);
    // With no buffer and the progressive flag this call only prepares the decoder; the pixels come
    // from the `spng_decode_row` calls below, which must follow it.
    if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
        return std::nullopt;
    RowScaler scaler(ihdr.width, ihdr.height, target.width, target.height);
    std::vector<std::uint8_t> row(std::size_t { ihdr.width } * 4);
    for (std::uint32_t y = 0; y < ihdr.height; ++y) {
        // The last row comes back with the end-of-image code instead of 0.
        int const result = spng_decode_row(ctx.get(), row.data(), row.size());
        // An end-of-image code before the last row means rows are missing, so it is treated as an
        // error like other non-zero results.
        if (result != 0 && !(result == SPNG_EOI && y + 1 == ihdr.height))
            return std::nullopt;
        scaler.push_row(row);
    }
    return scaler.finish();
}

// ---- JPEG ------------------------------------------------------------------------------------

std::uint8_t jpeg_orientation(Bytes bytes)
{
    // Starts behind the two-byte start-of-image marker and hops from segment to segment. The loop
    // condition guarantees that the marker and its length field can be read.
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xff)
            return 1;
        std::uint8_t const marker = bytes[at + 1];
        // A marker may be preceded by extra 0xff fill bytes; moving on by one byte finds the real
        // marker code.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        // Start of scan or end of image: compressed data follows or nothing does, so the header
        // segments are over.
        if (marker == 0xda || marker == 0xd9)
            return 1;
        // The length counts its own two bytes but not the marker. A length of 16 therefore means
        // 14 bytes of data, with the next marker 18 bytes after this one. Values below 2 would
        // make the subtraction below wrap.
        std::size_t const length = be16(bytes, at + 2);
        if (length < 2 || at + 2 + length > bytes.size())
            return 1;
        auto const segment = bytes.subspan(at + 4, length - 2);
        // The same marker also carries other kinds of metadata, so the prefix is required, and a
        // segment without it is skipped and the scan goes on. The six prefix bytes are cut off
        // because offsets inside the EXIF block count from what follows them.
        if (marker == 0xe1 && starts_with(segment, std::string_view("Exif\0\0", 6)))
            return exif_orientation(segment.subspan(6));
        at += 2 + length;
    }
    return 1;
}

struct TurboDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

std::optional<Info> probe_jpeg(Bytes bytes)
{
    std::unique_ptr<void, TurboDeleter> handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // The signed sides are checked to be positive before they are converted to unsigned, where a
    // negative value would become a huge one.
    if (!handle
        || tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0
        || width <= 0 || height <= 0)
        return std::nullopt;
    return Info { Format::Jpeg, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                  jpeg_orientation(bytes) };
}

// Decodes at full size. `orientation` is written once the header is accepted, even if the pixel
// decode then fails, so it means something only together with a returned image.
std::optional<Rgba> decode_jpeg(Bytes bytes, Limits const& limits, std::uint8_t& orientation)
{
    std::unique_ptr<void, TurboDeleter> handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (!handle
        || tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0
        || width <= 0 || height <= 0 || !within(width, height, limits))
        return std::nullopt;
    orientation = jpeg_orientation(bytes);
    Rgba image { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 std::vector<std::uint8_t>(std::size_t(width) * height * 4) };
    int flags = 0;
#ifdef TJFLAG_LIMITSCANS
    // A progressive file with thousands of tiny scans takes minutes to decode; refuse it instead.
    flags |= TJFLAG_LIMITSCANS;
#endif
    // The pitch argument of 0 means tightly packed rows, width x 4 bytes each, which is the layout
    // `Rgba` is given here.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height,
                      TJPF_RGBA, flags)
        != 0)
        return std::nullopt;
    return image;
}

// Decodes at the smallest of the library's reduced scales that still covers `target` (so the
// last step is a reduction by the filter), or a smaller one when that would pass the byte limit.
std::optional<Rgba> decode_jpeg_fitted(Bytes bytes, Limits const& limits, Size target)
{
    std::unique_ptr<void, TurboDeleter> handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // As for PNG, only the sides are checked at full size; the byte limit is applied below to each
    // reduced size, since that is what gets allocated.
    if (!handle
        || tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0
        || width <= 0 || height <= 0 || std::uint32_t(width) > limits.max_width
        || std::uint32_t(height) > limits.max_height)
        return std::nullopt;
    int count = 0;
    tjscalingfactor const* factors = tjGetScalingFactors(&count);
    if (!factors)
        return std::nullopt;
    int covering_width = 0, covering_height = 0; // the smallest scale that covers the target
    int below_width = 0, below_height = 0;       // else the largest that fits the byte limit
    for (int i = 0; i < count; ++i) {
        auto const factor = factors[i];
        // Enlarging scales are skipped, as the aim is to decode no more pixels than the file
        // holds.
        if (factor.num > factor.denom)
            continue;
        // The macro rounds up, as the library does when it decodes, so the buffer matches the
        // output: a side of 1001 at 1/8 becomes 126.
        int const w = TJSCALED(width, factor);
        int const h = TJSCALED(height, factor);
        if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) * 4 > limits.max_bytes)
            continue;
        // For a 4000x3000 file and an 800x600 target, 1/8 gives 500x375 and falls short, while 2/8
        // gives 1000x750 and covers it. Larger scales cover it too but lose to the smaller width,
        // so 1000x750 is decoded and then resized.
        if (std::uint32_t(w) >= target.width && std::uint32_t(h) >= target.height) {
            if (covering_width == 0 || w < covering_width) {
                covering_width = w;
                covering_height = h;
            }
        } else if (w > below_width) {
            below_width = w;
            below_height = h;
        }
    }
    // A covering scale wins whenever there is one. Otherwise the result comes out smaller than the
    // target on at least one side, and callers must not rely on getting the exact target size.
    int const w = covering_width ? covering_width : below_width;
    int const h = covering_width ? covering_height : below_height;
    // Not even the smallest scale fits the byte limit.
    if (w == 0)
        return std::nullopt;
    Rgba image { std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4) };
    int flags = 0;
#ifdef TJFLAG_LIMITSCANS
    flags |= TJFLAG_LIMITSCANS;
#endif
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), w, 0, h, TJPF_RGBA, flags) != 0)
        return std::nullopt;
    // A side still above the target needs the final resize. A fallback size that is within the
    // target on both sides is returned as it is, not enlarged.
    if (image.width > target.width || image.height > target.height)
        return resize(image, target.width, target.height);
    return image;
}

// ---- GIF -------------------------------------------------------------------------------------

struct GifSource {
    // A view of the whole file plus a read position, standing in for a file handle. `at` never
    // passes the end, as `read_gif` advances it only by what it copied.
    Bytes bytes;
    std::size_t at { 0 };
};

int read_gif(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* source = static_cast<GifSource*>(gif->UserData);
    // A request beyond the end is cut to what is left, and the short count tells the library that
    // the data ran out. The lower bound of 0 keeps a negative request from turning into a huge
    // unsigned one.
    auto const count = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)),
                                             source->bytes.size() - source->at);
    std::memcpy(out, source->bytes.data() + source->at, count);
    source->at += count;
    return static_cast<int>(count);
}

struct GifDeleter {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifDeleter>;

// The handle keeps a pointer to `source`, which must stay in place until the handle is gone. Both
// callers declare the source first, so it is destroyed last.
GifHandle open_gif(GifSource& source)
{
    int error = 0;
    return GifHandle(DGifOpen(&source, read_gif, &error));
}

std::optional<Info> probe_gif(Bytes bytes)
{
    GifSource source { bytes };
    auto gif = open_gif(source);
    // Opening already reads the screen descriptor, so the canvas size is known without walking the
    // records.
    if (!gif || gif->SWidth <= 0 || gif->SHeight <= 0)
        return std::nullopt;
    return Info { Format::Gif, static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight), 1 };
}

// Returns the first image of the file painted on the full canvas and stops there; later frames are
// not read. Canvas pixels outside that frame, or in its transparent colour, keep the zeroes they
// were created with and so stay fully transparent.
std::optional<Rgba> decode_gif(Bytes bytes, Limits const& limits)
{
    GifSource source { bytes };
    auto gif = open_gif(source);
    // Negative sides become 0, which `within` refuses.
    if (!gif || !within(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                        static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), limits))
        return std::nullopt;
    std::uint32_t const width = static_cast<std::uint32_t>(gif->SWidth);
    std::uint32_t const height = static_cast<std::uint32_t>(gif->SHeight);
    // The default matches no pixel index. A graphics control extension comes before the image it
    // describes, so the value has to survive from one round of the loop to the next.
    int transparent = NO_TRANSPARENT_COLOR;
    while (true) {
        GifRecordType type {};
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK)
            return std::nullopt;
        // The file ended before an image came.
        if (type == TERMINATE_RECORD_TYPE)
            return std::nullopt;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) != GIF_OK)
                return std::nullopt;
            // The first byte of an extension block is its data length and the data starts at the
            // second; the control block needs four bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4) {
                GraphicsControlBlock block {};
                if (DGifExtensionToGCB(extension[0], extension + 1, &block) == GIF_OK)
                    transparent = block.TransparentColor;
            }
            // The remaining sub-blocks have to be read to the end, else the next record type would
            // be taken from the middle of the extension.
            while (extension)
                if (DGifGetExtensionNext(gif.get(), &extension) != GIF_OK)
                    return std::nullopt;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.get()) != GIF_OK)
            return std::nullopt;
        auto const& desc = gif->Image;
        // A colour table of the frame's own replaces the global one; with neither, the indices
        // have no meaning and the file is refused.
        ColorMapObject const* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        // The frame has a size of its own, which may exceed the canvas, so it is limited
        // separately before the line buffer is sized by it.
        if (!map || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0
            || static_cast<std::uint32_t>(desc.Width) > limits.max_width
            || static_cast<std::uint32_t>(desc.Height) > limits.max_height)
            return std::nullopt;
        Rgba image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4) };
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        // Paints the line just read as row `frame_row` of the frame, clipping whatever lies right
        // of or below the canvas. An index beyond the colour table is left transparent rather than
        // read out of bounds.
        auto paint = [&](int frame_row) {
            auto const y = static_cast<std::int64_t>(desc.Top) + frame_row;
            if (y >= height)
                return;
            for (int x = 0; x < desc.Width; ++x) {
                auto const column = static_cast<std::int64_t>(desc.Left) + x;
                if (column >= width)
                    break;
                int const index = line[x];
                if (index == transparent || index >= map->ColorCount)
                    continue;
                auto* pixel = &image.pixels[(std::size_t(y) * width + std::size_t(column)) * 4];
                pixel[0] = map->Colors[index].Red;
                pixel[1] = map->Colors[index].Green;
                pixel[2] = map->Colors[index].Blue;
                pixel[3] = 255;
            }
        };
        if (desc.Interlace) {
            // Interlaced rows arrive in four passes. For a frame of 10 rows the order is 0 8, then
            // 4, then 2 6, then 1 3 5 7 9.
            constexpr int starts[] = { 0, 4, 2, 1 };
            constexpr int steps[] = { 8, 8, 4, 2 };
            for (int pass = 0; pass < 4; ++pass)
                for (int row = starts[pass]; row < desc.Height; row += steps[pass]) {
                    // Each line is read even if `paint` then drops it, because the compressed
                    // stream can only be read in sequence.
                    if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK)
                        return std::nullopt;
                    paint(row);
                }
        } else {
            for (int row = 0; row < desc.Height; ++row) {
                if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK)
                    return std::nullopt;
                paint(row);
            }
        }
        return image;
    }
}

// ---- WebP ------------------------------------------------------------------------------------

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// The orientation in the EXIF chunk of an extended WebP file; 1 without one. The chunk usually
// follows the image data, so a file read only in part may not reach it.
std::uint8_t webp_orientation(Bytes bytes)
{
    // The partial demuxer accepts a file whose end has not arrived, which lets `probe` work on the
    // beginning of a file.
    WebPData data { bytes.data(), bytes.size() };
    WebPDemuxState state {};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, &state));
    if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG))
        return 1;
    WebPChunkIterator chunk {};
    if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk))
        return 1;
    Bytes exif(chunk.chunk.bytes, chunk.chunk.size);
    // Some writers keep the "Exif\0\0" prefix that the block carries inside a JPEG.
    if (starts_with(exif, std::string_view("Exif\0\0", 6)))
        exif = exif.subspan(6);
    // The value is taken before the iterator is released, and the iterator is released before the
    // demuxer that it came from is destroyed.
    auto const orientation = exif_orientation(exif);
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

std::optional<Info> probe_webp(Bytes bytes)
{
    WebPBitstreamFeatures features {};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK || features.width <= 0
        || features.height <= 0)
        return std::nullopt;
    return Info { Format::Webp, static_cast<std::uint32_t>(features.width),
                  static_cast<std::uint32_t>(features.height), webp_orientation(bytes) };
}

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The first frame of an animation as the canvas shows it (the frame may cover only part of the
// canvas). The library's still-image calls refuse animated files altogether.
std::optional<Rgba> decode_webp_first_frame(Bytes bytes, Info const& info, Limits const& limits)
{
    // The decoder keeps two canvases (the frame shown and the one before it) besides our copy.
    if (std::uint64_t(info.width) * info.height * 4 * 2 > limits.max_bytes)
        return std::nullopt;
    WebPAnimDecoderOptions options {};
    if (!WebPAnimDecoderOptionsInit(&options))
        return std::nullopt;
    // Fixes the byte order of the canvas to that of `Rgba`.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data { bytes.data(), bytes.size() };
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder)
        return std::nullopt;
    WebPAnimInfo anim {};
    // The copy below is sized by `info`, so the decoder's canvas must have exactly those sides or
    // the copy would read past it.
    if (!WebPAnimDecoderGetInfo(decoder.get(), &anim) || anim.canvas_width != info.width
        || anim.canvas_height != info.height)
        return std::nullopt;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(decoder.get()) || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)
        || !canvas)
        return std::nullopt;
    std::size_t const size = std::size_t(info.width) * info.height * 4;
    // The canvas belongs to the decoder and goes away with it, so the pixels are copied out.
    return Rgba { info.width, info.height, std::vector<std::uint8_t>(canvas, canvas + size) };
}

std::optional<Rgba> decode_webp(Bytes bytes, Limits const& limits, std::uint8_t& orientation)
{
    auto const info = probe_webp(bytes);
    if (!info || !within(info->width, info->height, limits))
        return std::nullopt;
    orientation = info->orientation;
    // The features are read a second time because `Info` does not say whether the file is
    // animated, and that decides which library interface can decode it.
    WebPBitstreamFeatures features {};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::nullopt;
    if (features.has_animation)
        return decode_webp_first_frame(bytes, *info, limits);
    Rgba image { info->width, info->height, std::vector<std::uint8_t>(std::size_t(info->width) * info->height * 4) };
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                            static_cast<int>(info->width * 4)))
        return std::nullopt;
    return image;
}

// ---- BMP -------------------------------------------------------------------------------------

struct BmpHeader {
    // Counted from the start of the file, as are `palette_offset` and the offsets used in
    // `read_bmp_header`.
    std::uint32_t pixel_offset { 0 };
    std::uint32_t header_size { 0 };
    std::int64_t width { 0 };
    std::int64_t height { 0 }; // negative: rows stored top to bottom
    std::uint16_t bits { 0 };
    std::uint32_t compression { 0 };
    std::uint32_t palette_count { 0 };
    std::uint32_t masks[4] { 0, 0, 0, 0 }; // red, green, blue, alpha
    std::size_t palette_offset { 0 };
    // Bytes per palette colour: 4, or 3 with the 12-byte header.
    std::size_t palette_entry { 4 };
};

std::optional<BmpHeader> read_bmp_header(Bytes bytes)
{
    // 26 bytes are the 14-byte file header and the smallest information header of 12, so the fixed
    // offsets of that branch need no further check.
    if (bytes.size() < 26 || !starts_with(bytes, "BM"))
        return std::nullopt;
    BmpHeader header;
    header.pixel_offset = le32(bytes, 10);
    header.header_size = le32(bytes, 14);
    // The old short header stores 16-bit sides and has no compression or palette count, which keep
    // their zero defaults.
    if (header.header_size == 12) {
        header.width = le16(bytes, 18);
        header.height = static_cast<std::int16_t>(le16(bytes, 20));
        header.bits = le16(bytes, 24);
        header.palette_entry = 3;
    } else if (header.header_size >= 40 && bytes.size() >= 14 + 40) {
        header.width = static_cast<std::int32_t>(le32(bytes, 18));
        header.height = static_cast<std::int32_t>(le32(bytes, 22));
        header.bits = le16(bytes, 28);
        header.compression = le32(bytes, 30);
        header.palette_count = le32(bytes, 46);
    } else {
        return std::nullopt;
    }
    // The palette follows the information header, whatever that header's size. It moves further
    // back below when colour masks are stored in between.
    header.palette_offset = 14 + std::size_t { header.header_size };
    if (header.compression == 3 || header.compression == 6) { // BI_BITFIELDS, BI_ALPHABITFIELDS
        // The masks sit at byte 54 in both layouts: behind a 40-byte header, or inside a longer
        // one. Only in the first case do they push the palette back, with three masks from byte 54
        // to byte 66.
        std::size_t at = 14 + 40;
        std::size_t const count = header.compression == 6 ? 4 : 3;
        if (bytes.size() < at + count * 4)
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i)
            header.masks[i] = le32(bytes, at + i * 4);
        // Headers of 56 bytes or more have room for an alpha mask right after the other three,
        // even when the compression value promises only three.
        if (header.header_size >= 56 && bytes.size() >= at + 16)
            header.masks[3] = le32(bytes, at + 12);
        if (header.header_size == 40)
            header.palette_offset += count * 4;
    } else if (header.compression != 0) {
        return std::nullopt; // run-length and embedded formats are not read
    }
    if (header.width <= 0 || header.height == 0 || header.height == INT32_MIN)
        return std::nullopt;
    switch (header.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        return std::nullopt;
    }
    // Colour masks make sense only for pixels stored as one 16-bit or 32-bit number.
    if (header.compression != 0 && header.bits != 16 && header.bits != 32)
        return std::nullopt;
    return header;
}

std::optional<Info> probe_bmp(Bytes bytes)
{
    auto const header = read_bmp_header(bytes);
    if (!header || header->width > UINT32_MAX || std::abs(header->height) > UINT32_MAX)
        return std::nullopt;
    // The sign of the height only tells the row order, so the reported height drops it.
    return Info { Format::Bmp, static_cast<std::uint32_t>(header->width),
                  static_cast<std::uint32_t>(std::abs(header->height)), 1 };
}

// Scales the bits of `value` under `mask` to 0..255.
std::uint8_t masked(std::uint32_t value, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    // With the mask 0x7c00 the shift is 10 and the largest value 31; a pixel of 0x4000 gives 16,
    // and 16 x 255 / 31 is 131. The zero mask had to be handled above, as it has no lowest set bit
    // and would divide by zero.
    int const shift = __builtin_ctz(mask);
    std::uint32_t const max = mask >> shift;
    return static_cast<std::uint8_t>(((value & mask) >> shift) * 255u / max);
}

std::optional<Rgba> decode_bmp(Bytes bytes, Limits const& limits)
{
    auto const header = read_bmp_header(bytes);
    if (!header)
        return std::nullopt;
    std::uint64_t const width = static_cast<std::uint64_t>(header->width);
    std::uint64_t const height = static_cast<std::uint64_t>(std::abs(header->height));
    if (!within(width, height, limits))
        return std::nullopt;
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, which round up
    // to 12 bytes, 9 of colour and 3 of padding.
    std::uint64_t const stride = (width * header->bits + 31) / 32 * 4;
    // Once this holds, each row taken below lies inside the input, so the pixel loop needs no
    // bounds checks on it. A file cut short is refused as a whole. The offset is compared first so
    // that the subtraction cannot wrap.
    if (header->pixel_offset > bytes.size() || stride * height > bytes.size() - header->pixel_offset)
        return std::nullopt;

    std::vector<std::uint8_t> palette; // RGB triples
    if (header->bits <= 8) {
        // A count of 0 means the full table, 2 to the power of the bit depth. More than 256
        // colours could not be addressed by an 8-bit index, so the rest is not read.
        std::uint64_t count = header->palette_count ? header->palette_count : (1u << header->bits);
        count = std::min<std::uint64_t>(count, 256);
        if (header->palette_offset + count * header->palette_entry > bytes.size())
            return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i) {
            auto const at = header->palette_offset + i * header->palette_entry;
            // Colours are stored blue, green, red; a fourth byte, if there is one, is ignored.
            palette.insert(palette.end(), { bytes[at + 2], bytes[at + 1], bytes[at] });
        }
    }
    std::uint32_t masks[4];
    std::copy(std::begin(header->masks), std::end(header->masks), masks);
    // Uncompressed 16-bit files carry no masks and use five bits per colour with the top bit
    // unused.
    if (header->compression == 0 && header->bits == 16) {
        masks[0] = 0x7c00;
        masks[1] = 0x03e0;
        masks[2] = 0x001f;
        masks[3] = 0;
    }
    bool const plain32 = header->compression == 0 && header->bits == 32;

    Rgba image { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 std::vector<std::uint8_t>(width * height * 4) };
    for (std::uint64_t y = 0; y < height; ++y) {
        // A positive height means the bottom row comes first in the file: with 10 rows, output row
        // 0 is stored row 9.
        std::uint64_t const stored = header->height > 0 ? height - 1 - y : y;
        auto const row = bytes.subspan(header->pixel_offset + stored * stride, stride);
        auto* out = &image.pixels[y * width * 4];
        for (std::uint64_t x = 0; x < width; ++x, out += 4) {
            switch (header->bits) {
            case 1:
            case 4:
            case 8: {
                // The leftmost pixel is in the highest bits of a byte. At 4 bits, pixel 2 starts
                // at bit 8 and is byte 1 shifted by 4, and pixel 3 starts at bit 12 and is byte 1
                // shifted by 0.
                auto const bit = x * header->bits;
                auto const shift = 8 - header->bits - (bit % 8);
                std::size_t const index = (row[bit / 8] >> shift) & ((1u << header->bits) - 1);
                // An index beyond a short palette leaves the colour at zero, so the pixel becomes
                // opaque black instead of failing the file.
                if (index * 3 + 2 < palette.size()) {
                    out[0] = palette[index * 3];
                    out[1] = palette[index * 3 + 1];
                    out[2] = palette[index * 3 + 2];
                }
                out[3] = 255;
                break;
            }
            case 24:
                out[0] = row[x * 3 + 2];
                out[1] = row[x * 3 + 1];
                out[2] = row[x * 3];
                out[3] = 255;
                break;
            case 16:
            case 32: {
                std::uint32_t const value = header->bits == 16 ? le16(row, x * 2) : le32(row, x * 4);
                // Without masks the fourth byte is not treated as alpha, and the pixel is made
                // opaque.
                if (plain32) {
                    out[0] = static_cast<std::uint8_t>(value >> 16);
                    out[1] = static_cast<std::uint8_t>(value >> 8);
                    out[2] = static_cast<std::uint8_t>(value);
                    out[3] = 255;
                } else {
                    out[0] = masked(value, masks[0]);
                    out[1] = masked(value, masks[1]);
                    out[2] = masked(value, masks[2]);
                    // A file with colour masks but no alpha mask is opaque.
                    out[3] = masks[3] ? masked(value, masks[3]) : 255;
                }
                break;
            }
            }
        }
    }
    return image;
}

// ---- TIFF ------------------------------------------------------------------------------------
// Baseline uncompressed RGB or RGBA in chunky strips: what terminal image tools write when they
// want a format that needs no encoder. Anything else is refused.

struct TiffLayout {
    // Sides and sample count start at 0 so that `read_tiff` can tell that their tags were absent
    // and refuse the file.
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t samples { 0 };
    std::uint32_t rows_per_strip { 0 };
    std::uint8_t orientation { 1 };
    // The colours are already multiplied by alpha and have to be divided again, as `decode_tiff`
    // does.
    bool premultiplied { false };
    std::vector<std::uint32_t> strip_offsets;
    std::vector<std::uint32_t> strip_counts;
};

// Reads the first image directory only. All offsets in it count from the start of `tiff`, and
// multi-byte numbers follow the byte order announced by the first byte.
std::optional<TiffLayout> read_tiff(Bytes tiff)
{
    if (tiff.size() < 8)
        return std::nullopt;
    bool const little = tiff[0] == 'I';
    auto u16 = [&](std::size_t at) -> std::uint32_t { return little ? le16(tiff, at) : be16(tiff, at); };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? le32(tiff, at) : (std::uint32_t(be16(tiff, at)) << 16) | be16(tiff, at + 2);
    };
    std::size_t const ifd = u32(4);
    if (ifd > tiff.size() || tiff.size() - ifd < 2)
        return std::nullopt;
    std::size_t const count = u16(ifd);
    // The whole table of 12-byte entries is checked at once, so reading the tag, type, count and
    // inline value of an entry needs no check of its own.
    if (tiff.size() - ifd - 2 < count * 12)
        return std::nullopt;
    TiffLayout layout;
    // Without a rows-per-strip tag all rows belong to a single strip; the largest value makes the
    // division in `decode_tiff` give strip 0.
    layout.rows_per_strip = UINT32_MAX;
    std::uint32_t compression = 1, photometric = 2, planar = 1, bits_ok = 1;
    // The values of an entry: inline when they fit in four bytes, else at an offset.
    auto values = [&](std::size_t entry, std::vector<std::uint32_t>& out) -> bool {
        std::uint32_t const type = u16(entry + 2);
        std::uint32_t const n = u32(entry + 4);
        // Only 16-bit (type 3) and 32-bit (type 4) numbers are read. An entry of another type
        // makes the lambda return false and is skipped, leaving that field's default.
        std::size_t const size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0 || n > 100000)
            return false;
        std::size_t at = entry + 8;
        // Two 16-bit values fill the four bytes and are inline; three need six bytes, so the field
        // holds their offset. The range check divides instead of multiplying, so a large count
        // cannot overflow it.
        if (n * size > 4) {
            at = u32(entry + 8);
            if (at > tiff.size() || (tiff.size() - at) / size < n)
                return false;
        }
        out.clear();
        for (std::uint32_t i = 0; i < n; ++i)
            out.push_back(size == 2 ? u16(at + i * 2) : u32(at + i * 4));
        return true;
    };
    std::vector<std::uint32_t> v;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t const entry = ifd + 2 + i * 12;
        std::uint32_t const tag = u16(entry);
        if (!values(entry, v) || v.empty())
            continue;
        switch (tag) {
        case 256: layout.width = v[0]; break;
        case 257: layout.height = v[0]; break;
        case 258:
            for (auto const bits : v)
                bits_ok = bits_ok && bits == 8;
            break;
        case 259: compression = v[0]; break;
        case 262: photometric = v[0]; break;
        case 273: layout.strip_offsets = v; break;
        case 274: layout.orientation = v[0] >= 1 && v[0] <= 8 ? static_cast<std::uint8_t>(v[0]) : 1; break;
        case 277: layout.samples = v[0]; break;
        // Raised to at least 1 because `decode_tiff` divides by it.
        case 278: layout.rows_per_strip = std::max<std::uint32_t>(v[0], 1); break;
        case 279: layout.strip_counts = v; break;
        case 284: planar = v[0]; break;
        case 338: layout.premultiplied = v[0] == 1; break;
        default: break;
        }
    }
    // Checked after the loop, when all tags have been seen, so the result does not depend on their
    // order. A missing compression, colour or planar tag passes through its default, but a missing
    // sample count does not.
    if (compression != 1 || photometric != 2 || planar != 1 || !bits_ok || (layout.samples != 3 && layout.samples != 4)
        || layout.width == 0 || layout.height == 0 || layout.strip_offsets.empty())
        return std::nullopt;
    return layout;
}

std::optional<Info> probe_tiff(Bytes bytes)
{
    auto const layout = read_tiff(bytes);
    if (!layout)
        return std::nullopt;
    return Info { Format::Tiff, layout->width, layout->height, layout->orientation };
}

std::optional<Rgba> decode_tiff(Bytes bytes, Limits const& limits, std::uint8_t& orientation)
{
    auto const layout = read_tiff(bytes);
    if (!layout || !within(layout->width, layout->height, limits))
        return std::nullopt;
    orientation = layout->orientation;
    std::uint64_t const row_bytes = std::uint64_t { layout->width } * layout->samples;
    Rgba image { layout->width, layout->height, std::vector<std::uint8_t>(std::size_t(layout->width) * layout->height * 4) };
    for (std::uint32_t y = 0; y < layout->height; ++y) {
        // With 64 rows per strip, row 130 is in strip 2 and is the third row there, at index 2.
        std::uint64_t const strip = y / layout->rows_per_strip;
        if (strip >= layout->strip_offsets.size())
            return std::nullopt;
        std::uint64_t const at = layout->strip_offsets[strip] + (y % layout->rows_per_strip) * row_bytes;
        // Checked for each row, since strips may lie anywhere in the file in any order; one row
        // out of range refuses the picture.
        if (at > bytes.size() || bytes.size() - at < row_bytes)
            return std::nullopt;
        auto const* in = bytes.data() + at;
        auto* out = &image.pixels[std::size_t(y) * layout->width * 4];
        for (std::uint32_t x = 0; x < layout->width; ++x, in += layout->samples, out += 4) {
            std::uint8_t const alpha = layout->samples == 4 ? in[3] : 255;
            for (int c = 0; c < 3; ++c)
                out[c] = layout->premultiplied && alpha != 0 && alpha != 255
                    ? static_cast<std::uint8_t>(std::min(255, in[c] * 255 / alpha))
                    : in[c];
            out[3] = alpha;
        }
    }
    return image;
}

}

// Looks at the signature alone, so a result does not mean that the rest of the file is valid.
std::optional<Format> guess_format(std::span<std::uint8_t const> bytes)
{
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
        return Format::Png;
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return Format::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
        return Format::Gif;
    // The four bytes between the two names hold the file size and are not compared.
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        return Format::Webp;
    if (starts_with(bytes, "BM"))
        return Format::Bmp;
    // These signatures contain a zero byte, hence the explicit lengths.
    if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)))
        return Format::Tiff;
    return std::nullopt;
}

std::optional<Info> probe(std::span<std::uint8_t const> bytes)
{
    auto const format = guess_format(bytes);
    if (!format)
        return std::nullopt;
    switch (*format) {
    case Format::Png:
        return probe_png(bytes);
    case Format::Jpeg:
        return probe_jpeg(bytes);
    case Format::Gif:
        return probe_gif(bytes);
    case Format::Webp:
        return probe_webp(bytes);
    case Format::Bmp:
        return probe_bmp(bytes);
    case Format::Tiff:
        return probe_tiff(bytes);
    }
    return std::nullopt;
}

std::optional<Rgba> decode(std::span<std::uint8_t const> bytes, Limits const& limits)
{
    auto const format = guess_format(bytes);
    if (!format)
        return std::nullopt;
    // GIF and BMP do not set an orientation, so they keep 1 and pass through the last step
    // unchanged.
    std::uint8_t orientation = 1;
    std::optional<Rgba> image;
    switch (*format) {
    case Format::Png:
        image = decode_png(bytes, limits, orientation);
        break;
    case Format::Jpeg:
        image = decode_jpeg(bytes, limits, orientation);
        break;
    case Format::Gif:
        image = decode_gif(bytes, limits);
        break;
    case Format::Webp:
        image = decode_webp(bytes, limits, orientation);
        break;
    case Format::Bmp:
        image = decode_bmp(bytes, limits);
        break;
    case Format::Tiff:
        image = decode_tiff(bytes, limits, orientation);
        break;
    }
    if (!image)
        return std::nullopt;
    // The result is upright, so for orientations 5 to 8 its width and height are those of `probe`
    // exchanged.
    return apply_orientation(std::move(*image), orientation);
}

// Keeps the aspect ratio up to rounding and never enlarges. A zero side, an empty box or room for
// less than one pixel gives an empty size, which callers test by the width.
Size fitted_size(std::uint32_t width, std::uint32_t height, Fit const& fit)
{
    if (width == 0 || height == 0 || fit.max_width == 0 || fit.max_height == 0 || fit.max_bytes < 4)
        return {};
    double const area = double(width) * double(height) * 4;
    // The byte limit bounds the area, which changes with the square of the factor, hence the root.
    // A 4000x3000 picture takes 48000000 bytes; with a limit of 12000000 the factor is 0.5 and the
    // result 2000x1500.
    double const factor = std::min({ 1.0, double(fit.max_width) / width, double(fit.max_height) / height,
                                     std::sqrt(double(fit.max_bytes) / area) });
    auto side = [&](std::uint32_t value, std::uint32_t most) {
        // A very long picture keeps at least one pixel across: 10000x10 in a box 100 wide has the
        // factor 0.01, and its height of 0.1 rounds to 0 and is raised to 1.
        return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(value * factor)), 1, most);
    };
    Size size { side(width, fit.max_width), side(height, fit.max_height) };
    // Rounding may pass the byte limit by a row or a column.
    while (std::uint64_t(size.width) * size.height * 4 > fit.max_bytes) {
        // The longer side gives way first, as losing one line there distorts the shape least. The
        // loop ends at 1x1 at the latest, whose four bytes fit because smaller limits were turned
        // away at the start.
        if (size.width >= size.height && size.width > 1)
            --size.width;
        else if (size.height > 1)
            --size.height;
        else
            return {};
    }
    return size;
}

bool decodes_row_by_row(std::span<std::uint8_t const> bytes)
{
    // The header chunk comes first in every PNG; its last byte is the interlace method.
    constexpr std::size_t interlace_at = 8 + 8 + 12;
    // Signature, chunk length and chunk type take 16 bytes, and the interlace method is the 13th
    // byte of the header data, so it is byte 28. The size test must come before the indexing and
    // before `subspan(12)`, which reaches the chunk type.
    return guess_format(bytes) == Format::Png && bytes.size() > interlace_at && bytes[interlace_at] == 0
        && starts_with(bytes.subspan(12), "IHDR");
}

// A PNG or JPEG whose full picture would pass `limits.max_bytes` can still succeed here when it is
// shrunk. If no shrinking is needed, the plain `decode` runs and the limit applies to the full
// size.
std::optional<Rgba> decode_fitted(std::span<std::uint8_t const> bytes, Fit const& fit, Limits const& limits)
{
    auto const info = probe(bytes);
    if (!info)
        return std::nullopt;
    // The box applies to the picture as shown, while the scaling decoders work on it as stored, so
    // the sides are exchanged before fitting and back again afterwards. A 4000x3000 file whose
    // sides swap is shown as 3000x4000; in a 600x800 box the target is 600x800 and the stored
    // target 800x600.
    bool const swaps = info->swaps_sides();
    std::uint32_t const shown_width = swaps ? info->height : info->width;
    std::uint32_t const shown_height = swaps ? info->width : info->height;
    auto const target = fitted_size(shown_width, shown_height, fit);
    if (target.width == 0)
        return std::nullopt;
    if (target.width == shown_width && target.height == shown_height)
        return decode(bytes, limits);
    Size const stored = swaps ? Size { target.height, target.width } : target;
    std::optional<Rgba> image;
    // True when a full decode followed by a resize is the way to go. It starts true for formats
    // without a fitted decoder, and `decode_png_fitted` sets it for interlaced files.
    bool whole = info->format != Format::Png && info->format != Format::Jpeg;
    if (info->format == Format::Png)
        image = decode_png_fitted(bytes, limits, stored, whole);
    else if (info->format == Format::Jpeg)
        image = decode_jpeg_fitted(bytes, limits, stored);
    if (image)
        return apply_orientation(std::move(*image), info->orientation);
    // A failed fitted decode is final and is not tried again at full size.
    if (!whole)
        return std::nullopt;
    image = decode(bytes, limits);
    if (!image)
        return std::nullopt;
    // `decode` has already turned the picture, so the target is given in shown sides here, unlike
    // the stored sides used above.
    return resize(*image, target.width, target.height);
}

Rgba apply_orientation(Rgba image, std::uint8_t orientation)
{
    // 1 means upright, and values outside 1 to 8 are treated the same; the picture is handed back
    // untouched.
    if (orientation < 2 || orientation > 8)
        return image;
    std::uint32_t const w = image.width;
    std::uint32_t const h = image.height;
    // Orientations 5 to 8 exchange rows and columns. The byte count stays the same, so only the
    // sides differ.
    bool const swap = orientation >= 5;
    Rgba out { swap ? h : w, swap ? w : h, std::vector<std::uint8_t>(image.pixels.size()) };
    auto const* source = reinterpret_cast<std::uint32_t const*>(image.pixels.data());
    auto* target = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    for (std::uint32_t dy = 0; dy < out.height; ++dy)
        for (std::uint32_t dx = 0; dx < out.width; ++dx) {
            // For each output pixel the source pixel is looked up. With orientation 6, a quarter
            // turn clockwise, a 3x2 picture becomes 2x3: output (0,0) comes from source (0,1), the
            // bottom left, and output (1,0) from source (0,0).
            std::uint32_t sx = dx, sy = dy;
            switch (orientation) {
            case 2: sx = w - 1 - dx; break;
            case 3: sx = w - 1 - dx; sy = h - 1 - dy; break;
            case 4: sy = h - 1 - dy; break;
            case 5: sx = dy; sy = dx; break;
            case 6: sx = dy; sy = h - 1 - dx; break;
            case 7: sx = w - 1 - dy; sy = h - 1 - dx; break;
            case 8: sx = w - 1 - dy; sy = dx; break;
            }
            std::memcpy(&target[std::size_t(dy) * out.width + dx], &source[std::size_t(sy) * w + sx], 4);
        }
    return out;
}

// Expects the block from its byte order mark on, without the "Exif" prefix, because its offsets
// count from there. Whatever is missing, damaged or out of range gives 1, so callers need no error
// path.
std::uint8_t exif_orientation(std::span<std::uint8_t const> tiff)
{
    if (tiff.size() < 8)
        return 1;
    bool const little = tiff[0] == 'I' && tiff[1] == 'I';
    bool const big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!little && !big)
        return 1;
    auto u16 = [&](std::size_t at) -> std::uint32_t { return little ? le16(tiff, at) : be16(tiff, at); };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? le32(tiff, at) : (std::uint32_t(be16(tiff, at)) << 16) | be16(tiff, at + 2);
    };
    if (u16(2) != 42)
        return 1;
    std::size_t const ifd = u32(4);
    if (ifd > tiff.size() || tiff.size() - ifd < 2)
        return 1;
    std::size_t const count = u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t const entry = ifd + 2 + i * 12;
        // Entries are checked one at a time, so a directory that is cut short is still searched up
        // to the cut.
        if (entry + 12 > tiff.size())
            return 1;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            // A single 16-bit value fills the first two bytes of the four-byte value field in
            // either byte order, so it is read at the same place for both.
            auto const value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
        }
    }
    return 1;
}

}
