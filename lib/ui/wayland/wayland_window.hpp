#pragma once
// WaylandWindow: one xdg-shell toplevel with its Vulkan renderer; what every desktop window keeps
// alike is NativeWindow's. Owned by the framework's Window through PlatformWindow; borrows the
// platform, which outlives it. Main thread only.
//
// Sizes: the compositor proposes the window's size in logical px (0 means "choose yourself": the
// window keeps the size it has, or the one it opened with); the buffer holds that many logical px
// times the scale, which is the output's integer scale or, where the compositor offers it, its
// fractional scale drawn through a viewport. Frames are paced by frame callbacks: a window asks
// for the next one with each frame it presents, so a hidden window draws nothing.

#include "ui/native/native_window.hpp"
#include "ui/wayland/client.hpp"
#include "ui/wayland/shm_presenter.hpp"
#include "ui/wayland/text_input.hpp"
#include "ui/wayland/title_bar.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui::wayland {

class WaylandPlatform;

// The size a configure leaves the window at: the proposed one, or `current` where the compositor
// left a dimension to us (0), never smaller than `min`.
[[nodiscard]] Size configured_size(
    std::int32_t width, std::int32_t height, Size current, std::optional<Size> min);

// The scale the compositor prefers for a surface, sent in 120ths (wp-fractional-scale-v1).
[[nodiscard]] inline float preferred_scale(std::uint32_t in_120ths)
{
    return float(in_120ths) / 120.f;
}
// The buffer's size in device px for `logical` px at `scale`: rounded, at least 1 by 1.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> buffer_extent(Size logical, float scale);
// The buffer scale a surface declares: 1 where a viewport maps the buffer onto the logical size
// (any scale, fractional ones included), else the integer scale the buffer was drawn at.
[[nodiscard]] std::int32_t declared_buffer_scale(float scale, bool viewport);

class WaylandWindow final : public NativeWindow {
public:
    [[nodiscard]] static sys::Result<std::unique_ptr<WaylandWindow>> create(
        WaylandPlatform&, WindowOptions const&, PlatformWindowHandler&);
    ~WaylandWindow() override;

    Bounds bounds() const override { return { {}, m_size }; }
    Size content_size() const override { return m_size; }
    WindowAppearance appearance() const override;
    Modifiers modifiers() const override;
    bool knows_modifiers() const override { return m_knows_modifiers; }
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
    void set_text_input_area(Bounds area) override;

    // --- For the platform --------------------------------------------------------------------------
    [[nodiscard]] wl_surface* surface() const { return m_surface; }
    [[nodiscard]] CursorStyle cursor_style() const { return m_cursor; }
    [[nodiscard]] bool wants_frame() const
    {
        return m_frame_requested && m_configured && !m_frame_pending && !m_closed
            && m_map_round_trips == 0;
    }
    // Whether an owed frame (see owes_frame) may be drawn now: once the device is ready, the
    // platform asks for it again (on_show_again) as soon as this holds.
    [[nodiscard]] bool may_show_owed_frame() const
    {
        return owes_frame() && m_configured && !m_frame_pending && m_map_round_trips == 0;
    }
    void set_hovered(bool hovered, Point position);
    // The compositor told the keyboard's modifiers while this window had the keyboard's focus.
    void learn_modifiers() { m_knows_modifiers = true; }
    void set_mouse(Point position) { m_mouse = position; }
    // The drawn title bar's surface, where the window draws its own (nullptr otherwise).
    [[nodiscard]] wl_surface* title_bar_surface() const
    {
        return m_title_bar ? m_title_bar->surface() : nullptr;
    }
    [[nodiscard]] wl_surface* border_surface() const
    {
        return m_border ? m_border->surface() : nullptr;
    }
    // The cursor theme's name for a point of the resize border (its surface's coordinates).
    [[nodiscard]] char const* border_cursor(Point position) const;
    // A press on the resize border: the compositor resizes the window by that edge.
    void border_press(Point position, std::uint32_t serial);
    // A pointer button on the drawn title bar, `x` logical px from its left.
    void title_bar_button(
        float x, std::uint32_t serial, std::uint32_t time, std::uint32_t button, bool pressed);
    // The surface entered or left an output, or the outputs' scales changed.
    void outputs_changed();
    // Where typed text goes, once the framework has said.
    [[nodiscard]] std::optional<Bounds> text_input_area() const { return m_text_input_area; }
    // Shows what an input method is composing at the text area, or takes it away.
    void show_preedit(std::optional<Preedit>);

private:
    WaylandWindow(WaylandPlatform&, PlatformWindowHandler&, WindowOptions const&);
    sys::Result<void> initialize(WindowOptions const&);
    // The first frame's shared memory, while the device is still being made (once). Nothing is
    // on screen before the first buffer (or the transparent one that mapped the window), so
    // nothing is shown meanwhile.
    void prepare_first_frame() override;
    sys::Result<std::unique_ptr<vulkan::Renderer>> make_renderer(vulkan::Context&) override;
    void use_title_bar(bool);
    // Draws the title bar if anything it shows changed; the parent's next commit shows it.
    void draw_title_bar();
    // Shows a changed title bar between the content's frames.
    void show_title_bar();
    // Draws the preedit popup where the text area is, or hides it.
    void draw_preedit();
    // Applies the subsurfaces' changes with a commit of the content's surface, between frames.
    void commit_between_frames();
    // The height the drawn title bar adds above the content (0 without one, or fullscreen).
    [[nodiscard]] int title_bar_height() const;
    void apply_min_size();
    // Maps the window with a transparent buffer (see the definition).
    void map_invisibly();
    void await_map_reply();
    void set_scale(float scale);
    [[nodiscard]] std::uint32_t buffer_width() const;
    [[nodiscard]] std::uint32_t buffer_height() const;

