#include "ui/vulkan/loader.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace ui::vulkan {

Loader& vk()
{
    static Loader loader;
    return loader;
}

namespace {

// Devices may be made on several threads at once (the platform's on a thread of its own while
// the program starts, another meanwhile): the table is filled under this lock.
std::mutex& loading()
{
    static std::mutex lock;
    return lock;
}

// Other threads call through the table while a later instance or device loads it again: an entry
// already holding the same function is not written again, and one that instance or device lacks
// (another window system's surface functions, an extension it did not enable) keeps the function
// an earlier one loaded, for the instance or device that has it.
template <typename F>
void fill(F& entry, F loaded)
{
    if (loaded && loaded != entry) entry = loaded;
}

}

sys::Result<void> Loader::load_library()
{
    std::lock_guard lock(loading());
    if (vkGetInstanceProcAddr) return {};
    // The handle stays open until exit: function pointers from it live in the static table.
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::unexpected(sys::Error("no Vulkan loader (libvulkan.so.1) found"));
    auto const get = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    if (!get) return std::unexpected(sys::Error("libvulkan.so.1 lacks vkGetInstanceProcAddr"));
#define QV_VK_LOAD(name)                                                                         \
    name = reinterpret_cast<PFN_##name>(get(nullptr, #name));                                    \
    if (!name) return std::unexpected(sys::Error("the Vulkan loader lacks " #name));
    QV_VK_GLOBAL_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
    // Set last: the table counts as loaded once the global functions are in it.
    vkGetInstanceProcAddr = get;
    return {};
}

sys::Result<void> Loader::load_instance(VkInstance instance)
{
    std::lock_guard lock(loading());
#define QV_VK_LOAD(name)                                                                         \
    if (auto loaded = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name)))      \
        fill(name, loaded);                                                                      \
    else                                                                                         \
        return std::unexpected(sys::Error("the Vulkan instance lacks " #name));
    QV_VK_INSTANCE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
#define QV_VK_LOAD(name) fill(name, reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name)));
    QV_VK_SURFACE_FUNCTIONS(QV_VK_LOAD)
    QV_VK_OPTIONAL_INSTANCE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
    return {};
}

sys::Result<void> Loader::load_device(VkDevice device)
{
    std::lock_guard lock(loading());
#define QV_VK_LOAD(name)                                                                         \
    if (auto loaded = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name)))          \
        fill(name, loaded);                                                                      \
    else                                                                                         \
        return std::unexpected(sys::Error("the Vulkan device lacks " #name));
    QV_VK_DEVICE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
#define QV_VK_LOAD(name) fill(name, reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name)));
    QV_VK_OPTIONAL_DEVICE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
    return {};
}

void Loader::instance_created()
{
    std::lock_guard lock(loading());
    ++m_instances;
}

void Loader::instance_destroyed()
{
    std::lock_guard lock(loading());
    if (--m_instances > 0)
        return;
    m_instances = 0;
#define QV_VK_CLEAR(name) name = nullptr;
    QV_VK_DEVICE_FUNCTIONS(QV_VK_CLEAR)
    QV_VK_OPTIONAL_DEVICE_FUNCTIONS(QV_VK_CLEAR)
#undef QV_VK_CLEAR
}

bool Loader::has_device_functions() const
{
    std::lock_guard lock(loading());
    bool all = true;
#define QV_VK_HAS(name) all = all && name != nullptr;
    QV_VK_DEVICE_FUNCTIONS(QV_VK_HAS)
#undef QV_VK_HAS
    return all;
}

char const* result_name(VkResult result)
{
    switch (result) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    default: return "VkResult error";
    }
}

}
