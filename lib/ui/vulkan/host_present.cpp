#include "ui/vulkan/host_present.hpp"

#include <tuple>
#include <utility>

namespace ui::vulkan {

sys::Result<HostTarget> HostTarget::create(Context const& context, std::uint32_t width, std::uint32_t height,
                                           VkFormat format)
{
    HostTarget target;
    target.m_device = context.device();
    auto image = create_device_image(context, width, height, format,
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    if (!image) return std::unexpected(image.error());
    std::tie(target.m_image, target.m_memory) = *image;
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
