#pragma once
// Buffers and textures of the renderer: owning handles over a Vulkan object and its memory.
// Main thread only; the owner destroys them only once the GPU no longer uses them.

#include "ui/vulkan/context.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ui::vulkan {

// How a buffer made for texel views is seen as texels of four 32-bit floats: through views of
// `length` texels (a power of two), one starting every `step` texels, as far as the buffer lets
// a whole view reach. One view from the start where the buffer holds no more than the device's
// reach (or `reach`, where set and smaller: for tests).
struct TexelWindows {
    VkDeviceSize reach { 0 }; // the most texels a view spans; 0: as far as the device allows
    VkDeviceSize step { 0 };  // between views' starts; a multiple of the device's offset alignment
};

// A host-visible, persistently mapped buffer.
class Buffer {
public:
    Buffer() = default;
    [[nodiscard]] static sys::Result<Buffer> create(Context const&, VkDeviceSize size, VkBufferUsageFlags,
                                                    TexelWindows windows = {});
    // A buffer over `size` bytes of the host's memory at `memory`, which the device then reads
    // and writes in place (see Context::host_import_alignment, which both must be multiples of).
    // The memory must stay mapped until the buffer is reset.
    [[nodiscard]] static sys::Result<Buffer> import_host(Context const&, std::byte* memory, VkDeviceSize size,
                                                         VkBufferUsageFlags);
    Buffer(Buffer&& other) noexcept { *this = std::move(other); }
    Buffer& operator=(Buffer&&) noexcept;
    ~Buffer() { reset(); }

    void reset();
    [[nodiscard]] VkBuffer handle() const { return m_buffer; }
    [[nodiscard]] VkDeviceSize size() const { return m_size; }
    [[nodiscard]] std::byte* data() const { return static_cast<std::byte*>(m_mapped); }
    // Made with VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT: its views as texels (see TexelWindows),
    // the first from its start; else none.
    [[nodiscard]] std::span<VkBufferView const> texel_views() const { return m_texel_views; }
    [[nodiscard]] VkBufferView texel_view() const { return m_texel_views.empty() ? VK_NULL_HANDLE : m_texel_views[0]; }
    // Texels each view spans, and from one view's start to the next's.
    [[nodiscard]] VkDeviceSize texel_view_length() const { return m_texel_view_length; }
    [[nodiscard]] VkDeviceSize texel_view_step() const { return m_texel_view_step; }

private:
    VkDevice m_device { VK_NULL_HANDLE };
    VkBuffer m_buffer { VK_NULL_HANDLE };
    VkDeviceMemory m_memory { VK_NULL_HANDLE };
    VkDeviceSize m_size { 0 };
    void* m_mapped { nullptr };
    std::vector<VkBufferView> m_texel_views;
    VkDeviceSize m_texel_view_length { 0 };
    VkDeviceSize m_texel_view_step { 0 };
};

// A 2D image of one level and layer in device memory (host memory where the device has nothing
// else), bound. On failure nothing is left to destroy.
[[nodiscard]] sys::Result<std::pair<VkImage, VkDeviceMemory>>
create_device_image(Context const&, std::uint32_t width, std::uint32_t height, VkFormat, VkImageUsageFlags);

// A sampled 2D texture with its view and the descriptor set (set 1) that binds it.
class Texture {
public:
    Texture() = default;
    [[nodiscard]] static sys::Result<Texture> create(Context const&, std::uint32_t width,
                                                     std::uint32_t height, VkFormat, VkDescriptorSet);
    Texture(Texture&& other) noexcept { *this = std::move(other); }
    Texture& operator=(Texture&&) noexcept;
    ~Texture() { reset(); }

    void reset();
    [[nodiscard]] VkImage image() const { return m_image; }
    [[nodiscard]] VkImageView view() const { return m_view; }
    [[nodiscard]] VkDescriptorSet descriptor_set() const { return m_set; }
    [[nodiscard]] std::uint32_t width() const { return m_width; }
    [[nodiscard]] std::uint32_t height() const { return m_height; }
    [[nodiscard]] VkFormat format() const { return m_format; }
    // Whether the image holds defined contents (its layout is SHADER_READ_ONLY_OPTIMAL).
    bool initialized { false };

private:
    VkDevice m_device { VK_NULL_HANDLE };
    VkImage m_image { VK_NULL_HANDLE };
    VkDeviceMemory m_memory { VK_NULL_HANDLE };
    VkImageView m_view { VK_NULL_HANDLE };
    VkDescriptorSet m_set { VK_NULL_HANDLE };
    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    VkFormat m_format { VK_FORMAT_UNDEFINED };
};

}
