#include "ui/vulkan/renderer.hpp"

#include "sys/stage_trace.hpp"
#include "ui/damage.hpp"
#include "ui/vulkan/pipelines.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui::vulkan {

namespace {

sys::Error vk_error(std::string_view what, VkResult result)
{
    return sys::Error(std::string(what) + ": " + result_name(result));
}

// The instance records as the shaders read them (std430, vec4 members only).
struct Vec4 {
    float x, y, z, w;
};
struct GpuShadow {
    Vec4 bounds, clip, color, radii, blur, hidden;
};
struct GpuQuad {
    Vec4 bounds, clip, background, border_color, border_widths, radii;
};
struct GpuUnderline {
    Vec4 bounds, clip, color, style;
};
struct GpuSprite {
    Vec4 bounds, clip, color, tile, radii;
};
static_assert(sizeof(GpuShadow) == 96 && sizeof(GpuQuad) == 96 && sizeof(GpuUnderline) == 64
              && sizeof(GpuSprite) == 80);

Vec4 rect(Bounds const& b, float scale)
{
    return { b.origin.x * scale, b.origin.y * scale, b.size.width * scale, b.size.height * scale };
}
Vec4 color(Rgba c) { return { c.r, c.g, c.b, c.a }; }
Vec4 radii(Corners<float> const& c, float scale)
{
    return { c.top_left * scale, c.top_right * scale, c.bottom_right * scale, c.bottom_left * scale };
}

std::size_t kind_index(PrimitiveKind kind) { return std::size_t(kind); }

// The part of a shadow (device pixels) that the quad painted next after it covers with alpha
// exactly 1, whatever lies beneath: a shadow is painted just before the panel that casts it, and
// the blur of its hidden interior is the costliest work of an overlay's frame on a CPU. The quad
// shader gives alpha 1 to a pixel of an opaque background (and a border of alpha 0 or 1) whose
// centre lies half a pixel or more inside the rounded outline and inside the mask: the rectangle
// inset by the largest corner radius and one pixel. Empty where there is no such quad.
Vec4 hidden_by_next_quad(Scene const& scene, Shadow const& shadow, float scale)
{
    auto next = std::upper_bound(scene.quads.begin(), scene.quads.end(), shadow.order,
                                 [](DrawOrder order, Quad const& q) { return order < q.order; });
    if (next == scene.quads.end()) return {};
    auto const& q = *next;
    if (q.background.a != 1.0f) return {};
    if (q.border_color.a != 0.0f && q.border_color.a != 1.0f) return {};
    auto const& c = q.corner_radii;
    float const inset = std::max({ c.top_left, c.top_right, c.bottom_right, c.bottom_left, 0.0f }) * scale + 1;
    // The mask too gets a pixel's margin, so float rounding at its edges cannot matter.
    auto const& m = q.content_mask.bounds;
    float left = std::max(q.bounds.left() * scale + inset, m.left() * scale + 1);
    float top = std::max(q.bounds.top() * scale + inset, m.top() * scale + 1);
    float right = std::min(q.bounds.right() * scale - inset, m.right() * scale - 1);
    float bottom = std::min(q.bounds.bottom() * scale - inset, m.bottom() * scale - 1);
    if (right <= left || bottom <= top) return {};
    return { left, top, right - left, bottom - top };
}

// A frame should never wait for a refresh interval: MAILBOX replaces a queued image with a newer
// one without tearing, IMMEDIATE shows it at once; FIFO, which every device offers, is the rest.
VkPresentModeKHR choose_present_mode(VkPhysicalDevice physical, VkSurfaceKHR surface)
{
    std::uint32_t count = 0;
    vk().vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vk().vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, modes.data());
    modes.resize(count);
    for (auto wanted : { VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR })
        if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Past this share of the window, one pass that clears and draws everything is cheaper than
// drawing regions over the kept image.
constexpr float partial_area_limit = 0.6f;

// Damage regions in device pixels, grown to whole pixels and one more for anti-aliased edges,
// cut to the image.
std::vector<VkRect2D> device_rects(std::vector<Bounds> const& regions, float scale, VkExtent2D extent)
{
    std::vector<VkRect2D> out;
    for (auto const& r : regions) {
        auto left = std::max(0.0f, std::floor(r.left() * scale) - 1);
        auto top = std::max(0.0f, std::floor(r.top() * scale) - 1);
        auto right = std::min(float(extent.width), std::ceil(r.right() * scale) + 1);
        auto bottom = std::min(float(extent.height), std::ceil(r.bottom() * scale) + 1);
        if (right <= left || bottom <= top) continue;
        out.push_back({ { std::int32_t(left), std::int32_t(top) },
                        { std::uint32_t(right - left), std::uint32_t(bottom - top) } });
    }
    return out;
}

}

