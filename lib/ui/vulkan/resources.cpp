/*
 * Makes, moves and destroys the Vulkan objects behind buffers and textures. Creation follows the
 * order Vulkan imposes: make the object, ask what memory it needs, allocate, bind, then map it or
 * add views. Handles go into the owning Buffer or Texture as soon as they exist, so an early
 * return with an error lets the destructor release what was made so far; create_device_image hands
 * out bare handles and cleans up by hand instead. Moves leave the source empty, and reset takes
 * views down before the object they look at.
 */
#include "ui/vulkan/resources.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <utility>

namespace ui::vulkan {

namespace {
sys::Error vk_error(std::string_view what, VkResult result)
{
    return sys::Error(std::string(what) + ": " + result_name(result));
}

// A buffer of `size` bytes for `usage` with no memory bound yet; `next` extends its create info.
sys::Result<VkBuffer> create_buffer_object(VkDevice device, VkDeviceSize size, VkBufferUsageFlags usage,
                                           void const* next, std::string_view what)
{
    VkBufferCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Buffer::create passes null here. Buffer::import_host passes a struct on its own stack, which
    // is enough because Vulkan reads the chain only during the create call.
    info.pNext = next;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (auto r = vk().vkCreateBuffer(device, &info, nullptr, &buffer); r != VK_SUCCESS)
        return std::unexpected(vk_error(what, r));
    return buffer;
}
}

// Goes through object, memory, binding, mapping and views in turn, storing each handle in the
// local `buffer`. Any error return destroys that local, and its reset skips the handles that are
// still null.
sys::Result<Buffer> Buffer::create(Context const& context, VkDeviceSize size, VkBufferUsageFlags usage,
                                   TexelWindows windows)
{
    auto& api = vk();
    Buffer buffer;
    buffer.m_device = context.device();
    buffer.m_size = size;
    auto made = create_buffer_object(buffer.m_device, size, usage, nullptr, "creating a buffer");
    if (!made) return std::unexpected(made.error());
    buffer.m_buffer = *made;
    VkMemoryRequirements requirements;
    api.vkGetBufferMemoryRequirements(buffer.m_device, buffer.m_buffer, &requirements);
    VkMemoryAllocateInfo allocate {};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver may ask for more than `size`, for padding or alignment. The allocation takes the
    // driver's figure, while size() keeps reporting what the caller asked for.
    allocate.allocationSize = requirements.size;
    // Coherent memory lets writes through data() reach the device without
    // vkFlushMappedMemoryRanges. A type that is visible but not coherent would need flushes that
    // nothing here makes.
    allocate.memoryTypeIndex = context.find_memory_type(
        requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (allocate.memoryTypeIndex == UINT32_MAX)
        return std::unexpected(sys::Error("no host-visible Vulkan memory"));
    if (auto r = api.vkAllocateMemory(buffer.m_device, &allocate, nullptr, &buffer.m_memory); r != VK_SUCCESS)
        return std::unexpected(vk_error("allocating buffer memory", r));
    api.vkBindBufferMemory(buffer.m_device, buffer.m_buffer, buffer.m_memory, 0);
    // The mapping lasts as long as the memory. Nothing calls vkUnmapMemory, because freeing the
    // memory in reset also unmaps it.
    if (auto r = api.vkMapMemory(buffer.m_device, buffer.m_memory, 0, VK_WHOLE_SIZE, 0, &buffer.m_mapped);
        r != VK_SUCCESS)
        return std::unexpected(vk_error("mapping buffer memory", r));
    constexpr VkDeviceSize texel = 16;
    // The size test also keeps the loop below finite: with no whole texel, `length` and `step`
    // would both be 0 and `first` would stay at 0.
    if ((usage & VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT) && size >= texel) {
        // Records past a view's reach read as zeros. A reach of at least 2^27 texels (2 GiB) is
        // the rule on desktop devices and lavapipe; Vulkan asks for only 2^16 (1 MiB), which a
        // dense frame's records outgrow: such a buffer is seen through several views, and each
        // draw reads its records through the one that holds them (see Renderer::record_draws).
        // Lengths are powers of two: lavapipe compiles a shader again for a view whose length
        // is one where the last was not (its texel addressing is specialised on it).
        auto const texels = size / texel;
        auto reach = VkDeviceSize(context.texel_buffer_limit());
        if (windows.reach) reach = std::min(reach, windows.reach);
        // Rounding down comes after the minimum, so the length is a power of two that fits both
        // the buffer and the reach. With 100 texels and a reach of 64 it is 64; with 100 texels
        // and a larger reach it is 64 as well.
        auto const length = std::bit_floor(std::min(texels, reach));
        // The caller's step counts only when one view cannot span the whole buffer. Otherwise
        // views lie end to end, `length` apart.
        auto const step = length < texels && windows.step ? windows.step : length;
        buffer.m_texel_view_length = length;
        buffer.m_texel_view_step = step;
        // Only whole views are made. For 100 texels, length 64 and step 16 they start at 0, 16 and
        // 32; the next would end at 48 + 64 = 112, past the end. Texels after the last whole view
        // are in no view, so a size that is a power of two suits the single-view case best.
        for (VkDeviceSize first = 0; first + length <= texels; first += step) {
            VkBufferViewCreateInfo view {};
            view.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
            view.buffer = buffer.m_buffer;
            view.format = VK_FORMAT_R32G32B32A32_SFLOAT;
            // Offsets and ranges are in bytes. With step 16, the second view starts at 16 * 16 =
            // 256, which has to be a multiple of the device's texel buffer offset alignment.
            view.offset = first * texel;
            view.range = length * texel;
            VkBufferView made_view = VK_NULL_HANDLE;
            if (auto r = api.vkCreateBufferView(buffer.m_device, &view, nullptr, &made_view); r != VK_SUCCESS)
                return std::unexpected(vk_error("creating a buffer view", r));
            // Stored at once, so that if a later view fails, the ones already made are destroyed
            // with the local buffer.
            buffer.m_texel_views.push_back(made_view);
        }
    }
    return buffer;
}

// Wraps memory the caller already owns, so alignment, size and memory type are all checked against
// what the device accepts before the import. No texel views are made, whatever `usage` says.
sys::Result<Buffer> Buffer::import_host(Context const& context, std::byte* memory, VkDeviceSize size,
                                        VkBufferUsageFlags usage)
{
    auto& api = vk();
    auto const alignment = context.host_import_alignment();
    // An alignment of 0 means there is no import support. It has to be ruled out first, because
    // the next test divides by it.
    if (!alignment || !api.vkGetMemoryHostPointerPropertiesEXT)
        return std::unexpected(sys::Error("the device cannot take host memory"));
    // Both the address and the length must be multiples. With an alignment of 4096, a block of
    // 6000 bytes is refused even when it starts on a page; the caller rounds up to 8192.
    if (reinterpret_cast<std::uintptr_t>(memory) % alignment != 0 || size % alignment != 0)
        return std::unexpected(sys::Error("host memory not aligned for the device"));
    constexpr auto handle_type = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    VkMemoryHostPointerPropertiesEXT pointer {};
    pointer.sType = VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT;
    // Asks which memory types can import this particular pointer. The answer is combined with the
    // buffer's own requirements below.
    if (auto r = api.vkGetMemoryHostPointerPropertiesEXT(context.device(), handle_type, memory, &pointer);
        r != VK_SUCCESS)
        return std::unexpected(vk_error("reading host memory's properties", r));

    Buffer buffer;
    buffer.m_device = context.device();
    buffer.m_size = size;
    // A buffer that will be bound to imported memory has to be created with the same handle type
    // that the import names.
    VkExternalMemoryBufferCreateInfo external {};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
    external.handleTypes = handle_type;
    auto made = create_buffer_object(buffer.m_device, size, usage, &external, "creating a buffer over host memory");
    if (!made) return std::unexpected(made.error());
    buffer.m_buffer = *made;
    VkMemoryRequirements requirements;
    api.vkGetBufferMemoryRequirements(buffer.m_device, buffer.m_buffer, &requirements);
    // The import covers exactly `size` bytes, so a driver that wants padding beyond them cannot be
    // satisfied. Buffer::create has no such limit, since it chooses its own allocation size.
    if (requirements.size > size) return std::unexpected(sys::Error("host memory too small for its buffer"));
    // The host reads what the device wrote once a fence says it is done, with no flush between.
    auto const type = context.find_memory_type(requirements.memoryTypeBits & pointer.memoryTypeBits,
                                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT
                                                   | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (type == UINT32_MAX) return std::unexpected(sys::Error("no coherent memory type for host memory"));
    // Chained into the allocation, this makes vkAllocateMemory adopt the caller's pages rather
    // than provide new ones. Freeing the result later ends the import but leaves the pages with
    // the caller.
    VkImportMemoryHostPointerInfoEXT import {};
    import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT;
    import.handleType = handle_type;
    import.pHostPointer = memory;
    VkMemoryAllocateInfo allocate {};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.pNext = &import;
    allocate.allocationSize = size;
    allocate.memoryTypeIndex = type;
    if (auto r = api.vkAllocateMemory(buffer.m_device, &allocate, nullptr, &buffer.m_memory); r != VK_SUCCESS)
        return std::unexpected(vk_error("importing host memory", r));
    if (auto r = api.vkBindBufferMemory(buffer.m_device, buffer.m_buffer, buffer.m_memory, 0); r != VK_SUCCESS)
        return std::unexpected(vk_error("binding host memory", r));
    // The memory is the host's own: its address is the mapping.
    buffer.m_mapped = memory;
    // No vkMapMemory was needed, and data() returns the caller's own pointer.
    return buffer;
}

// What this buffer held is destroyed first, so the GPU must be done with it before the assignment.
// The source is left with null handles, which makes its own destructor a no-op. The move
// constructor comes through here too, starting from default members.
Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    // Without this test a self-move would destroy the handles and then keep nothing.
    if (this != &other) {
        reset();
        m_device = std::exchange(other.m_device, VK_NULL_HANDLE);
        m_buffer = std::exchange(other.m_buffer, VK_NULL_HANDLE);
        m_memory = std::exchange(other.m_memory, VK_NULL_HANDLE);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, nullptr);
        m_texel_views = std::exchange(other.m_texel_views, {});
        m_texel_view_length = std::exchange(other.m_texel_view_length, 0);
        m_texel_view_step = std::exchange(other.m_texel_view_step, 0);
    }
    return *this;
}

// The order matters: views refer to the buffer, and the buffer is bound to the memory. Handles are
// nulled afterwards, so a second call, or the destructor after an explicit reset, destroys nothing
// twice.
void Buffer::reset()
{
    auto& api = vk();
    for (auto view : m_texel_views) api.vkDestroyBufferView(m_device, view, nullptr);
    if (m_buffer) api.vkDestroyBuffer(m_device, m_buffer, nullptr);
    if (m_memory) api.vkFreeMemory(m_device, m_memory, nullptr);
    m_texel_views.clear();
    m_buffer = VK_NULL_HANDLE;
    m_memory = VK_NULL_HANDLE;
    m_mapped = nullptr;
    m_size = 0;
}

// Returns plain handles that the caller has to destroy, image first and then memory. The image
// starts in an undefined layout, so it needs a layout transition before its first use.
sys::Result<std::pair<VkImage, VkDeviceMemory>> create_device_image(Context const& context, std::uint32_t width,
                                                                   std::uint32_t height, VkFormat format,
                                                                   VkImageUsageFlags usage)
{
    auto& api = vk();
    auto const device = context.device();
    VkImageCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = { width, height, 1 };
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Optimal tiling leaves the arrangement of texels to the driver, so the pixels cannot be
    // written through a mapping; they arrive by transfer or rendering, as `usage` allows.
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    if (auto r = api.vkCreateImage(device, &info, nullptr, &image); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating an image", r));
    VkMemoryRequirements requirements;
    api.vkGetImageMemoryRequirements(device, image, &requirements);
    VkMemoryAllocateInfo allocate {};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex
        = context.find_memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Second try with no required properties, which accepts a type the image permits even if it is
    // not device-local.
    if (allocate.memoryTypeIndex == UINT32_MAX)
        allocate.memoryTypeIndex = context.find_memory_type(requirements.memoryTypeBits, 0);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (auto r = api.vkAllocateMemory(device, &allocate, nullptr, &memory); r != VK_SUCCESS) {
        // No owning object holds the image yet, so it has to be destroyed here before the error
        // goes out.
        api.vkDestroyImage(device, image, nullptr);
        return std::unexpected(vk_error("allocating image memory", r));
    }
    api.vkBindImageMemory(device, image, memory, 0);
    return std::pair { image, memory };
}

// `set` is only remembered, not written: pointing it at the new view is left to the caller. When
// creation fails the set is not freed either, so the caller still has it to reuse or return.
sys::Result<Texture> Texture::create(Context const& context, std::uint32_t width, std::uint32_t height,
                                     VkFormat format, VkDescriptorSet set)
{
    auto& api = vk();
    Texture texture;
    texture.m_device = context.device();
    texture.m_width = width;
    texture.m_height = height;
    texture.m_format = format;
    texture.m_set = set;

    // Sampled for drawing, transfer destination so that pixels can be copied in from a buffer.
    // Other uses, such as reading the image back, would need another flag here.
    auto image = create_device_image(context, width, height, format,
                                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    if (!image) return std::unexpected(image.error());
    // From here on the texture owns both handles, so a failure to make the view releases them
    // through its destructor.
    std::tie(texture.m_image, texture.m_memory) = *image;

    VkImageViewCreateInfo view {};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = texture.m_image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    // Colour aspect, from level 0 one level, from layer 0 one layer: the whole of the image made
    // above.
    view.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    if (auto r = api.vkCreateImageView(texture.m_device, &view, nullptr, &texture.m_view); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a texture view", r));
    return texture;
}

// The old image is destroyed, but the old descriptor set is merely forgotten. Whoever has to give
// that set back to its pool must read descriptor_set() before assigning over the texture.
Texture& Texture::operator=(Texture&& other) noexcept
{
    if (this != &other) {
        reset();
        m_device = std::exchange(other.m_device, VK_NULL_HANDLE);
        m_image = std::exchange(other.m_image, VK_NULL_HANDLE);
        m_memory = std::exchange(other.m_memory, VK_NULL_HANDLE);
        m_view = std::exchange(other.m_view, VK_NULL_HANDLE);
        m_set = std::exchange(other.m_set, VK_NULL_HANDLE);
        // Plain values need no clearing in the source: its reset looks only at the handles. A
        // moved-from texture therefore still reports its old size and format.
        m_width = other.m_width;
        m_height = other.m_height;
        m_format = other.m_format;
        initialized = std::exchange(other.initialized, false);
    }
    return *this;
}

// A texture emptied here can be assigned to again. Clearing `initialized` with the image keeps the
// flag from claiming contents for an image that is gone.
void Texture::reset()
{
    auto& api = vk();
    // The descriptor set belongs to the renderer's pool; the renderer frees it with the texture.
    if (m_view) api.vkDestroyImageView(m_device, m_view, nullptr);
    if (m_image) api.vkDestroyImage(m_device, m_image, nullptr);
    if (m_memory) api.vkFreeMemory(m_device, m_memory, nullptr);
    m_view = VK_NULL_HANDLE;
    m_image = VK_NULL_HANDLE;
    m_memory = VK_NULL_HANDLE;
    m_set = VK_NULL_HANDLE;
    initialized = false;
}

}
