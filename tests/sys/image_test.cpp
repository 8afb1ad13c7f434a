/*
 * Encodes small pictures in memory, through the fixtures, libjpeg-turbo, libwebp or hand-laid
 * bytes, and checks what the probing, decoding, fitting and resizing functions make of them.
 * Lossless formats are compared byte for byte, JPEG within a tolerance. The global operator new is
 * replaced so that it records the largest single request. The fitting test sets that record to
 * zero just before a decode and reads it just after, which shows whether a full-size pixel buffer
 * was ever requested.
 */
#include "sys/image.hpp"
#include "sys/inflate.hpp"

#include "image_fixtures.hpp"

#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// The largest single request to operator new since the last reset: a pixel buffer allocated
// through std::vector shows up here, so a test can say that a picture was never held whole.
namespace {
// Atomic because operator new may run on several threads at once. Its constant initial value is in
// place before any dynamic initialisation, so allocations made ahead of main are counted correctly
// too.
std::atomic<std::size_t> largest_allocation { 0 };
}

// Replaces the allocator for the whole test program. The default array form forwards here, but
// memory that C libraries take straight from malloc is not counted.
void* operator new(std::size_t size)
{
    std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once the stored maximum is at least
    // `size`. With size 500 and seen 300, another thread storing 800 makes the exchange fail, seen
    // becomes 800, and the larger value stays.
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc may return null for zero bytes, which would look like a failure here, while operator
    // new must return a real pointer. Hence the request for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
// Both forms must be replaced along with operator new, because the memory comes from malloc and
// has to go back through free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using fixtures::Bytes;

TEST(Inflate, RoundTripsAndCutsAtTheLimitWithoutFailing)
{
    // The cap of 1 << 20 is 1,048,576 bytes, well above the 100,000 of data, so the first call
    // meets the end of the stream before the cap.
    Bytes const data(100000, 7);
    auto const packed = fixtures::zlib_compress(data);
    auto const whole = sys::zlib::inflate(packed, 1 << 20);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bytes, data);
    EXPECT_FALSE(whole->truncated);

    // A stream that expands far past the cap costs the cap, no more.
    auto const cut = sys::zlib::inflate(packed, 1000);
    // Reaching the cap counts as success with a flag, not as an error; the caller gets the first
    // 1000 bytes.
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->bytes.size(), 1000u);
    EXPECT_TRUE(cut->truncated);

    // The boundary case: the output is full at the very moment the stream ends, and that must not
    // be reported as truncated.
    auto exact = sys::zlib::inflate(packed, data.size());
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->truncated);
}

