/*
 * Connects the program to a Wayland compositor, turns the seat's input into window events and runs
 * the main loop. `create` opens the connection and binds the compositor's globals; `run` then
 * takes turns between due tasks, queued events, frames and a poll that sleeps until something
 * arrives. Listeners are static functions or captureless lambdas that get the platform back from
 * their `data` pointer. `m_windows` and the focus fields hold borrowed window pointers:
 * `open_window` adds one and `unregister_window` must clear them. Handlers may close windows at
 * any time, so loops over windows work on a copy and look a window up again before touching it.
 */
#include "ui/wayland/wayland_platform.hpp"

#include "sys/stage_trace.hpp"
#include "ui/native/cursor_names.hpp"
#include "ui/vulkan/renderer.hpp"
#include "ui/wayland/wayland_window.hpp"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ui::wayland {

// Turns what one pointer frame gathered into a single delta, taking the finest source present:
// 120ths of a step, then whole steps, then raw distance. Index 0 is the vertical axis and 1 the
// horizontal, so x comes from [1] and y from [0]. A notch down arrives as value120[0] = 120 and
// becomes y = -1.
std::optional<ScrollDelta> PointerScroll::delta() const
{
    if (!any)
        return std::nullopt;
    // Wayland's positive values scroll down and right; the ui core's positive y scrolls up.
    if (has_value120)
        return wheel_steps({ -value120[1] / 120.f, -value120[0] / 120.f });
    // A wheel may report the same turn both as steps and as a distance in `value`; returning at
    // the first match keeps it from counting twice.
    if (has_discrete)
        return wheel_steps({ -float(discrete[1]), -float(discrete[0]) });
    // Finger distances stay in pixels: 15 down gives y = -15 here, while the same 15 from a wheel
    // below would give -1.5 steps.
    if (finger)
        return ScrollDelta { ScrollDelta::Unit::Pixels, { -float(value[1]), -float(value[0]) } };
    // A wheel without step events: the compositors' convention is 10 px to a step.
    return wheel_steps({ -float(value[1]) / 10.f, -float(value[0]) / 10.f });
}

// The time between two repeats of a held key, from a rate in keys per second: 25 gives 40'000 µs
// and 30 gives 33'333, rounded down. A rate of 0 or less gives 0 instead of dividing by it.
std::chrono::microseconds KeyRepeat::interval() const
{
    return std::chrono::microseconds(rate > 0 ? 1'000'000 / rate : 0);
}

// Reads `fd` until the writer closes its end, and closes `fd` itself on the way out, so the caller
// must not. Gives nullopt on a timeout, a read error or more than `cap` bytes, dropping what was
// read so far; a writer that closes without writing gives an empty string.
std::optional<std::string> read_pipe(int fd, std::size_t cap, std::chrono::milliseconds timeout)
{
    // Fixed once for the whole transfer, so a writer that sends a few bytes at a time can't
    // stretch the wait.
    auto const deadline = Clock::now() + timeout;
    std::string out;
    std::optional<std::string> result;
    for (;;) {
        // Rounded up, so that a remaining 0.3 ms waits 1 ms instead of being cut to 0 and ending
        // the read early.
        auto remaining
            = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, int(remaining));
        // A signal cut the wait short: go round again with the time left worked out afresh.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[65536];
        // `revents` needs no look: when the writer has hung up with nothing left to read, `read`
        // returns 0, which is the end of the data.
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            break;
        // The end of the data is the one way to set `result`; the other exits leave it nullopt.
        if (n == 0) {
            result = std::move(out);
            break;
        }
        // Checked before appending, so `out` never grows past `cap`. With a cap of 10 and 8 bytes
        // held, 2 more are taken and 3 more end the read.
        if (out.size() + std::size_t(n) > cap)
            break;
        out.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return result;
}

// Loads the client library, connects and initialises, stopping at the first failure. A null
// `display_name` leaves the choice of display to libwayland.
sys::Result<std::unique_ptr<WaylandPlatform>> WaylandPlatform::create(char const* display_name)
{
    if (auto loaded = load_client(); !loaded)
        return std::unexpected(loaded.error());
    wl_display* display = wl_display_connect(display_name);
    if (!display) {
        // With no name given, libwayland looks at WAYLAND_DISPLAY, so the message names that
        // value; it stays empty when the variable is unset.
        char const* name = display_name ? display_name : std::getenv("WAYLAND_DISPLAY");
        return std::unexpected(sys::Error(std::string("cannot connect to the Wayland compositor \"")
            + (name ? name : "") + "\""));
    }
    // From here the platform owns the connection: if `initialize` fails, its destructor destroys
    // what was bound and disconnects.
    std::unique_ptr<WaylandPlatform> platform(new WaylandPlatform(display));
    if (auto ok = platform->initialize(); !ok)
        return std::unexpected(ok.error());
    return platform;
}

WaylandPlatform::WaylandPlatform(wl_display* display)
    : NativePlatform("QV_WAYLAND_PRESENT")
    , m_display(display)
{
}

