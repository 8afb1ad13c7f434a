// A stand-in for the desktop portal's settings on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, for bench/render/first-visible: it answers the colour scheme at once,
// or holds every question unanswered (a portal that hangs), until killed.
//
//   portal_standin dark|light|hang
//
// Prints "ready" once it owns the portal's name.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

std::uint32_t scheme = 0;
bool hang = false;
std::vector<sd_bus_message*> held;

int read_one(sd_bus_message* call, void*, sd_bus_error*)
{
    if (hang) {
        held.push_back(sd_bus_message_ref(call));
        return 1;
    }
    return sd_bus_reply_method_return(call, "v", "u", scheme);
}

}

int main(int argc, char** argv)
{
    std::string_view const mode = argc > 1 ? argv[1] : "";
    if (mode == "dark")
        scheme = 1;
    else if (mode == "light")
        scheme = 2;
    else if (mode == "hang")
        hang = true;
    else {
        std::fputs("usage: portal_standin dark|light|hang\n", stderr);
        return 2;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::fputs("portal_standin: no session bus\n", stderr);
        return 1;
    }
    static sd_bus_vtable const settings[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ReadOne", "ss", "v", read_one, 0),
        SD_BUS_VTABLE_END,
    };
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                 settings, nullptr)
            < 0
        || sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) < 0) {
        std::fputs("portal_standin: cannot take the portal's name\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        if (sd_bus_process(bus, nullptr) > 0) continue;
        sd_bus_wait(bus, UINT64_MAX);
    }
}
