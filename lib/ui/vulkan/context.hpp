#pragma once
// Context: the process's Vulkan instance, the chosen device and its graphics queue, shared by every
// window's renderer. Main thread only. Created once by the platform; outlives every renderer.

#include "ui/vulkan/loader.hpp"

#include "sys/error.hpp"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ui::vulkan {

class HostTarget;
class Pipelines;

// Sets what the drivers read from the environment when they load, for this process alone (never
// passed to its children). Call at the start of main, before any thread exists.
void prepare_driver_environment();

class Context {
public:
    // Loads Vulkan, creates the instance (with the X11 surface extension) and picks a device
    // that can present to `connection`: a discrete GPU before an integrated one before anything
    // else, software (lavapipe) included. `QV_VULKAN_DEVICE` (a substring of the name) overrides.
    // With `software_from_host`, the caller shows a software device's frames itself (copied to
    // the host, see HostPresenter): such a device is not asked whether the driver could present
    // them. Mesa's answer costs round trips to the display server (its window-system state for
    // the connection), on the way to the first frame, for a path that is then not taken; a
    // swapchain made later still checks its surface (Renderer::create). The connection is asked
    // of `connection` only when a device is asked, after the driver is loaded: a software device
    // shown from the host never waits for one.
    [[nodiscard]] static sys::Result<std::unique_ptr<Context>>
    create_for_xcb(std::function<xcb_connection_t*()> const& connection, xcb_visualid_t,
                   bool software_from_host = false);
    [[nodiscard]] static sys::Result<std::unique_ptr<Context>> create_for_xcb(xcb_connection_t*, xcb_visualid_t,
                                                                              bool software_from_host = false);
    // The same with the Wayland surface extension, for a device that can present on `display`.
    [[nodiscard]] static sys::Result<std::unique_ptr<Context>> create_for_wayland(wl_display*,
                                                                                  bool software_from_host = false);
    ~Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    [[nodiscard]] VkInstance instance() const { return m_instance; }
    [[nodiscard]] VkPhysicalDevice physical_device() const { return m_physical_device; }
    [[nodiscard]] VkDevice device() const { return m_device; }
    [[nodiscard]] VkQueue queue() const { return m_queue; }
    [[nodiscard]] std::uint32_t queue_family() const { return m_queue_family; }
    [[nodiscard]] std::string const& device_name() const { return m_device_name; }
    [[nodiscard]] VkDeviceSize storage_alignment() const { return m_storage_alignment; }
    // The most texels a texel buffer's view may span.
    [[nodiscard]] std::uint32_t texel_buffer_limit() const { return m_texel_buffer_limit; }
    // What a texel buffer view's offset into its buffer must be a multiple of, in bytes.
    [[nodiscard]] VkDeviceSize texel_offset_alignment() const { return m_texel_offset_alignment; }
    // The device takes the changed regions of a presented image (VK_KHR_incremental_present), so
    // a compositor or X server need not copy the whole window for a changed row.
    [[nodiscard]] bool incremental_present() const { return m_incremental_present; }
    // The device draws on the CPU (lavapipe): its images live in main memory.
    [[nodiscard]] bool software() const { return m_software; }
    // The alignment of address and size of host memory the device can take as its own
    // (VK_EXT_external_memory_host): what a copy writes there needs no copy by the host after.
    // 0 where the device cannot.
    [[nodiscard]] VkDeviceSize host_import_alignment() const { return m_host_import_alignment; }

    // The layouts, passes and pipelines every renderer on this device draws with, made on first
    // use and kept until the device goes.
    [[nodiscard]] sys::Result<Pipelines*> pipelines();
    // Readies drawing into images of `format` that are copied to the host: the pipelines made
    // and the driver's shader compiles of a first frame done, so that a window's first frame
    // waits for none of it. Where `first_window` gives a size by then, a target of that size is
    // made too, its memory touched (see HostTarget::touch) meanwhile on a thread of its own.
    // Meant for the thread that made the context, before handing it over.
    sys::Result<void> prepare_host_drawing(VkFormat,
                                           std::function<std::optional<VkExtent2D>()> const& first_window = {});
    // `made` runs on the compiling thread each time a target's later pipelines (those no first
    // frame draws with) are made: a window that draws nothing meanwhile then has the driver's
    // compiles of their draws queued (Renderer::warm_rest) while it is idle, not at its next
    // frame, which may be the first of a flood. Set before anything asks for pipelines.
    void when_later_pipelines_made(std::function<void()> made) { m_later_pipelines_made = std::move(made); }
    [[nodiscard]] std::function<void()> const& later_pipelines_made() const { return m_later_pipelines_made; }
    // The target made by `prepare_host_drawing` if it has this size and format, once; else null.
    [[nodiscard]] std::unique_ptr<HostTarget> take_host_target(std::uint32_t width, std::uint32_t height, VkFormat);

    // A memory type among `type_bits` with `properties`, or UINT32_MAX.
    [[nodiscard]] std::uint32_t find_memory_type(std::uint32_t type_bits,
                                                 VkMemoryPropertyFlags properties) const;

private:
    Context() = default;
    using PresentSupport = std::function<bool(VkPhysicalDevice, std::uint32_t queue_family)>;
    [[nodiscard]] static sys::Result<std::unique_ptr<Context>> create(char const* surface_extension,
                                                                      PresentSupport const&, bool software_from_host);

    VkInstance m_instance { VK_NULL_HANDLE };
    VkPhysicalDevice m_physical_device { VK_NULL_HANDLE };
    VkDevice m_device { VK_NULL_HANDLE };
    VkQueue m_queue { VK_NULL_HANDLE };
    std::uint32_t m_queue_family { 0 };
    std::string m_device_name;
    VkDeviceSize m_storage_alignment { 256 };
    std::uint32_t m_texel_buffer_limit { 65536 };
    VkDeviceSize m_texel_offset_alignment { 256 };
    bool m_incremental_present { false };
    bool m_software { false };
    bool m_host_import { false }; // the chosen device offers VK_EXT_external_memory_host
    VkDeviceSize m_host_import_alignment { 0 };
    VkPhysicalDeviceMemoryProperties m_memory {};
    std::unique_ptr<Pipelines> m_pipelines;
    std::unique_ptr<HostTarget> m_host_target;
    std::function<void()> m_later_pipelines_made;
};

// A Context made on a thread of its own while the program goes on starting: instance and device
// creation take the longest part of the start with a software rasteriser. The first `get` waits
// for it; the result (the context or why there is none) is kept.
class ContextOnThread {
public:
    using Make = std::function<sys::Result<std::unique_ptr<Context>>()>;
    ContextOnThread() = default;
    ~ContextOnThread() { reset(); }
    ContextOnThread(ContextOnThread const&) = delete;
    ContextOnThread& operator=(ContextOnThread const&) = delete;

    // `when_done`, if any, runs on the making thread once `ready` is true.
    void start(Make make, std::function<void()> when_done = {});
    // Whether `get` would return at once.
    [[nodiscard]] bool ready() const { return m_done.load(std::memory_order_acquire) || !m_thread.joinable(); }
    [[nodiscard]] sys::Result<Context*> get();
    // Waits for a context still in the making, then destroys it.
    void reset();

private:
    std::thread m_thread;
    std::atomic<bool> m_done { false };
    std::optional<sys::Result<std::unique_ptr<Context>>> m_made; // by the thread, read after join
    std::unique_ptr<Context> m_context;
    std::optional<sys::Error> m_error;
};

}