// Proxies must be destroyed while the connection they belong to is open, so the disconnect comes
// last. Objects made from a manager, such as the text input, go before that manager.
WaylandPlatform::~WaylandPlatform()
{
    // Drops still being read end within their timeout; their answers are dropped with the loop.
    m_transfers.clear();
    // The graphics device was created from this display, so it has to go before the disconnect.
    reset_device();
    // Offers of both kinds share one map keyed by an untyped proxy pointer; `primary` tells which
    // type to cast to, and so which destroy request is the right one.
    for (auto& [proxy, offer] : m_offers) {
        if (offer->primary)
            zwp_primary_selection_offer_v1_destroy(
                static_cast<zwp_primary_selection_offer_v1*>(proxy));
        else
            wl_data_offer_destroy(static_cast<wl_data_offer*>(proxy));
    }
    if (m_clipboard_source)
        wl_data_source_destroy(m_clipboard_source);
    if (m_primary_source)
        zwp_primary_selection_source_v1_destroy(m_primary_source);
    if (m_data_device)
        wl_data_device_destroy(m_data_device);
    if (m_primary_device)
        zwp_primary_selection_device_v1_destroy(m_primary_device);
    m_text_input.reset();
    if (m_text_input_manager)
        zwp_text_input_manager_v3_destroy(m_text_input_manager);
    if (m_cursor_surface)
        wl_surface_destroy(m_cursor_surface);
    if (m_cursor_theme)
        wl_cursor_theme_destroy(m_cursor_theme);
    if (m_keyboard_proxy)
        wl_keyboard_destroy(m_keyboard_proxy);
    if (m_pointer)
        wl_pointer_destroy(m_pointer);
    m_keyboard.reset();
    wl_display_disconnect(m_display);
}

// Sets up in order of need: the loop that the device's callback posts to, the globals, the device,
// then the desktop connection. Fails if the loop can't be made, the connection drops or a required
// global is absent.
sys::Result<void> WaylandPlatform::initialize()
{
    if (auto made = make_loop(); !made)
        return std::unexpected(made.error());

    // Static because libwayland keeps the pointer to a listener and doesn't copy it; a local one
    // would dangle once this function returned. The same holds for the other listeners here.
    static wl_registry_listener const registry_listener { handle_global, handle_global_remove };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registry_listener, this);
    // The globals, then what binding them sent (the outputs' scales, the seat's capabilities).
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0)
        return std::unexpected(sys::Error("the Wayland compositor closed the connection"));
    // Other globals may be absent: the code that needs one tests its pointer first, as
    // `activate_window` does with `m_activation`.
    if (!m_compositor || !m_wm_base)
        return std::unexpected(
            sys::Error("the Wayland compositor lacks wl_compositor or xdg_wm_base"));

    // The device's slow creation overlaps the program's own start, as on X11. libwayland-client
    // is thread-safe: the driver's own event queue is read alongside ours.
    start_device([display = m_display, host_present = host_present_allowed()] {
        // Works from the captured display and flag, both read before the start, so making the
        // device touches no member of the platform from elsewhere.
        return vulkan::Context::create_for_wayland(display, host_present);
    }, [loop = m_loop.get()] {
        // Wakes the loop: windows that drew while the device was being made show their last
        // frame now (see run_frames).
        loop->post([] {});
    });

    // An empty variable counts as no token. The value is copied before `unsetenv`, which may make
    // the pointer from `getenv` invalid.
    if (char const* token = std::getenv("XDG_ACTIVATION_TOKEN"); token && *token) {
        m_startup_token = token;
        // Not for the programs started in our panes.
        ::unsetenv("XDG_ACTIVATION_TOKEN");
    }
    m_desktop.connect();
    return {};
}

