// window.txt is read back from the cache directory, where anything may have written it: any
// text gives usable bounds (finite, at least 200 by 200) and a finite drawer width or none, and
// bounds read from a file write out as text that reads back as the same bounds.

#include "../check.hpp"
#include "app/window_geometry.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace quorvex::app;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    for (auto const display : { std::optional<WindowBounds>(), std::optional<WindowBounds>({ 0, 0, 1920, 1080 }) }) {
        auto const bounds = window_bounds_from_text(text, display);
        fuzz::check(std::isfinite(bounds.x) && std::isfinite(bounds.y), "the position is not finite");
        fuzz::check(std::isfinite(bounds.width) && std::isfinite(bounds.height), "the size is not finite");
        fuzz::check(bounds.width >= 200 && bounds.height >= 200, "the window is too small to use");
        auto const drawer = saved_drawer_width_from_text(text);
        fuzz::check(!drawer || std::isfinite(*drawer), "the drawer width is not finite");
        auto const written = format_window_geometry(bounds, drawer);
        fuzz::check(window_bounds_from_text(written, display) == bounds, "written bounds read back otherwise");
        fuzz::check(saved_drawer_width_from_text(written) == drawer, "a written drawer width reads back otherwise");
        if (drawer)
            fuzz::check(clamp_drawer_width(*drawer, bounds.width) >= minimum_drawer_width, "the drawer is too narrow");
    }
    return 0;
}
