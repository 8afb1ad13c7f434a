#pragma once
// X11Window: one top-level X window with its Vulkan renderer; what every desktop window keeps
// alike is NativeWindow's. Owned by the framework's Window through PlatformWindow; borrows the
// platform, which outlives it. Main thread only. The renderer is made at the first frame: the
// window exists and is painted (glyphs rasterised into its atlas) while the platform's Vulkan
// device may still be in the making.

#include "ui/native/native_window.hpp"

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xcb_input_button_press_event_t;

namespace ui::x11 {

class X11Platform;
class ShmPresenter;

class X11Window final : public NativeWindow {
public:
    [[nodiscard]] static sys::Result<std::unique_ptr<X11Window>> create(X11Platform&, WindowOptions const&,
                                                                        PlatformWindowHandler&);
    ~X11Window() override;

    Bounds bounds() const override;
    Size content_size() const override { return m_content_size; }
    WindowAppearance appearance() const override;
    Modifiers modifiers() const override;
    std::optional<DisplayInfo> display() const override;

    void set_title(std::string_view title) override;
    void set_app_id(std::string_view app_id) override;
    void set_background_appearance(WindowBackgroundAppearance) override;
    void set_cursor_style(CursorStyle) override;
    void activate() override;
    void minimize() override;
    void zoom() override;
    void toggle_fullscreen() override;
    void draw(Scene const& scene) override;
    [[nodiscard]] bool report_when_shown() override;

    // --- For the platform --------------------------------------------------------------------------
    [[nodiscard]] xcb_window_t id() const { return m_window; }
    [[nodiscard]] bool wants_frame() const { return m_frame_requested && m_exposed && !m_closed; }
    // Whether the server answered the request sent after the frames a report was asked for
    // (report_when_shown): it carried out their puts before it, so they are on the display.
    // True once per report; reads the connection without waiting.
    [[nodiscard]] bool take_shown_report();
    // Handles an event addressed to this window. The window may be gone when this returns (a
    // close request the handler granted); the caller must not touch it afterwards.
    void handle_event(xcb_generic_event_t const*);
    // The same for the pointer's XInput events (buttons, motion, smooth scrolling).
    void handle_xinput_event(xcb_input_button_press_event_t const*);
    [[nodiscard]] Point to_logical(std::int16_t x, std::int16_t y) const { return { x / m_scale, y / m_scale }; }
    // The desktop's scale changed (Xft.dpi): the same device pixels now hold fewer logical ones.
    void set_scale_factor(float scale);

private:
    X11Window(X11Platform&, PlatformWindowHandler&, xcb_window_t, WindowOptions const&);
    // The properties and hints the window manager reads, and the pointer events asked for.
    void write_properties(WindowOptions const&);
    void handle_configure(xcb_configure_notify_event_t const*);
    void read_net_wm_state();
    void read_frame_extents();
    void send_wm_state(std::uint32_t action, xcb_atom_t first, xcb_atom_t second);
    void set_icon(RenderImage const&);
    void apply_background(WindowBackgroundAppearance);
    // The first fill through shared memory, while the device is still being made (once): the
    // window shows its colour until the first frame.
    void prepare_first_frame() override;
    sys::Result<std::unique_ptr<vulkan::Renderer>> make_renderer(vulkan::Context&) override;
    // Back to no background pixel after the first frame (no clearing before each frame).
    void drop_first_fill();
    void pointer_button(std::uint32_t button, Point position, bool pressed);
    void pointer_motion(Point position);
    X11Platform& m_platform;
    xcb_window_t m_window;
    xcb_colormap_t m_colormap { XCB_NONE };
    bool m_transparent_visual { false };
    // The background pixel the server clears the window to until the first frame is drawn.
    std::optional<std::uint32_t> m_first_fill;
    Point m_origin;                 // content origin on the desktop, device pixels
    Edges<float> m_frame_extents;   // decorations around the content, device pixels
    std::uint32_t m_width { 0 };    // device pixels
    std::uint32_t m_height { 0 };
    Size m_content_size;
    std::optional<MouseButton> m_pressed_button;
    std::array<bool, 256> m_held_keys {};
    bool m_exposed { false };
    // Made while the device was being made (see prepare_first_frame); the first renderer takes it.
    std::unique_ptr<ShmPresenter> m_early_presenter;
    bool m_focus_on_map { false };
    // Whether frames reach the window through a ShmPresenter, whose puts the server carries out
    // in the order of this connection's requests.
    bool m_host_presents { false };
    // The last frame put whole: the sequence number of a request sent just before its put, and
    // the size it covered. An exposure the server reported no later than that request is
    // painted over by the put (see covered_by_whole_frame).
    struct WholeFrame {
        std::uint32_t sent_after;
        std::uint32_t width;
        std::uint32_t height;
    };
    std::optional<WholeFrame> m_whole_frame;
    // The request whose reply reports the frames drawn before it shown (see report_when_shown).
    std::optional<unsigned> m_shown_request;
    [[nodiscard]] bool covered_by_whole_frame(xcb_generic_event_t const*) const;
};

}