// Called once for each global the compositor announces, at the start and again when one appears
// later, such as a monitor being plugged in. Globals are matched by interface name and come in no
// fixed order, so a step that needs two of them is tried from the branch of each.
void WaylandPlatform::handle_global(void* data, wl_registry* registry, std::uint32_t name,
    char const* interface, std::uint32_t version)
{
    auto* self = static_cast<WaylandPlatform*>(data);
    std::string_view const kind(interface);
    // Binds at the lower of what the compositor offers and what this code handles: with 8 as the
    // highest, an offered 9 gives 8 and an offered 5 gives 5. Asking for more than is offered is a
    // protocol error, and events newer than a listener would find no entry in it. Raise a number
    // only together with its listener.
    auto bind = [&](wl_interface const* type, std::uint32_t highest) {
        return wl_registry_bind(registry, name, type, std::min(version, highest));
    };
    if (kind == wl_compositor_interface.name) {
        self->m_compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (kind == wl_shm_interface.name) {
        self->m_shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (kind == wl_subcompositor_interface.name) {
        self->m_subcompositor
            = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
    } else if (kind == xdg_wm_base_interface.name) {
        self->m_wm_base = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 5));
        // The compositor pings to learn whether the program still responds. The answer is sent
        // while events are dispatched, so a handler that blocks the loop leaves the ping
        // unanswered.
        static xdg_wm_base_listener const listener {
            [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
        };
        xdg_wm_base_add_listener(self->m_wm_base, &listener, self);
    } else if (kind == wl_seat_interface.name && !self->m_seat) {
        // The first seat announced is the one used; the branch's condition skips later ones.
        // Version 8 is the one that brings `axis_value120`, the last entry of the pointer listener
        // below.
        self->m_seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 8));
        static wl_seat_listener const listener {
            [](void* data, wl_seat*, std::uint32_t capabilities) {
                static_cast<WaylandPlatform*>(data)->set_seat_capabilities(capabilities);
            },
            [](void*, wl_seat*, char const*) {},
        };
        wl_seat_add_listener(self->m_seat, &listener, self);
        // These need the seat and their managers, whichever is announced last, hence the same
        // calls in the managers' branches.
        self->bind_data_devices();
        self->bind_text_input();
    } else if (kind == wl_output_interface.name) {
        auto* output = static_cast<wl_output*>(bind(&wl_output_interface, 3));
        // The numeric name is kept with the proxy because a removal names the global by that
        // number alone. `display_info` also uses it to identify the display.
        self->m_outputs.push_back({ output, name });
        static wl_output_listener const listener {
            [](void* data, wl_output* output, std::int32_t x, std::int32_t y, std::int32_t,
                std::int32_t, std::int32_t, char const*, char const*, std::int32_t) {
                // The listener's data is the platform and not the entry, since entries move in
                // memory as the vector grows or shrinks; the proxy finds the right one.
                for (auto& o : static_cast<WaylandPlatform*>(data)->m_outputs)
                    if (o.output == output)
                        o.x = x, o.y = y;
            },
            [](void* data, wl_output* output, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
                // A compositor may list modes the output isn't using; the size of the current one
                // is what counts.
                if (!(flags & WL_OUTPUT_MODE_CURRENT))
                    return;
                for (auto& o : static_cast<WaylandPlatform*>(data)->m_outputs)
                    if (o.output == output)
                        o.width = width, o.height = height;
            },
            [](void* data, wl_output*) {
                // The output's description is complete: windows on it follow its scale.
                auto* self = static_cast<WaylandPlatform*>(data);
                // `outputs_changed` may lead to a window closing, which alters `m_windows`, so the
                // loop runs over a copy and skips windows no longer in the real list.
                auto windows = self->m_windows;
                for (auto* window : windows)
                    if (std::find(self->m_windows.begin(), self->m_windows.end(), window)
                        != self->m_windows.end())
                        window->outputs_changed();
            },
            [](void* data, wl_output* output, std::int32_t scale) {
                // Held at 1 or more because `display_info` divides by it.
                for (auto& o : static_cast<WaylandPlatform*>(data)->m_outputs)
                    if (o.output == output)
                        o.scale = std::max(1, scale);
            },
            [](void*, wl_output*, char const*) {},
            [](void*, wl_output*, char const*) {},
        };
        wl_output_add_listener(output, &listener, self);
    } else if (kind == wl_data_device_manager_interface.name) {
        self->m_data_device_manager
            = static_cast<wl_data_device_manager*>(bind(&wl_data_device_manager_interface, 3));
        self->bind_data_devices();
    } else if (kind == zwp_primary_selection_device_manager_v1_interface.name) {
        self->m_primary_manager = static_cast<zwp_primary_selection_device_manager_v1*>(
            bind(&zwp_primary_selection_device_manager_v1_interface, 1));
        self->bind_data_devices();
    } else if (kind == zxdg_decoration_manager_v1_interface.name) {
        self->m_decoration_manager = static_cast<zxdg_decoration_manager_v1*>(
            bind(&zxdg_decoration_manager_v1_interface, 1));
    } else if (kind == xdg_activation_v1_interface.name) {
        self->m_activation = static_cast<xdg_activation_v1*>(bind(&xdg_activation_v1_interface, 1));
    } else if (kind == zwp_text_input_manager_v3_interface.name) {
        self->m_text_input_manager = static_cast<zwp_text_input_manager_v3*>(
            bind(&zwp_text_input_manager_v3_interface, 1));
        self->bind_text_input();
    } else if (kind == wp_viewporter_interface.name) {
        self->m_viewporter = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
    } else if (kind == wp_fractional_scale_manager_v1_interface.name) {
        self->m_fractional_scale = static_cast<wp_fractional_scale_manager_v1*>(
            bind(&wp_fractional_scale_manager_v1_interface, 1));
    }
}

// Only outputs are followed here; the removal of any other global finds no match and changes
// nothing. Once the entry is erased, `output_scale` answers 1 for that output and `display_info`
// nothing.
void WaylandPlatform::handle_global_remove(void* data, wl_registry*, std::uint32_t name)
{
    auto* self = static_cast<WaylandPlatform*>(data);
    auto output = std::find_if(self->m_outputs.begin(), self->m_outputs.end(),
        [&](Output const& o) { return o.name == name; });
    if (output == self->m_outputs.end())
        return;
    // Surfaces on it get a leave event first; the proxy itself is simply forgotten.
    wl_output_destroy(output->output);
    self->m_outputs.erase(output);
}

// An output that isn't listed, null included, counts as scale 1.
std::int32_t WaylandPlatform::output_scale(wl_output* output) const
{
    for (auto const& o : m_outputs)
        if (o.output == output)
            return o.scale;
    return 1;
}

// Starts from 1, so the answer is usable with no outputs known; outputs at 1 and 2 give 2.
std::int32_t WaylandPlatform::largest_output_scale() const
{
    std::int32_t scale = 1;
    for (auto const& o : m_outputs)
        scale = std::max(scale, o.scale);
    return scale;
}

// The bounds in logical pixels: the mode's size is in physical pixels and is divided by the scale,
// so 3840 x 2160 at 2 gives 1920 x 1080. The position is already in the compositor's own space and
// is passed on as it is.
std::optional<DisplayInfo> WaylandPlatform::display_info(wl_output* output) const
{
    for (auto const& o : m_outputs)
        if (o.output == output)
            return DisplayInfo { o.name,
                { { float(o.x), float(o.y) },
                    { float(o.width) / float(o.scale), float(o.height) / float(o.scale) } } };
    return std::nullopt;
}

std::vector<DisplayInfo> WaylandPlatform::displays() const
{
    std::vector<DisplayInfo> out;
    for (auto const& o : m_outputs)
        if (auto info = display_info(o.output))
            out.push_back(*info);
    return out;
}

// The caller owns the window it gets. The platform keeps a plain pointer, valid until
// `unregister_window`; a window that fails to open is never listed.
sys::Result<std::unique_ptr<PlatformWindow>> WaylandPlatform::open_window(
    WindowOptions const& options, PlatformWindowHandler& handler)
{
    auto window = WaylandWindow::create(*this, options, handler);
    if (!window)
        return std::unexpected(window.error());
    m_windows.push_back(window->get());
    return std::unique_ptr<PlatformWindow>(std::move(*window));
}

