#pragma once
// window.txt: one line "x y width height[ drawer_width]" in the cache directory, remembering the
// last window's bounds and the drawer width the user dragged. Replaced whole through a private
// temporary file; anything malformed reads as the defaults.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::app {

struct WindowBounds {
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };

    bool operator==(WindowBounds const&) const = default;
};

inline constexpr float default_window_width = 1200;
inline constexpr float default_window_height = 800;
inline constexpr float minimum_drawer_width = 160;
inline constexpr float drawer_margin_to_window_edge = 240;

// Each number in its shortest round-trip decimal form, no exponent, whole values without a point.
[[nodiscard]] std::string format_window_geometry(WindowBounds bounds,
                                                 std::optional<float> drawer_width);

// Creates the cache directory when needed and replaces window.txt; failures are ignored.
void write_window_geometry(std::filesystem::path const& cache_dir, WindowBounds bounds,
                           std::optional<float> drawer_width);

// The whole of window.txt, or none when it is missing or unreadable.
[[nodiscard]] std::optional<std::string> read_window_file(std::filesystem::path const& cache_dir);

// The bounds a new window opens with: the first four numbers of the file, or the default
// 1200 x 800 centred on the primary display (at 0,0 without one) when the file is missing, has
// fewer than four numbers, a size below 200, or numbers that are not finite or not plausible
// screen coordinates.
[[nodiscard]] WindowBounds window_bounds_from_text(std::optional<std::string_view> text,
                                                   std::optional<WindowBounds> primary_display);

// A window opened from another one: the same size, moved down and to the right by 30 px so it
// does not hide the first exactly; back to the display's top-left corner (plus the step) when
// that would leave `display`.
[[nodiscard]] WindowBounds cascaded_bounds(WindowBounds from, std::optional<WindowBounds> display);

// `bounds` made to fit inside `area`: no wider or taller than it, then moved in by the least
// distance. A saved geometry from a larger screen would otherwise open partly off this one.
// An empty area leaves the bounds as they are.
[[nodiscard]] WindowBounds clamp_to_area(WindowBounds bounds, WindowBounds area);

// The fifth white-space separated piece, by position, when it reads as a finite number.
[[nodiscard]] std::optional<float> saved_drawer_width_from_text(std::string_view text);

// The drawer width drawn for a wanted width `x` (the pointer of a drag, the saved width): within
// 160 and the window width minus 240, never below 160.
[[nodiscard]] float clamp_drawer_width(float x, float window_width);

}
