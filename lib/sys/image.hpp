#pragma once
// Decoding of in-memory image files for inline images: the format guessed from the first bytes
// (PNG, JPEG, GIF, WebP, BMP, and uncompressed RGB(A) TIFF, which chafa sends over iTerm2), the size and EXIF orientation read without decoding, decoding to
// 8-bit RGBA with the orientation applied, and a triangle-filter resize that takes its source a
// row at a time. Every size a file states is checked against the limits before a byte is
// allocated for its pixels; a picture decoded to fit a box is scaled while it is decoded where
// the format allows, so its full size is never held.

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

// A box a picture is fitted into, keeping its aspect ratio; never enlarged.
struct Fit {
    std::uint32_t max_width { 4096 };
    std::uint32_t max_height { 4096 };
    std::uint64_t max_bytes { 64ull << 20 }; // of the fitted picture's pixels
};

// The size `width` × `height` takes once fitted into `fit`: each side at least 1.
struct Size {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(Size const&) const = default;
};
[[nodiscard]] Size fitted_size(std::uint32_t width, std::uint32_t height, Fit const& fit);

// Decodes the first frame fitted into `fit` (orientation applied). Non-interlaced PNG is scaled a
// row at a time as it is decoded and JPEG is decoded at a reduced scale, so neither ever holds
// its full size; every other picture is decoded whole, which `limits` bounds, then scaled. None
// on any failure or when a limit would be passed.
[[nodiscard]] std::optional<Rgba> decode_fitted(std::span<std::uint8_t const> bytes, Fit const& fit,
                                                Limits const& limits = {});

// Whether decode_fitted scales this file a row at a time as it decodes, never holding it whole
// (a PNG that is not interlaced): read from the header alone.
[[nodiscard]] bool decodes_row_by_row(std::span<std::uint8_t const> bytes);

// Resamples a picture whose rows arrive one at a time, top to bottom, with the filter of
// resize(); holds only the few source rows the current output row needs.
class RowScaler {
public:
    RowScaler(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height);
    // The next source row: source_width RGBA pixels.
    void push_row(std::span<std::uint8_t const> row);
    // The output; rows whose source never arrived stay transparent black.
    [[nodiscard]] Rgba finish();

private:
    struct Tap {
        std::uint32_t first { 0 };
        std::vector<float> weights;
    };
    static std::vector<Tap> taps(std::uint32_t from, std::uint32_t to);
    void emit_ready_rows();

    std::uint32_t m_source_width;
    std::uint32_t m_source_height;
    std::vector<Tap> m_across;
    std::vector<Tap> m_down;
    // Horizontally resampled source rows, a ring indexed by source row modulo its length.
    std::vector<float> m_ring;
    std::uint32_t m_ring_rows { 1 };
    std::uint32_t m_rows_in { 0 };
    std::uint32_t m_rows_out { 0 };
    Rgba m_out;
};

// Turns and mirrors `image` as EXIF orientation `orientation` asks (values outside 2..8 keep it).
[[nodiscard]] Rgba apply_orientation(Rgba image, std::uint8_t orientation);

// Resamples to width × height (each at least 1) with a triangle filter that widens with the
// reduction, so a large reduction averages every source pixel instead of skipping rows.
[[nodiscard]] Rgba resize(Rgba const& image, std::uint32_t width, std::uint32_t height);

// The EXIF orientation recorded in a TIFF-structured EXIF block ("II*\0" or "MM\0*" first);
// 1 when none can be read.
[[nodiscard]] std::uint8_t exif_orientation(std::span<std::uint8_t const> tiff);

}