// Harmless to call repeatedly: it acts once, when both the seat and the manager are there.
void WaylandPlatform::bind_text_input()
{
    if (m_seat && m_text_input_manager && !m_text_input)
        m_text_input = std::make_unique<TextInput>(m_text_input_manager, m_seat, *this);
}

// Without a text input, because the compositor has no manager or no seat for it, there is nobody
// to tell.
void WaylandPlatform::text_input_area_changed(WaylandWindow& window)
{
    if (m_text_input)
        m_text_input->area_changed(window);
}

// Drops the platform's pointers to a window that is going away. A new field that remembers a
// window needs its own test here, or later events would be delivered to a destroyed object.
void WaylandPlatform::unregister_window(WaylandWindow* window)
{
    std::erase(m_windows, window);
    if (m_text_input)
        m_text_input->window_gone(window);
    if (m_keyboard_focus == window) {
        m_keyboard_focus = nullptr;
        // Ends a key repeat under way: the task already queued carries the old generation and
        // returns without sending.
        ++m_repeat_generation;
    }
    if (m_pointer_focus == window)
        m_pointer_focus = nullptr;
    if (m_title_bar_focus == window)
        m_title_bar_focus = nullptr;
    if (m_border_focus == window)
        m_border_focus = nullptr;
    if (m_drag_target == window)
        m_drag_target = nullptr;
}

// Matches content surfaces only; the title bar's and the border's surfaces give null and are
// looked for in `pointer_enter`. Events can carry a null surface when it was destroyed while they
// were on their way.
WaylandWindow* WaylandPlatform::window_of(wl_surface* surface) const
{
    if (!surface)
        return nullptr;
    for (auto* window : m_windows)
        if (window->surface() == surface)
            return window;
    return nullptr;
}

// Raises the window opened longest ago, as new ones are added at the back of the list. The flag
// has no effect here.
void WaylandPlatform::activate(bool)
{
    if (!m_windows.empty())
        m_windows.front()->activate();
}

void WaylandPlatform::hide()
{
    for (auto* window : m_windows)
        window->minimize();
}

// Raising needs a token from the compositor. The one the launcher passed is used at once, for the
// first window that asks; after that a new token is requested and the raise happens later, when
// the answer is dispatched. Without the activation protocol nothing happens.
void WaylandPlatform::activate_window(WaylandWindow& window)
{
    if (!m_activation)
        return;
    // Captures the surface's pointer and not the window, which may be destroyed by the time this
    // runs; the pointer is merely compared until `window_of` has found it again.
    auto raise = [this, surface = window.surface()](char const* token) {
        // The window may have closed while the token was on its way.
        if (window_of(surface))
            xdg_activation_v1_activate(m_activation, token, surface);
    };
    if (m_startup_token) {
        // The launcher's token: it lets the first window take the focus.
        raise(m_startup_token->c_str());
        // Spent after one use, so the next call takes the path below.
        m_startup_token.reset();
        wl_display_flush(m_display);
        return;
    }
    auto* token = xdg_activation_v1_get_activation_token(m_activation);
    // Carries the callback from this call to the answer. The listener takes it into a
    // `unique_ptr`, which frees it after the raise.
    struct Pending {
        std::function<void(char const*)> raise;
    };
    static xdg_activation_token_v1_listener const listener {
        [](void* data, xdg_activation_token_v1* token, char const* text) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            pending->raise(text);
            xdg_activation_token_v1_destroy(token);
        }
    };
    xdg_activation_token_v1_add_listener(token, &listener, new Pending { raise });
    // The serial ties the request to recent input, which compositors weigh when deciding whether a
    // window may take the focus. It is 0 until the first key, button or enter event, and is left
    // out then.
    if (m_serial && m_seat)
        xdg_activation_token_v1_set_serial(token, m_serial, m_seat);
    xdg_activation_token_v1_set_surface(token, window.surface());
    // The serial and the surface belong to the request only if they are set before the commit.
    xdg_activation_token_v1_commit(token);
    wl_display_flush(m_display);
}

void WaylandPlatform::warm_renderers()
{
    for (auto* window : m_windows)
        window->warm_renderer();
}

// --- Seat ----------------------------------------------------------------------------------------

