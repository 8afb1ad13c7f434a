#pragma once
// SixelDecoder: paints DEC sixel data into an RGBA canvas as the bytes stream in, so the data is
// never held as text. The canvas grows on demand within hard caps (no side past 10000 pixels,
// at most 64,000,000 pixels, so never more than 256,000,000 bytes, and fewer when the pane's
// image memory allows fewer): painting past them is clipped while the sixel cursor still moves.
// Owned by the output pre-scanner of one reader/writer thread.

#include "terminal/scan_item.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::terminal {

class SixelDecoder {
public:
    static constexpr std::uint64_t max_side = 10000;
    static constexpr std::uint64_t max_pixels = 64'000'000;

    // `parameters` are the DCS parameter bytes before "q"; a second parameter of exactly "1"
    // keeps unpainted pixels transparent. The canvas holds at most `pixel_limit` pixels (and
    // never more than `max_pixels`).
    explicit SixelDecoder(std::string_view parameters, std::uint64_t pixel_limit = max_pixels);

    void feed(std::span<std::uint8_t const> bytes);
    // Completes the pending command and returns the image cropped to what was painted (or
    // declared), or nothing when it is empty.
    [[nodiscard]] std::optional<graphics_item::SixelImage> finish();

    void apply_control();
    void paint_band(std::uint8_t value, std::uint64_t count);
    std::pair<std::uint64_t, std::uint64_t> grow_canvas(std::uint64_t wanted_width, std::uint64_t wanted_height);

    [[nodiscard]] std::uint64_t canvas_width() const { return m_canvas_width; }
    [[nodiscard]] std::uint64_t canvas_height() const { return m_canvas_height; }

private:
    void byte(std::uint8_t b);
    // Paints the set bits of a sixel over columns [start, end) of the band, rows below `height`;
    // the canvas holds them.
    void paint_rows(std::uint8_t value, std::uint64_t start, std::uint64_t end, std::uint64_t height);

    std::vector<std::uint8_t> m_canvas;
    std::uint64_t m_max_pixels { max_pixels };
    std::uint64_t m_canvas_width { 0 };
    std::uint64_t m_canvas_height { 0 };
    std::uint64_t m_used_width { 0 };
    std::uint64_t m_used_height { 0 };
    std::uint64_t m_raster_height { 0 };
    std::array<std::array<std::uint8_t, 3>, 256> m_registers {};
    std::uint8_t m_current_register { 0 };
    std::uint64_t m_x { 0 };
    std::uint64_t m_y { 0 };
    std::uint64_t m_param_count { 0 };
    std::array<std::uint32_t, 5> m_params {};
    bool m_transparent { false };
    std::uint8_t m_pending { 0 }; // '!', '"', '#' or 0
};

}
