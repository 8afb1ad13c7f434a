/*
 * Builds and rebuilds what a window's frames are drawn into, either a Vulkan swapchain or an
 * off-screen target whose pixels go to a host presenter, along with the per-frame objects and
 * textures that go with it. The three public factories lead to one constructor and then
 * `initialize`, which ends in `create_swapchain` and `create_framebuffers`. Size and transparency
 * changes only record the new option and set `m_swapchain_dirty`; `create_swapchain` reads the
 * options when it next runs. Layouts, passes and pipelines are borrowed from the Context, while
 * images, pools, fences and semaphores are the renderer's own and go in its destructor.
 */
#include "ui/vulkan/renderer.hpp"

#include "ui/vulkan/pipelines.hpp"

#include <algorithm>

namespace ui::vulkan {

namespace {

// Joins the failed step and the result's name, so an error reads "creating a fence: " followed by
// what `result_name` gives.
sys::Error vk_error(std::string_view what, VkResult result)
{
    return sys::Error(std::string(what) + ": " + result_name(result));
}

// A frame should never wait for a refresh interval: MAILBOX replaces a queued image with a newer
// one without tearing, IMMEDIATE shows it at once; FIFO, which every device offers, is the rest.
VkPresentModeKHR choose_present_mode(VkPhysicalDevice physical, VkSurfaceKHR surface)
{
    std::uint32_t count = 0;
    vk().vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vk().vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, modes.data());
    // The second call writes back how many modes it filled in, which may be fewer than the first
    // call announced. Trimming keeps the zeroed tail out of the search, since zero is itself a
    // valid mode (IMMEDIATE).
    modes.resize(count);
    // The order of this list is the order of preference. An empty list of modes falls through to
    // FIFO.
    for (auto wanted : { VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR })
        if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
    return VK_PRESENT_MODE_FIFO_KHR;
}


}

// The connection and window stay the caller's and have to outlive the renderer, because the
// surface made from them is destroyed only in its destructor.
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
    // The surface is handed over here: `create` puts it in a Renderer before anything can fail, so
    // no path from this point has to destroy it by hand.
    return create(context, surface, atlas, options);
}

// Differs from the xcb variant only in the kind of surface made. The display and `wl_surface`
// likewise have to outlive the renderer.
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

// A renderer without a surface: frames go to the presenter it takes ownership of. There is no
// presentation support to check, so this skips `create` and calls `initialize` itself.
sys::Result<std::unique_ptr<Renderer>> Renderer::create_for_host(Context& context,
                                                                 std::unique_ptr<HostPresenter> presenter,
                                                                 Atlas& atlas, RendererOptions const& options)
{
    std::unique_ptr<Renderer> renderer(new Renderer(context, VK_NULL_HANDLE, atlas, options));
    // Has to be set before `initialize`, because `create_swapchain` tells the two kinds of
    // renderer apart by `m_host`. With it still null, the surface path would run on a null
    // surface.
    renderer->m_host = std::move(presenter);
    if (auto ok = renderer->initialize(); !ok) return std::unexpected(ok.error());
    return renderer;
}

sys::Result<std::unique_ptr<Renderer>> Renderer::create(Context& context, VkSurfaceKHR surface, Atlas& atlas,
                                                        RendererOptions const& options)
{
    // Constructed ahead of the support check so that the early returns below destroy the surface
    // through the renderer's destructor.
    std::unique_ptr<Renderer> renderer(new Renderer(context, surface, atlas, options));
    // Starts as false, so a query that fails without writing an answer counts as no support.
    VkBool32 supported = VK_FALSE;
    vk().vkGetPhysicalDeviceSurfaceSupportKHR(context.physical_device(), context.queue_family(), surface,
                                              &supported);
    if (!supported) return std::unexpected(sys::Error("the Vulkan device cannot present to this window"));
    if (auto ok = renderer->initialize(); !ok) return std::unexpected(ok.error());
    return renderer;
}

// Keeps references to the context and the atlas, which both have to outlive the renderer, but
// copies the options, since `resize` and `set_transparent` change them later. Nothing is created
// on the device here; that is left to `initialize`, which can report errors.
Renderer::Renderer(Context& context, VkSurfaceKHR surface, Atlas& atlas, RendererOptions const& options)
    : m_context(context)
    , m_device(context.device())
    , m_surface(surface)
    , m_options(options)
    , m_atlas(atlas)
    , m_record_windows(record_windows(context, options.record_reach))
{
}

