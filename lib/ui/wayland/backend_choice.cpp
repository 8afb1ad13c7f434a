/*
 * Turns two environment values and a library probe into one choice, with a reason when neither
 * display can be used.
 */
#include "ui/wayland/backend_choice.hpp"

namespace ui::wayland {

BackendChoice choose_backend(char const* wayland_display, char const* display,
    std::function<bool()> const& wayland_available)
{
    bool const wants_wayland = wayland_display && *wayland_display;
    bool const has_x11 = display && *display;
    if (wants_wayland && wayland_available())
        return { Backend::Wayland, {} };
    if (has_x11)
        return { Backend::X11, {} };
    // Reached only after the probe failed and with no X11 display, so the message names the
    // library.
    if (wants_wayland)
        return { Backend::None,
            "no display: libwayland-client cannot be opened and DISPLAY is not set" };
    return { Backend::None, "no display: neither WAYLAND_DISPLAY nor DISPLAY is set" };
}

}
