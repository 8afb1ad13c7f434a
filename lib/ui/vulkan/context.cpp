#include "ui/vulkan/context.hpp"

#include "ui/vulkan/host_present.hpp"
#include "ui/vulkan/pipelines.hpp"

#include "sys/own_environment.hpp"
#include "sys/stage_trace.hpp"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace ui::vulkan {

void prepare_driver_environment()
{
    // Mesa's software rasteriser (lavapipe) starts a thread per core and wakes every one of them
    // for each frame, however small: most of what a software frame cost was those hand-offs, not
    // drawing. With none (the device's queue thread rasterises the frame itself) one changed cell
    // cost 1.1 ms of CPU against 1.9 with four threads, a key reached the screen 15-25 % sooner
    // (idle and beside a flood), a scrolled line 3.0 against 3.5 ms, and even a whole 1700×960
    // frame of dense text took less CPU (15 against 22 ms) — but longer to draw (15 against 9 ms
    // on four cores): whole-window frames wait a little longer so that everything else is
    // cheaper. Other drivers do not read the variable; a value the user set stands.
    sys::set_own_variable("LP_NUM_THREADS", "0");
    // Mesa's device-selection layer joins every Vulkan instance and, to list the display's own
    // GPU first, opens a connection of its own to the display while the devices are listed:
    // 15-70 ms of the start, every time, on the way to the first frame. The order is of no use
    // here (`Context::create` ranks the devices itself), so the layer stays out unless the user
    // picks a device through it.
    if (!std::getenv("DRI_PRIME") && !std::getenv("MESA_VK_DEVICE_SELECT")
        && !std::getenv("MESA_VK_DEVICE_SELECT_FORCE_DEFAULT_DEVICE"))
        sys::set_own_variable("NODEVICE_SELECT", "1");
}