void WaylandPlatform::set_seat_capabilities(std::uint32_t capabilities)
{
    // The event carries the full set of capabilities, not a change, so it is compared with the
    // proxies held. A value of 3 means pointer and keyboard; a following 2 drops the pointer and
    // leaves the keyboard alone.
    bool const has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    bool const has_pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (has_keyboard && !m_keyboard_proxy) {
        static wl_keyboard_listener const listener {
            [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                std::uint32_t size) {
                static_cast<WaylandPlatform*>(data)->keyboard_keymap(format, fd, size);
            },
            [](void* data, wl_keyboard*, std::uint32_t serial, wl_surface* surface, wl_array*) {
                auto* self = static_cast<WaylandPlatform*>(data);
                self->m_serial = serial;
                self->keyboard_enter(surface);
            },
            [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
                static_cast<WaylandPlatform*>(data)->keyboard_leave();
            },
            [](void* data, wl_keyboard*, std::uint32_t serial, std::uint32_t, std::uint32_t key,
                std::uint32_t state) {
                auto* self = static_cast<WaylandPlatform*>(data);
                if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
                    sys::mark_stage("wayland.key");
                // Stored before the key is handled, so that a request made from the key's handler,
                // such as activating a window, carries this key's serial.
                self->m_serial = serial;
                self->keyboard_key(key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
            },
            [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
                static_cast<WaylandPlatform*>(data)->keyboard_modifiers(
                    depressed, latched, locked, group);
            },
            [](void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay) {
                auto* self = static_cast<WaylandPlatform*>(data);
                // A negative delay becomes 0, so the first repeat is never scheduled in the past.
                self->m_repeat = { rate, std::max(0, delay) };
                ++self->m_repeat_generation; // a repeat under way follows the new timing or stops
            },
        };
        m_keyboard_proxy = wl_seat_get_keyboard(m_seat);
        wl_keyboard_add_listener(m_keyboard_proxy, &listener, this);
    } else if (!has_keyboard && m_keyboard_proxy) {
        // A destroyed keyboard sends no leave event, so the focus, the held keys and any repeat
        // are cleared by hand first.
        keyboard_leave();
        wl_keyboard_destroy(m_keyboard_proxy);
        m_keyboard_proxy = nullptr;
    }
    if (has_pointer && !m_pointer) {
        static wl_pointer_listener const listener {
            [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                wl_fixed_t y) {
                static_cast<WaylandPlatform*>(data)->pointer_enter(
                    serial, surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
            },
            [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
                static_cast<WaylandPlatform*>(data)->pointer_leave();
            },
            [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
                static_cast<WaylandPlatform*>(data)->pointer_motion(
                    wl_fixed_to_double(x), wl_fixed_to_double(y));
            },
            [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t time,
                std::uint32_t button, std::uint32_t state) {
                static_cast<WaylandPlatform*>(data)->pointer_button(
                    serial, time, button, state == WL_POINTER_BUTTON_STATE_PRESSED);
            },
            [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
                auto& scroll = static_cast<WaylandPlatform*>(data)->m_scroll;
                // `axis` indexes arrays of two, so any other value is dropped before it can write
                // past their end.
                if (axis > 1)
                    return;
                // Added up, not replaced: a frame may bring several events for an axis, and
                // `pointer_frame` takes the sum.
                scroll.value[axis] += wl_fixed_to_double(value);
                scroll.any = true;
            },
            [](void* data, wl_pointer*) { static_cast<WaylandPlatform*>(data)->pointer_frame(); },
            [](void* data, wl_pointer*, std::uint32_t source) {
                // Leaves `any` alone: a source without movement is no scroll by itself.
                auto& scroll = static_cast<WaylandPlatform*>(data)->m_scroll;
                scroll.finger = source == WL_POINTER_AXIS_SOURCE_FINGER
                    || source == WL_POINTER_AXIS_SOURCE_CONTINUOUS;
            },
            [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {
            }, // axis_stop: kinetic scrolling is not ours
            [](void* data, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
                auto& scroll = static_cast<WaylandPlatform*>(data)->m_scroll;
                if (axis > 1)
                    return;
                scroll.discrete[axis] += discrete;
                scroll.has_discrete = scroll.any = true;
            },
            [](void* data, wl_pointer*, std::uint32_t axis, std::int32_t value120) {
                auto& scroll = static_cast<WaylandPlatform*>(data)->m_scroll;
                if (axis > 1)
                    return;
                // High-resolution wheels send fractions of a step: 30 is a quarter, as `delta`
                // divides by 120.
                scroll.value120[axis] += value120;
                scroll.has_value120 = scroll.any = true;
            },
        };
        m_pointer = wl_seat_get_pointer(m_seat);
        wl_pointer_add_listener(m_pointer, &listener, this);
    } else if (!has_pointer && m_pointer) {
        // Run while the focus is still known, so the window under the pointer gets its exit event
        // although the compositor sends no leave.
        pointer_leave();
        wl_pointer_destroy(m_pointer);
        m_pointer = nullptr;
    }
}

// No modifiers are reported until a keymap has arrived and compiled.
Modifiers WaylandPlatform::modifiers() const
{
    return m_keyboard ? m_keyboard->modifiers() : Modifiers {};
}

void WaylandPlatform::keyboard_keymap(std::uint32_t format, int fd, std::uint32_t size)
{
    // The descriptor belongs to this function, so it is closed on this path too. A size of 0 can't
    // be mapped.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        ::close(fd);
        return;
    }
    // A private mapping is what the protocol requires from seat version 7 on. The mapping stays
    // valid after the descriptor is closed.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return;
    // Points straight into the mapping, so it must not be used after the `munmap` below.
    std::string_view const text(static_cast<char const*>(map), size);
    // A keymap that does not compile leaves the previous one in use. The keyboard outlives its
    // keymaps: its compose table, read once, follows the locale, not the layout, and a compositor
    // sends a keymap whenever the seat's active keyboard changes.
    if (m_keyboard) {
        (void)m_keyboard->replace_keymap_text(text);
    } else if (auto keyboard = x11::Keyboard::create_from_keymap_text(text)) {
        // If the first keymap doesn't compile, `m_keyboard` stays null and the key and modifier
        // handlers return early until a usable one comes.
        m_keyboard = std::move(*keyboard);
    }
    ::munmap(map, size);
}

// The focus becomes null when the surface isn't a window's content. Keys already down at this
// moment aren't taken over as held, and a repeat meant for the previous window ends.
void WaylandPlatform::keyboard_enter(wl_surface* surface)
{
    m_keyboard_focus = window_of(surface);
    m_held_keys.clear();
    ++m_repeat_generation;
}

void WaylandPlatform::keyboard_leave()
{
    m_keyboard_focus = nullptr;
    // Keys released while another window had the focus never tell us so.
    m_held_keys.clear();
    ++m_repeat_generation;
}

// The masks go into the keyboard model even when no window has the focus, so the next key is read
// with the right modifiers; only the event needs a focused window.
void WaylandPlatform::keyboard_modifiers(
    std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group)
{
    if (!m_keyboard)
        return;
    bool const changed = m_keyboard->update_mask(depressed, latched, locked, group);
    // The modifiers that follow a window's first `enter` are its first word of the keyboard's
    // state: it hears them even when they are the ones a window of ours had before.
    bool const first = m_keyboard_focus && !m_keyboard_focus->knows_modifiers();
    if (!m_keyboard_focus || !(changed || first))
        return;
    // Marked before delivering, as the event's handler may close the window.
    m_keyboard_focus->learn_modifiers();
    m_keyboard_focus->deliver(ModifiersChangedEvent { m_keyboard->modifiers() });
}

// Used for the first press and for repeats. A press that yields no keystroke sends nothing.
void WaylandPlatform::send_key(std::uint32_t code, bool is_held)
{
    if (!m_keyboard || !m_keyboard_focus)
        return;
    if (auto keystroke = m_keyboard->press(xcb_keycode_t(code)))
        m_keyboard_focus->deliver(KeyDownEvent { std::move(*keystroke), is_held });
}

void WaylandPlatform::keyboard_key(std::uint32_t key, bool pressed)
{
    // xkb numbers keys 8 above the kernel's codes; the keyboard model holds the classic range.
    std::uint32_t const code = key + 8;
    // The kernel's 30 becomes 38. The highest kernel code that passes is 247, which becomes 255;
    // 248 and above are ignored, and the cast to `xcb_keycode_t`, which is 8 bits wide, loses
    // nothing.
    if (code > 255 || !m_keyboard)
        return;
    if (!pressed) {
        std::erase(m_held_keys, code);
        // Letting go of another key leaves the repeat running. If A is held and then B, B repeats;
        // releasing A changes nothing, and releasing B stops it without A starting again.
        if (m_repeat_code == code)
            ++m_repeat_generation;
        // The model is told of the release even without a focused window, so that its state stays
        // in step; the focus is tested afterwards.
        if (auto keystroke = m_keyboard->release(xcb_keycode_t(code));
            keystroke && m_keyboard_focus)
            m_keyboard_focus->deliver(KeyUpEvent { std::move(*keystroke) });
        return;
    }
    m_held_keys.push_back(code);
    // Any new press ends the earlier repeat, also when the new key doesn't repeat itself.
    ++m_repeat_generation;
    if (m_repeat.enabled() && m_keyboard->repeats(xcb_keycode_t(code))) {
        m_repeat_code = code;
        schedule_repeat(code, m_repeat_generation, std::chrono::milliseconds(m_repeat.delay_ms));
    }
    // Sent after the repeat is scheduled: if the handler closes the window, the generation moves
    // on and the task just queued ends itself.
    send_key(code, false);
}

// Each repeat is one task that queues the next with the same generation. Nothing is cancelled:
// whatever should stop a repeat raises `m_repeat_generation`, and the outdated task returns when
// it comes due. With a delay of 600 ms and a rate of 25, repeats come at 600, 640 and 680 ms.
void WaylandPlatform::schedule_repeat(
    std::uint32_t code, std::uint64_t generation, std::chrono::microseconds after)
{
    m_loop->post_at(m_loop->now() + after, [this, code, generation] {
        // Any key event, focus change or new timing since then ends this repeat.
        if (generation != m_repeat_generation || !m_repeat.enabled() || !m_keyboard_focus)
            return;
        send_key(code, true);
        // Counted from now and queued after the key was handled, so a slow handler delays the next
        // repeat instead of letting several pile up.
        schedule_repeat(code, generation, m_repeat.interval());
    });
}

// --- Pointer -------------------------------------------------------------------------------------

void WaylandPlatform::pointer_enter(std::uint32_t serial, wl_surface* surface, double x, double y)
{
    // Kept apart from `m_serial` because setting the cursor takes the serial of the enter event,
    // while `m_serial` moves on with keys and buttons.
    m_pointer_serial = serial;
    m_serial = serial;
    m_pointer_focus = window_of(surface);
    // At most one of the three focuses is set at a time; the handlers below rely on it to decide
    // who gets an event.
    m_title_bar_focus = m_border_focus = nullptr;
    m_pointer_position = { float(x), float(y) };
    // Scrolling gathered over the previous surface must not reach this one.
    m_scroll = {};
    if (!m_pointer_focus) {
        // Not a content surface, so it may be a window's title bar or resize border. These get a
        // cursor here but no hover or mouse events.
        for (auto* window : m_windows) {
            if (surface && window->title_bar_surface() == surface)
                m_title_bar_focus = window;
            if (surface && window->border_surface() == surface)
                m_border_focus = window;
        }
        if (m_title_bar_focus)
            apply_cursor(CursorStyle::Arrow);
        if (m_border_focus) {
            m_border_cursor = m_border_focus->border_cursor(m_pointer_position);
            apply_cursor(std::span<char const* const>(&m_border_cursor, 1));
        }
        return;
    }
    // The cursor is undefined after an enter until the client sets one, so it is set even when the
    // style hasn't changed.
    apply_cursor(m_pointer_focus->cursor_style());
    m_pointer_focus->set_hovered(true, m_pointer_position);
}

void WaylandPlatform::pointer_leave()
{
    // The focus is cleared before the window hears of the exit, so whatever its handler calls sees
    // the pointer as gone. Leaving a title bar or border delivers nothing.
    auto* window = m_pointer_focus;
    m_pointer_focus = nullptr;
    m_title_bar_focus = m_border_focus = nullptr;
    m_pressed_button.reset();
    if (!window)
        return;
    window->deliver(MouseExitEvent { m_pointer_position, std::nullopt, modifiers() });
    // Looked up again: the exit's handler may have closed the window.
    if (std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end())
        window->set_hovered(false, m_pointer_position);
}

// The position is stored whatever is under the pointer, because button events carry none and
// `pointer_button` uses this one. Over a title bar that is all a motion does.
void WaylandPlatform::pointer_motion(double x, double y)
{
    m_pointer_position = { float(x), float(y) };
    if (m_border_focus) {
        char const* name = m_border_focus->border_cursor(m_pointer_position);
        // Compared by address, which spares setting the cursor again at each motion along the same
        // edge; the same name at another address would just be set once more.
        if (name == m_border_cursor)
            return;
        m_border_cursor = name;
        apply_cursor(std::span<char const* const>(&m_border_cursor, 1));
        return;
    }
    if (!m_pointer_focus)
        return;
    // Updated first, so that the event's handler already finds the new position on the window.
    m_pointer_focus->set_mouse(m_pointer_position);
    m_pointer_focus->deliver(MouseMoveEvent { m_pointer_position, m_pressed_button, modifiers() });
}

void WaylandPlatform::pointer_button(
    std::uint32_t serial, std::uint32_t time, std::uint32_t code, bool pressed)
{
    m_serial = serial;
    // The title bar gets presses and releases of any button, with the time; the border below takes
    // only a left press.
    if (m_title_bar_focus) {
        m_title_bar_focus->title_bar_button(m_pointer_position.x, serial, time, code, pressed);
        return;
    }
    if (m_border_focus) {
        // The serial of the press goes along because the compositor starts an interactive resize
        // only for a recent input it can recognise.
        if (code == BTN_LEFT && pressed)
            m_border_focus->border_press(m_pointer_position, serial);
        return;
    }
    if (!m_pointer_focus)
        return;
    std::optional<MouseButton> button;
    switch (code) {
    case BTN_LEFT:
        button = MouseButton::Left;
        break;
    case BTN_RIGHT:
        button = MouseButton::Right;
        break;
    case BTN_MIDDLE:
        button = MouseButton::Middle;
        break;
    case BTN_SIDE:
        button = MouseButton::Back;
        break;
    case BTN_EXTRA:
        button = MouseButton::Forward;
        break;
    default:
        return;
    }
    if (pressed) {
        // Remembered so that the moves that follow report the button as held. It is the latest one
        // pressed; the release of a different button leaves it in place.
        m_pressed_button = button;
        m_pointer_focus->deliver(MouseDownEvent {
            *button, m_pointer_position, modifiers(), 1, !m_pointer_focus->is_active() });
    } else {
        if (m_pressed_button == button)
            m_pressed_button.reset();
        m_pointer_focus->deliver(MouseUpEvent { *button, m_pointer_position, modifiers(), 1 });
    }
}

// Closes a group of axis events that belong together, so a diagonal scroll reaches the window as
// one event and not as two. The gathered values are reset even if no window takes them.
void WaylandPlatform::pointer_frame()
{
    auto delta = m_scroll.delta();
    bool const finger = m_scroll.finger;
    m_scroll = {};
    m_scroll.finger = finger && !delta; // a source event may come in a frame of its own
    // A frame without axis movement, which also follows motions and buttons, or one whose values
    // cancel out, sends nothing.
    if (!delta || !m_pointer_focus || (delta->delta.x == 0 && delta->delta.y == 0))
        return;
    m_pointer_focus->deliver(
        ScrollWheelEvent { m_pointer_position, *delta, modifiers(), TouchPhase::Moved });
}

// Another window's new style waits until the pointer enters it, when `pointer_enter` reads it.
void WaylandPlatform::cursor_changed(WaylandWindow& window)
{
    if (m_pointer_focus == &window)
        apply_cursor(window.cursor_style());
}

void WaylandPlatform::apply_cursor(CursorStyle style)
{
    // A null surface hides the pointer.
    if (style == CursorStyle::None) {
        if (m_pointer)
            wl_pointer_set_cursor(m_pointer, m_pointer_serial, nullptr, 0, 0);
        return;
    }
    apply_cursor(cursor_names(style));
}

// Shows the first of `names` the theme knows. Any failure on the way returns quietly and leaves
// the cursor that was shown before.
void WaylandPlatform::apply_cursor(std::span<char const* const> names)
{
    // The window under the pointer, by content, title bar or border, decides the scale.
    auto* window = m_pointer_focus ? m_pointer_focus
        : m_title_bar_focus        ? m_title_bar_focus
                                   : m_border_focus;
    if (!m_pointer || !window)
        return;
    if (!g_client.has_cursor || !m_shm)
        return;
    // Buffer scales are whole numbers, so 1.5 becomes 2: a cursor of size 24 is loaded at 48
    // pixels and shown at 24 logical ones.
    std::int32_t const scale = std::max(1, int(std::ceil(window->scale_factor())));
    // The theme is loaded for one scale and kept until a window with another scale needs a cursor.
    if (!m_cursor_theme || m_cursor_scale != scale) {
        if (m_cursor_theme)
            wl_cursor_theme_destroy(m_cursor_theme);
        int size = 24;
        // Text that isn't a number reads as 0 and leaves the default in place.
        if (char const* env = std::getenv("XCURSOR_SIZE"); env && std::atoi(env) > 0)
            size = std::atoi(env);
        // An unset XCURSOR_THEME passes null, which loads the default theme.
        m_cursor_theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size * scale, m_shm);
        m_cursor_scale = scale;
    }
    if (!m_cursor_theme)
        return;
    wl_cursor* cursor = nullptr;
    for (char const* name : names)
        if ((cursor = wl_cursor_theme_get_cursor(m_cursor_theme, name)))
            break;
    if (!cursor || cursor->image_count == 0)
        return;
    // The first image alone is used, so an animated cursor stands still.
    wl_cursor_image* image = cursor->images[0];
    // The buffer belongs to the theme and must not be destroyed here.
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer)
        return;
    if (!m_cursor_surface)
        m_cursor_surface = wl_compositor_create_surface(m_compositor);
    wl_surface_set_buffer_scale(m_cursor_surface, scale);
    wl_surface_attach(m_cursor_surface, buffer, 0, 0);
    // Damage counts in surface units, of which the image has fewer than pixels at scales above 1,
    // so its pixel size covers the whole surface.
    wl_surface_damage(
        m_cursor_surface, 0, 0, std::int32_t(image->width), std::int32_t(image->height));
    wl_surface_commit(m_cursor_surface);
    // The hotspot is given in pixels and wanted in surface units: 9 at scale 2 becomes 4.
    wl_pointer_set_cursor(m_pointer, m_pointer_serial, m_cursor_surface,
        std::int32_t(image->hotspot_x) / scale, std::int32_t(image->hotspot_y) / scale);
}

