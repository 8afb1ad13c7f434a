#pragma once
// NativeWindow: what an X11 window and a Wayland toplevel keep alike: the state the framework
// reads back (focus, hover, pointer, fullscreen, maximised, scale), the glyph atlas and the Vulkan
// renderer made at the first frame the device allows, and the frame bookkeeping the platform's
// loop reads. Each back end derives from it for its protocol. Owned by the framework's Window
// through PlatformWindow; borrows the platform, which outlives it. Main thread only.

#include "ui/native/native_platform.hpp"
#include "ui/platform.hpp"
#include "ui/vulkan/renderer.hpp"

#include <memory>
#include <string>

namespace ui {

class NativeWindow : public PlatformWindow {
public:
    ~NativeWindow() override;

    float scale_factor() const override { return m_scale; }
    bool is_active() const override { return m_active; }
    bool is_hovered() const override { return m_hovered; }
    bool is_fullscreen() const override { return m_fullscreen; }
    bool is_maximized() const override { return m_maximized; }
    Point mouse_position() const override { return m_mouse; }
    void request_frame() override { m_frame_requested = true; }
    bool shows_frames() const override { return m_renderer || m_native_platform.vulkan_ready(); }
    SpriteAtlas& sprite_atlas() override { return m_atlas; }

    // --- For the platform --------------------------------------------------------------------------
    [[nodiscard]] PlatformWindowHandler& handler() { return m_handler; }
    void clear_frame_request() { m_frame_requested = false; }
    // The device's later pipelines are made: their compiles are queued now if a frame was shown.
    void warm_renderer()
    {
        if (m_renderer)
            m_renderer->warm_rest();
    }
    // A frame was given while the device was still being made and is not shown yet.
    [[nodiscard]] bool owes_frame() const { return m_frame_owed && !m_closed; }
    void deliver(PlatformInput const& input) { m_handler.on_input(input); }
    // The renderer once made, for tests that read its counts.
    [[nodiscard]] vulkan::Renderer const* renderer() const { return m_renderer.get(); }

protected:
    NativeWindow(NativePlatform&, PlatformWindowHandler&, WindowBackgroundAppearance);

    // The start of `draw`: whether the frame may be drawn now. While the device is still being
    // made, the main thread does not wait for it: it goes on (reading the shell's first output
    // among other things), so that the first frame shown is the latest one, prompt included. The
    // frame is owed meanwhile, prepare_first_frame readies what it will need, and the platform
    // asks for the last frame again once the device is ready. False too when no renderer can be
    // made (reported).
    [[nodiscard]] bool ready_to_draw();
    // Readies, once, what the first frame needs while the device is still being made.
    virtual void prepare_first_frame() = 0;
    // The window's renderer on `context`: through shared memory where the platform presents from
    // the host, else the driver's swapchain.
    [[nodiscard]] virtual sys::Result<std::unique_ptr<vulkan::Renderer>> make_renderer(
        vulkan::Context& context)
        = 0;
    // The renderer, made on first use; false when it cannot be made (reported).
    bool ensure_renderer();

    PlatformWindowHandler& m_handler;
    vulkan::Atlas m_atlas;
    std::unique_ptr<vulkan::Renderer> m_renderer; // declared after the atlas it borrows
    std::string m_title;
    std::string m_app_id;
    WindowBackgroundAppearance m_background;
    float m_scale { 1 };
    Point m_mouse;
    CursorStyle m_cursor { CursorStyle::Arrow };
    bool m_active { false };
    bool m_hovered { false };
    bool m_fullscreen { false };
    bool m_maximized { false };
    bool m_frame_requested { true };
    bool m_frame_owed { false };
    bool m_closed { false };

private:
    NativePlatform& m_native_platform;
};

}
