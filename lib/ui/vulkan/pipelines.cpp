#include "ui/vulkan/pipelines.hpp"

#include "sys/embed.hpp"
#include "sys/stage_trace.hpp"
#include "ui/vulkan/resources.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>
#include <thread>
#include <tuple>

#include <sys/resource.h>

QV_DECLARE_EMBEDDED(qv_shader_quad_vert)
QV_DECLARE_EMBEDDED(qv_shader_first_vert)
QV_DECLARE_EMBEDDED(qv_shader_first_frag)
QV_DECLARE_EMBEDDED(qv_shader_quad_frag)
QV_DECLARE_EMBEDDED(qv_shader_opaque_quad_frag)
QV_DECLARE_EMBEDDED(qv_shader_shadow_vert)
QV_DECLARE_EMBEDDED(qv_shader_shadow_frag)
QV_DECLARE_EMBEDDED(qv_shader_underline_vert)
QV_DECLARE_EMBEDDED(qv_shader_underline_frag)
QV_DECLARE_EMBEDDED(qv_shader_sprite_vert)
QV_DECLARE_EMBEDDED(qv_shader_glyph_vert)
QV_DECLARE_EMBEDDED(qv_shader_mono_sprite_frag)
QV_DECLARE_EMBEDDED(qv_shader_scaled_mono_sprite_frag)
QV_DECLARE_EMBEDDED(qv_shader_poly_sprite_frag)
QV_DECLARE_EMBEDDED(qv_shader_image_frag)

namespace ui::vulkan {

namespace {

sys::Error vk_error(std::string_view what, VkResult result)
{
    return sys::Error(std::string(what) + ": " + result_name(result));
}

std::size_t kind_index(PrimitiveKind kind) { return static_cast<std::size_t>(kind); }


}

// The pipelines no first frame draws with, being compiled on a thread of their own: every kind's,
// the opaque quads' and the scaled glyphs'. A first frame draws its quads (opaque ones included:
// an opaque colour blended over anything gives the same pixels) and glyphs through the one
// pipeline of first.vert, whose pixels are theirs: one pipeline where there were two for a cold
// driver to compile before anything shows. The quads' and glyphs' come first.
struct Pipelines::Target::Later {
    static constexpr PrimitiveKind kinds[] = { PrimitiveKind::Quad,     PrimitiveKind::MonochromeSprite,
                                               PrimitiveKind::Shadow,   PrimitiveKind::Underline,
                                               PrimitiveKind::PolychromeSprite, PrimitiveKind::Image };
    // One pipeline for each kind, then the opaque quads' and the scaled glyphs'.
    static constexpr std::size_t opaque_quad = std::size(kinds);
    static constexpr std::size_t scaled_glyph = opaque_quad + 1;
    static constexpr std::size_t count = scaled_glyph + 1;
    std::array<VkPipeline, count> made {};
    std::array<VkResult, count> results {};
    std::atomic<std::size_t> next { 0 }; // the first not yet taken by a compiler
    std::atomic<bool> done { false };    // the thread has nothing more to compile
    std::thread thread;