// --- The loop ------------------------------------------------------------------------------------

bool WaylandPlatform::dispatch_pending()
{
    // Runs the listeners of events already queued, and with them window handlers, without reading
    // the socket. False means the loss has been reported and the caller must stop.
    if (wl_display_dispatch_pending(m_display) < 0) {
        lost_connection();
        return false;
    }
    return true;
}

void WaylandPlatform::lost_connection()
{
    // The compositor went away (or ended us for a protocol error): nothing can be shown any more.
    int const error = wl_display_get_error(m_display);
    // The system's text is added when it says more than that the connection closed: EPIPE and 0
    // add nothing, a protocol error does.
    report_fatal(sys::Error(std::string("lost the connection to the Wayland compositor")
        + (error && error != EPIPE ? std::string(": ") + std::strerror(error) : "")));
}

void WaylandPlatform::run_frames()
{
    // A copy, since a frame's callback may open or close windows.
    auto due = m_windows;
    for (auto* window : due) {
        if (m_quit)
            return;
        // Looked up again: an earlier frame's callback may have closed this window.
        if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
            continue;
        if (window->may_show_owed_frame() && vulkan_ready()) {
            // Its request stays: what changed since is drawn at the next frame.
            window->handler().on_show_again();
            continue;
        }
        if (!window->wants_frame())
            continue;
        // Cleared before the callback, so that a request made while drawing survives and brings
        // the next frame.
        window->clear_frame_request();
        window->handler().on_request_frame();
    }
}