namespace {

sys::Error vk_error(std::string_view what, VkResult result)
{
    return sys::Error(std::string(what) + ": " + result_name(result));
}

int device_rank(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

bool has_extension(std::vector<VkExtensionProperties> const& list, char const* name)
{
    for (auto const& e : list)
        if (std::strcmp(e.extensionName, name) == 0) return true;
    return false;
}

}

sys::Result<std::unique_ptr<Context>> Context::create_for_xcb(std::function<xcb_connection_t*()> const& connection,
                                                              xcb_visualid_t visual, bool software_from_host)
{
    xcb_connection_t* asked = nullptr;
    return create(
        VK_KHR_XCB_SURFACE_EXTENSION_NAME,
        [&](VkPhysicalDevice device, std::uint32_t family) {
            if (!asked) asked = connection();
            return vk().vkGetPhysicalDeviceXcbPresentationSupportKHR(device, family, asked, visual) == VK_TRUE;
        },
        software_from_host);
}

sys::Result<std::unique_ptr<Context>> Context::create_for_xcb(xcb_connection_t* connection, xcb_visualid_t visual,
                                                              bool software_from_host)
{
    return create_for_xcb([connection] { return connection; }, visual, software_from_host);
}

sys::Result<std::unique_ptr<Context>> Context::create_for_wayland(wl_display* display, bool software_from_host)
{
    return create(
        VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME,
        [=](VkPhysicalDevice device, std::uint32_t family) {
            return vk().vkGetPhysicalDeviceWaylandPresentationSupportKHR(device, family, display) == VK_TRUE;
        },
        software_from_host);
}

sys::Result<std::unique_ptr<Context>> Context::create(char const* surface_extension,
                                                      PresentSupport const& can_present, bool software_from_host)
{
    auto& api = vk();
    sys::mark_stage("vulkan.begin");
    if (auto loaded = api.load_library(); !loaded) return std::unexpected(loaded.error());
    sys::mark_stage("vulkan.loaded");

    std::uint32_t count = 0;
    api.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    api.vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    for (char const* needed : { VK_KHR_SURFACE_EXTENSION_NAME, surface_extension })
        if (!has_extension(available, needed))
            return std::unexpected(sys::Error(std::string("no Vulkan device: no driver offers ") + needed));

    char const* extensions[] = { VK_KHR_SURFACE_EXTENSION_NAME, surface_extension };
    VkApplicationInfo app {};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "quorvex";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = 2;
    info.ppEnabledExtensionNames = extensions;

    std::unique_ptr<Context> context(new Context);
    if (auto r = api.vkCreateInstance(&info, nullptr, &context->m_instance); r != VK_SUCCESS)
        return std::unexpected(vk_error("no Vulkan device: creating the instance", r));
    api.instance_created();
    if (auto loaded = api.load_instance(context->m_instance); !loaded)
        return std::unexpected(loaded.error());
    sys::mark_stage("vulkan.instance");

    count = 0;
    api.vkEnumeratePhysicalDevices(context->m_instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    api.vkEnumeratePhysicalDevices(context->m_instance, &count, devices.data());
    sys::mark_stage("vulkan.enumerated");

    char const* wanted = std::getenv("QV_VULKAN_DEVICE");
    int best_rank = -1;
    for (auto device : devices) {
        VkPhysicalDeviceProperties properties;
        api.vkGetPhysicalDeviceProperties(device, &properties);
        if (VK_API_VERSION_MINOR(properties.apiVersion) < 1 && VK_API_VERSION_MAJOR(properties.apiVersion) == 1)
            continue;
        std::uint32_t extension_count = 0;
        api.vkEnumerateDeviceExtensionProperties(device, nullptr, &extension_count, nullptr);
        std::vector<VkExtensionProperties> device_extensions(extension_count);
        api.vkEnumerateDeviceExtensionProperties(device, nullptr, &extension_count,
                                                 device_extensions.data());
        if (!has_extension(device_extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) continue;

        std::uint32_t family_count = 0;
        api.vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
        std::vector<VkQueueFamilyProperties> families(family_count);
        api.vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, families.data());
        bool const shown_by_host = software_from_host && properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        std::optional<std::uint32_t> family;
        for (std::uint32_t i = 0; i < family_count; ++i) {
            if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (shown_by_host || can_present(device, i))) {
                family = i;
                break;
            }
        }
        if (!family) continue;
        int rank = device_rank(properties.deviceType);
        if (wanted && std::strstr(properties.deviceName, wanted)) rank = 100;
        if (rank > best_rank) {
            best_rank = rank;
            context->m_physical_device = device;
            context->m_queue_family = *family;
            context->m_device_name = properties.deviceName;
            context->m_storage_alignment = properties.limits.minStorageBufferOffsetAlignment;
            context->m_texel_buffer_limit = properties.limits.maxTexelBufferElements;
            context->m_texel_offset_alignment = properties.limits.minTexelBufferOffsetAlignment;
            context->m_incremental_present
                = has_extension(device_extensions, VK_KHR_INCREMENTAL_PRESENT_EXTENSION_NAME);
            context->m_software = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
            context->m_host_import = has_extension(device_extensions, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
        }
    }
    if (!context->m_physical_device)
        return std::unexpected(sys::Error("no Vulkan device can draw to this display"));
    if (context->m_software && !std::getenv("GLIBC_TUNABLES")) {
        // A software device shades vertices into buffers of megabytes that it allocates and frees
        // on every draw. glibc hands blocks that large back to the kernel (mmap, arena trimming),
        // so each frame faults the same pages in again: a whole-window frame took several times
        // as long in some runs. Kept in the heap, they are reused; what stays is bounded by the
        // trim threshold.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
    }

    sys::mark_stage("vulkan.chosen");
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info {};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = context->m_queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT import_properties {};
    import_properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT;
    if (context->m_host_import && api.vkGetPhysicalDeviceProperties2) {
        VkPhysicalDeviceProperties2 properties {};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &import_properties;
        api.vkGetPhysicalDeviceProperties2(context->m_physical_device, &properties);
    }
    context->m_host_import = import_properties.minImportedHostPointerAlignment != 0;
    std::vector<char const*> device_extensions { VK_KHR_SWAPCHAIN_EXTENSION_NAME };
    if (context->m_incremental_present) device_extensions.push_back(VK_KHR_INCREMENTAL_PRESENT_EXTENSION_NAME);
    // External memory itself is Vulkan 1.1's, which every device chosen has.
    if (context->m_host_import) device_extensions.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    VkDeviceCreateInfo device_info {};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = std::uint32_t(device_extensions.size());
    device_info.ppEnabledExtensionNames = device_extensions.data();
    if (auto r = api.vkCreateDevice(context->m_physical_device, &device_info, nullptr, &context->m_device);
        r != VK_SUCCESS)
        return std::unexpected(vk_error("no Vulkan device: creating " + context->m_device_name, r));
    if (auto loaded = api.load_device(context->m_device); !loaded) return std::unexpected(loaded.error());
    if (context->m_host_import && api.vkGetMemoryHostPointerPropertiesEXT)
        context->m_host_import_alignment = import_properties.minImportedHostPointerAlignment;
    api.vkGetDeviceQueue(context->m_device, context->m_queue_family, 0, &context->m_queue);
    api.vkGetPhysicalDeviceMemoryProperties(context->m_physical_device, &context->m_memory);
    return context;
}

Context::~Context()
{
    auto& api = vk();
    if (m_device) {
        api.vkDeviceWaitIdle(m_device);
        m_host_target.reset();
        m_pipelines.reset();
        api.vkDestroyDevice(m_device, nullptr);
    }
    if (m_instance) {
        api.vkDestroyInstance(m_instance, nullptr);
        api.instance_destroyed();
    }
}

sys::Result<Pipelines*> Context::pipelines()
{
    if (!m_pipelines) {
        auto made = Pipelines::create(*this);
        if (!made) return std::unexpected(made.error());
        m_pipelines = std::move(*made);
    }
    return m_pipelines.get();
}

sys::Result<void> Context::prepare_host_drawing(VkFormat format,
                                                std::function<std::optional<VkExtent2D>()> const& first_window)
{
    auto make_target = [&] {
        if (m_host_target || !first_window) return;
        auto const size = first_window();
        if (!size || !size->width || !size->height) return;
        if (auto target = HostTarget::create(*this, size->width, size->height, format))
            m_host_target = std::make_unique<HostTarget>(std::move(*target));
    };
    // Writing fresh memory costs about as long as compiling the first frame's shaders: both at once.
    make_target();
    std::thread toucher;
    if (m_host_target) toucher = std::thread([this, target = m_host_target.get()] { target->touch(*this); });
    auto made = pipelines();
    auto warmed = made ? (*made)->warm(format, true) : sys::Result<void>(std::unexpected(made.error()));
    if (toucher.joinable()) {
        toucher.join();
    } else {
        make_target();
        if (m_host_target) m_host_target->touch(*this);
    }
    return warmed;
}

std::unique_ptr<HostTarget> Context::take_host_target(std::uint32_t width, std::uint32_t height, VkFormat format)
{
    auto target = std::move(m_host_target);
    if (target && (target->width() != width || target->height() != height || target->format() != format))
        target.reset();
    return target;
}

std::uint32_t Context::find_memory_type(std::uint32_t type_bits, VkMemoryPropertyFlags properties) const
{
    for (std::uint32_t i = 0; i < m_memory.memoryTypeCount; ++i)
        if ((type_bits & (1u << i)) && (m_memory.memoryTypes[i].propertyFlags & properties) == properties)
            return i;
    return UINT32_MAX;
}

void ContextOnThread::start(Make make, std::function<void()> when_done)
{
    reset();
    m_done.store(false, std::memory_order_relaxed);
    m_thread = std::thread([this, make = std::move(make), when_done = std::move(when_done)] {
        m_made = make();
        m_done.store(true, std::memory_order_release);
        if (when_done) when_done();
    });
}

sys::Result<Context*> ContextOnThread::get()
{
    if (m_thread.joinable()) {
        m_thread.join();
        if (m_made && *m_made)
            m_context = std::move(**m_made);
        else
            m_error = m_made ? m_made->error() : sys::Error("no Vulkan device: none was looked for");
        m_made.reset();
    }
    if (m_error) return std::unexpected(*m_error);
    return m_context.get();
}

void ContextOnThread::reset()
{
    if (m_thread.joinable()) m_thread.join();
    m_made.reset();
    m_context.reset();
    m_error.reset();
}

}