    Program program(std::size_t i)
    {
        if (i == opaque_quad)
            return { &made[i], QV_EMBEDDED(qv_shader_quad_vert), QV_EMBEDDED(qv_shader_opaque_quad_frag), false };
        if (i == scaled_glyph)
            return { &made[i], QV_EMBEDDED(qv_shader_sprite_vert), QV_EMBEDDED(qv_shader_scaled_mono_sprite_frag) };
        switch (kinds[i]) {
        case PrimitiveKind::Quad:
            return { &made[i], QV_EMBEDDED(qv_shader_quad_vert), QV_EMBEDDED(qv_shader_quad_frag) };
        case PrimitiveKind::MonochromeSprite:
            return { &made[i], QV_EMBEDDED(qv_shader_glyph_vert), QV_EMBEDDED(qv_shader_mono_sprite_frag) };
        case PrimitiveKind::Shadow:
            return { &made[i], QV_EMBEDDED(qv_shader_shadow_vert), QV_EMBEDDED(qv_shader_shadow_frag) };
        case PrimitiveKind::Underline:
            return { &made[i], QV_EMBEDDED(qv_shader_underline_vert), QV_EMBEDDED(qv_shader_underline_frag) };
        case PrimitiveKind::PolychromeSprite:
            return { &made[i], QV_EMBEDDED(qv_shader_sprite_vert), QV_EMBEDDED(qv_shader_poly_sprite_frag) };
        default: return { &made[i], QV_EMBEDDED(qv_shader_sprite_vert), QV_EMBEDDED(qv_shader_image_frag) };
        }
    }
};

Pipelines::Target::Target() = default;
Pipelines::Target::~Target() = default;

// What one warm-up draw holds until the device is done with it.
struct Pipelines::WarmDraw {
    VkDevice device { VK_NULL_HANDLE };
    VkImage image { VK_NULL_HANDLE };
    VkDeviceMemory image_memory { VK_NULL_HANDLE };
    VkImageView view { VK_NULL_HANDLE };
    VkFramebuffer framebuffer { VK_NULL_HANDLE };
    std::vector<Texture> textures;
    Buffer instances;
    Buffer readback;
    VkDescriptorPool pool { VK_NULL_HANDLE };
    VkCommandPool commands_pool { VK_NULL_HANDLE };
    VkFence fence { VK_NULL_HANDLE };