TEST(Inflate, RejectsCorruptAndShortStreams)
{
    auto packed = fixtures::zlib_compress(Bytes(5000, 1));
    // The first two bytes are no zlib header: the low four bits of the first name method 1, where
    // deflate is 8.
    EXPECT_FALSE(sys::zlib::inflate(Bytes { 1, 2, 3, 4 }, 100));
    // Input that stops halfway is an error even though some bytes could be inflated. Only the
    // output limit may produce a partial result.
    Bytes short_stream(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    EXPECT_FALSE(sys::zlib::inflate(short_stream, 1 << 20));
}

TEST(ImageFormat, IsGuessedFromTheFirstBytes)
{
    struct Case {
        std::string bytes;
        std::optional<sys::image::Format> format;
    };
    // Entries with zero bytes inside pass an explicit length, since a string built from a plain
    // literal would stop at the first zero. The two RIFF cases show that the container name alone
    // is not enough: the name at offset 8 decides.
    Case const cases[] = {
        { "\x89PNG\r\n\x1a\n....", sys::image::Format::Png },
        { "\xff\xd8\xff\xe0", sys::image::Format::Jpeg },
        { "GIF89a", sys::image::Format::Gif },
        { "GIF87a", sys::image::Format::Gif },
        { std::string("RIFF\0\0\0\0WEBPVP8 ", 16), sys::image::Format::Webp },
        { "BM", sys::image::Format::Bmp },
        { std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt },
        { "%PDF-1.4", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases) {
        Bytes bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(sys::image::guess_format(bytes), c.format) << c.bytes;
    }
}

TEST(ImageDecode, PngPixelsComeBackExactly)
{
    // The low alpha values matter. A decoder that premultiplied and divided back would lose
    // colours such as 1, 2, 3 at alpha 4, and the exact comparison would fail.
    Bytes const rgba { 255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    auto const file = fixtures::png(3, 2, rgba);
    auto const info = sys::image::probe(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 3u);
    EXPECT_EQ(info->height, 2u);
    auto const image = sys::image::decode(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, rgba);
}

TEST(ImageDecode, ExifOrientationTurnsThePicture)
{
    // [A B] turned a quarter clockwise stands as [A; B].
    Bytes const rgba { 10, 0, 0, 255, 20, 0, 0, 255 };
    auto const file = fixtures::png(2, 1, rgba, 6);
    auto const info = sys::image::probe(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->orientation, 6);
    EXPECT_TRUE(info->swaps_sides());
    auto const image = sys::image::decode(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1u);
    EXPECT_EQ(image->height, 2u);
    // A row of A, B and a column of A over B have the same byte order, so the pixels equal the
    // input. The swapped width and height above are what show the turn.
    EXPECT_EQ(image->pixels, rgba);
}

TEST(ImageDecode, EveryOrientationMapsCornersLikeExif)
{
    // A 2 × 1 image [A B]; the first pixel of the result for each orientation.
    sys::image::Rgba const image { 2, 1, { 1, 0, 0, 255, 2, 0, 0, 255 } };
    struct Case {
        std::uint8_t orientation;
        std::uint32_t width;
        std::uint8_t first;
    };
    // Orientations 5 to 8 exchange the sides, so the width drops from 2 to 1. The first pixel
    // becomes B (2) where the mapping starts from the right-hand end, as in 2, 3, 7 and 8.
    Case const cases[] = { { 1, 2, 1 }, { 2, 2, 2 }, { 3, 2, 2 }, { 4, 2, 1 },
                           { 5, 1, 1 }, { 6, 1, 1 }, { 7, 1, 2 }, { 8, 1, 2 } };
    for (auto const& c : cases) {
        auto const out = sys::image::apply_orientation(image, c.orientation);
        // The cast makes a failure print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(out.width, c.width) << int(c.orientation);
        EXPECT_EQ(out.pixels[0], c.first) << int(c.orientation);
    }
}

TEST(ImageDecode, JpegWithExifIsTurned)
{
    std::vector<unsigned char> rgb(16 * 8 * 3, 200);
    tjhandle handle = tjInitCompress();
    // A null buffer with size 0 lets tjCompress2 allocate the output, which is why it is copied
    // and then released with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, rgb.data(), 16, 0, 8, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    Bytes file(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);

    auto const plain = sys::image::decode(file);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 16u);
    // JPEG is lossy, so the grey of 200 may come back a few steps off.
    EXPECT_NEAR(plain->pixels[0], 200, 3);

    auto const tiff = fixtures::exif_with_orientation(8);
    // An APP1 segment. Its length field counts its own 2 bytes, the 6-byte Exif prefix and the
    // 26-byte TIFF block, 34 in all. The high length byte is fixed at 0, so the total must stay
    // below 256.
    Bytes segment { 0xff, 0xe1, 0, static_cast<std::uint8_t>(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0 };
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // Offset 2 is just after the start-of-image marker, which must remain the first thing in the
    // file.
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    auto const info = sys::image::probe(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->orientation, 8);
    auto const turned = sys::image::decode(file);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 8u);
    EXPECT_EQ(turned->height, 16u);
}

TEST(ImageDecode, GifFirstFrameKeepsTransparency)
{
    // The classic 1 × 1 transparent GIF.
    Bytes const file { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                       0x21, 0xf9, 4, 1, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b };
    auto const image = sys::image::decode(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1u);
    // Index 3 is the alpha of the only pixel. It has to stay 0 rather than be filled with an
    // opaque background.
    EXPECT_EQ(image->pixels[3], 0);
}

TEST(ImageDecode, WebpLosslessPixelsComeBackExactly)
{
    // Every alpha is 255 because the simple lossless encoder may change the colour of fully
    // transparent pixels, which would break the exact comparison. The stride of 8 passed below is
    // two pixels of four bytes.
    Bytes const rgba { 9, 8, 7, 255, 1, 2, 3, 255, 4, 5, 6, 255, 200, 100, 50, 255 };
    std::uint8_t* out = nullptr;
    auto const size = WebPEncodeLosslessRGBA(rgba.data(), 2, 2, 8, &out);
    ASSERT_GT(size, 0u);
    Bytes const file(out, out + size);
    WebPFree(out);
    auto const image = sys::image::decode(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, rgba);
}

// Two frames, red then blue: an animation shows its first frame, not nothing and not the last.
TEST(ImageDecode, AnimationsShowTheirFirstFrame)
{
    // A 2 × 1 GIF89a with a global palette of red and blue and two image blocks: all red, then
    // all blue.
    Bytes const gif { 'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255,
                      0x21, 0xf9, 4, 0, 10, 0, 0, 0,
                      0x2c, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x04, 0x0a, 0,
                      0x21, 0xf9, 4, 0, 10, 0, 0, 0,
                      0x2c, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x4c, 0x0a, 0,
                      0x3b };

    Bytes webp;
    {
        WebPAnimEncoderOptions options;
        ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
        WebPAnimEncoder* encoder = WebPAnimEncoderNew(2, 1, &options);
        ASSERT_TRUE(encoder);
        WebPConfig config;
        ASSERT_TRUE(WebPConfigInit(&config));
        config.lossless = 1;
        int timestamp = 0;
        // The frames start at 0 and 100 milliseconds. A fresh WebPPicture is set up for each and
        // freed once it has been added.
        for (Bytes rgba : { Bytes { 255, 0, 0, 255, 255, 0, 0, 255 }, Bytes { 0, 0, 255, 255, 0, 0, 255, 255 } }) {
            WebPPicture frame;
            ASSERT_TRUE(WebPPictureInit(&frame));
            // Keeps the picture in ARGB; a conversion to YUV would lose colour and spoil the exact
            // comparison.
            frame.use_argb = 1;
            frame.width = 2;
            frame.height = 1;
            ASSERT_TRUE(WebPPictureImportRGBA(&frame, rgba.data(), 8));
            ASSERT_TRUE(WebPAnimEncoderAdd(encoder, &frame, timestamp, &config));
            WebPPictureFree(&frame);
            timestamp += 100;
        }
        // A null frame tells the encoder that no more follow, and its timestamp, 200, gives the
        // last frame its end.
        ASSERT_TRUE(WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr));
        WebPData data;
        WebPDataInit(&data);
        ASSERT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
        // The bytes are copied out because WebPDataClear releases the assembled buffer.
        webp.assign(data.bytes, data.bytes + data.size);
        WebPDataClear(&data);
        WebPAnimEncoderDelete(encoder);
    }

    Bytes const red { 255, 0, 0, 255, 255, 0, 0, 255 };
    // Both formats go through the same checks, and the pointer tells which one failed. The byte
    // limit in the refusal after the loop is 8, exactly one 2 × 1 picture at four bytes a pixel,
    // so an animation must be charged for more than its one visible frame.
    for (Bytes const* file : std::array<Bytes const*, 2> { &gif, &webp }) {
        auto const info = sys::image::probe(*file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, 2u);
        EXPECT_EQ(info->height, 1u);
        auto const image = sys::image::decode(*file);
        ASSERT_TRUE(image) << (file == &gif ? "gif" : "webp");
        EXPECT_EQ(image->pixels, red) << (file == &gif ? "gif" : "webp");
    }
    // An animation too large for the limits is refused before the decoder builds its canvases.
    EXPECT_FALSE(sys::image::decode(webp, sys::image::Limits { 10000, 10000, 8 }));
}

TEST(ImageDecode, WebpExifOrientationTurnsThePicture)
{
    // [A B] with orientation 6 (a quarter turn clockwise) stands as [A; B], as in the PNG case.
    Bytes const rgba { 10, 0, 0, 255, 20, 0, 0, 255 };
    std::uint8_t* encoded = nullptr;
    auto const size = WebPEncodeLosslessRGBA(rgba.data(), 2, 1, 8, &encoded);
    ASSERT_GT(size, 0u);
    WebPMux* mux = WebPMuxNew();
    WebPData const image { encoded, size };
    // The final 1 makes the mux keep its own copy of the image data.
    ASSERT_EQ(WebPMuxSetImage(mux, &image, 1), WEBP_MUX_OK);
    // The same orientation in two shapes: a bare TIFF block, and one behind the six-byte Exif
    // prefix known from JPEG. Both must be understood.
    for (auto const& exif : { fixtures::exif_with_orientation(6), [] {
             Bytes prefixed { 'E', 'x', 'i', 'f', 0, 0 };
             auto const tiff = fixtures::exif_with_orientation(6);
             prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
             return prefixed;
         }() }) {
        WebPData const chunk { exif.data(), exif.size() };
        // Setting a chunk replaces an earlier one with the same name, so the second pass tests the
        // prefixed form alone.
        ASSERT_EQ(WebPMuxSetChunk(mux, "EXIF", &chunk, 1), WEBP_MUX_OK);
        WebPData assembled;
        WebPDataInit(&assembled);
        ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
        Bytes const file(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);

        auto const info = sys::image::probe(file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->orientation, 6);
        auto const turned = sys::image::decode(file);
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->width, 1u);
        EXPECT_EQ(turned->height, 2u);
        EXPECT_EQ(turned->pixels, rgba);
    }
    WebPMuxDelete(mux);
    WebPFree(encoded);
}