    static void handle_configure(void*, xdg_surface*, std::uint32_t serial);
    static void handle_toplevel_configure(
        void*, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*);
    static void handle_close(void*, xdg_toplevel*);
    static void handle_frame_done(void*, wl_callback*, std::uint32_t);
    static void handle_enter(void*, wl_surface*, wl_output*);
    static void handle_leave(void*, wl_surface*, wl_output*);
    static void handle_preferred_scale(void*, wp_fractional_scale_v1*, std::uint32_t scale);
    static void handle_decoration_mode(void*, zxdg_toplevel_decoration_v1*, std::uint32_t mode);

    WaylandPlatform& m_platform;
    wl_surface* m_surface { nullptr };
    xdg_surface* m_xdg_surface { nullptr };
    xdg_toplevel* m_toplevel { nullptr };
    zxdg_toplevel_decoration_v1* m_decoration { nullptr };
    wp_viewport* m_viewport { nullptr };
    wp_fractional_scale_v1* m_fractional { nullptr };
    wp_viewport* m_placeholder_viewport { nullptr }; // stretches the mapping buffer, until a frame
    wl_callback* m_frame_callback { nullptr };
    ShmPresenter* m_presenter { nullptr }; // the renderer's, on a software device
    // Made while the device is being made, with the first frame's memory; the renderer takes it.
    std::unique_ptr<ShmPresenter> m_early_presenter;
    std::unique_ptr<TitleBar> m_title_bar;
    std::unique_ptr<ResizeBorder> m_border;
    std::unique_ptr<PreeditPopup> m_preedit_popup;
    std::optional<Preedit> m_preedit;
    std::optional<Bounds> m_text_input_area;
    bool m_title_bar_dirty { false };
    bool m_title_bar_dark { false }; // the appearance it was drawn in
    std::optional<TitleBar::Part> m_title_bar_pressed;
    std::uint32_t m_title_bar_last_press { 0 }; // time of the last press on the bar, ms
    std::vector<wl_output*> m_entered;

    bool m_title_set { false };
    // Expires with the window: tasks posted for it check it first.
    std::shared_ptr<int> m_alive { std::make_shared<int>(0) };
    std::optional<Size> m_min_size;
    Size m_size; // logical px
    float m_fractional_scale { 0 }; // 0 until the compositor proposes one
    float m_applied_scale { 0 }; // the scale the surface was last committed with
    // The toplevel configure waiting for its xdg_surface configure.
    std::int32_t m_pending_width { 0 };
    std::int32_t m_pending_height { 0 };
    bool m_pending_active { false };
    bool m_pending_maximized { false };
    bool m_pending_fullscreen { false };

    bool m_configured { false };
    bool m_mapped { false }; // a buffer was committed
    // A client hears the keyboard's modifiers only while one of its surfaces has the focus.
    bool m_knows_modifiers { false };
    // Round trips still awaited after mapping invisibly; no frame is drawn before.
    int m_map_round_trips { 0 };
    wl_callback* m_map_sync { nullptr };
    bool m_frame_pending { false };
};

}
