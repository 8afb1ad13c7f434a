// The back end for the running desktop. Only X11 is built in so far: a Wayland session is
// reached through Xwayland when DISPLAY is set.

#include "ui/platform.hpp"
#include "ui/x11/x11_platform.hpp"

#include <cstdlib>

namespace ui {

namespace {
bool set_and_not_empty(char const* name)
{
    char const* value = std::getenv(name);
    return value && *value;
}
}

sys::Result<std::unique_ptr<Platform>> current_platform()
{
    if (!set_and_not_empty("DISPLAY")) {
        if (set_and_not_empty("WAYLAND_DISPLAY"))
            return std::unexpected(sys::Error("no display: this build draws on X11 only and DISPLAY is not set"));
        return std::unexpected(sys::Error("no display: neither WAYLAND_DISPLAY nor DISPLAY is set"));
    }
    auto platform = x11::X11Platform::create(nullptr);
    if (!platform) return std::unexpected(platform.error());
    return std::unique_ptr<Platform>(std::move(*platform));
}

}