// Builds an uncompressed 24-bit BMP around rows that the caller has already ordered as BGR and
// padded to four bytes. A negative height marks the rows as stored from the top down.
Bytes bmp24(std::int32_t width, std::int32_t height, Bytes const& rows)
{
    Bytes file { 'B', 'M' };
    auto put32 = [&](std::uint32_t v) {
        for (int s = 0; s < 32; s += 8)
            file.push_back(static_cast<std::uint8_t>(v >> s));
    };
    put32(static_cast<std::uint32_t>(54 + rows.size()));
    put32(0);
    // Pixels start at byte 54, after the 14-byte file header and the 40-byte info header.
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    // The cast keeps the bit pattern: -2 is written as 0xFFFFFFFE, which reads back as -2 in a
    // signed field.
    put32(static_cast<std::uint32_t>(height));
    file.insert(file.end(), { 1, 0, 24, 0 });
    // Six zero fields, 24 bytes, complete the 40-byte info header; the first of them says that the
    // pixels are uncompressed.
    for (int i = 0; i < 6; ++i)
        put32(0);
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

TEST(ImageDecode, BmpRowsAreReadBottomUpOrTopDown)
{
    // Two rows of one BGR pixel each, padded to four bytes.
    Bytes const rows { 0, 0, 255, 0, 255, 0, 0, 0 };
    // The first stored row is red and the second blue. Read from the bottom up, blue comes out on
    // top; with height -2 red does.
    auto const bottom_up = sys::image::decode(bmp24(1, 2, rows));
    ASSERT_TRUE(bottom_up);
    EXPECT_EQ(bottom_up->pixels, (Bytes { 0, 0, 255, 255, 255, 0, 0, 255 }));
    auto const top_down = sys::image::decode(bmp24(1, -2, rows));
    ASSERT_TRUE(top_down);
    EXPECT_EQ(top_down->pixels, (Bytes { 255, 0, 0, 255, 0, 0, 255, 255 }));
    // Fewer pixel bytes than the header promises.
    EXPECT_FALSE(sys::image::decode(bmp24(1, 3, rows)));
}

TEST(ImageDecode, SizesPastTheLimitsFailBeforeDecoding)
{
    // 20000 pixels of three bytes make 60000, already a multiple of four, so the row needs no
    // padding. Probing only reports the size, while decoding applies the default limits.
    auto const wide = bmp24(20000, 1, Bytes(60000, 0));
    EXPECT_TRUE(sys::image::probe(wide));
    EXPECT_FALSE(sys::image::decode(wide));
    // A PNG header that claims 10001 × 1 with no data behind it.
    auto png = fixtures::png(1, 1, { 0, 0, 0, 255 });
    // The width field starts at byte 16, after the 8-byte signature and the chunk's length and
    // type. Its low half becomes 0x2711, which is 10001.
    png[16 + 2] = 0x27;
    png[16 + 3] = 0x11;
    EXPECT_FALSE(sys::image::decode(png));
    // Both sides of the 20 × 20 picture are within 100, so only the byte limit can refuse it.
    sys::image::Limits small { 100, 100, 1000 };
    EXPECT_FALSE(sys::image::decode(fixtures::solid_png(20, 20, 1, 2, 3), small)); // 1600 bytes
}

Bytes jpeg_of(std::uint32_t width, std::uint32_t height, std::uint8_t grey)
{
    // The widening cast comes first so that the product is computed as size_t rather than in 32
    // bits.
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3, grey);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, rgb.data(), int(width), 0, int(height), TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, 0);
    Bytes file(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return file;
}

