#include "ui/native/native_platform.hpp"

#include "sys/stage_trace.hpp"
#include "ui/vulkan/renderer.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ui {

NativePlatform::NativePlatform(char const* present_variable)
    : m_present_variable(present_variable)
{
}

sys::Result<void> NativePlatform::make_loop()
{
    auto loop = EventLoop::create();
    if (!loop)
        return std::unexpected(loop.error());
    m_loop = std::move(*loop);
    return {};
}

void NativePlatform::quit()
{
    m_quit = true;
    m_loop->post([] { });
}

std::optional<DisplayInfo> NativePlatform::primary_display() const
{
    auto all = displays();
    if (all.empty())
        return std::nullopt;
    return all.front();
}

bool NativePlatform::host_present_allowed() const
{
    char const* present = std::getenv(m_present_variable);
    return !(present && std::string_view(present) == "driver");
}

bool NativePlatform::presents_from_host(vulkan::Context const& context) const
{
    return context.software() && host_present_allowed();
}

void NativePlatform::expect_window(std::uint32_t width, std::uint32_t height)
{
    std::lock_guard lock(m_expected_lock);
    if (!m_expected_size)
        m_expected_size = VkExtent2D { width, height };
}

void NativePlatform::start_device(vulkan::ContextOnThread::Make make, std::function<void()> when_done)
{
    // Read here: the device's thread must not read the environment while this one may change it.
    bool const host_present = host_present_allowed();
    m_vulkan.start([this, make = std::move(make), loop = m_loop.get(), host_present] {
        auto context = make();
        sys::mark_stage("vulkan.device");
        // The loop outlives the context (declared before it; the platforms reset the device first).
        if (context)
            (*context)->when_later_pipelines_made(
                [this, loop] { loop->post([this] { warm_renderers(); }); });
        // A software device compiles each pipeline's shaders again at its first draw: done here,
        // the first frame finds them compiled. So with the first window's image, if the window
        // exists by then. A failure only leaves that to the first frame.
        if (context && (*context)->software() && host_present)
            (void)(*context)->prepare_host_drawing(vulkan::Renderer::host_format,
                [this]() -> std::optional<VkExtent2D> {
                    std::lock_guard lock(m_expected_lock);
                    return m_expected_size;
                });
        sys::mark_stage("vulkan.prepared");
        return context;
    }, std::move(when_done));
}

void NativePlatform::report_fatal(sys::Error const& error)
{
    if (m_fatal_reported)
        return;
    m_fatal_reported = true;
    std::string line = "quorvex: " + error.message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    quit();
}

void NativePlatform::exit_cannot_draw(sys::Error const& error)
{
    std::string line = "quorvex: " + error.message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Now, without destructors: shells may already run on other threads, and nothing was shown.
    std::_Exit(1);
}

}
