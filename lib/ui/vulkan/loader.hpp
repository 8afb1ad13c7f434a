#pragma once
// The Vulkan entry points quorvex uses, loaded at run time from the system's loader
// ("libvulkan.so.1") so that the program starts, and can say why it cannot draw, on machines
// without Vulkan. One `Loader` per process; instance and device functions are filled in once
// the instance and the device exist (one of each per process at a time, though two may be made
// at once on different threads: each load takes a lock, and `load_library` succeeds only once
// the global functions are in the table). Device functions come from the driver itself, which
// the system's loader unloads with the last instance: they are in the table only while an
// instance lives (see `instance_destroyed`).

#define VK_NO_PROTOTYPES
#define VK_USE_PLATFORM_XCB_KHR
#include <vulkan/vulkan.h>
// Wayland's types appear only as pointers there: no Wayland header is needed.
#include <vulkan/vulkan_wayland.h>

#include "sys/error.hpp"

namespace ui::vulkan {

#define QV_VK_GLOBAL_FUNCTIONS(X)                                                                \
    X(vkCreateInstance)                                                                          \
    X(vkEnumerateInstanceExtensionProperties)

#define QV_VK_INSTANCE_FUNCTIONS(X)                                                              \
    X(vkDestroyInstance)                                                                         \
    X(vkEnumeratePhysicalDevices)                                                                \
    X(vkGetPhysicalDeviceProperties)                                                             \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                  \
    X(vkGetPhysicalDeviceMemoryProperties)                                                       \
    X(vkEnumerateDeviceExtensionProperties)                                                      \
    X(vkCreateDevice)                                                                            \
    X(vkGetDeviceProcAddr)                                                                       \
    X(vkDestroySurfaceKHR)                                                                       \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)                                                      \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                                 \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)                                                      \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)

// The window-system functions: only those of the surface extension the instance enabled exist.
#define QV_VK_SURFACE_FUNCTIONS(X)                                                               \
    X(vkCreateXcbSurfaceKHR)                                                                     \
    X(vkGetPhysicalDeviceXcbPresentationSupportKHR)                                              \
    X(vkCreateWaylandSurfaceKHR)                                                                 \
    X(vkGetPhysicalDeviceWaylandPresentationSupportKHR)

// Instance functions some drivers lack: null where they do.
#define QV_VK_OPTIONAL_INSTANCE_FUNCTIONS(X)                                                     \
    X(vkGetPhysicalDeviceProperties2)

// Device functions of extensions enabled only where the device offers them: null elsewhere.
#define QV_VK_OPTIONAL_DEVICE_FUNCTIONS(X)                                                       \
    X(vkGetMemoryHostPointerPropertiesEXT)