// A PNG whose header claims `width` × `height` and whose data holds only a few rows.
Bytes png_claiming(std::uint32_t width, std::uint32_t height, std::uint8_t interlace)
{
    // The pixel data is real but covers four rows only, whatever height is written over the header
    // next.
    auto file = fixtures::large_solid_png(width, 4, 9, 9, 9);
    // The height occupies bytes 20 to 23, highest byte first: 7000 is 0x1B58 and is stored as 0,
    // 0, 0x1B, 0x58.
    for (int i = 0; i < 4; ++i)
        file[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    // The interlace method is the last of the 13 header bytes, which run from 16 to 28.
    file[28] = interlace;
    // The header's checksum covers the changed height and interlace method.
    auto const crc = crc32(0, file.data() + 12, 17);
    // The checksum follows the header data at byte 29, again highest byte first.
    for (int i = 0; i < 4; ++i)
        file[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return file;
}

TEST(ImageDecode, FittedPicturesAreNeverHeldAtFullSize)
{
    sys::image::Fit const box { 4096, 4096, 1u << 20 }; // 1 MiB: about 512 × 512
    struct Case {
        char const* name;
        Bytes file;
        std::uint64_t full_bytes;
        bool decodes;
    };
    // The first two must decode although their 12,000,000 full-size bytes exceed the 4 MiB limit
    // passed below. The interlaced picture is refused because its rows are complete only after the
    // last pass, so it could not be scaled row by row.
    Case const cases[] = {
        { "PngScaledRowByRow", fixtures::large_solid_png(2000, 1500, 10, 200, 30), 2000ull * 1500 * 4, true },
        { "JpegAtAReducedScale", jpeg_of(2000, 1500, 200), 2000ull * 1500 * 4, true },
        { "PngHeaderClaimingHugeWithLittleData", png_claiming(9000, 7000, 0), 9000ull * 7000 * 4, false },
        { "InterlacedHugePngIsRefused", png_claiming(9000, 7000, 1), 9000ull * 7000 * 4, false },
    };
    for (auto const& c : cases) {
        // Reset here so that the large buffers used to build the cases are not counted.
        largest_allocation = 0;
        auto const image = sys::image::decode_fitted(c.file, box, { 10000, 10000, 4u << 20 });
        // The bound is half the full picture: 6,000,000 bytes for 2000 × 1500. Refused files must
        // meet it too, so a header's claim alone may not cause a huge allocation.
        EXPECT_LT(largest_allocation.load(), c.full_bytes / 2) << c.name;
        EXPECT_EQ(image.has_value(), c.decodes) << c.name;
        if (!image)
            continue;
        EXPECT_EQ(image->width, 591u) << c.name; // 2000 × sqrt(2^20 / 12,000,000), rounded
        EXPECT_EQ(image->height, 443u) << c.name;
        // 591 × 443 × 4 is 1,047,252 bytes, just under the 1,048,576 allowed.
        EXPECT_LE(image->pixels.size(), box.max_bytes) << c.name;
    }
    auto const png = sys::image::decode_fitted(cases[0].file, box);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->pixels[0], 10);
    EXPECT_EQ(png->pixels[1], 200);
    // Two from the end is the blue of the last pixel, which shows that the scaling filled the
    // picture to its end.
    EXPECT_EQ(png->pixels[png->pixels.size() - 2], 30);
    // Within the box the picture is decoded as it is.
    auto const small = sys::image::decode_fitted(fixtures::solid_png(20, 10, 1, 2, 3), box);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 20u);
    // A box with no room for a pixel decodes nothing.
    EXPECT_FALSE(sys::image::decode_fitted(fixtures::solid_png(2, 2, 1, 2, 3), { 4096, 4096, 3 }));
}

