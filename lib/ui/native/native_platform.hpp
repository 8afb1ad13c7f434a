#pragma once
// NativePlatform: the part of a desktop back end (X11, Wayland) that does not depend on its
// protocol: the loop's wake-up and timers, the desktop's services (appearance, revealing paths,
// opening URLs), the Vulkan device, made on a thread of its own from the platform's start so
// that its slow creation overlaps the program's, and the way a back end gives up when it cannot
// draw. The back end runs the loop itself. Main thread only, except the dispatcher's `post`.

#include "ui/native/desktop_bus.hpp"
#include "ui/native/event_loop.hpp"
#include "ui/platform.hpp"
#include "ui/vulkan/context.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace ui {

class NativePlatform : public Platform {
public:
    PlatformDispatcher& dispatcher() override { return *m_loop; }
    // Ends `run` at its next turn; wakes the loop when called from a task of another thread's or
    // window's callback.
    void quit() override;
    WindowAppearance appearance() const override { return m_desktop.appearance(); }
    void hide_other_apps() override { }
    void on_appearance_changed(std::function<void()> callback) override
    {
        m_desktop.on_appearance_changed(std::move(callback));
    }
    void open_url(std::string_view url) override { open_url_detached(url); }
    void reveal_path(std::filesystem::path const& path) override { m_desktop.reveal_path(path); }
    // The first of `displays()` (X11 lists the primary monitor first; Wayland has none).
    std::optional<DisplayInfo> primary_display() const override;

    // The Vulkan context; the first call waits for the device's thread.
    [[nodiscard]] sys::Result<vulkan::Context*> vulkan() { return m_vulkan.get(); }
    // Whether `vulkan` would return at once.
    [[nodiscard]] bool vulkan_ready() const { return m_vulkan.ready(); }
    // Unless the back end's variable (QV_X11_PRESENT, QV_WAYLAND_PRESENT) is "driver", which
    // keeps the driver's swapchain: whether a software device's windows may present from the host.
    [[nodiscard]] bool host_present_allowed() const;
    // Windows on this device draw into images of their own and show them through shared memory.
    [[nodiscard]] bool presents_from_host(vulkan::Context const&) const;
    // The first window's size in device pixels: a device still being made then readies a target of
    // that size for it. The first call counts.
    void expect_window(std::uint32_t width, std::uint32_t height);
    // A renderer failed for good: says so once and ends the loop.
    void report_fatal(sys::Error const&);
    // Nothing can be drawn at all (no usable Vulkan device): says so and ends the process with
    // status 1, as a failure to open the first window would.
    [[noreturn]] static void exit_cannot_draw(sys::Error const&);

protected:
    explicit NativePlatform(char const* present_variable);

    // Makes the loop's wake-up: before the device's thread, which wakes the loop when the device
    // is ready.
    [[nodiscard]] sys::Result<void> make_loop();

    // Starts making the device on its own thread with `make`. Once it is made, the later
    // pipelines' compiles warm the windows' renderers (warm_renderers, on the main thread) and a
    // software device prepares its host drawing for the expected window; `when_done` runs on the
    // device's thread after all that. Call after make_loop.
    void start_device(vulkan::ContextOnThread::Make make, std::function<void()> when_done);
    // Waits for a device still in the making, then destroys it: before what it was made on goes.
    void reset_device() { m_vulkan.reset(); }
    // The device's later pipelines are made: each window queues their compiles.
    virtual void warm_renderers() = 0;
    [[nodiscard]] bool fatal_reported() const { return m_fatal_reported; }

    // Declared first, destroyed last: the device's thread posts to the loop.
    std::unique_ptr<EventLoop> m_loop;
    DesktopBus m_desktop;
    bool m_quit { false };

private:
    char const* m_present_variable;
    // Read by the device's thread, so declared before it (destroyed after the thread is joined).
    std::mutex m_expected_lock;
    std::optional<VkExtent2D> m_expected_size;
    vulkan::ContextOnThread m_vulkan;
    bool m_fatal_reported { false };
};

}