// Runs on the calling thread until something sets `m_quit` or the connection fails. Each turn runs
// due tasks, then queued events, then frames, so a frame shows what the tasks and events before it
// changed.
void WaylandPlatform::run(Runnable on_launched)
{
    m_loop->bind_to_current_thread();
    m_quit = false;
    on_launched();
    while (!m_quit) {
        m_loop->run_due();
        // `m_quit` is tested on both sides because the tasks and the dispatched listeners can each
        // ask to quit.
        if (m_quit || !dispatch_pending() || m_quit)
            break;
        run_frames();
        if (m_quit)
            break;
        m_desktop.process();

        // Events read by another thread (the driver's) or queued meanwhile are dispatched before
        // this thread may read: prepare_read fails until the queue is empty.
        bool dispatched = false;
        while (wl_display_prepare_read(m_display) != 0) {
            if (!dispatch_pending())
                break;
            dispatched = true;
        }
        if (m_quit || fatal_reported())
            break;
        short display_events = POLLIN;
        // Requests are sent before sleeping; otherwise the compositor might never see what the
        // loop then waits to have answered.
        if (wl_display_flush(m_display) < 0) {
            if (errno != EAGAIN) {
                // A prepared read has to be given up before leaving, or another thread reading the
                // same display could wait for it for ever.
                wl_display_cancel_read(m_display);
                lost_connection();
                break;
            }
            // The socket is full: wait until it drains as well.
            display_events |= POLLOUT;
        }
        // The listeners just dispatched may have changed state or posted work, so this turn polls
        // without sleeping and the loop comes round at once.
        bool frame_due = dispatched;
        for (auto* window : m_windows)
            frame_due |= window->wants_frame();
        int timeout = frame_due ? 0 : m_loop->timeout_ms();
        // The shorter wait wins, and a negative one means no limit: -1 and 25 give 25, 10 and 25
        // give 10. A due frame keeps its 0.
        if (int const bus = m_desktop.timeout_ms(); bus >= 0 && (timeout < 0 || bus < timeout))
            timeout = bus;
        pollfd fds[3] = {
            { wl_display_get_fd(m_display), display_events, 0 },
            { m_loop->wake_fd(), POLLIN, 0 },
            { m_desktop.fd(), m_desktop.events(), 0 },
        };
        // The desktop connection is last in the array so that it can be left out by the count when
        // it has no descriptor.
        int const ready = ::poll(fds, m_desktop.fd() >= 0 ? 3 : 2, timeout);
        // A prepared read ends in either a read or a cancel. Reading only queues the events; the
        // next turn dispatches them. Input is tested before a hang-up, so the compositor's last
        // words, such as a protocol error, are still read.
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            if (wl_display_read_events(m_display) < 0) {
                lost_connection();
                break;
            }
        } else {
            // Also the way taken on a timeout, a wake from another descriptor or a poll
            // interrupted by a signal; the loop then simply goes round.
            wl_display_cancel_read(m_display);
            if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) {
                lost_connection();
                break;
            }
        }
    }
    // Reached by quitting and by a lost connection alike, as the loop above is left only by its
    // condition or a `break`.
    m_loop->shut_down();
}

}
