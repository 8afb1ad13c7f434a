#pragma once
// Small image files made in memory for the decoder and protocol tests: a PNG writer (stored
// pixels, optional eXIf orientation) and a hand-made BMP. Both are exact, so decoded pixels
// can be compared byte for byte.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void put32be(Bytes& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void png_chunk(Bytes& out, char const* type, Bytes const& data)
{
    put32be(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A TIFF block holding only the orientation tag, big-endian.
inline Bytes exif_with_orientation(std::uint16_t orientation)
{
    return { 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
             static_cast<std::uint8_t>(orientation >> 8), static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0 };
}

// The PNG signature and the header chunk of an 8-bit RGBA picture.
inline Bytes png_signature_and_header(std::uint32_t width, std::uint32_t height)
{
    Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    Bytes header;
    put32be(header, width);
    put32be(header, height);
    header.insert(header.end(), { 8, 6, 0, 0, 0 });
    png_chunk(out, "IHDR", header);
    return out;
}

// RGBA pixels (width × height × 4) as an 8-bit RGBA PNG.
inline Bytes png(std::uint32_t width, std::uint32_t height, Bytes const& rgba, std::uint16_t orientation = 0)
{
    Bytes out = png_signature_and_header(width, height);
    if (orientation)
        png_chunk(out, "eXIf", exif_with_orientation(orientation));
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// A solid-colour PNG.
inline Bytes solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    Bytes rgba;
    for (std::uint32_t i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), { r, g, b, 255 });
    return png(width, height, rgba);
}

// A solid-colour PNG of any size, compressed a row at a time: a picture of 9000 × 7000 pixels
// costs its file (about 250 KB) and one row, never its pixels.
inline Bytes large_solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    Bytes out = png_signature_and_header(width, height);
    Bytes row { 0 };
    for (std::uint32_t x = 0; x < width; ++x)
        row.insert(row.end(), { r, g, b, 255 });
    z_stream stream {};
    deflateInit(&stream, Z_BEST_SPEED);
    Bytes packed;
    Bytes buffer(1 << 16);
    for (std::uint32_t y = 0; y < height; ++y) {
        stream.next_in = row.data();
        stream.avail_in = static_cast<uInt>(row.size());
        int const flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            packed.insert(packed.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

inline Bytes zlib_compress(Bytes const& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes packed(size);
    compress(packed.data(), &size, data.data(), static_cast<uLong>(data.size()));
    packed.resize(size);
    return packed;
}

}