    WarmDraw() = default;
    WarmDraw(WarmDraw const&) = delete;
    WarmDraw& operator=(WarmDraw const&) = delete;
    ~WarmDraw()
    {
        auto& api = vk();
        if (fence) api.vkDestroyFence(device, fence, nullptr);
        if (commands_pool) api.vkDestroyCommandPool(device, commands_pool, nullptr);
        if (pool) api.vkDestroyDescriptorPool(device, pool, nullptr);
        if (framebuffer) api.vkDestroyFramebuffer(device, framebuffer, nullptr);
        if (view) api.vkDestroyImageView(device, view, nullptr);
        if (image) api.vkDestroyImage(device, image, nullptr);
        if (image_memory) api.vkFreeMemory(device, image_memory, nullptr);
    }
};

Pipelines::Pipelines(Context const& context)
    : m_context(context)
    , m_device(context.device())
{
}

sys::Result<std::unique_ptr<Pipelines>> Pipelines::create(Context const& context)
{
    auto& api = vk();
    std::unique_ptr<Pipelines> made(new Pipelines(context));
    auto const device = made->m_device;

    VkDescriptorSetLayoutBinding instance_binding {};
    instance_binding.binding = 0;
    instance_binding.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    instance_binding.descriptorCount = 1;
    instance_binding.stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
    VkDescriptorSetLayoutCreateInfo layout_info {};
    layout_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layout_info.bindingCount = 1;
    layout_info.pBindings = &instance_binding;
    if (auto r = api.vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &made->m_instance_layout);
        r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a descriptor set layout", r));
    VkDescriptorSetLayoutBinding texture_binding {};
    texture_binding.binding = 0;
    texture_binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    texture_binding.descriptorCount = 1;
    texture_binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    layout_info.pBindings = &texture_binding;
    if (auto r = api.vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &made->m_texture_layout);
        r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a descriptor set layout", r));

    VkPushConstantRange push { VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_size };
    VkDescriptorSetLayout layouts[] = { made->m_instance_layout, made->m_texture_layout };
    VkPipelineLayoutCreateInfo layout {};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = 2;
    layout.pSetLayouts = layouts;
    layout.pushConstantRangeCount = 1;
    layout.pPushConstantRanges = &push;
    if (auto r = api.vkCreatePipelineLayout(device, &layout, nullptr, &made->m_layout); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating the pipeline layout", r));

    VkSamplerCreateInfo sampler {};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = VK_FILTER_LINEAR;
    sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 0;
    if (auto r = api.vkCreateSampler(device, &sampler, nullptr, &made->m_sampler); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a sampler", r));
    return made;
}

void Pipelines::point_instance_set(VkDevice device, VkDescriptorSet set, VkBufferView view)
{
    VkWriteDescriptorSet write {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    write.pTexelBufferView = &view;
    vk().vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

Pipelines::~Pipelines()
{
    // The device is idle by now (see ~Context).
    m_warm_draws.clear();
    auto& api = vk();
    for (auto const& target : m_targets) {
        // Nothing more is begun only to be destroyed.
        (void)finish_later(*target, false);
        for (auto pipeline : target->kinds)
            if (pipeline) api.vkDestroyPipeline(m_device, pipeline, nullptr);
        if (target->opaque_quad) api.vkDestroyPipeline(m_device, target->opaque_quad, nullptr);
        if (target->first_frames) api.vkDestroyPipeline(m_device, target->first_frames, nullptr);
        if (target->scaled_glyph) api.vkDestroyPipeline(m_device, target->scaled_glyph, nullptr);
        if (target->clear_pass) api.vkDestroyRenderPass(m_device, target->clear_pass, nullptr);
        if (target->load_pass) api.vkDestroyRenderPass(m_device, target->load_pass, nullptr);
        if (target->cover_pass) api.vkDestroyRenderPass(m_device, target->cover_pass, nullptr);
    }
    if (m_layout) api.vkDestroyPipelineLayout(m_device, m_layout, nullptr);
    if (m_instance_layout) api.vkDestroyDescriptorSetLayout(m_device, m_instance_layout, nullptr);
    if (m_texture_layout) api.vkDestroyDescriptorSetLayout(m_device, m_texture_layout, nullptr);
    if (m_sampler) api.vkDestroySampler(m_device, m_sampler, nullptr);
}

sys::Result<Pipelines::Target const*> Pipelines::for_target(VkFormat format, bool host)
{
    for (auto const& target : m_targets)
        if (target->format == format && target->host == host) return target.get();
    return make_target(format, host, nullptr);
}

sys::Result<Pipelines::Target*> Pipelines::make_target(VkFormat format, bool host,
                                                      std::optional<sys::Error>* warm_error)
{
    auto target = std::make_unique<Target>();
    target->format = format;
    target->host = host;
    auto made = create_passes(*target);
    if (made) made = create_pipelines(*target, warm_error);
    // Kept even when incomplete, so the destructor releases what was made.
    m_targets.push_back(std::move(target));
    if (!made) {
        auto const& failed = *m_targets.back();
        auto& api = vk();
        for (auto pipeline : failed.kinds)
            if (pipeline) api.vkDestroyPipeline(m_device, pipeline, nullptr);
        if (failed.opaque_quad) api.vkDestroyPipeline(m_device, failed.opaque_quad, nullptr);
        if (failed.first_frames) api.vkDestroyPipeline(m_device, failed.first_frames, nullptr);
        if (failed.clear_pass) api.vkDestroyRenderPass(m_device, failed.clear_pass, nullptr);
        if (failed.load_pass) api.vkDestroyRenderPass(m_device, failed.load_pass, nullptr);
        if (failed.cover_pass) api.vkDestroyRenderPass(m_device, failed.cover_pass, nullptr);
        m_targets.pop_back();
        return std::unexpected(made.error());
    }
    return m_targets.back().get();
}

sys::Result<void> Pipelines::create_passes(Target& target)
{
    auto& api = vk();
    bool const host = target.host;
    // A presented image waits in the layout its reader wants: the presentation engine's, or
    // that of the copy to the host.
    VkImageLayout const shown = host ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // Three passes of one format, compatible with the same pipelines and framebuffers: one
    // clears the image and draws it whole, one keeps what the image showed and draws the damaged
    // regions over it, and one does neither, for a frame whose first opaque rectangle covers the
    // whole image (a window's background): a clear there is a whole extra fill on a software
    // device, for pixels every one of which is written again.
    auto create_pass = [&](VkAttachmentLoadOp load, VkImageLayout initial, VkRenderPass& out) -> VkResult {
        VkAttachmentDescription attachment {};
        attachment.format = target.format;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = load;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = initial;
        attachment.finalLayout = shown;
        VkAttachmentReference reference { 0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL };
        VkSubpassDescription subpass {};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &reference;
        // The acquire semaphore is waited at the colour output stage; order the layout change
        // (and the load of the kept contents) after it.
        // Drawn into the host's image, the previous frame's copy to the host reads it first.
        VkSubpassDependency dependencies[2] {};
        auto& dependency = dependencies[0];
        dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
        dependency.dstSubpass = 0;
        dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT
            | (host ? VK_PIPELINE_STAGE_TRANSFER_BIT : 0);
        dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
        // And this frame's copy reads what the pass wrote.
        auto& readback = dependencies[1];
        readback.srcSubpass = 0;
        readback.dstSubpass = VK_SUBPASS_EXTERNAL;
        readback.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        readback.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        readback.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        readback.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        VkRenderPassCreateInfo pass {};
        pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        pass.attachmentCount = 1;
        pass.pAttachments = &attachment;
        pass.subpassCount = 1;
        pass.pSubpasses = &subpass;
        pass.dependencyCount = host ? 2 : 1;
        pass.pDependencies = dependencies;
        return api.vkCreateRenderPass(m_device, &pass, nullptr, &out);
    };
    if (auto r = create_pass(VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_UNDEFINED, target.clear_pass); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating the render pass", r));
    if (auto r = create_pass(VK_ATTACHMENT_LOAD_OP_LOAD, shown, target.load_pass); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating the render pass", r));
    if (auto r = create_pass(VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED, target.cover_pass);
        r != VK_SUCCESS)
        return std::unexpected(vk_error("creating the render pass", r));
    return {};
}

sys::Result<void> Pipelines::create_pipelines(Target& target, std::optional<sys::Error>* warm_error)
{
    // The one pipeline a first frame draws with; a software driver compiles its shaders here, on
    // the way to the first frame, and again at its warm-up draw (see `warm`).
    Program const first { &target.first_frames, QV_EMBEDDED(qv_shader_first_vert), QV_EMBEDDED(qv_shader_first_frag) };
    if (auto r = create_pipeline(target, first); r != VK_SUCCESS) return std::unexpected(vk_error("creating a pipeline", r));
    sys::mark_stage("vulkan.first_pipelines");
    if (warm_error) {
        auto drawn = draw_once(target);
        target.warmed = bool(drawn);
        if (!drawn) *warm_error = drawn.error();
    }
    sys::mark_stage("vulkan.warmed");

    // The others are compiled on a thread of their own, waited for only by a frame that draws
    // with one of them (see `complete`): with a cold shader cache they took four times as long as
    // the first frame's, and the first frame waited for them. They begin after the warm-up draws,
    // and for a target warmed ahead of its first frame only once that frame is shown (see
    // `warm_rest`): begun earlier, they took the cores the warm-up draw and the first frame (one
    // thread's work each) were waiting for.
    target.later = std::make_unique<Target::Later>();
    if (!warm_error) begin_later(target);
    return {};
}

void Pipelines::begin_later(Target& target)
{
    auto& later = *target.later;
    if (later.thread.joinable() || later.done.load(std::memory_order_acquire)) return;
    later.thread = std::thread([this, &target, later = &later] {
        // One at a time and behind everything else of the program: nothing waits for them but a
        // frame that draws one, and four compilers at full priority slowed the first frames
        // (and the shell) on a busy machine. Such a frame compiles what is left itself.
        setpriority(PRIO_PROCESS, 0, 10); // this thread's alone on Linux
        compile_later(target, *later);
        sys::mark_stage("vulkan.later_pipelines");
        later->done.store(true, std::memory_order_release);
        if (auto const& made = m_context.later_pipelines_made()) made();
    });
}

VkResult Pipelines::create_pipeline(Target const& target, Program const& program) const
{
    auto& api = vk();
    auto module = [&](std::span<std::byte const> code) -> VkShaderModule {
        VkShaderModuleCreateInfo info {};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        info.codeSize = code.size();
        info.pCode = reinterpret_cast<std::uint32_t const*>(code.data());
        VkShaderModule handle = VK_NULL_HANDLE;
        api.vkCreateShaderModule(m_device, &info, nullptr, &handle);
        return handle;
    };
    VkPipelineVertexInputStateCreateInfo vertex_input {};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly {};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport {};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster {};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Every shader writes premultiplied colour.
    VkPipelineColorBlendAttachmentState blend {};
    blend.blendEnable = program.blend ? VK_TRUE : VK_FALSE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT
        | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blending {};
    blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;
    VkDynamicState dynamic_states[] = { VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR };
    VkPipelineDynamicStateCreateInfo dynamic {};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;

    // Creation needs no external synchronisation without a pipeline cache: any thread may make one.
    VkShaderModule vertex = module(program.vertex);
    VkShaderModule fragment = module(program.fragment);
    VkPipelineShaderStageCreateInfo stages[2] {};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment;
    stages[1].pName = "main";
    VkGraphicsPipelineCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blending;
    info.pDynamicState = &dynamic;
    info.layout = m_layout;
    info.renderPass = target.clear_pass;
    VkResult r = VK_ERROR_INITIALIZATION_FAILED;
    if (vertex && fragment) r = api.vkCreateGraphicsPipelines(m_device, VK_NULL_HANDLE, 1, &info, nullptr, program.out);
    if (vertex) api.vkDestroyShaderModule(m_device, vertex, nullptr);
    if (fragment) api.vkDestroyShaderModule(m_device, fragment, nullptr);
    return r;
}

void Pipelines::compile_later(Target const& target, Target::Later& later) const
{
    for (auto i = later.next.fetch_add(1); i < later.count; i = later.next.fetch_add(1))
        later.results[i] = create_pipeline(target, later.program(i));
}

bool Pipelines::finish_later(Target& target, bool compile_rest)
{
    if (target.later) {
        auto& later = *target.later;
        // Those not yet begun are compiled here, at this thread's priority; the thread's own
        // is awaited.
        if (compile_rest)
            compile_later(target, later);
        else
            later.next.store(later.count);
        if (later.thread.joinable()) later.thread.join();
        for (std::size_t i = 0; i < std::size(later.kinds); ++i)
            target.kinds[kind_index(later.kinds[i])] = later.made[i];
        target.opaque_quad = later.made[Target::Later::opaque_quad];
        target.scaled_glyph = later.made[Target::Later::scaled_glyph];
        for (auto r : later.results)
            if (r != VK_SUCCESS) target.later_result = r;
        target.later.reset();
    }
    return target.later_result == VK_SUCCESS;
}

sys::Result<Pipelines::Target const*> Pipelines::complete(VkFormat format, bool host)
{
    for (auto const& target : m_targets) {
        if (target->format != format || target->host != host) continue;
        if (target->later) sys::mark_stage("vulkan.later_waited");
        if (!finish_later(*target)) return std::unexpected(vk_error("creating a pipeline", target->later_result));
        return target.get();
    }
    if (auto made = for_target(format, host); !made) return made;
    return complete(format, host);
}

sys::Result<void> Pipelines::warm(VkFormat format, bool host)
{
    for (auto const& target : m_targets) {
        if (target->format != format || target->host != host) continue;
        if (target->warmed) return {};
        auto drawn = draw_once(*target);
        target->warmed = bool(drawn);
        return drawn;
    }
    std::optional<sys::Error> warm_error;
    auto made = make_target(format, host, &warm_error);
    if (!made) return std::unexpected(made.error());
    if (warm_error) return std::unexpected(*warm_error);
    return {};
}

sys::Result<void> Pipelines::draw_once(Target const& target)
{
    auto submitted = submit_warm_draw(target, false);
    if (!submitted) return std::unexpected(submitted.error());
    auto& draw = **submitted;
    if (auto r = vk().vkWaitForFences(m_device, 1, &draw.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
        return std::unexpected(vk_error("waiting for the warm-up draw", r));
    return {};
}

bool Pipelines::warm_rest(VkFormat format, bool host)
{
    // The previous one's objects go once the device is done with them.
    std::erase_if(m_warm_draws, [&](auto const& draw) {
        return vk().vkWaitForFences(m_device, 1, &draw->fence, VK_TRUE, 0) != VK_TIMEOUT;
    });
    for (auto& target : m_targets) {
        if (target->format != format || target->host != host || target->rest_warmed) continue;
        if (target->later && !target->later->done.load(std::memory_order_acquire)) {
            begin_later(*target);
            return false;
        }
        // Once whatever comes of it: a failure only leaves the compiles to the first real use.
        target->rest_warmed = true;
        if (!finish_later(*target) || !m_context.software()) continue;
        if (auto submitted = submit_warm_draw(*target, true)) m_warm_draws.push_back(std::move(*submitted));
    }
    return true;
}

sys::Result<std::unique_ptr<Pipelines::WarmDraw>> Pipelines::submit_warm_draw(Target const& target, bool rest)
{
    auto& api = vk();
    auto draw = std::make_unique<WarmDraw>();
    draw->device = m_device;

    // A small image of the target's format, and glyph textures of the atlas's formats whose
    // sides are, like an atlas page's, powers of two: a software driver compiles per format and
    // per kind of side. A picture's sides are whatever the picture's are: one that is not.
    constexpr std::uint32_t side = 16;
    struct TextureKind {
        VkFormat format;
        std::uint32_t width, height;
    };
    std::vector<TextureKind> kinds { { VK_FORMAT_R8_UNORM, side, side } };
    if (rest) {
        kinds.push_back({ VK_FORMAT_B8G8R8A8_UNORM, side, side });
        kinds.push_back({ VK_FORMAT_B8G8R8A8_UNORM, side - 3, side - 5 });
    }

    auto made_image = create_device_image(m_context, side, side, target.format,
                                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    if (!made_image) return std::unexpected(made_image.error());
    std::tie(draw->image, draw->image_memory) = *made_image;
    VkImageViewCreateInfo view_info {};
    view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view_info.image = draw->image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = target.format;
    view_info.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    if (auto r = api.vkCreateImageView(m_device, &view_info, nullptr, &draw->view); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a view", r));
    VkFramebufferCreateInfo framebuffer_info {};
    framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebuffer_info.renderPass = target.clear_pass;
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &draw->view;
    framebuffer_info.width = side;
    framebuffer_info.height = side;
    framebuffer_info.layers = 1;
    if (auto r = api.vkCreateFramebuffer(m_device, &framebuffer_info, nullptr, &draw->framebuffer); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a framebuffer", r));

    auto const texture_count = std::uint32_t(kinds.size());
    VkDescriptorPoolSize sizes[] = { instance_pool_size(1), { VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, texture_count } };
    VkDescriptorPoolCreateInfo pool_info {};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1 + texture_count;
    pool_info.poolSizeCount = std::uint32_t(std::size(sizes));
    pool_info.pPoolSizes = sizes;
    if (auto r = api.vkCreateDescriptorPool(m_device, &pool_info, nullptr, &draw->pool); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a descriptor pool", r));
    std::vector<VkDescriptorSet> sets(1 + texture_count);
    std::vector<VkDescriptorSetLayout> set_layouts(1 + texture_count, m_texture_layout);
    set_layouts[0] = m_instance_layout;
    VkDescriptorSetAllocateInfo allocate {};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = draw->pool;
    allocate.descriptorSetCount = std::uint32_t(sets.size());
    allocate.pSetLayouts = set_layouts.data();
    if (auto r = api.vkAllocateDescriptorSets(m_device, &allocate, sets.data()); r != VK_SUCCESS)
        return std::unexpected(vk_error("allocating descriptor sets", r));

    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto texture = Texture::create(m_context, kinds[i].width, kinds[i].height, kinds[i].format, sets[1 + i]);
        if (!texture) return std::unexpected(texture.error());
        draw->textures.push_back(std::move(*texture));
    }
    // One record of every kind's size, each vec4 a small rectangle inside the image: whatever a
    // shader reads as bounds, clip or tile, the quad covers pixels and the shader runs. The
    // records' texel view spans a power of two of texels, as the frames' do (see Buffer).
    constexpr std::size_t record = 128;
    auto made_buffer = Buffer::create(m_context, record, instance_usage);
    if (!made_buffer) return std::unexpected(made_buffer.error());
    draw->instances = std::move(*made_buffer);
    auto* floats = reinterpret_cast<float*>(draw->instances.data());
    for (std::size_t i = 0; i < record / sizeof(float); i += 4) {
        floats[i] = 0;
        floats[i + 1] = 0;
        floats[i + 2] = 8;
        floats[i + 3] = 8;
    }
    if (rest && target.host) {
        auto readback = Buffer::create(m_context, VkDeviceSize(side) * side * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
        if (!readback) return std::unexpected(readback.error());
        draw->readback = std::move(*readback);
    }
    point_instance_set(m_device, sets[0], draw->instances.texel_view());
    std::vector<VkDescriptorImageInfo> image_infos;
    for (auto const& texture : draw->textures)
        image_infos.push_back({ m_sampler, texture.view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL });
    std::vector<VkWriteDescriptorSet> writes(draw->textures.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = sets[1 + i];
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        writes[i].pImageInfo = &image_infos[i];
    }
    api.vkUpdateDescriptorSets(m_device, std::uint32_t(writes.size()), writes.data(), 0, nullptr);

    VkCommandPoolCreateInfo commands_info {};
    commands_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    commands_info.queueFamilyIndex = m_context.queue_family();
    if (auto r = api.vkCreateCommandPool(m_device, &commands_info, nullptr, &draw->commands_pool); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a command pool", r));
    VkCommandBufferAllocateInfo buffer_allocate {};
    buffer_allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    buffer_allocate.commandPool = draw->commands_pool;
    buffer_allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer_allocate.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    if (auto r = api.vkAllocateCommandBuffers(m_device, &buffer_allocate, &commands); r != VK_SUCCESS)
        return std::unexpected(vk_error("allocating a command buffer", r));
    VkCommandBufferBeginInfo begin {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    api.vkBeginCommandBuffer(commands, &begin);

    // The textures: cleared, then in the layout the shaders sample them in.
    for (auto const& texture : draw->textures) {
        VkImageMemoryBarrier barrier {};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture.image();
        barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        api.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
        VkClearColorValue zero {};
        api.vkCmdClearColorImage(commands, texture.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1,
                                 &barrier.subresourceRange);
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        api.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                                 0, nullptr, 0, nullptr, 1, &barrier);
    }

    auto kind = [&](PrimitiveKind k) { return target.kinds[kind_index(k)]; };
    struct Use {
        VkPipeline pipeline;
        std::size_t texture; // index into `kinds`
    };
    VkClearValue clear {};
    VkViewport viewport { 0, 0, float(side), float(side), 0, 1 };
    VkRect2D const whole { { 0, 0 }, { side, side } };
    // The first frames' pipeline reads which kind it draws after the viewport's size.
    struct {
        float size[2];
        std::uint32_t glyphs;
    } const globals { { float(side), float(side) }, 0 };
    static_assert(sizeof globals <= push_size);
    auto record_pass = [&](VkRenderPass render_pass, std::vector<Use> const& uses, bool clear_region) {
        VkRenderPassBeginInfo pass {};
        pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        pass.renderPass = render_pass;
        pass.framebuffer = draw->framebuffer;
        pass.renderArea = whole;
        pass.clearValueCount = 1;
        pass.pClearValues = &clear;
        api.vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
        api.vkCmdSetViewport(commands, 0, 1, &viewport);
        // A partial frame clears each damaged region, then draws inside it.
        VkRect2D const region { { 2, 2 }, { 8, 8 } };
        api.vkCmdSetScissor(commands, 0, 1, clear_region ? &region : &whole);
        if (clear_region) {
            VkClearAttachment attachment { VK_IMAGE_ASPECT_COLOR_BIT, 0, clear };
            VkClearRect rect { region, 0, 1 };
            api.vkCmdClearAttachments(commands, 1, &attachment, 1, &rect);
        }
        api.vkCmdPushConstants(commands, m_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof globals, &globals);
        api.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_layout, 0, 1, sets.data(), 0,
                                    nullptr);
        for (auto const& use : uses) {
            api.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_layout, 1, 1,
                                        &sets[1 + use.texture], 0, nullptr);
            api.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, use.pipeline);
            api.vkCmdDraw(commands, 6, 1, 0, 0);
        }
        api.vkCmdEndRenderPass(commands);
    };
    // Only the pipelines asked for are read: another may still be being made.
    std::vector<Use> const first_frame { { target.first_frames, 0 } };
    if (!rest) {
        record_pass(target.clear_pass, first_frame, false);
    } else {
        // Everything else a frame draws: quads and glyphs through their own pipelines, opaque
        // backgrounds, shadows, underlines, colour glyphs
        // and pictures in a whole frame, and every pipeline again in a partial one, with its
        // cleared region. Not scaled glyphs: only a bitmap font at another size than its strike's
        // draws them, and the driver's compile of their draw would sit on the queue behind the
        // first frames.
        std::vector<Use> const others { { kind(PrimitiveKind::Quad), 0 },
                                        { kind(PrimitiveKind::MonochromeSprite), 0 },
                                        { target.opaque_quad, 0 },
                                        { kind(PrimitiveKind::Shadow), 0 },
                                        { kind(PrimitiveKind::Underline), 0 },
                                        { kind(PrimitiveKind::PolychromeSprite), 1 },
                                        { kind(PrimitiveKind::Image), 1 },
                                        { kind(PrimitiveKind::Image), 2 } };
        record_pass(target.clear_pass, others, false);
        std::vector<Use> every = first_frame;
        every.insert(every.end(), others.begin(), others.end());
        record_pass(target.load_pass, every, true);
        if (target.host) {
            // And the copy of the drawn regions to the host.
            VkBufferImageCopy copy {};
            copy.bufferRowLength = side;
            copy.bufferImageHeight = side;
            copy.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
            copy.imageOffset = { 2, 2, 0 };
            copy.bufferOffset = (2 * side + 2) * 4;
            copy.imageExtent = { 8, 8, 1 };
            api.vkCmdCopyImageToBuffer(commands, draw->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                       draw->readback.handle(), 1, &copy);
        }
    }
    api.vkEndCommandBuffer(commands);

    VkFenceCreateInfo fence_info {};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (auto r = api.vkCreateFence(m_device, &fence_info, nullptr, &draw->fence); r != VK_SUCCESS)
        return std::unexpected(vk_error("creating a fence", r));
    VkSubmitInfo submit {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    if (auto r = api.vkQueueSubmit(m_context.queue(), 1, &submit, draw->fence); r != VK_SUCCESS) {
        // Nothing of it reached the device: its objects may go at once.
        api.vkDestroyFence(m_device, draw->fence, nullptr);
        draw->fence = VK_NULL_HANDLE;
        return std::unexpected(vk_error("submitting the warm-up draw", r));
    }
    sys::mark_stage(rest ? "vulkan.rest_submitted" : "vulkan.warm_submitted");
    return draw;
}

}
