#include "ui/vulkan/loader.hpp"

#include <dlfcn.h>

#include <string>

namespace ui::vulkan {

Loader& vk()
{
    static Loader loader;
    return loader;
}

sys::Result<void> Loader::load_library()
{
    if (vkGetInstanceProcAddr) return {};
    // The handle stays open until exit: function pointers from it live in the static table.
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::unexpected(sys::Error("no Vulkan loader (libvulkan.so.1) found"));
    vkGetInstanceProcAddr
        = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    if (!vkGetInstanceProcAddr)
        return std::unexpected(sys::Error("libvulkan.so.1 lacks vkGetInstanceProcAddr"));
#define QV_VK_LOAD(name)                                                                         \
    name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(nullptr, #name));                  \
    if (!name) return std::unexpected(sys::Error("the Vulkan loader lacks " #name));
    QV_VK_GLOBAL_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
    return {};
}

sys::Result<void> Loader::load_instance(VkInstance instance)
{
#define QV_VK_LOAD(name)                                                                         \
    name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));                 \
    if (!name) return std::unexpected(sys::Error("the Vulkan instance lacks " #name));
    QV_VK_INSTANCE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
#define QV_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr(instance, #name));
    QV_VK_SURFACE_FUNCTIONS(QV_VK_LOAD)
    QV_VK_OPTIONAL_INSTANCE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
    return {};
}

sys::Result<void> Loader::load_device(VkDevice device)
{
#define QV_VK_LOAD(name)                                                                         \
    name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));                     \
    if (!name) return std::unexpected(sys::Error("the Vulkan device lacks " #name));
    QV_VK_DEVICE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
#define QV_VK_LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name));
    QV_VK_OPTIONAL_DEVICE_FUNCTIONS(QV_VK_LOAD)
#undef QV_VK_LOAD
    return {};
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