sys::Result<std::unique_ptr<Renderer>> Renderer::create_for_xcb(Context& context, xcb_connection_t* connection,
                                                                xcb_window_t window, Atlas& atlas,
                                                                RendererOptions const& options)
{
    VkXcbSurfaceCreateInfoKHR info {};
    info.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
    info.connection = connection;
    info.window = window;
    VkSurfaceKHR surface;
    if (auto r = vk().vkCreateXcbSurfaceKHR(context.instance(), &info, nullptr, &surface); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating the window's Vulkan surface", r));
    return create(context, surface, atlas, options);
}

sys::Result<std::unique_ptr<Renderer>> Renderer::create_for_wayland(Context& context, wl_display* display,
                                                                    wl_surface* surface, Atlas& atlas,
                                                                    RendererOptions const& options)
{
    VkWaylandSurfaceCreateInfoKHR info {};
    info.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
    info.display = display;
    info.surface = surface;
    VkSurfaceKHR vk_surface;
    if (auto r = vk().vkCreateWaylandSurfaceKHR(context.instance(), &info, nullptr, &vk_surface); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating the window's Vulkan surface", r));
    return create(context, vk_surface, atlas, options);
}

sys::Result<std::unique_ptr<Renderer>> Renderer::create_for_host(Context& context,
                                                                 std::unique_ptr<HostPresenter> presenter,
                                                                 Atlas& atlas, RendererOptions const& options)
{
    std::unique_ptr<Renderer> renderer(new Renderer(context, VK_NULL_HANDLE, atlas, options));
    renderer->m_host = std::move(presenter);
    if (auto ok = renderer->initialize(); !ok) return std::unexpected(ok.error());
    return renderer;
}

sys::Result<std::unique_ptr<Renderer>> Renderer::create(Context& context, VkSurfaceKHR surface, Atlas& atlas,
                                                        RendererOptions const& options)
{
    std::unique_ptr<Renderer> renderer(new Renderer(context, surface, atlas, options));
    VkBool32 supported = VK_FALSE;
    vk().vkGetPhysicalDeviceSurfaceSupportKHR(context.physical_device(), context.queue_family(), surface,
                                              &supported);
    if (!supported) return std::unexpected(sys::Error("the Vulkan device cannot present to this window"));
    if (auto ok = renderer->initialize(); !ok) return std::unexpected(ok.error());
    return renderer;
}

Renderer::Renderer(Context& context, VkSurfaceKHR surface, Atlas& atlas, RendererOptions const& options)
    : m_context(context)
    , m_device(context.device())
    , m_surface(surface)
    , m_options(options)
    , m_atlas(atlas)
{
}

Renderer::~Renderer()
{
    auto& api = vk();
    api.vkDeviceWaitIdle(m_device);
    for (auto& frame : m_frames) {
        for (auto& texture : frame.doomed_textures) destroy_texture_now(texture);
        frame.doomed_buffers.clear();
        frame.instances.reset();
        frame.staging.reset();
        if (frame.fence) api.vkDestroyFence(m_device, frame.fence, nullptr);
        if (frame.image_available) api.vkDestroySemaphore(m_device, frame.image_available, nullptr);
    }
    for (auto& texture : m_atlas_textures) destroy_texture_now(texture);
    for (auto& [id, texture] : m_images) destroy_texture_now(texture);
    destroy_swapchain_resources();
    m_host_target.reset();
    if (m_swapchain) api.vkDestroySwapchainKHR(m_device, m_swapchain, nullptr);
    if (m_instance_pool) api.vkDestroyDescriptorPool(m_device, m_instance_pool, nullptr);
    for (auto pool : m_texture_pools) api.vkDestroyDescriptorPool(m_device, pool, nullptr);
    if (m_command_pool) api.vkDestroyCommandPool(m_device, m_command_pool, nullptr);
    if (m_surface) api.vkDestroySurfaceKHR(m_context.instance(), m_surface, nullptr);
}

sys::Result<void> Renderer::initialize()
{
    auto& api = vk();

    VkCommandPoolCreateInfo pool_info {};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = m_context.queue_family();
    if (auto r = api.vkCreateCommandPool(m_device, &pool_info, nullptr, &m_command_pool); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a command pool", r));

    // Layouts, passes and pipelines are the device's, shared by every window.
    auto shared = m_context.pipelines();
    if (!shared) return std::unexpected(shared.error());
    m_instance_layout = (*shared)->instance_layout();
    m_texture_layout = (*shared)->texture_layout();
    m_pipeline_layout = (*shared)->layout();
    m_sampler = (*shared)->sampler();

    VkDescriptorPoolSize instance_size { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, frames_in_flight };
    VkDescriptorPoolCreateInfo descriptor_pool {};
    descriptor_pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    descriptor_pool.maxSets = frames_in_flight;
    descriptor_pool.poolSizeCount = 1;
    descriptor_pool.pPoolSizes = &instance_size;
    if (auto r = api.vkCreateDescriptorPool(m_device, &descriptor_pool, nullptr, &m_instance_pool); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a descriptor pool", r));

    for (auto& frame : m_frames) {
        VkCommandBufferAllocateInfo allocate {};
        allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocate.commandPool = m_command_pool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        if (auto r = api.vkAllocateCommandBuffers(m_device, &allocate, &frame.commands); r != VK_SUCCESS)
            return std::unexpected(vk_error("allocating a command buffer", r));
        VkFenceCreateInfo fence {};
        fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (auto r = api.vkCreateFence(m_device, &fence, nullptr, &frame.fence); r != VK_SUCCESS)
            return std::unexpected(vk_error("creating a fence", r));
        VkSemaphoreCreateInfo semaphore {};
        semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        if (auto r = api.vkCreateSemaphore(m_device, &semaphore, nullptr, &frame.image_available); r != VK_SUCCESS)
            return std::unexpected(vk_error("creating a semaphore", r));
        VkDescriptorSetAllocateInfo set {};
        set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        set.descriptorPool = m_instance_pool;
        set.descriptorSetCount = 1;
        set.pSetLayouts = &m_instance_layout;
        if (auto r = api.vkAllocateDescriptorSets(m_device, &set, &frame.instance_set); r != VK_SUCCESS)
            return std::unexpected(vk_error("allocating a descriptor set", r));
    }

    return create_swapchain();
}

void Renderer::destroy_swapchain_resources()
{
    auto& api = vk();
    for (auto framebuffer : m_framebuffers) api.vkDestroyFramebuffer(m_device, framebuffer, nullptr);
    for (auto view : m_swapchain_views) api.vkDestroyImageView(m_device, view, nullptr);
    for (auto semaphore : m_render_finished) api.vkDestroySemaphore(m_device, semaphore, nullptr);
    m_framebuffers.clear();
    m_swapchain_views.clear();
    m_render_finished.clear();
    m_swapchain_images.clear();
}

sys::Result<void> Renderer::create_swapchain()
{
    auto& api = vk();
    if (m_host) {
        api.vkDeviceWaitIdle(m_device);
        destroy_swapchain_resources();
        m_host_target.reset();
        m_extent = { m_options.width, m_options.height };
        if (m_extent.width == 0 || m_extent.height == 0) {
            m_swapchain_dirty = true;
            return {};
        }
        m_format = { host_format, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR };
        if (auto made = m_context.take_host_target(m_extent.width, m_extent.height, m_format.format)) {
            m_host_target = std::move(*made);
        } else {
            auto target = HostTarget::create(m_context, m_extent.width, m_extent.height, m_format.format);
            if (!target) return std::unexpected(target.error());
            m_host_target = std::move(*target);
        }
        m_swapchain_images = { m_host_target.image() };
        return create_framebuffers();
    }
    auto const physical = m_context.physical_device();
    VkSurfaceCapabilitiesKHR capabilities;
    if (auto r = api.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, m_surface, &capabilities); r != VK_SUCCESS)
        return std::unexpected(vk_error("reading the surface's capabilities", r));

    VkExtent2D extent = capabilities.currentExtent;
    if (extent.width == UINT32_MAX) {
        extent.width = std::clamp(m_options.width, capabilities.minImageExtent.width,
                                  capabilities.maxImageExtent.width);
        extent.height = std::clamp(m_options.height, capabilities.minImageExtent.height,
                                   capabilities.maxImageExtent.height);
    }
    api.vkDeviceWaitIdle(m_device);
    destroy_swapchain_resources();
    m_extent = extent;
    if (extent.width == 0 || extent.height == 0) {
        // Minimised: nothing to draw into until the window has a size again.
        m_swapchain_dirty = true;
        return {};
    }

    if (m_format.format == VK_FORMAT_UNDEFINED) {
        std::uint32_t count = 0;
        api.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, m_surface, &count, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(count);
        api.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, m_surface, &count, formats.data());
        if (formats.empty()) return std::unexpected(sys::Error("the window's surface offers no format"));
        m_format = formats.front();
        // Colours are sRGB values already; an UNORM target keeps them as they are.
        for (auto const& f : formats)
            if ((f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM)
                && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
                m_format = f;
                break;
            }
    }

    VkCompositeAlphaFlagBitsKHR composite = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    auto const supported = capabilities.supportedCompositeAlpha;
    if (m_options.transparent && (supported & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR))
        composite = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    else if (m_options.transparent && (supported & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR))
        composite = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    else if (!(supported & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
        composite = VkCompositeAlphaFlagBitsKHR(supported & -supported);

    std::uint32_t image_count = std::max(capabilities.minImageCount + 1, 2u);
    if (capabilities.maxImageCount) image_count = std::min(image_count, capabilities.maxImageCount);

    VkSwapchainKHR old = m_swapchain;
    VkSwapchainCreateInfoKHR info {};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = m_surface;
    info.minImageCount = image_count;
    info.imageFormat = m_format.format;
    info.imageColorSpace = m_format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Images that can be copied within take moved content by a copy rather than a redraw.
    VkImageUsageFlags const copies = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    m_swapchain_copies = (capabilities.supportedUsageFlags & copies) == copies;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (m_swapchain_copies ? copies : 0);
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = composite;
    info.presentMode = choose_present_mode(physical, m_surface);
    info.clipped = VK_TRUE;
    info.oldSwapchain = old;
    auto r = api.vkCreateSwapchainKHR(m_device, &info, nullptr, &m_swapchain);
    if (old) api.vkDestroySwapchainKHR(m_device, old, nullptr);
    if (r != VK_SUCCESS) {
        m_swapchain = VK_NULL_HANDLE;
        return std::unexpected(vk_error("creating the swapchain", r));
    }

    std::uint32_t count = 0;
    api.vkGetSwapchainImagesKHR(m_device, m_swapchain, &count, nullptr);
    m_swapchain_images.resize(count);
    api.vkGetSwapchainImagesKHR(m_device, m_swapchain, &count, m_swapchain_images.data());
    return create_framebuffers();
}

sys::Result<void> Renderer::create_framebuffers()
{
    auto& api = vk();
    VkExtent2D const extent = m_extent;
    if (!m_render_pass) {
        auto shared = m_context.pipelines();
        if (!shared) return std::unexpected(shared.error());
        auto target = (*shared)->for_target(m_format.format, m_host != nullptr);
        if (!target) return std::unexpected(target.error());
        m_render_pass = (*target)->clear_pass;
        m_load_pass = (*target)->load_pass;
        m_pipelines = (*target)->kinds;
        m_opaque_quad_pipeline = (*target)->opaque_quad;
        m_render_pass_format = m_format.format;
    }
    // New images show nothing yet: each is drawn whole the first time.
    m_image_scene.assign(m_swapchain_images.size(), 0);

    for (auto image : m_swapchain_images) {
        VkImageViewCreateInfo view {};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = m_format.format;
        view.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        VkImageView handle;
        if (auto rv = api.vkCreateImageView(m_device, &view, nullptr, &handle); rv != VK_SUCCESS)
            return std::unexpected(vk_error("creating a swapchain view", rv));
        m_swapchain_views.push_back(handle);
        VkFramebufferCreateInfo framebuffer {};
        framebuffer.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        framebuffer.renderPass = m_render_pass;
        framebuffer.attachmentCount = 1;
        framebuffer.pAttachments = &handle;
        framebuffer.width = extent.width;
        framebuffer.height = extent.height;
        framebuffer.layers = 1;
        VkFramebuffer fb;
        if (auto rf = api.vkCreateFramebuffer(m_device, &framebuffer, nullptr, &fb); rf != VK_SUCCESS)
            return std::unexpected(vk_error("creating a framebuffer", rf));
        m_framebuffers.push_back(fb);
        VkSemaphoreCreateInfo semaphore {};
        semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkSemaphore done;
        if (auto rs = api.vkCreateSemaphore(m_device, &semaphore, nullptr, &done); rs != VK_SUCCESS)
            return std::unexpected(vk_error("creating a semaphore", rs));
        m_render_finished.push_back(done);
    }
    m_swapchain_dirty = false;
    return {};
}

sys::Result<VkDescriptorSet> Renderer::allocate_texture_set()
{
    auto& api = vk();
    VkDescriptorSetAllocateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &m_texture_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (!m_texture_pools.empty()) {
        info.descriptorPool = m_texture_pools.back();
        if (api.vkAllocateDescriptorSets(m_device, &info, &set) == VK_SUCCESS) {
            m_texture_set_pool[set] = info.descriptorPool;
            return set;
        }
        // Earlier pools may have room again after frees.
        for (auto pool : m_texture_pools) {
            info.descriptorPool = pool;
            if (api.vkAllocateDescriptorSets(m_device, &info, &set) == VK_SUCCESS) {
                m_texture_set_pool[set] = pool;
                return set;
            }
        }
    }
    constexpr std::uint32_t sets_per_pool = 256;
    VkDescriptorPoolSize size { VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sets_per_pool };
    VkDescriptorPoolCreateInfo pool_info {};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = sets_per_pool;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &size;
    VkDescriptorPool pool;
    if (auto r = api.vkCreateDescriptorPool(m_device, &pool_info, nullptr, &pool); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a descriptor pool", r));
    m_texture_pools.push_back(pool);
    info.descriptorPool = pool;
    if (auto r = api.vkAllocateDescriptorSets(m_device, &info, &set); r != VK_SUCCESS)
        return std::unexpected(vk_error("allocating a descriptor set", r));
    m_texture_set_pool[set] = pool;
    return set;
}

sys::Result<Texture> Renderer::create_texture(std::uint32_t width, std::uint32_t height, VkFormat format)
{
    auto set = allocate_texture_set();
    if (!set) return std::unexpected(set.error());
    auto texture = Texture::create(m_context, width, height, format, *set);
    if (!texture) {
        vk().vkFreeDescriptorSets(m_device, m_texture_set_pool[*set], 1, &*set);
        m_texture_set_pool.erase(*set);
        return texture;
    }
    VkDescriptorImageInfo image { m_sampler, texture->view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
    VkWriteDescriptorSet write {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = *set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vk().vkUpdateDescriptorSets(m_device, 1, &write, 0, nullptr);
    return texture;
}

void Renderer::destroy_texture_now(Texture& texture)
{
    if (auto set = texture.descriptor_set()) {
        if (auto found = m_texture_set_pool.find(set); found != m_texture_set_pool.end()) {
            vk().vkFreeDescriptorSets(m_device, found->second, 1, &set);
            m_texture_set_pool.erase(found);
        }
    }
    texture.reset();
}

sys::Result<void> Renderer::ensure_buffer(Buffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage, Frame&)
{
    if (buffer.handle() && buffer.size() >= size) return {};
    VkDeviceSize capacity = std::max<VkDeviceSize>(64 * 1024, buffer.size());
    while (capacity < size) capacity *= 2;
    // The frame's fence was waited: the GPU no longer reads this slot's buffers.
    buffer.reset();
    auto created = Buffer::create(m_context, capacity, usage);
    if (!created) return std::unexpected(created.error());
    buffer = std::move(*created);
    return {};
}

void Renderer::resize(std::uint32_t width, std::uint32_t height)
{
    if (width == m_options.width && height == m_options.height) return;
    m_options.width = width;
    m_options.height = height;
    m_swapchain_dirty = true;
}

void Renderer::set_transparent(bool transparent)
{
    if (transparent == m_options.transparent) return;
    m_options.transparent = transparent;
    m_swapchain_dirty = true;
}

void Renderer::wait_idle() { vk().vkDeviceWaitIdle(m_device); }

sys::Result<void> Renderer::record_uploads(Frame& frame, Scene const& scene)
{
    auto& api = vk();
    for (auto id : scene.released_images) {
        if (auto found = m_images.find(id); found != m_images.end()) {
            frame.doomed_textures.push_back(std::move(found->second));
            m_images.erase(found);
        }
    }

    struct Copy {
        Texture* texture;
        VkBufferImageCopy region;
    };
    std::vector<Copy> copies;
    std::vector<Texture*> fresh; // created this frame: cleared before the copies
    std::size_t staging_size = 0;
    auto reserve = [&](std::size_t bytes) {
        std::size_t offset = (staging_size + 15) & ~std::size_t(15);
        staging_size = offset + bytes;
        return offset;
    };

    auto pending = m_atlas.take_pending_uploads();
    auto const& pages = m_atlas.pages();
    while (m_atlas_textures.size() < pages.size()) {
        auto const& page = pages[m_atlas_textures.size()];
        auto format = page.kind == AtlasKey::Kind::Monochrome ? VK_FORMAT_R8_UNORM : VK_FORMAT_B8G8R8A8_UNORM;
        auto texture = create_texture(std::uint32_t(page.size), std::uint32_t(page.size), format);
        if (!texture) return std::unexpected(texture.error());
        m_atlas_textures.push_back(std::move(*texture));
    }
    for (auto& texture : m_atlas_textures)
        if (!texture.initialized) fresh.push_back(&texture);

    std::vector<std::pair<std::size_t, std::span<std::byte const>>> sources;
    for (auto const& upload : pending) {
        VkBufferImageCopy region {};
        region.bufferOffset = reserve(upload.pixels.size());
        region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        region.imageOffset = { upload.tile.x, upload.tile.y, 0 };
        region.imageExtent = { std::uint32_t(upload.tile.width), std::uint32_t(upload.tile.height), 1 };
        copies.push_back({ &m_atlas_textures[upload.texture_id], region });
        sources.emplace_back(region.bufferOffset, upload.pixels);
    }
    for (auto const& sprite : scene.images) {
        auto const& image = *sprite.image;
        if (m_images.contains(image.id())) continue;
        auto texture = create_texture(std::uint32_t(image.width()), std::uint32_t(image.height()),
                                      VK_FORMAT_B8G8R8A8_UNORM);
        if (!texture) return std::unexpected(texture.error());
        auto& slot = m_images[image.id()] = std::move(*texture);
        VkBufferImageCopy region {};
        region.bufferOffset = reserve(image.bgra().size());
        region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        region.imageExtent = { std::uint32_t(image.width()), std::uint32_t(image.height()), 1 };
        copies.push_back({ &slot, region });
        sources.emplace_back(region.bufferOffset, image.bgra());
    }
    if (copies.empty() && fresh.empty()) return {};

    // Pictures larger than a few atlas pages go through a buffer of their own, freed once the
    // frame is done: kept as the frame's staging buffer, the largest upload ever made would stay
    // allocated for the window's life (in RAM on a software device), beside the textures.
    Buffer* staging = &frame.staging;
    if (staging_size > large_upload_bytes) {
        auto created = Buffer::create(m_context, staging_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        if (!created) return std::unexpected(created.error());
        frame.doomed_buffers.push_back(std::move(*created));
        staging = &frame.doomed_buffers.back();
        frame.large_upload = true;
    } else if (staging_size) {
        if (auto ok = ensure_buffer(frame.staging, staging_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, frame); !ok)
            return ok;
    }
    for (auto const& [offset, bytes] : sources) std::memcpy(staging->data() + offset, bytes.data(), bytes.size());

    std::vector<Texture*> touched = fresh;
    for (auto const& copy : copies)
        if (std::find(touched.begin(), touched.end(), copy.texture) == touched.end()) touched.push_back(copy.texture);

    auto barrier = [&](Texture& texture, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                       VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
        VkImageMemoryBarrier b {};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = src_access;
        b.dstAccessMask = dst_access;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = texture.image();
        b.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        api.vkCmdPipelineBarrier(frame.commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    };
    for (auto* texture : touched) {
        // A texture's earlier contents matter only for atlas pages that already hold tiles.
        bool keep = texture->initialized;
        barrier(*texture, keep ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, keep ? VK_ACCESS_SHADER_READ_BIT : 0,
                VK_ACCESS_TRANSFER_WRITE_BIT,
                keep ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
    }
    for (auto* texture : fresh) {
        VkClearColorValue clear {};
        VkImageSubresourceRange range { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        api.vkCmdClearColorImage(frame.commands, texture->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                                 &range);
    }
    if (!fresh.empty() && !copies.empty()) {
        VkMemoryBarrier b {};
        b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        api.vkCmdPipelineBarrier(frame.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                                 &b, 0, nullptr, 0, nullptr);
    }
    for (auto const& copy : copies)
        api.vkCmdCopyBufferToImage(frame.commands, staging->handle(), copy.texture->image(),
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy.region);
    for (auto* texture : touched) {
        barrier(*texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        texture->initialized = true;
    }
    return {};
}

void Renderer::write_instances(Scene const& scene)
{
    float const s = scene.scale_factor;
    m_instance_data.clear();
    m_batches = scene.batches();

    // Every kind gets a section of the instance buffer, each starting at a multiple of its record
    // size so the shader's array index of its first record is offset / size. The records are
    // written in place: no per-frame temporaries (a full window has tens of thousands of glyphs).
    std::size_t const counts[] = { scene.shadows.size(), scene.quads.size(), scene.underlines.size(),
                                   scene.monochrome_sprites.size(), scene.polychrome_sprites.size(),
                                   scene.images.size() };
    std::size_t const sizes[] = { sizeof(GpuShadow), sizeof(GpuQuad), sizeof(GpuUnderline),
                                  sizeof(GpuSprite), sizeof(GpuSprite), sizeof(GpuSprite) };
    auto& base = m_kind_base;
    std::array<std::size_t, 6> offsets {};
    std::size_t total = 0;
    for (std::size_t k = 0; k < 6; ++k) {
        total = (total + sizes[k] - 1) / sizes[k] * sizes[k];
        offsets[k] = total;
        base[k] = std::uint32_t(total / sizes[k]);
        total += counts[k] * sizes[k];
    }
    m_instance_data.resize(total);
    auto put = [&](std::size_t kind, std::size_t index, auto const& record) {
        std::memcpy(m_instance_data.data() + offsets[kind] + index * sizeof(record), &record, sizeof(record));
    };

    for (std::size_t i = 0; i < scene.shadows.size(); ++i) {
        auto const& p = scene.shadows[i];
        put(0, i, GpuShadow { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.color),
                              radii(p.corner_radii, s), { p.blur_radius * s, 0, 0, 0 },
                              hidden_by_next_quad(scene, p, s) });
    }
    m_opaque_quads.assign(scene.quads.size(), false);
    for (std::size_t i = 0; i < scene.quads.size(); ++i) {
        auto const& p = scene.quads[i];
        auto const& w = p.border_widths;
        GpuQuad const quad { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.background),
                             color(p.border_color), { w.top * s, w.right * s, w.bottom * s, w.left * s },
                             radii(p.corner_radii, s) };
        put(1, i, quad);
        // The quad shader gives such a quad's pixels its colour unchanged, and blending an opaque
        // colour over anything gives that colour: the opaque pipeline draws the same pixels. Inside
        // its mask (as the shader compares, in device pixels) no pixel it covers is discarded.
        bool const plain = p.background.a == 1.0f
            && (p.border_color.a <= 0.0f || (w.top <= 0 && w.right <= 0 && w.bottom <= 0 && w.left <= 0))
            && p.corner_radii.top_left == 0 && p.corner_radii.top_right == 0 && p.corner_radii.bottom_right == 0
            && p.corner_radii.bottom_left == 0;
        auto const& b = quad.bounds;
        auto const& c = quad.clip;
        m_opaque_quads[i] = plain && b.x >= c.x && b.y >= c.y && b.x + b.z <= c.x + c.z && b.y + b.w <= c.y + c.w;
    }
    for (std::size_t i = 0; i < scene.underlines.size(); ++i) {
        auto const& p = scene.underlines[i];
        // A wavy line's stroke: thin enough that the wave stays readable, never below a pixel.
        // Other lines: the pattern (1 double, 2 dotted, 3 dashed) and one stroke's thickness.
        float stroke = p.wavy ? std::max(1.0f, p.bounds.size.height * s * 0.5f) : std::max(1.0f, p.thickness * s);
        float pattern = p.wavy ? 0.0f : static_cast<float>(p.line);
        put(2, i, GpuUnderline { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.color),
                                 { p.wavy ? 1.0f : 0.0f, stroke, pattern, 0 } });
    }
    for (std::size_t i = 0; i < scene.monochrome_sprites.size(); ++i) {
        auto const& p = scene.monochrome_sprites[i];
        put(3, i, GpuSprite { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.color),
                              { float(p.tile.x), float(p.tile.y), float(p.tile.width), float(p.tile.height) }, {} });
    }
    for (std::size_t i = 0; i < scene.polychrome_sprites.size(); ++i) {
        auto const& p = scene.polychrome_sprites[i];
        put(4, i, GpuSprite { rect(p.bounds, s), rect(p.content_mask.bounds, s), { p.opacity, 0, 0, 0 },
                              { float(p.tile.x), float(p.tile.y), float(p.tile.width), float(p.tile.height) }, {} });
    }
    for (std::size_t i = 0; i < scene.images.size(); ++i) {
        auto const& p = scene.images[i];
        put(5, i, GpuSprite { rect(p.bounds, s), rect(p.content_mask.bounds, s), { p.opacity, 0, 0, 0 },
                              { 0, 0, float(p.image->width()), float(p.image->height()) },
                              radii(p.corner_radii, s) });
    }
}

void Renderer::build_draw_calls(Scene const& scene, std::optional<Bounds> within)
{
    m_draw_calls.clear();
    auto atlas_set = [&](std::uint32_t texture_id) -> VkDescriptorSet {
        return texture_id < m_atlas_textures.size() ? m_atlas_textures[texture_id].descriptor_set()
                                                    : VK_NULL_HANDLE;
    };
    // What primitive `i` of `kind` samples; null for untextured kinds.
    auto texture_of = [&](PrimitiveKind kind, std::size_t i) -> VkDescriptorSet {
        switch (kind) {
        case PrimitiveKind::MonochromeSprite: return atlas_set(scene.monochrome_sprites[i].tile.texture_id);
        case PrimitiveKind::PolychromeSprite: return atlas_set(scene.polychrome_sprites[i].tile.texture_id);
        case PrimitiveKind::Image: {
            auto found = m_images.find(scene.images[i].image->id());
            return found == m_images.end() ? VK_NULL_HANDLE : found->second.descriptor_set();
        }
        default: return VK_NULL_HANDLE;
        }
    };
    auto extent_of = [&](PrimitiveKind kind, std::size_t i) -> Bounds {
        switch (kind) {
        case PrimitiveKind::Shadow: return painted_extent(scene.shadows[i]);
        case PrimitiveKind::Quad: return painted_extent(scene.quads[i]);
        case PrimitiveKind::Underline: return painted_extent(scene.underlines[i]);
        case PrimitiveKind::MonochromeSprite: return painted_extent(scene.monochrome_sprites[i]);
        case PrimitiveKind::PolychromeSprite: return painted_extent(scene.polychrome_sprites[i]);
        case PrimitiveKind::Image: return painted_extent(scene.images[i]);
        }
        return {};
    };
    for (auto const& batch : m_batches) {
        bool const textured = batch.kind == PrimitiveKind::MonochromeSprite
            || batch.kind == PrimitiveKind::PolychromeSprite || batch.kind == PrimitiveKind::Image;
        auto const base = m_kind_base[kind_index(batch.kind)];
        for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) {
            // Outside the region being drawn a primitive changes nothing there: leaving it out
            // spares the rasteriser its vertices, and its order against the rest cannot matter.
            if (within && !extent_of(batch.kind, i).intersects(*within)) continue;
            VkDescriptorSet texture = textured ? texture_of(batch.kind, i) : VK_NULL_HANDLE;
            if (textured && !texture) continue;
            bool const opaque = batch.kind == PrimitiveKind::Quad && m_opaque_quads[i];
            auto const record = base + std::uint32_t(i);
            // One draw per run of records that follow each other and sample the same texture.
            if (!m_draw_calls.empty()) {
                auto& last = m_draw_calls.back();
                if (last.kind == batch.kind && last.texture == texture && last.opaque == opaque
                    && last.first_record + last.count == record) {
                    ++last.count;
                    continue;
                }
            }
            m_draw_calls.push_back({ batch.kind, record, 1, texture, opaque });
        }
    }
}

void Renderer::record_draws(Frame& frame)
{
    auto& api = vk();
    VkPipeline bound = VK_NULL_HANDLE;
    VkDescriptorSet bound_texture = VK_NULL_HANDLE;
    for (auto const& call : m_draw_calls) {
        auto pipeline = call.opaque ? m_opaque_quad_pipeline : m_pipelines[kind_index(call.kind)];
        if (pipeline != bound) {
            api.vkCmdBindPipeline(frame.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            bound = pipeline;
        }
        if (call.texture && call.texture != bound_texture) {
            api.vkCmdBindDescriptorSets(frame.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline_layout, 1, 1,
                                        &call.texture, 0, nullptr);
            bound_texture = call.texture;
        }
        api.vkCmdDraw(frame.commands, 6 * call.count, 1, 6 * call.first_record, 0);
    }
}

void Renderer::record_readback(Frame& frame, std::span<VkRect2D const> regions)
{
    auto& api = vk();
    // One copy per region: regions may overlap, and the regions of one copy must not.
    for (auto const& r : regions) {
        VkBufferImageCopy copy {};
        copy.bufferOffset = (VkDeviceSize(r.offset.y) * m_extent.width + VkDeviceSize(r.offset.x)) * 4;
        copy.bufferRowLength = m_extent.width;
        copy.bufferImageHeight = m_extent.height;
        copy.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        copy.imageOffset = { r.offset.x, r.offset.y, 0 };
        copy.imageExtent = { r.extent.width, r.extent.height, 1 };
        api.vkCmdCopyImageToBuffer(frame.commands, m_host_target.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   m_host_target.readback().handle(), 1, &copy);
    }
    VkMemoryBarrier to_host {};
    to_host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    api.vkCmdPipelineBarrier(frame.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &to_host, 0, nullptr, 0, nullptr);
}

void Renderer::apply_host_moves(std::span<DeviceMove const> moves)
{
    // The last frame was waited for when it was presented, so the host may write the buffer.
    // Rows are shifted in the order that reads each before it is overwritten.
    auto* pixels = m_host_target.readback().data();
    std::size_t const stride = std::size_t(m_extent.width) * 4;
    for (auto const& move : moves) {
        auto const& a = move.area;
        std::int32_t const top = a.offset.y, bottom = a.offset.y + std::int32_t(a.extent.height);
        std::size_t const offset = std::size_t(a.offset.x) * 4, bytes = std::size_t(a.extent.width) * 4;
        auto copy_row = [&](std::int32_t to) {
            std::memcpy(pixels + std::size_t(to) * stride + offset,
                        pixels + std::size_t(to - move.distance) * stride + offset, bytes);
        };
        if (move.distance < 0)
            for (std::int32_t y = top; y < bottom + move.distance; ++y) copy_row(y);
        else
            for (std::int32_t y = bottom - 1; y >= top + move.distance; --y) copy_row(y);
    }
    sys::mark_stage("render.moved");
}

void Renderer::record_image_moves(Frame& frame, VkImage image, std::span<DeviceMove const> moves)
{
    auto& api = vk();
    auto barrier = [&](VkImageLayout from, VkImageLayout to, VkPipelineStageFlags src_stage,
                       VkAccessFlags src_access, VkPipelineStageFlags dst_stage, VkAccessFlags dst_access) {
        VkImageMemoryBarrier b {};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcAccessMask = src_access;
        b.dstAccessMask = dst_access;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        api.vkCmdPipelineBarrier(frame.commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    };
    constexpr auto transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
    constexpr auto transfer_access = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    // A copy within one image is allowed in the general layout, as long as one command's source
    // and destination do not overlap: the rows go in bands as tall as the distance, each after
    // the one whose source it overwrites.
    barrier(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_GENERAL, transfer, 0, transfer, transfer_access);
    for (auto const& move : moves) {
        auto const& a = move.area;
        std::int32_t const top = a.offset.y, bottom = top + std::int32_t(a.extent.height);
        std::int32_t const step = std::abs(move.distance);
        auto copy = [&](std::int32_t to, std::int32_t rows) {
            VkImageCopy region {};
            region.srcSubresource = region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
            region.srcOffset = { a.offset.x, to - move.distance, 0 };
            region.dstOffset = { a.offset.x, to, 0 };
            region.extent = { a.extent.width, std::uint32_t(rows), 1 };
            api.vkCmdCopyImage(frame.commands, image, VK_IMAGE_LAYOUT_GENERAL, image, VK_IMAGE_LAYOUT_GENERAL, 1,
                               &region);
            barrier(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, transfer, VK_ACCESS_TRANSFER_WRITE_BIT, transfer,
                    transfer_access);
        };
        if (move.distance < 0) {
            for (std::int32_t y = top; y < bottom - step; y += step) copy(y, std::min(step, bottom - step - y));
        } else {
            for (std::int32_t end = bottom; end > top + step;) {
                std::int32_t const rows = std::min(step, end - (top + step));
                copy(end - rows, rows);
                end -= rows;
            }
        }
    }
    barrier(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, transfer, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    sys::mark_stage("render.moved");
}

sys::Result<void> Renderer::present_host(Frame& frame, std::span<VkRect2D const> drawn,
                                         std::span<DeviceMove const> moves)
{
    // The frame is shown as soon as it is drawn: waiting here costs nothing a swapchain would not,
    // since a software device draws on this machine's cores either way.
    if (auto r = vk().vkWaitForFences(m_device, 1, &frame.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
        return std::unexpected(vk_error("waiting for a frame", r));
    sys::mark_stage("render.drawn");
    auto* out = m_host->pixels(m_extent.width, m_extent.height);
    if (!out) return std::unexpected(sys::Error("no memory to present the window's image"));
    auto const* in = m_host_target.readback().data();
    std::size_t const stride = std::size_t(m_extent.width) * 4;
    // A presenter that cannot move pixels on the display is sent the moved areas whole.
    std::span<VkRect2D const> regions = drawn;
    m_presented_regions.clear();
    for (auto const& move : moves)
        if (!m_host->moved(move.area, move.distance)) m_presented_regions.push_back(move.area);
    if (!m_presented_regions.empty()) {
        m_presented_regions.insert(m_presented_regions.end(), drawn.begin(), drawn.end());
        regions = m_presented_regions;
    }
    for (auto const& r : regions) {
        std::size_t const offset = std::size_t(r.offset.x) * 4;
        std::size_t const bytes = std::size_t(r.extent.width) * 4;
        for (std::uint32_t y = std::uint32_t(r.offset.y); y < r.offset.y + r.extent.height; ++y)
            std::memcpy(out + y * stride + offset, in + y * stride + offset, bytes);
    }
    m_host->present(regions);
    sys::mark_stage("render.presented");
    return {};
}

sys::Result<void> Renderer::draw(Scene const& scene)
{
    auto& api = vk();
    // Every scene is numbered and its damage kept, drawn or not: an image is brought up to date
    // from the damage of every scene after the one it shows.
    auto const scene_number = m_damage.record(scene.damage, scene.damage ? scene.move : std::nullopt);

    if (m_options.width == 0 || m_options.height == 0) return {};
    Frame& frame = m_frames[m_frame_index];
    if (auto r = api.vkWaitForFences(m_device, 1, &frame.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
        return std::unexpected(vk_error("waiting for a frame", r));
    for (auto& texture : frame.doomed_textures) destroy_texture_now(texture);
    frame.doomed_textures.clear();
    frame.doomed_buffers.clear();

    if (scene.damage && scene.damage->empty() && !m_swapchain_dirty && has_target()) {
        // Nothing visible changed: the image on screen stays. Released images may still be read
        // by the frame submitted last, so they are destroyed after it.
        auto& last = m_frames[(m_frame_index + frames_in_flight - 1) % frames_in_flight];
        for (auto id : scene.released_images) {
            if (auto found = m_images.find(id); found != m_images.end()) {
                last.doomed_textures.push_back(std::move(found->second));
                m_images.erase(found);
            }
        }
        ++m_stats.skipped;
        return {};
    }

    sys::mark_stage("render.begin");
    if (m_swapchain_dirty || !has_target()) {
        if (auto ok = create_swapchain(); !ok) return ok;
    }
    if (m_extent.width == 0 || m_extent.height == 0 || !has_target()) return {};

    std::uint32_t image_index = 0;
    VkResult acquired = m_host ? VK_SUCCESS : VK_ERROR_OUT_OF_DATE_KHR;
    for (int attempt = 0; attempt < 2 && acquired == VK_ERROR_OUT_OF_DATE_KHR; ++attempt) {
        if (attempt > 0) {
            if (auto ok = create_swapchain(); !ok) return ok;
            if (!m_swapchain || m_extent.width == 0) return {};
        }
        acquired = api.vkAcquireNextImageKHR(m_device, m_swapchain, UINT64_MAX, frame.image_available,
                                             VK_NULL_HANDLE, &image_index);
    }
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        m_swapchain_dirty = true;
        return {};
    }
    if (acquired == VK_SUBOPTIMAL_KHR)
        m_swapchain_dirty = true;
    else if (acquired != VK_SUCCESS)
        return std::unexpected(vk_error("acquiring a swapchain image", acquired));
    api.vkResetFences(m_device, 1, &frame.fence);

    // Draw the whole image, or only what changed since the scene it shows.
    // Moved content is copied within the image where it can be, else drawn as damage.
    std::vector<VkRect2D> regions;
    std::vector<DeviceMove> moves;
    bool partial = false;
    std::optional<DamageHistory::CatchUp> update;
    if (m_host || m_swapchain_copies) {
        update = m_damage.catch_up(m_image_scene[image_index]);
    } else if (auto damage = m_damage.since(m_image_scene[image_index])) {
        update = DamageHistory::CatchUp { {}, std::move(*damage) };
    }
    if (update) {
        regions = device_rects(update->regions, scene.scale_factor, m_extent);
        double covered = 0;
        for (auto const& r : regions) covered += double(r.extent.width) * double(r.extent.height);
        partial = covered < partial_area_limit * double(m_extent.width) * double(m_extent.height);
        for (auto const& move : update->moves) {
            // The window only reports moves of whole device pixels.
            float const s = scene.scale_factor;
            auto const left = std::max(0.0f, std::round(move.area.left() * s));
            auto const top = std::max(0.0f, std::round(move.area.top() * s));
            auto const right = std::min(float(m_extent.width), std::round(move.area.right() * s));
            auto const bottom = std::min(float(m_extent.height), std::round(move.area.bottom() * s));
            auto const distance = std::int32_t(std::round(move.distance * s));
            if (right <= left || bottom - top <= float(std::abs(distance))) {
                partial = false;
                break;
            }
            moves.push_back({ { { std::int32_t(left), std::int32_t(top) },
                                { std::uint32_t(right - left), std::uint32_t(bottom - top) } },
                              distance });
        }
    }
    if (!partial) moves.clear();
    // Until this frame is submitted the image's contents are unknown.
    m_image_scene[image_index] = 0;

    api.vkResetCommandBuffer(frame.commands, 0);
    VkCommandBufferBeginInfo begin {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    api.vkBeginCommandBuffer(frame.commands, &begin);

    auto uploaded = record_uploads(frame, scene);
    write_instances(scene);
    std::size_t const instance_bytes = std::max<std::size_t>(m_instance_data.size(), 16);
    bool const grew = !frame.instances.handle() || frame.instances.size() < instance_bytes;
    auto buffered = ensure_buffer(frame.instances, instance_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, frame);
    if (buffered && grew) {
        VkDescriptorBufferInfo info { frame.instances.handle(), 0, VK_WHOLE_SIZE };
        VkWriteDescriptorSet write {};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = frame.instance_set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = &info;
        api.vkUpdateDescriptorSets(m_device, 1, &write, 0, nullptr);
    }
    if (buffered && !m_instance_data.empty())
        std::memcpy(frame.instances.data(), m_instance_data.data(), m_instance_data.size());

    if (!moves.empty() && m_host) apply_host_moves(moves);
    if (!moves.empty() && !m_host) record_image_moves(frame, m_swapchain_images[image_index], moves);

    Rgba const bg = scene.background;
    VkClearValue clear {};
    float const alpha = m_options.transparent ? bg.a : 1.0f;
    clear.color = { { bg.r * alpha, bg.g * alpha, bg.b * alpha, alpha } };
    VkRenderPassBeginInfo pass {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = partial ? m_load_pass : m_render_pass;
    pass.framebuffer = m_framebuffers[image_index];
    pass.renderArea = { { 0, 0 }, m_extent };
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    api.vkCmdBeginRenderPass(frame.commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    if (uploaded && buffered) {
        VkViewport viewport { 0, 0, float(m_extent.width), float(m_extent.height), 0, 1 };
        api.vkCmdSetViewport(frame.commands, 0, 1, &viewport);
        float viewport_size[2] = { float(m_extent.width), float(m_extent.height) };
        api.vkCmdPushConstants(frame.commands, m_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                               0, sizeof viewport_size, viewport_size);
        api.vkCmdBindDescriptorSets(frame.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline_layout, 0, 1,
                                    &frame.instance_set, 0, nullptr);
        if (!partial) {
            VkRect2D scissor { { 0, 0 }, m_extent };
            api.vkCmdSetScissor(frame.commands, 0, 1, &scissor);
            build_draw_calls(scene, std::nullopt);
            record_draws(frame);
        } else {
            // Each region is cleared and drawn whole with what covers it, so regions that overlap
            // come out the same whichever is drawn last.
            float const s = scene.scale_factor;
            for (auto const& region : regions) {
                api.vkCmdSetScissor(frame.commands, 0, 1, &region);
                VkClearAttachment attachment { VK_IMAGE_ASPECT_COLOR_BIT, 0, clear };
                VkClearRect rect { region, 0, 1 };
                api.vkCmdClearAttachments(frame.commands, 1, &attachment, 1, &rect);
                Bounds within { { float(region.offset.x) / s, float(region.offset.y) / s },
                                { float(region.extent.width) / s, float(region.extent.height) / s } };
                build_draw_calls(scene, within);
                record_draws(frame);
            }
        }
    }
    api.vkCmdEndRenderPass(frame.commands);
    VkRect2D const whole { { 0, 0 }, m_extent };
    std::span<VkRect2D const> drawn = partial ? std::span<VkRect2D const>(regions) : std::span(&whole, 1);
    if (m_host) record_readback(frame, drawn);
    api.vkEndCommandBuffer(frame.commands);

    // Copies of moved content come before the pass and read the image too.
    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT
        | (moves.empty() ? 0 : VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkSubmitInfo submit {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &frame.image_available;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &m_render_finished[image_index];
    if (m_host) submit.waitSemaphoreCount = submit.signalSemaphoreCount = 0;
    sys::mark_stage("render.recorded");
    if (auto r = api.vkQueueSubmit(m_context.queue(), 1, &submit, frame.fence); r != VK_SUCCESS)
        return std::unexpected(vk_error("submitting a frame", r));
    sys::mark_stage("render.submitted");
    if (frame.large_upload) {
        // A one-off wait after a large picture first shows, so its upload buffer goes now
        // rather than whenever this slot next draws (an idle window may not draw again).
        frame.large_upload = false;
        if (auto r = api.vkWaitForFences(m_device, 1, &frame.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
            return std::unexpected(vk_error("waiting for a frame", r));
        frame.doomed_buffers.clear();
    }
    if (uploaded && buffered) m_image_scene[image_index] = scene_number;

    if (m_host) {
        auto shown = present_host(frame, drawn, moves);
        m_frame_index = (m_frame_index + 1) % frames_in_flight;
        ++m_stats.presented;
        if (partial) ++m_stats.partial;
        if (!moves.empty()) ++m_stats.moved;
        if (!uploaded) return std::unexpected(uploaded.error());
        if (!buffered) return std::unexpected(buffered.error());
        return shown;
    }

    VkPresentInfoKHR present {};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &m_render_finished[image_index];
    present.swapchainCount = 1;
    present.pSwapchains = &m_swapchain;
    present.pImageIndices = &image_index;
    // What was drawn covers everything that changed since the image presented last (which shows
    // a scene no older than this image's), so it is what the presentation engine must copy.
    std::vector<VkRectLayerKHR> changed;
    VkPresentRegionKHR region {};
    VkPresentRegionsKHR regions_info {};
    if (partial && m_context.incremental_present()) {
        for (auto const& r : regions) changed.push_back({ r.offset, r.extent, 0 });
        for (auto const& m : moves) changed.push_back({ m.area.offset, m.area.extent, 0 });
        region.rectangleCount = std::uint32_t(changed.size());
        region.pRectangles = changed.data();
        regions_info.sType = VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR;
        regions_info.swapchainCount = 1;
        regions_info.pRegions = &region;
        present.pNext = &regions_info;
    }
    auto presented = api.vkQueuePresentKHR(m_context.queue(), &present);
    m_frame_index = (m_frame_index + 1) % frames_in_flight;
    ++m_stats.presented;
    if (partial) ++m_stats.partial;
    if (!moves.empty()) ++m_stats.moved;
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR)
        m_swapchain_dirty = true;
    else if (presented != VK_SUCCESS)
        return std::unexpected(vk_error("presenting a frame", presented));
    if (!uploaded) return std::unexpected(uploaded.error());
    if (!buffered) return std::unexpected(buffered.error());
    return {};
}

}