#define QV_VK_DEVICE_FUNCTIONS(X)                                                                \
    X(vkDestroyDevice)                                                                           \
    X(vkGetDeviceQueue)                                                                          \
    X(vkDeviceWaitIdle)                                                                          \
    X(vkQueueSubmit)                                                                             \
    X(vkQueueWaitIdle)                                                                           \
    X(vkCreateSwapchainKHR)                                                                      \
    X(vkDestroySwapchainKHR)                                                                     \
    X(vkGetSwapchainImagesKHR)                                                                   \
    X(vkAcquireNextImageKHR)                                                                     \
    X(vkQueuePresentKHR)                                                                         \
    X(vkCreateImageView)                                                                         \
    X(vkDestroyImageView)                                                                        \
    X(vkCreateImage)                                                                             \
    X(vkDestroyImage)                                                                            \
    X(vkGetImageMemoryRequirements)                                                              \
    X(vkBindImageMemory)                                                                         \
    X(vkCreateBuffer)                                                                            \
    X(vkDestroyBuffer)                                                                           \
    X(vkGetBufferMemoryRequirements)                                                             \
    X(vkCreateBufferView)                                                                        \
    X(vkDestroyBufferView)                                                                       \
    X(vkBindBufferMemory)                                                                        \
    X(vkAllocateMemory)                                                                          \
    X(vkFreeMemory)                                                                              \
    X(vkMapMemory)                                                                               \
    X(vkUnmapMemory)                                                                             \
    X(vkCreateSampler)                                                                           \
    X(vkDestroySampler)                                                                          \
    X(vkCreateRenderPass)                                                                        \
    X(vkDestroyRenderPass)                                                                       \
    X(vkCreateFramebuffer)                                                                       \
    X(vkDestroyFramebuffer)                                                                      \
    X(vkCreateShaderModule)                                                                      \
    X(vkDestroyShaderModule)                                                                     \
    X(vkCreateDescriptorSetLayout)                                                               \
    X(vkDestroyDescriptorSetLayout)                                                              \
    X(vkCreatePipelineLayout)                                                                    \
    X(vkDestroyPipelineLayout)                                                                   \
    X(vkCreateGraphicsPipelines)                                                                 \
    X(vkDestroyPipeline)                                                                         \
    X(vkCreateDescriptorPool)                                                                    \
    X(vkDestroyDescriptorPool)                                                                   \
    X(vkAllocateDescriptorSets)                                                                  \
    X(vkFreeDescriptorSets)                                                                      \
    X(vkUpdateDescriptorSets)                                                                    \
    X(vkCreateCommandPool)                                                                       \
    X(vkDestroyCommandPool)                                                                      \
    X(vkAllocateCommandBuffers)                                                                  \
    X(vkFreeCommandBuffers)                                                                      \
    X(vkResetCommandBuffer)                                                                      \
    X(vkBeginCommandBuffer)                                                                      \
    X(vkEndCommandBuffer)                                                                        \
    X(vkCreateFence)                                                                             \
    X(vkDestroyFence)                                                                            \
    X(vkWaitForFences)                                                                           \
    X(vkResetFences)                                                                             \
    X(vkCreateSemaphore)                                                                         \
    X(vkDestroySemaphore)                                                                        \
    X(vkCmdBeginRenderPass)                                                                      \
    X(vkCmdEndRenderPass)                                                                        \
    X(vkCmdBindPipeline)                                                                         \
    X(vkCmdBindDescriptorSets)                                                                   \
    X(vkCmdPushConstants)                                                                        \
    X(vkCmdSetViewport)                                                                          \
    X(vkCmdSetScissor)                                                                           \
    X(vkCmdDraw)                                                                                 \
    X(vkCmdPipelineBarrier)                                                                      \
    X(vkCmdCopyBufferToImage)                                                                    \
    X(vkCmdCopyImageToBuffer)                                                                    \
    X(vkCmdCopyImage)                                                                    \
    X(vkCmdClearColorImage)                                                                      \
    X(vkCmdClearAttachments)

// The loaded function table. Members carry the Vulkan names so call sites read like Vulkan code.
struct Loader {
#define QV_VK_MEMBER(name) PFN_##name name { nullptr };
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr { nullptr };
    QV_VK_GLOBAL_FUNCTIONS(QV_VK_MEMBER)
    QV_VK_INSTANCE_FUNCTIONS(QV_VK_MEMBER)
    QV_VK_SURFACE_FUNCTIONS(QV_VK_MEMBER)
    QV_VK_OPTIONAL_INSTANCE_FUNCTIONS(QV_VK_MEMBER)
    QV_VK_OPTIONAL_DEVICE_FUNCTIONS(QV_VK_MEMBER)
    QV_VK_DEVICE_FUNCTIONS(QV_VK_MEMBER)
#undef QV_VK_MEMBER

    // Opens libvulkan.so.1 (kept open for the life of the process) and the global functions.
    [[nodiscard]] sys::Result<void> load_library();
    [[nodiscard]] sys::Result<void> load_instance(VkInstance);
    [[nodiscard]] sys::Result<void> load_device(VkDevice);
    // Counts the instances alive. When the last one goes, the device functions are cleared: they
    // point into the driver library, which the system's loader has just unmapped, and a late call
    // through one would jump into whatever is mapped there next. Null, it stops at the caller.
    void instance_created();
    void instance_destroyed();
    // Whether every device function is in the table (all of them are cleared together).
    [[nodiscard]] bool has_device_functions() const;

private:
    int m_instances { 0 }; // under the loading lock
};

// The process's table; filled step by step by `Context::create`.
Loader& vk();

// "VK_ERROR_DEVICE_LOST" style names for messages.
char const* result_name(VkResult);

}
