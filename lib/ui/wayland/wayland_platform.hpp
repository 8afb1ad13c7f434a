#pragma once
// WaylandPlatform: the ui platform on a Wayland compositor. It owns the connection and its
// globals, the one poll loop (the display, the loop's wake-up, the desktop bus and the next
// timer), the seat's keyboard (with client-side key repeat) and pointer, the Vulkan context shared
// by the windows' renderers, the clipboard and primary selection (as source and as receiver) and
// the file drop target. Main thread only, except the dispatcher's `post`.

#include "ui/native/native_platform.hpp"
#include "ui/wayland/client.hpp"
#include "ui/wayland/text_input.hpp"
#include "ui/x11/keyboard.hpp"

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ui::wayland {

class WaylandWindow;

// The wheel and touchpad motion of one pointer frame, turned into the ui core's scroll delta:
// high-resolution wheel steps (120 to a step) first, then whole steps, else the smooth distance in
// pixels. Wayland's axes grow downwards and rightwards; the ui core's away from the user.
struct PointerScroll {
    double value[2] {}; // smooth distance, surface px; [0] vertical, [1] horizontal
    std::int32_t value120[2] {};
    std::int32_t discrete[2] {};
    bool has_value120 { false };
    bool has_discrete { false };
    bool finger { false }; // a touchpad or other continuous source
    bool any { false };

    [[nodiscard]] std::optional<ScrollDelta> delta() const;
};

// When the next repeat of a held key is due: after `delay_ms`, then every 1000 / `rate` ms.
// A rate of 0 (or less) turns repeat off.
struct KeyRepeat {
    std::int32_t rate { 25 };
    std::int32_t delay_ms { 600 };

    [[nodiscard]] bool enabled() const { return rate > 0; }
    [[nodiscard]] std::chrono::microseconds interval() const;
};

// Reads `fd` to its end, without waiting longer than `timeout` in all nor holding more than `cap`
// bytes: nullopt when the sender keeps its end open too long or sends too much. Closes `fd`.
[[nodiscard]] std::optional<std::string> read_pipe(
    int fd, std::size_t cap, std::chrono::milliseconds timeout);

class WaylandPlatform final : public NativePlatform {
public:
    // Connects to `display_name` (nullptr: $WAYLAND_DISPLAY); libwayland-client must be loaded.
    [[nodiscard]] static sys::Result<std::unique_ptr<WaylandPlatform>> create(
        char const* display_name);
    ~WaylandPlatform() override;

    void run(Runnable on_launched) override;
    sys::Result<std::unique_ptr<PlatformWindow>> open_window(
        WindowOptions const&, PlatformWindowHandler&) override;
    std::vector<DisplayInfo> displays() const override;
    void activate(bool ignoring_other_apps) override;
    void hide() override;
    void write_to_clipboard(std::string text) override;
    std::optional<std::string> read_from_clipboard() override;
    void write_to_primary(std::string text) override;
    std::optional<std::string> read_from_primary() override;

    // --- For the windows -------------------------------------------------------------------------
    [[nodiscard]] wl_display* display() const { return m_display; }
    [[nodiscard]] wl_compositor* compositor() const { return m_compositor; }
    [[nodiscard]] xdg_wm_base* wm_base() const { return m_wm_base; }
    [[nodiscard]] zxdg_decoration_manager_v1* decoration_manager() const
    {
        return m_decoration_manager;
    }
    [[nodiscard]] wp_viewporter* viewporter() const { return m_viewporter; }
    [[nodiscard]] wl_subcompositor* subcompositor() const { return m_subcompositor; }
    [[nodiscard]] wl_shm* shm() const { return m_shm; }
    [[nodiscard]] wl_seat* seat() const { return m_seat; }
    [[nodiscard]] wp_fractional_scale_manager_v1* fractional_scale_manager() const
    {
        return m_fractional_scale;
    }
    [[nodiscard]] Modifiers modifiers() const;
    // The integer scale of an output (1 when unknown).
    [[nodiscard]] std::int32_t output_scale(wl_output*) const;
    // The largest scale among the outputs: a new window's guess until it is shown on one.
    [[nodiscard]] std::int32_t largest_output_scale() const;
    [[nodiscard]] std::optional<DisplayInfo> display_info(wl_output*) const;
    void unregister_window(WaylandWindow*);
    // The window's text area moved (the input method is told when it has the window's focus).
    void text_input_area_changed(WaylandWindow&);
    // The window's cursor changed: shown at once when the pointer is over it.
    void cursor_changed(WaylandWindow&);
    // Raises `window` through xdg-activation (with the start's token the first time).
    void activate_window(WaylandWindow&);

    // An offer of another client's data (selection or drag), with the types it offers. Free of
    // the protocol objects but its proxy, so that the handling of what a peer announces is testable.
    struct Offer {
        // A peer announcing types without end is not followed past this many.
        static constexpr std::size_t max_types = 64;

        void* proxy { nullptr };
        bool primary { false };
        std::vector<std::string> mime_types;
        void add_type(char const* type);
        [[nodiscard]] bool offers(std::string_view type) const;
        // The text type to ask for, the best one offered; nullptr when no text is offered.
        [[nodiscard]] char const* text_type() const;
    };

private:
    WaylandPlatform(wl_display*);

    struct Output {
        wl_output* output { nullptr };
        std::uint32_t name { 0 };
        std::int32_t scale { 1 };
        std::int32_t x { 0 }, y { 0 };
        std::int32_t width { 0 }, height { 0 }; // the current mode, device px
    };

    sys::Result<void> initialize();
    static void handle_global(
        void*, wl_registry*, std::uint32_t name, char const* interface, std::uint32_t version);
    static void handle_global_remove(void*, wl_registry*, std::uint32_t name);
    void set_seat_capabilities(std::uint32_t capabilities);
    void bind_data_devices();
    void bind_text_input();
    friend class TextInput; // finds the window of the surface it entered
    WaylandWindow* window_of(wl_surface*) const;
    bool dispatch_pending();
    void run_frames();
    void lost_connection();
    void warm_renderers() override;

    // Keyboard.
    void keyboard_keymap(std::uint32_t format, int fd, std::uint32_t size);
    void keyboard_enter(wl_surface*);
    void keyboard_leave();
    void keyboard_key(std::uint32_t key, bool pressed);
    void keyboard_modifiers(
        std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
    void schedule_repeat(
        std::uint32_t code, std::uint64_t generation, std::chrono::microseconds after);
    void send_key(std::uint32_t code, bool is_held);

    // Pointer.
    void pointer_enter(std::uint32_t serial, wl_surface*, double x, double y);
    void pointer_leave();
    void pointer_motion(double x, double y);
    void pointer_button(
        std::uint32_t serial, std::uint32_t time, std::uint32_t button, bool pressed);
    void pointer_frame();
    void apply_cursor(CursorStyle);
    void apply_cursor(std::span<char const* const> theme_names);

    // Selections and drops (data_device.cpp).
    Offer* adopt_offer(void* proxy, bool primary);
    void drop_offer(Offer*&);
    void data_enter(std::uint32_t serial, wl_surface*, double x, double y, void* offer);
    void data_leave();
    void data_motion(double x, double y);
    void data_drop();
    std::optional<std::string> receive(Offer*);
    void serve(std::shared_ptr<std::string const> text, int fd);

    wl_display* m_display;
    wl_registry* m_registry { nullptr };
    wl_compositor* m_compositor { nullptr };
    wl_shm* m_shm { nullptr };
    wl_subcompositor* m_subcompositor { nullptr };
    xdg_wm_base* m_wm_base { nullptr };
    wl_seat* m_seat { nullptr };
    wl_keyboard* m_keyboard_proxy { nullptr };
    wl_pointer* m_pointer { nullptr };
    wl_data_device_manager* m_data_device_manager { nullptr };
    wl_data_device* m_data_device { nullptr };
    zwp_primary_selection_device_manager_v1* m_primary_manager { nullptr };
    zwp_primary_selection_device_v1* m_primary_device { nullptr };
    zxdg_decoration_manager_v1* m_decoration_manager { nullptr };
    xdg_activation_v1* m_activation { nullptr };
    wp_viewporter* m_viewporter { nullptr };
    zwp_text_input_manager_v3* m_text_input_manager { nullptr };
    std::unique_ptr<TextInput> m_text_input;
    wp_fractional_scale_manager_v1* m_fractional_scale { nullptr };
    std::vector<Output> m_outputs;

    std::vector<WaylandWindow*> m_windows;

    // The latest serial of an input event: requests that need the user's intent quote it.
    std::uint32_t m_serial { 0 };
    std::unique_ptr<x11::Keyboard> m_keyboard;
    WaylandWindow* m_keyboard_focus { nullptr };
    KeyRepeat m_repeat;
    std::uint32_t m_repeat_code { 0 };
    std::uint64_t m_repeat_generation { 0 };
    std::vector<std::uint32_t> m_held_keys;

    WaylandWindow* m_pointer_focus { nullptr };
    WaylandWindow* m_title_bar_focus {
        nullptr
    }; // the pointer is over this window's drawn title bar
    WaylandWindow* m_border_focus { nullptr }; // ... or its resize border
    char const* m_border_cursor { nullptr };
    std::uint32_t m_pointer_serial { 0 };
    Point m_pointer_position;
    std::optional<MouseButton> m_pressed_button;
    PointerScroll m_scroll;
    wl_cursor_theme* m_cursor_theme { nullptr };
    std::int32_t m_cursor_scale { 0 };
    wl_surface* m_cursor_surface { nullptr };

    std::map<void*, std::unique_ptr<Offer>> m_offers;
    Offer* m_clipboard_offer { nullptr };
    Offer* m_primary_offer { nullptr };
    Offer* m_drag_offer { nullptr };
    WaylandWindow* m_drag_target { nullptr };
    std::uint32_t m_drag_serial { 0 };
    Point m_drag_position;
    wl_data_source* m_clipboard_source { nullptr };
    zwp_primary_selection_source_v1* m_primary_source { nullptr };
    // While we own the clipboard; shared with the sends still writing it.
    std::shared_ptr<std::string const> m_clipboard_text;
    std::shared_ptr<std::string const> m_primary_text;
    std::vector<std::future<void>> m_transfers; // drops being read

    std::optional<std::string> m_startup_token;
};

}
