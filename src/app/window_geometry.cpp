/*
 * Saves window bounds and drawer width as text, reads them back, and fits them to the screen or
 * window at hand. Reading is split in two: read_window_file fetches the text, then
 * window_bounds_from_text and saved_drawer_width_from_text each parse it on their own, so a bad
 * drawer width does not cost the saved bounds. The cascade and clamp functions are plain
 * arithmetic on their arguments and touch no file.
 */
#include "app/window_geometry.hpp"

#include "sys/file.hpp"
#include "sys/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvex::app {

namespace fs = std::filesystem;

namespace {

// Beyond any real screen (X11 and Wayland coordinates are 16-bit in practice); a file holding
// such numbers was damaged and would give an unusable window.
constexpr float largest_plausible_coordinate = 32767;
// Four numbers and a drawer width; a larger file is not one this program wrote.
constexpr std::size_t max_window_file_bytes = 4096;

std::string format_number(float value)
{
    // The longest fixed form of a float, sign included, stays under 64 characters, so the result's
    // error code needs no check. to_chars also ignores the locale, which keeps the decimal point
    // readable for from_chars.
    char buffer[64];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// The pieces are views into `text`, so its storage must outlive them. Decoding whole code points
// lets white space of several bytes separate pieces too.
std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    bool in_piece = false;
    while (i < text.size()) {
        auto const [cp, length] = sys::unicode::decode_utf8(text.substr(i));
        bool const space = sys::unicode::is_white_space(cp);
        if (space && in_piece) {
            pieces.push_back(text.substr(start, i - start));
            in_piece = false;
        } else if (!space && !in_piece) {
            start = i;
            in_piece = true;
        }
        i += length;
    }
    // Text that ends without white space still has its last piece open here.
    if (in_piece)
        pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<float> parse_float(std::string_view piece)
{
    // from_chars accepts no leading plus sign, so one is dropped: "+12" reads as 12.
    if (piece.starts_with('+'))
        piece.remove_prefix(1);
    if (piece.empty() || (piece.starts_with('-') && piece.size() > 1 && piece[1] == '+'))
        return std::nullopt;
    float value = 0;
    auto const result = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece must be used up, so "12px" is refused, as is a value too large for a float.
    // "inf" and "nan" do parse, which is why the callers test for finite values.
    if (result.ec != std::errc {} || result.ptr != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

WindowBounds default_bounds(std::optional<WindowBounds> primary_display)
{
    WindowBounds bounds { 0, 0, default_window_width, default_window_height };
    if (primary_display) {
        // On a 1920 x 1080 display at 0,0 this gives x = 960 - 600 = 360 and y = 540 - 400 = 140.
        bounds.x = primary_display->x + primary_display->width / 2 - default_window_width / 2;
        bounds.y = primary_display->y + primary_display->height / 2 - default_window_height / 2;
    }
    return bounds;
}

}

std::string format_window_geometry(WindowBounds bounds, std::optional<float> drawer_width)
{
    std::string text = format_number(bounds.x) + ' ' + format_number(bounds.y) + ' '
        + format_number(bounds.width) + ' ' + format_number(bounds.height);
    if (drawer_width)
        text += ' ' + format_number(*drawer_width);
    return text;
}

void write_window_geometry(fs::path const& cache_dir, WindowBounds bounds,
                           std::optional<float> drawer_width)
{
    if (sys::ensure_private_directory(cache_dir))
        (void)sys::write_private_file(cache_dir / "window.txt", format_window_geometry(bounds, drawer_width));
}

std::optional<std::string> read_window_file(fs::path const& cache_dir)
{
    auto text = sys::read_regular_file(cache_dir / "window.txt", max_window_file_bytes);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

WindowBounds window_bounds_from_text(std::optional<std::string_view> text,
                                     std::optional<WindowBounds> primary_display)
{
    if (!text || !sys::unicode::is_valid_utf8(*text))
        return default_bounds(primary_display);
    std::vector<float> numbers;
    for (auto const piece : split_white_space(*text)) {
        // Pieces that are not numbers are skipped rather than ending the search: "10 abc 20 800
        // 600" gives 10, 20, 800, 600. Stopping at four keeps the drawer width out of the
        // plausibility test below.
        if (auto const number = parse_float(piece)) {
            numbers.push_back(*number);
            if (numbers.size() == 4)
                break;
        }
    }
    if (numbers.size() < 4)
        return default_bounds(primary_display);
    WindowBounds const bounds { numbers[0], numbers[1], numbers[2], numbers[3] };
    bool const plausible = std::ranges::all_of(numbers, [](float n) {
        return std::isfinite(n) && std::fabs(n) <= largest_plausible_coordinate;
    });
    if (!plausible || bounds.width < 200 || bounds.height < 200)
        return default_bounds(primary_display);
    return bounds;
}

std::optional<float> saved_drawer_width_from_text(std::string_view text)
{
    auto const pieces = split_white_space(text);
    // A file saved without a drawer width has four pieces. The range is not checked here;
    // clamp_drawer_width limits the value.
    if (pieces.size() < 5)
        return std::nullopt;
    auto const width = parse_float(pieces[4]);
    if (!width || !std::isfinite(*width))
        return std::nullopt;
    return width;
}

WindowBounds cascaded_bounds(WindowBounds from, std::optional<WindowBounds> display)
{
    constexpr float step = 30;
    WindowBounds next { from.x + step, from.y + step, from.width, from.height };
    if (display) {
        // Each axis is tested alone, so one may go back while the other keeps its step. On a 1920
        // wide display at 0, a 1200 wide window at x = 700 would end at 1930, so x becomes 30.
        if (next.x + next.width > display->x + display->width)
            next.x = display->x + step;
        if (next.y + next.height > display->y + display->height)
            next.y = display->y + step;
    }
    return next;
}

WindowBounds clamp_to_area(WindowBounds bounds, WindowBounds area)
{
    // Written as a negated test so that a NaN size also counts as empty.
    if (!(area.width > 0) || !(area.height > 0))
        return bounds;
    // The size has to shrink before the position is clamped, or the upper limit could fall below
    // the lower one, which std::clamp does not allow. In an area 1280 wide at 0, a 1200 wide
    // window at x = 300 moves to 80.
    bounds.width = std::min(bounds.width, area.width);
    bounds.height = std::min(bounds.height, area.height);
    bounds.x = std::clamp(bounds.x, area.x, area.x + area.width - bounds.width);
    bounds.y = std::clamp(bounds.y, area.y, area.y + area.height - bounds.height);
    return bounds;
}

float clamp_drawer_width(float x, float window_width)
{
    // A window 1000 wide allows up to 760. One 300 wide would allow 60, so the limit is raised to
    // 160, which also keeps the clamp's range valid.
    float const upper = std::max(window_width - drawer_margin_to_window_edge, minimum_drawer_width);
    return std::clamp(x, minimum_drawer_width, upper);
}

}
