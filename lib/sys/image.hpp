#pragma once
// Decoding of in-memory image files for inline images: the format guessed from the first bytes
// (PNG, JPEG, GIF, WebP, BMP, and uncompressed RGB(A) TIFF, which chafa sends over iTerm2), the size and EXIF orientation read without decoding, decoding to
// 8-bit RGBA with the orientation applied, and a triangle-filter resize. Every size a file states
// is checked against the limits before a byte is allocated for its pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sys::image {

enum class Format : std::uint8_t { Png, Jpeg, Gif, Webp, Bmp, Tiff };

[[nodiscard]] std::optional<Format> guess_format(std::span<std::uint8_t const> bytes);

// EXIF orientation 1..8 (1: as stored).
struct Info {
    Format format { Format::Png };
    std::uint32_t width { 0 };  // as stored, before the orientation
    std::uint32_t height { 0 };
    std::uint8_t orientation { 1 };
    // The size once the orientation is applied (90 and 270 degree turns exchange the sides).
    [[nodiscard]] bool swaps_sides() const { return orientation >= 5 && orientation <= 8; }
};

// Reads the header only; none for an unknown format or an unreadable header.
[[nodiscard]] std::optional<Info> probe(std::span<std::uint8_t const> bytes);

struct Limits {
    std::uint32_t max_width { 10000 };
    std::uint32_t max_height { 10000 };
    std::uint64_t max_bytes { 512ull << 20 }; // of decoded pixels
};

struct Rgba {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> pixels; // width * height * 4, red first
};

// Decodes the first frame, applies the orientation and converts to RGBA; none on any failure or
// when a limit would be passed.
[[nodiscard]] std::optional<Rgba> decode(std::span<std::uint8_t const> bytes, Limits const& limits = {});

// Turns and mirrors `image` as EXIF orientation `orientation` asks (values outside 2..8 keep it).
[[nodiscard]] Rgba apply_orientation(Rgba image, std::uint8_t orientation);

// Resamples to width × height (each at least 1) with a triangle filter that widens with the
// reduction, so a large reduction averages every source pixel instead of skipping rows.
[[nodiscard]] Rgba resize(Rgba const& image, std::uint32_t width, std::uint32_t height);

// The EXIF orientation recorded in a TIFF-structured EXIF block ("II*\0" or "MM\0*" first);
// 1 when none can be read.
[[nodiscard]] std::uint8_t exif_orientation(std::span<std::uint8_t const> tiff);

}
