// The yardstick for the program's start: a bare program that loads Vulkan, creates an instance
// and a device on the first device offered, and does nothing else. The time from its exec to the
// created device is what any program drawing with that driver pays before its first frame; with
// Mesa's software driver (lavapipe) it is most of the start. bench/render/startup runs it beside
// startup_bench. Prints "device: N ms after exec".

#include "timing_platform.hpp"

#include <vulkan/vulkan.h>

#include <cstdio>
#include <vector>

int main()
{
    VkApplicationInfo app {};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
        std::fprintf(stderr, "device_bench: no Vulkan instance\n");
        return 1;
    }
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    if (devices.empty()) {
        std::fprintf(stderr, "device_bench: no Vulkan device\n");
        return 1;
    }
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue {};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = 0;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info {};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue;
    VkDevice device = VK_NULL_HANDLE;
    if (vkCreateDevice(devices[0], &device_info, nullptr, &device) != VK_SUCCESS) {
        std::fprintf(stderr, "device_bench: cannot create the device\n");
        return 1;
    }
    double const ms = render_bench::seconds_since_process_start() * 1000.0;
    std::printf("device: %.0f ms after exec (10 ms resolution)\n", ms);
    // At once, not at exit: first_visible_probe times the arrival of this line.
    std::fflush(stdout);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    return 0;
}
