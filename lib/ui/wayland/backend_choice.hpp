#pragma once
// Which windowing back end the program uses, from the environment: Wayland when WAYLAND_DISPLAY
// is set and not empty and libwayland-client can be opened, else X11 when DISPLAY is set and not
// empty, else none (the program says why and ends).

#include <functional>
#include <string>

namespace ui::wayland {

enum class Backend { Wayland, X11, None };

struct BackendChoice {
    Backend backend { Backend::None };
    // With Backend::None: why no display can be used.
    std::string reason;
};

// `wayland_display` and `display` are the variables' values (nullptr when unset).
// `wayland_available` opens libwayland-client; it is asked only when WAYLAND_DISPLAY is set.
[[nodiscard]] BackendChoice choose_backend(char const* wayland_display, char const* display,
    std::function<bool()> const& wayland_available);

}