// Also runs on a renderer whose `initialize` stopped halfway, which is why handles are tested for
// null before they are destroyed. The order follows what depends on what: textures before their
// descriptor pools, views before their images, the swapchain before its surface.
Renderer::~Renderer()
{
    auto& api = vk();
    // Submitted frames may still read the buffers, textures and framebuffers destroyed below, so
    // all work on the device has to end first.
    api.vkDeviceWaitIdle(m_device);
    for (auto& frame : m_frames) {
        for (auto& texture : frame.doomed_textures) destroy_texture_now(texture);
        frame.doomed_buffers.clear();
        frame.instances.reset();
        frame.staging.reset();
        if (frame.window_pool) api.vkDestroyDescriptorPool(m_device, frame.window_pool, nullptr);
        if (frame.fence) api.vkDestroyFence(m_device, frame.fence, nullptr);
        if (frame.image_available) api.vkDestroySemaphore(m_device, frame.image_available, nullptr);
    }
    // Each of these gives its descriptor set back to a pool, so they go while `m_texture_pools`
    // still exists.
    for (auto& texture : m_atlas_textures) destroy_texture_now(texture);
    for (auto& [id, texture] : m_images) destroy_texture_now(texture);
    // The views and framebuffers refer to images owned by the host target or the swapchain, so
    // they go before either of those.
    destroy_swapchain_resources();
    m_host_target.reset();
    if (m_swapchain) api.vkDestroySwapchainKHR(m_device, m_swapchain, nullptr);
    if (m_instance_pool) api.vkDestroyDescriptorPool(m_device, m_instance_pool, nullptr);
    for (auto pool : m_texture_pools) api.vkDestroyDescriptorPool(m_device, pool, nullptr);
    // Destroying the pool also frees the command buffers allocated from it, so the frames'
    // `commands` need no call of their own.
    if (m_command_pool) api.vkDestroyCommandPool(m_device, m_command_pool, nullptr);
    if (m_surface) api.vkDestroySurfaceKHR(m_context.instance(), m_surface, nullptr);
}

