#include "ui/vulkan/host_present.hpp"

#include <utility>

namespace ui::vulkan {

sys::Result<HostTarget> HostTarget::create(Context const& context, std::uint32_t width, std::uint32_t height,
                                           VkFormat format)
{
    auto& api = vk();
    HostTarget target;
    target.m_device = context.device();
    VkImageCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = { width, height, 1 };
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (auto r = api.vkCreateImage(target.m_device, &info, nullptr, &target.m_image); r != VK_SUCCESS)
        return std::unexpected(sys::Error(std::string("creating the window's image: ") + result_name(r)));
    VkMemoryRequirements requirements;
    api.vkGetImageMemoryRequirements(target.m_device, target.m_image, &requirements);
    VkMemoryAllocateInfo allocate {};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex
        = context.find_memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (allocate.memoryTypeIndex == UINT32_MAX)
        allocate.memoryTypeIndex = context.find_memory_type(requirements.memoryTypeBits, 0);
    if (auto r = api.vkAllocateMemory(target.m_device, &allocate, nullptr, &target.m_memory); r != VK_SUCCESS)
        return std::unexpected(sys::Error(std::string("allocating the window's image: ") + result_name(r)));
    api.vkBindImageMemory(target.m_device, target.m_image, target.m_memory, 0);
    auto readback = Buffer::create(context, VkDeviceSize(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (!readback) return std::unexpected(readback.error());
    target.m_readback = std::move(*readback);
    return target;
}

HostTarget& HostTarget::operator=(HostTarget&& other) noexcept
{
    if (this != &other) {
        reset();
        m_device = std::exchange(other.m_device, VK_NULL_HANDLE);
        m_image = std::exchange(other.m_image, VK_NULL_HANDLE);
        m_memory = std::exchange(other.m_memory, VK_NULL_HANDLE);
        m_readback = std::move(other.m_readback);
    }
    return *this;
}

void HostTarget::reset()
{
    auto& api = vk();
    if (m_image) api.vkDestroyImage(m_device, m_image, nullptr);
    if (m_memory) api.vkFreeMemory(m_device, m_memory, nullptr);
    m_image = VK_NULL_HANDLE;
    m_memory = VK_NULL_HANDLE;
    m_readback.reset();
}

}
