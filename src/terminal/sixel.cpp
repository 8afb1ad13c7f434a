#include "terminal/sixel.hpp"

#include <algorithm>
#include <bit>
#include <tuple>
#include <cmath>
#include <cstring>

namespace quorvex::terminal {

namespace {

constexpr std::array<std::array<std::uint8_t, 3>, 16> vt340_palette { {
    { 0, 0, 0 },
    { 51, 51, 204 },
    { 204, 33, 33 },
    { 51, 204, 51 },
    { 204, 51, 204 },
    { 51, 204, 204 },
    { 204, 204, 51 },
    { 135, 135, 135 },
    { 66, 66, 66 },
    { 84, 84, 153 },
    { 153, 66, 66 },
    { 84, 153, 84 },
    { 153, 84, 153 },
    { 84, 153, 153 },
    { 153, 153, 84 },
    { 204, 204, 204 },
} };

// The VT340 turns HLS hues so that 0 is blue, 120 red and 240 green.
std::array<std::uint8_t, 3> hls_color(std::uint32_t hue, std::uint32_t lightness_percent, std::uint32_t saturation_percent)
{
    double const lightness = std::min<std::uint32_t>(lightness_percent, 100) / 100.0;
    double const saturation = std::min<std::uint32_t>(saturation_percent, 100) / 100.0;
    double const h = std::min<std::uint32_t>(hue, 360);
    double const chroma = (1 - std::abs(2 * lightness - 1)) * saturation;
    double const m = lightness - chroma / 2;
    auto channel = [&](double angle) {
        angle = std::fmod(angle, 360.0);
        int const sector = static_cast<int>(angle / 60.0);
        double value = 0;
        if (sector == 0 || sector == 5)
            value = chroma;
        else if (sector == 1 || sector == 4)
            value = chroma * (1 - std::abs(std::fmod(angle / 60.0, 2.0) - 1));
        return static_cast<std::uint8_t>(std::clamp(std::round((value + m) * 255), 0.0, 255.0));
    };
    return { channel(h + 240), channel(h + 120), channel(h) };
}

}

SixelDecoder::SixelDecoder(std::string_view parameters, std::uint64_t pixel_limit)
    : m_max_pixels(std::min(pixel_limit, max_pixels))
{
    auto const first = parameters.find(';');
    if (first != std::string_view::npos) {
        auto second = parameters.substr(first + 1);
        second = second.substr(0, second.find(';'));
        m_transparent = second == "1";
    }
    for (std::size_t i = 0; i < vt340_palette.size(); ++i)
        m_registers[i] = vt340_palette[i];
}

void SixelDecoder::feed(std::span<std::uint8_t const> bytes)
{
    auto const* const data = bytes.data();
    std::size_t const size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t const b = data[i];
        // The bulk of a picture: sixel characters outside any command, each painting one column.
        // Equal neighbours paint as one repeat, which leaves the same pixels.
        if (m_pending == 0 && b >= '?' && b <= '~') {
            std::size_t end = i + 1;
            while (end < size && data[end] == b)
                ++end;
            std::uint64_t const count = end - i;
            i = end;
            if (b == '?') {
                m_x = m_x + count < m_x ? UINT64_MAX : m_x + count;
            } else if (m_x <= m_canvas_width && count <= m_canvas_width - m_x && m_y + 6 <= m_canvas_height) {
                paint_rows(static_cast<std::uint8_t>(b - 63), m_x, m_x + count, m_y + 6);
                m_x += count;
            } else {
                paint_band(static_cast<std::uint8_t>(b - 63), count);
            }
            continue;
        }
        byte(b);
        ++i;
    }
}

void SixelDecoder::byte(std::uint8_t b)
{
    if (m_pending != 0) {
        if (b >= '0' && b <= '9') {
            if (m_param_count == 0)
                m_param_count = 1;
            if (m_param_count <= 5) {
                auto& param = m_params[m_param_count - 1];
                std::uint64_t const next = std::uint64_t { param } * 10 + (b - '0');
                param = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, 0xFFFFFFFFu));
            }
            return;
        }
        if (b == ';') {
            m_param_count = std::max<std::uint64_t>(m_param_count, 1) + 1;
            return;
        }
        if (m_pending == '!' && b >= '?' && b <= '~') {
            m_pending = 0;
            paint_band(static_cast<std::uint8_t>(b - 63), std::max<std::uint32_t>(m_params[0], 1));
            return;
        }
    }
    apply_control();
    switch (b) {
    case '!':
    case '"':
    case '#':
        m_pending = b;
        m_param_count = 0;
        m_params.fill(0);
        return;
    case '$':
        m_x = 0;
        return;
    case '-':
        m_x = 0;
        m_y += 6;
        return;
    default:
        if (b >= '?' && b <= '~')
            paint_band(static_cast<std::uint8_t>(b - 63), 1);
        return;
    }
}

