/*
 * Creates, pre-faults, moves and frees the image a renderer draws into and the buffer its pixels
 * are read back to. `create` hands out a target only once both exist, `touch` can then write their
 * memory ahead of the first frame, and move assignment and the destructor both release through
 * `reset`.
 */
#include "ui/vulkan/host_present.hpp"

#include "sys/stage_trace.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

namespace ui::vulkan {

sys::Result<HostTarget> HostTarget::create(Context const& context, std::uint32_t width, std::uint32_t height,
                                           VkFormat format)
{
    HostTarget target;
    // Set before anything can fail: on an early return the destructor frees what `target` already
    // holds, and needs the device for it.
    target.m_device = context.device();
    auto image = create_device_image(context, width, height, format,
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    if (!image) return std::unexpected(image.error());
    std::tie(target.m_image, target.m_memory) = *image;
    // Widened before multiplying: 32768 × 32768 × 4 is 2^32, which would wrap to 0 in 32 bits.
    auto readback = Buffer::create(context, VkDeviceSize(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (!readback) return std::unexpected(readback.error());
    target.m_readback = std::move(*readback);
    target.m_width = width;
    target.m_height = height;
    target.m_format = format;
    return target;
}

namespace {

// Writes `bytes` at `memory` once. A window's image is megabytes: asked to, the kernel backs it with
// huge pages, one fault each instead of one per 4 KiB page.
void write_pages(std::byte* memory, std::size_t bytes)
{
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    // Start rounds up and end down to 2 MiB, so only whole huge pages inside the range are
    // advised: 6 MiB at address 5 MiB gives 6 to 10 MiB. The advice must precede the `memset`,
    // whose writes cause the faults.
    auto const begin = (reinterpret_cast<std::uintptr_t>(memory) + huge - 1) & ~(huge - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(huge - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::memset(memory, 0, bytes);
}

}

void HostTarget::touch(Context const& context)
{
    auto& api = vk();
    // Only memory the host can map: that is where a first write costs a page fault per page.
    VkMemoryRequirements requirements;
    api.vkGetImageMemoryRequirements(m_device, m_image, &requirements);
    auto const type = context.find_memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Equal indices mean the device-local type found is also host-visible. Two failed searches
    // would be equal too, hence the UINT32_MAX test.
    bool const mappable = type != UINT32_MAX
        && type == context.find_memory_type(requirements.memoryTypeBits,
                                            VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    void* mapped = nullptr;
    if (mappable && api.vkMapMemory(m_device, m_memory, 0, VK_WHOLE_SIZE, 0, &mapped) == VK_SUCCESS) {
        write_pages(static_cast<std::byte*>(mapped), std::size_t(requirements.size));
        api.vkUnmapMemory(m_device, m_memory);
    }
    // This zeroes the readback pixels, so it must run before a frame is kept there.
    if (m_readback.data()) write_pages(m_readback.data(), std::size_t(m_readback.size()));
    sys::mark_stage("vulkan.target_touched");
}

HostTarget& HostTarget::operator=(HostTarget&& other) noexcept
{
    if (this != &other) {
        // Frees this target's own handles before they are overwritten; the exchanges leave `other`
        // null, so its destructor frees nothing twice.
        reset();
        m_device = std::exchange(other.m_device, VK_NULL_HANDLE);
        m_image = std::exchange(other.m_image, VK_NULL_HANDLE);
        m_memory = std::exchange(other.m_memory, VK_NULL_HANDLE);
        m_readback = std::move(other.m_readback);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_format = std::exchange(other.m_format, VK_FORMAT_UNDEFINED);
    }
    return *this;
}

// Nulling the handles makes repeated calls harmless. The device must have finished using the
// image.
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