// Creates what lasts as long as the renderer, then calls `create_swapchain` for what depends on
// the size. An error may leave any part of this done; the factories then drop the renderer, and
// its destructor releases what exists.
sys::Result<void> Renderer::initialize()
{
    auto& api = vk();

    VkCommandPoolCreateInfo pool_info {};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets each frame's command buffer be reset and recorded again by itself, without touching
    // those of frames still in flight.
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = m_context.queue_family();
    if (auto r = api.vkCreateCommandPool(m_device, &pool_info, nullptr, &m_command_pool); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a command pool", r));

    // Layouts, passes and pipelines are the device's, shared by every window.
    auto shared = m_context.pipelines();
    if (!shared) return std::unexpected(shared.error());
    // These four are copies of handles that the shared Pipelines owns, so the destructor leaves
    // them alone.
    m_instance_layout = (*shared)->instance_layout();
    m_texture_layout = (*shared)->texture_layout();
    m_pipeline_layout = (*shared)->layout();
    m_sampler = (*shared)->sampler();

    // One set for each frame slot, allocated once below and never freed singly, so the pool is
    // sized exactly and needs no flag for freeing sets.
    auto const instance_size = Pipelines::instance_pool_size(frames_in_flight);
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
        // Created signalled so that waiting on a slot that has not submitted anything yet returns
        // at once instead of blocking forever.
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

// Leaves the four lists empty, so it may be called repeatedly or after a partial build. The GPU
// must be done with these objects: each caller waits for the device first. The images are only
// forgotten, since they belong to the swapchain or the host target.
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

// Replaces the size-dependent objects with ones for the current options. A size of zero is not an
// error: it returns success with no images and `m_swapchain_dirty` set, so the build is still owed
// once there is a size.
sys::Result<void> Renderer::create_swapchain()
{
    auto& api = vk();
    if (m_host) {
        api.vkDeviceWaitIdle(m_device);
        destroy_swapchain_resources();
        m_host_target.reset();
        m_kept.clear();
        m_extent = { m_options.width, m_options.height };
        if (m_extent.width == 0 || m_extent.height == 0) {
            m_swapchain_dirty = true;
            return {};
        }
        m_format = { host_format, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR };
        // The context may already hold a target of this size and format, which is then taken over
        // instead of allocating one.
        if (auto made = m_context.take_host_target(m_extent.width, m_extent.height, m_format.format)) {
            m_host_target = std::move(*made);
        } else {
            auto target = HostTarget::create(m_context, m_extent.width, m_extent.height, m_format.format);
            if (!target) return std::unexpected(target.error());
            m_host_target = std::move(*target);
        }
        // Where the device can write the presenter's memory itself, the regions a frame draws are
        // read back straight into it: a whole frame is then not copied once more by the host.
        m_readback_presented = false;
        if (auto const alignment = m_context.host_import_alignment()) {
            auto const memory = m_host->frame_memory(m_extent.width, m_extent.height);
            // Imported memory must be a whole number of alignment units, so the length is rounded
            // down and then has to hold the frame at 4 bytes a pixel. With an alignment of 4096, a
            // 100 by 100 frame needs 40000 bytes: memory of exactly that size rounds down to 36864
            // and is not imported, while 40960 bytes are.
            auto const bytes = VkDeviceSize(memory.size()) / alignment * alignment;
            if (bytes >= VkDeviceSize(m_extent.width) * m_extent.height * 4) {
                auto imported = Buffer::import_host(m_context, memory.data(), bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
                // A failed import is not an error: `m_readback_presented` stays false and the
                // target keeps its own way of reading back.
                if (imported) {
                    m_host_target.read_back_into(std::move(*imported));
                    m_readback_presented = true;
                }
            }
        }
        // The single host image stands in the same list as swapchain images, so
        // `create_framebuffers` treats both kinds alike.
        m_swapchain_images = { m_host_target.image() };
        return create_framebuffers();
    }
    auto const physical = m_context.physical_device();
    VkSurfaceCapabilitiesKHR capabilities;
    if (auto r = api.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, m_surface, &capabilities); r != VK_SUCCESS)
        return std::unexpected(vk_error("reading the surface's capabilities", r));

    VkExtent2D extent = capabilities.currentExtent;
    // This special value means the surface takes its size from the swapchain, as on Wayland, so
    // the requested size is used within the surface's limits. Otherwise the surface dictates the
    // size and the options' width and height are not used.
    if (extent.width == UINT32_MAX) {
        extent.width = std::clamp(m_options.width, capabilities.minImageExtent.width,
                                  capabilities.maxImageExtent.width);
        extent.height = std::clamp(m_options.height, capabilities.minImageExtent.height,
                                   capabilities.maxImageExtent.height);
    }
    // Comes after the capabilities query, so a failure there leaves the existing images and
    // framebuffers in place.
    api.vkDeviceWaitIdle(m_device);
    destroy_swapchain_resources();
    m_extent = extent;
    if (extent.width == 0 || extent.height == 0) {
        // Minimised: nothing to draw into until the window has a size again.
        m_swapchain_dirty = true;
        return {};
    }

    // Chosen once and kept across rebuilds, because the passes and pipelines that
    // `create_framebuffers` takes are made for this format and are not fetched again.
    if (m_format.format == VK_FORMAT_UNDEFINED) {
        std::uint32_t count = 0;
        api.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, m_surface, &count, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(count);
        api.vkGetPhysicalDeviceSurfaceFormatsKHR(physical, m_surface, &count, formats.data());
        if (formats.empty()) return std::unexpected(sys::Error("the window's surface offers no format"));
        // The fallback when no 8-bit UNORM format in the sRGB colour space is offered.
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

    // One image more than the minimum, so that acquiring need not wait for the presentation engine
    // to release one. A maximum of 0 means no limit: a minimum of 2 gives 3 images, or 2 if the
    // maximum is 2.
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
    // Passing the old swapchain retires it even when the creation fails, so it is destroyed in
    // either case. The device is already idle here.
    if (old) api.vkDestroySwapchainKHR(m_device, old, nullptr);
    if (r != VK_SUCCESS) {
        // Keeps the destructor and the next attempt from using a handle that no longer refers to
        // anything.
        m_swapchain = VK_NULL_HANDLE;
        return std::unexpected(vk_error("creating the swapchain", r));
    }

    // The driver may create more images than `minImageCount` asked for, so the real number is read
    // back.
    std::uint32_t count = 0;
    api.vkGetSwapchainImagesKHR(m_device, m_swapchain, &count, nullptr);
    m_swapchain_images.resize(count);
    api.vkGetSwapchainImagesKHR(m_device, m_swapchain, &count, m_swapchain_images.data());
    return create_framebuffers();
}

// Makes a view, a framebuffer and a semaphore for each entry of `m_swapchain_images`, in the same
// order, so one image index serves all these lists. Expects the lists to have been emptied by
// `destroy_swapchain_resources`, since it appends to them.
sys::Result<void> Renderer::create_framebuffers()
{
    auto& api = vk();
    VkExtent2D const extent = m_extent;
    // True only the first time: passes and pipelines depend on the format and kind of target, not
    // on the size, so a resize keeps them.
    if (!m_render_pass) {
        auto shared = m_context.pipelines();
        if (!shared) return std::unexpected(shared.error());
        auto target = (*shared)->for_target(m_format.format, m_host != nullptr);
        if (!target) return std::unexpected(target.error());
        m_render_pass = (*target)->clear_pass;
        m_load_pass = (*target)->load_pass;
        m_cover_pass = (*target)->cover_pass;
        take_pipelines(**target);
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
        // Stored as soon as it exists, like the framebuffer and semaphore below, so that an error
        // later in the loop leaves nothing outside the lists that get destroyed.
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
        // Kept per image rather than per frame slot: a present may still be waiting on its
        // semaphore after the frame's fence has signalled, and acquiring the same image again is
        // what shows that the wait is over.
        VkSemaphoreCreateInfo semaphore {};
        semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkSemaphore done;
        if (auto rs = api.vkCreateSemaphore(m_device, &semaphore, nullptr, &done); rs != VK_SUCCESS)
            return std::unexpected(vk_error("creating a semaphore", rs));
        m_render_finished.push_back(done);
    }
    // Reached only when every image has its full set of objects; the error returns above leave the
    // flag as it was.
    m_swapchain_dirty = false;
    return {};
}

// Tries the newest pool first, as the likeliest to have room, then all of them, and adds a pool
// only when none can serve. Each set's pool is recorded in `m_texture_set_pool`, because Vulkan
// needs the pool again to free the set.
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
    // Without this flag sets could not be freed one by one, which `destroy_texture_now` does and
    // which gives older pools room again.
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = sets_per_pool;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &size;
    VkDescriptorPool pool;
    if (auto r = api.vkCreateDescriptorPool(m_device, &pool_info, nullptr, &pool); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a descriptor pool", r));
    // Recorded before the allocation, so that the pool is still destroyed with the renderer if
    // that fails.
    m_texture_pools.push_back(pool);
    info.descriptorPool = pool;
    if (auto r = api.vkAllocateDescriptorSets(m_device, &info, &set); r != VK_SUCCESS)
        return std::unexpected(vk_error("allocating a descriptor set", r));
    m_texture_set_pool[set] = pool;
    return set;
}

// Pairs a new texture with a descriptor set that already points at its view, so drawing only has
// to bind the set. The texture carries the set from then on, and `destroy_texture_now` gives it
// back.
sys::Result<Texture> Renderer::create_texture(std::uint32_t width, std::uint32_t height, VkFormat format)
{
    auto set = allocate_texture_set();
    if (!set) return std::unexpected(set.error());
    auto texture = Texture::create(m_context, width, height, format, *set);
    if (!texture) {
        // No texture took the set, so it is returned here and its map entry removed; otherwise it
        // would stay allocated until the pool is destroyed.
        vk().vkFreeDescriptorSets(m_device, m_texture_set_pool[*set], 1, &*set);
        m_texture_set_pool.erase(*set);
        return texture;
    }
    // The layout is a promise about the time of drawing, not a transition: the image has to be in
    // it whenever a draw samples through this set.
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

// Frees at once, without regard to frames in flight, so the GPU must have finished with the
// texture. The destructor meets this by waiting for the device. A texture without a set is merely
// reset.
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

// Makes sure the buffer holds at least `size` bytes. When it has to grow, the old contents are
// lost and the handle changes, so it has to be called before filling the buffer, and whatever
// refers to the old one must be pointed at the new.
sys::Result<void> Renderer::ensure_buffer(Buffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage, Frame&)
{
    if (buffer.handle() && buffer.size() >= size) return {};
    // Starts from the present size, or 64 KiB if that is larger, and doubles, so steadily growing
    // frames reallocate rarely. A request for 200000 bytes on an empty buffer goes 65536, 131072,
    // 262144.
    VkDeviceSize capacity = std::max<VkDeviceSize>(64 * 1024, buffer.size());
    while (capacity < size) capacity *= 2;
    // The frame's fence was waited: the GPU no longer reads this slot's buffers.
    buffer.reset();
    // Only buffers of primitive records are given texel windows; for other usages the list is
    // empty.
    auto created = Buffer::create(m_context, capacity, usage,
                                  usage & Pipelines::instance_usage ? m_record_windows : TexelWindows {});
    if (!created) return std::unexpected(created.error());
    buffer = std::move(*created);
    return {};
}

// Cheap to call for every size event: an unchanged size returns early, and several changes in a
// row cost one rebuild. Zero is accepted and handled by `create_swapchain`.
void Renderer::resize(std::uint32_t width, std::uint32_t height)
{
    if (width == m_options.width && height == m_options.height) return;
    m_options.width = width;
    m_options.height = height;
    m_swapchain_dirty = true;
}

// How a swapchain is blended with what lies behind it is fixed at its creation, so a change needs
// a new one.
void Renderer::set_transparent(bool transparent)
{
    if (transparent == m_options.transparent) return;
    m_options.transparent = transparent;
    m_swapchain_dirty = true;
}

// Waits for the whole device, so work submitted by other windows' renderers on the same context is
// waited for too.
void Renderer::wait_idle() { vk().vkDeviceWaitIdle(m_device); }


}