TEST(ImageDecode, FittingTurnsTheBoxWithTheOrientation)
{
    // 40 × 10 stored, turned a quarter (EXIF 6): shown 10 × 40, so a 20 × 20 box gives 5 × 20.
    Bytes rgba;
    for (int i = 0; i < 400; ++i)
        rgba.insert(rgba.end(), { 50, 60, 70, 255 });
    // The result needs only 5 × 20 × 4 = 400 bytes, so the sides of the box set the scale, not the
    // byte allowance.
    auto const image = sys::image::decode_fitted(fixtures::png(40, 10, rgba, 6), { 20, 20, 1u << 20 });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 20u);
    EXPECT_EQ(image->pixels[0], 50);
}

TEST(ImageResize, KeepsAUniformColourAndScalesBothSides)
{
    sys::image::Rgba image { 9, 5, {} };
    for (int i = 0; i < 45; ++i)
        image.pixels.insert(image.pixels.end(), { 40, 80, 120, 255 });
    // The width shrinks by exactly 3 and the height by 2.5, so source rows do not divide evenly.
    // Weights that failed to add up to one would shift the uniform colour.
    auto const out = sys::image::resize(image, 3, 2);
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 2u);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        EXPECT_EQ(out.pixels[i], 40);
        EXPECT_EQ(out.pixels[i + 2], 120);
    }
}

}

