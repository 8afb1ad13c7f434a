/*
 * Decides whether a window may draw yet and makes its renderer on first use. While the device is
 * still being made, the frame is only marked as owed; after that ensure_renderer either succeeds,
 * reports the failure or ends the process.
 */
#include "ui/native/native_window.hpp"

namespace ui {

NativeWindow::NativeWindow(
    NativePlatform& platform, PlatformWindowHandler& handler, WindowBackgroundAppearance background)
    : m_handler(handler)
    , m_background(background)
    , m_native_platform(platform)
{
}

NativeWindow::~NativeWindow() = default;

bool NativeWindow::ready_to_draw()
{
    if (!m_renderer && !m_native_platform.vulkan_ready()) {
        prepare_first_frame();
        m_frame_owed = true;
        return false;
    }
    m_frame_owed = false;
    return ensure_renderer();
}

bool NativeWindow::ensure_renderer()
{
    if (m_renderer)
        return true;
    // This call can wait for the device's thread, which is why ready_to_draw checks vulkan_ready
    // first.
    auto context = m_native_platform.vulkan();
    // Without a device the program cannot show anything at all.
    if (!context)
        NativePlatform::exit_cannot_draw(context.error());
    auto renderer = make_renderer(**context);
    if (!renderer) {
        m_native_platform.report_fatal(renderer.error());
        return false;
    }
    m_renderer = std::move(*renderer);
    return true;
}

}
