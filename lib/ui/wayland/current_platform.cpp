// The back end for the running desktop: Wayland when the session offers it, else X11.

#include "ui/platform.hpp"
#include "ui/wayland/backend_choice.hpp"
#include "ui/wayland/client.hpp"
#include "ui/wayland/wayland_platform.hpp"
#include "ui/x11/x11_platform.hpp"

#include <cstdlib>

namespace ui {

sys::Result<std::unique_ptr<Platform>> current_platform()
{
    auto const choice = wayland::choose_backend(std::getenv("WAYLAND_DISPLAY"),
        std::getenv("DISPLAY"), [] { return wayland::load_client().has_value(); });
    switch (choice.backend) {
    case wayland::Backend::Wayland: {
        auto platform = wayland::WaylandPlatform::create(nullptr);
        if (platform)
            return std::unique_ptr<Platform>(std::move(*platform));
        // A compositor that cannot be reached leaves X11 (Xwayland, or a nested server) when
        // there is one.
        char const* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return std::unexpected(platform.error());
        [[fallthrough]];
    }
    case wayland::Backend::X11: {
        auto platform = x11::X11Platform::create(nullptr);
        if (!platform)
            return std::unexpected(platform.error());
        return std::unique_ptr<Platform>(std::move(*platform));
    }
    case wayland::Backend::None:
        break;
    }
    return std::unexpected(sys::Error(choice.reason));
}

}