namespace {

// An uncompressed little-endian RGBA TIFF with premultiplied alpha, as chafa writes for iTerm2.
Bytes tiff_rgba(std::uint32_t width, std::uint32_t height, Bytes const& pixels)
{
    Bytes file { 'I', 'I', 42, 0 };
    auto put16 = [&](std::uint32_t v) { file.insert(file.end(), { std::uint8_t(v), std::uint8_t(v >> 8) }); };
    auto put32 = [&](std::uint32_t v) {
        for (int s = 0; s < 32; s += 8)
            file.push_back(static_cast<std::uint8_t>(v >> s));
    };
    // The directory is placed after the 8-byte header and the pixels, so its offset depends on
    // their size.
    put32(static_cast<std::uint32_t>(8 + pixels.size()));
    file.insert(file.end(), pixels.begin(), pixels.end());
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // Tags must be in ascending order. They describe one strip of RGB with four samples that
    // starts at byte 8; 338 with value 1 marks the fourth sample as premultiplied alpha. Type 3 is
    // a 16-bit value and type 4 a 32-bit one.
    Entry const entries[] = { { 256, 4, width }, { 257, 4, height }, { 262, 3, 2 }, { 273, 4, 8 },
                              { 277, 3, 4 }, { 278, 4, height }, { 279, 4, std::uint32_t(pixels.size()) },
                              { 338, 3, 1 } };
    put16(std::size(entries));
    for (auto const& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        // Writing 32 bits suits both types: in little-endian order a 16-bit value occupies the
        // first two bytes of the field and the rest is zero.
        put32(e.value);
    }
    // A zero offset ends the chain of directories.
    put32(0);
    return file;
}

TEST(ImageDecode, UncompressedTiffAsImageToolsSendIt)
{
    // The second pixel has red 64 at alpha 128: 64 × 255 / 128 is 127.5, and the expected result
    // is 127, rounded down.
    Bytes const pixels { 255, 0, 0, 255, 64, 0, 0, 128 };
    auto const file = tiff_rgba(2, 1, pixels);
    auto const info = sys::image::probe(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, sys::image::Format::Tiff);
    auto const image = sys::image::decode(file);
    ASSERT_TRUE(image);
    // Premultiplied alpha comes back straight.
    EXPECT_EQ(image->pixels, (Bytes { 255, 0, 0, 255, 127, 0, 0, 128 }));
    auto truncated = file;
    // Ten bytes keep the header and two pixel bytes, while the directory offset still points to
    // byte 16, past the end.
    truncated.resize(10);
    EXPECT_FALSE(sys::image::decode(truncated));
}

}
