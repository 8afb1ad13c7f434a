// One virtual keyboard held on a Wayland seat for as long as this tool runs, typing the letters it
// reads from standard input as they come: each a-z byte is pressed and released, PACE_MS after
// the one before (at once without it), anything else is skipped. Unlike a typing tool started per burst (a keyboard of its own each time, so the
// compositor switches the seat's keyboard and sends every client a new keymap before the first
// key), the keymap is sent once, at the start, and every key after it reaches the focused client
// alone. Prints "ready" once the compositor has the keyboard.
//
//   wayland_keyboard [PACE_MS] <keys-fifo   (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor)
//
// The virtual keyboard protocol's interface is described here by hand: its XML is not among the
// installed protocol files.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

// zwp_virtual_keyboard_manager_v1 and zwp_virtual_keyboard_v1, version 1, requests only.
extern wl_interface const virtual_keyboard_interface;
wl_interface const* no_types[] = { nullptr, nullptr, nullptr, nullptr };
wl_interface const* create_types[] = { &wl_seat_interface, &virtual_keyboard_interface };
wl_message const manager_requests[] = { { "create_virtual_keyboard", "on", create_types } };
wl_interface const manager_interface { "zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests, 0, nullptr };
wl_message const keyboard_requests[] = {
    { "keymap", "uhu", no_types },
    { "key", "uuu", no_types },
    { "modifiers", "uuuu", no_types },
    { "destroy", "", no_types },
};
wl_interface const virtual_keyboard_interface { "zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr };

enum Request : std::uint32_t { Keymap = 0, Key = 1 };

struct Globals {
    wl_seat* seat { nullptr };
    wl_proxy* manager { nullptr };
};

void handle_global(void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    std::string_view const kind(interface);
    if (kind == "wl_seat" && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (kind == manager_interface.name && !globals->manager)
        globals->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &manager_interface, 1));
}

void handle_global_remove(void*, wl_registry*, std::uint32_t) { }

// evdev key codes of the letters on a US layout.
int key_code(char letter)
{
    static constexpr std::string_view rows[] = { "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    static constexpr int first[] = { 16, 30, 44 };
    for (int row = 0; row < 3; ++row)
        if (auto at = rows[row].find(letter); at != std::string_view::npos) return first[row] + int(at);
    return -1;
}

std::uint32_t now_ms()
{
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

// The US layout as xkb text, in a sealed memory file the compositor maps.
int keymap_file(std::uint32_t& size)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names { "evdev", "pc105", "us", nullptr, nullptr };
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    int fd = -1;
    if (text) {
        size = std::uint32_t(std::strlen(text) + 1);
        fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) != ssize_t(size)) {
            close(fd);
            fd = -1;
        }
    }
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return fd;
}

}

int main(int argc, char** argv)
{
    auto const pace = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 0);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland_keyboard: no Wayland display\n");
        return 1;
    }
    Globals globals;
    static wl_registry_listener const listener { handle_global, handle_global_remove };
    wl_registry_add_listener(wl_display_get_registry(display), &listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.manager) {
        std::fprintf(stderr, "wayland_keyboard: the compositor offers no seat or no virtual keyboards\n");
        return 1;
    }
    auto* keyboard = wl_proxy_marshal_flags(globals.manager, 0, &virtual_keyboard_interface, 1, 0, globals.seat,
                                            nullptr);
    std::uint32_t size = 0;
    int fd = keymap_file(size);
    if (fd < 0) {
        std::fprintf(stderr, "wayland_keyboard: could not make the keymap\n");
        return 1;
    }
    wl_proxy_marshal_flags(keyboard, Keymap, nullptr, 1, 0, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close(fd);
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "wayland_keyboard: the compositor refused the keyboard\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    char buffer[256];
    // Each key at its own time from the first of a burst, so that the pace does not drift with
    // the time the keys themselves take.
    auto next = std::chrono::steady_clock::now();
    for (bool open = true; open;) {
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) break;
        next = std::max(next, std::chrono::steady_clock::now());
        for (ssize_t i = 0; i < got && open; ++i) {
            int code = key_code(buffer[i]);
            if (code < 0) continue;
            std::this_thread::sleep_until(next);
            wl_proxy_marshal_flags(keyboard, Key, nullptr, 1, 0, now_ms(), std::uint32_t(code),
                                   std::uint32_t(WL_KEYBOARD_KEY_STATE_PRESSED));
            wl_proxy_marshal_flags(keyboard, Key, nullptr, 1, 0, now_ms(), std::uint32_t(code),
                                   std::uint32_t(WL_KEYBOARD_KEY_STATE_RELEASED));
            open = wl_display_flush(display) >= 0;
            next += pace;
        }
    }
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