void SixelDecoder::apply_control()
{
    auto const pending = m_pending;
    m_pending = 0;
    if (pending == '#') {
        m_current_register = static_cast<std::uint8_t>(m_params[0] % 256);
        if (m_param_count < 5)
            return;
        auto& reg = m_registers[m_current_register];
        if (m_params[1] == 2) {
            auto scale = [](std::uint32_t p) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(p, 100) * 255 / 100); };
            reg = { scale(m_params[2]), scale(m_params[3]), scale(m_params[4]) };
        } else if (m_params[1] == 1) {
            reg = hls_color(m_params[2], m_params[3], m_params[4]);
        }
    } else if (pending == '"') {
        if (m_param_count < 4)
            return;
        auto const [width, height] = grow_canvas(m_params[2], 0);
        (void)height;
        m_used_width = std::max(m_used_width, width);
        m_raster_height = m_params[3];
        // Room for the declared rows (within the caps), so that the bands that follow add rows
        // without moving the canvas; the memory is only reserved, and used as the bands arrive.
        if (m_canvas_width > 0) {
            std::uint64_t const height_cap = std::min(max_side, m_max_pixels / m_canvas_width);
            std::uint64_t const rows = std::min(height_cap, (m_raster_height + 5) / 6 * 6);
            m_canvas.reserve(rows * m_canvas_width * 4);
        }
    }
}

std::pair<std::uint64_t, std::uint64_t> SixelDecoder::grow_canvas(std::uint64_t wanted_width, std::uint64_t wanted_height)
{
    std::uint64_t const height = m_canvas_height;
    std::uint64_t const width_cap = std::min(max_side, m_max_pixels / std::max<std::uint64_t>(height, 1));
    std::uint64_t const width = std::min(width_cap, wanted_width);
    if (m_canvas_width < width) {
        // At least double, so a wide image is not copied again at every new column.
        std::uint64_t const stride = std::min(std::max(width, 2 * m_canvas_width), width_cap);
        std::vector<std::uint8_t> wider(stride * height * 4);
        for (std::uint64_t row = 0; row < height; ++row)
            std::memcpy(&wider[row * stride * 4], &m_canvas[row * m_canvas_width * 4], m_canvas_width * 4);
        m_canvas = std::move(wider);
        m_canvas_width = stride;
    }
    std::uint64_t const height_cap = std::min(max_side, m_max_pixels / std::max<std::uint64_t>(m_canvas_width, 1));
    std::uint64_t const granted_height = std::min(height_cap, wanted_height);
    if (height < granted_height) {
        m_canvas.resize(granted_height * m_canvas_width * 4);
        m_canvas_height = m_canvas_width > 0 ? granted_height : 0;
    }
    return { width, granted_height };
}

void SixelDecoder::paint_band(std::uint8_t value, std::uint64_t count)
{
    std::uint64_t const start = m_x;
    m_x = m_x + count < m_x ? UINT64_MAX : m_x + count;
    if (value == 0)
        return;
    // Inside the canvas nothing grows: the canvas never exceeds the caps, so the granted width
    // and height are the wanted ones.
    std::uint64_t width = m_x;
    std::uint64_t height = m_y + 6;
    if (m_x > m_canvas_width || m_y + 6 > m_canvas_height)
        std::tie(width, height) = grow_canvas(m_x, m_y + 6);
    if (start >= width)
        return;
    paint_rows(value, start, width, height);
}

void SixelDecoder::paint_rows(std::uint8_t value, std::uint64_t start, std::uint64_t end, std::uint64_t height)
{
    auto const& reg = m_registers[m_current_register];
    std::uint8_t const rgba[4] = { reg[0], reg[1], reg[2], 255 };
    std::uint32_t pixel;
    std::memcpy(&pixel, rgba, 4);
    std::uint64_t const columns = end - start;
    auto* const canvas = m_canvas.data();
    // Set bits from the lowest: once one row lies past the canvas, so do the rest.
    for (unsigned bits = value; bits != 0; bits &= bits - 1) {
        std::uint64_t const y = m_y + static_cast<unsigned>(std::countr_zero(bits));
        if (y >= height)
            break;
        auto* row = canvas + (y * m_canvas_width + start) * 4;
        for (std::uint64_t x = 0; x < columns; ++x, row += 4)
            std::memcpy(row, &pixel, 4);
        m_used_width = std::max(m_used_width, end);
        m_used_height = std::max<std::uint64_t>(m_used_height, y + 1);
    }
}

std::optional<graphics_item::SixelImage> SixelDecoder::finish()
{
    apply_control();
    std::uint64_t const wanted_height
        = std::max(m_used_height, std::min(m_y + 6, m_raster_height));
    if (m_used_width == 0 || wanted_height == 0)
        return std::nullopt;
    auto const [width, height] = grow_canvas(m_used_width, wanted_height);
    if (width == 0 || height == 0)
        return std::nullopt;
    graphics_item::SixelImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    if (m_canvas_width == width) {
        m_canvas.resize(width * height * 4);
        image.pixels = std::move(m_canvas);
    } else {
        image.pixels.resize(width * height * 4);
        for (std::uint64_t row = 0; row < height; ++row)
            std::memcpy(&image.pixels[row * width * 4], &m_canvas[row * m_canvas_width * 4], width * 4);
    }
    m_canvas = {};
    m_canvas_width = 0;
    m_canvas_height = 0;
    if (!m_transparent) {
        auto const& reg = m_registers[0];
        std::uint8_t const rgba[4] = { reg[0], reg[1], reg[2], 255 };
        auto* const pixels = image.pixels.data();
        for (std::size_t at = 0; at < image.pixels.size(); at += 4)
            if (pixels[at + 3] == 0)
                std::memcpy(pixels + at, rgba, 4);
    }
    return image;
}

}
