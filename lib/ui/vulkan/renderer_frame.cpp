// A frame drawn and shown: only the damage since the image's last scene or everything, content
// moved by copies, and the result presented by the swapchain or read back for the host.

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

std::byte* Renderer::hand_over(std::span<VkRect2D const> drawn, std::span<DeviceMove const> moves)
{
    // A presenter that cannot move pixels on the display is sent the moved areas whole. Moves
    // come before `pixels`, which may apply them to its memory as it brings it up to date.
    m_presented_regions.clear();
    for (auto const& move : moves)
        if (!m_host->moved(move.area, move.distance)) m_presented_regions.push_back(move.area);
    m_presented_regions.insert(m_presented_regions.end(), drawn.begin(), drawn.end());
    if (drawn.size() == 1 && drawn[0].offset.x == 0 && drawn[0].offset.y == 0
        && drawn[0].extent.width == m_extent.width && drawn[0].extent.height == m_extent.height)
        m_host->will_write_whole();
    return m_host->pixels(m_extent.width, m_extent.height);
}

sys::Result<void> Renderer::present_host(Frame& frame, std::span<VkRect2D const> drawn,
                                         std::span<DeviceMove const> moves, std::optional<std::byte*> handed)
{
    // The frame is shown as soon as it is drawn: waiting here costs nothing a swapchain would not,
    // since a software device draws on this machine's cores either way.
    if (auto r = vk().vkWaitForFences(m_device, 1, &frame.fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
        return std::unexpected(vk_error("waiting for a frame", r));
    sys::mark_stage("render.drawn");
    auto* const out = handed ? *handed : hand_over(drawn, moves);
    if (!out) return std::unexpected(sys::Error("no memory to present the window's image"));
    auto const* in = m_host_target.readback().data();
    if (out == in) {
        ++m_stats.read_into_presenter;
    } else {
        std::size_t const stride = std::size_t(m_extent.width) * 4;
        for (auto const& r : m_presented_regions) {
            std::size_t const offset = std::size_t(r.offset.x) * 4;
            std::size_t const bytes = std::size_t(r.extent.width) * 4;
            for (std::uint32_t y = std::uint32_t(r.offset.y); y < r.offset.y + r.extent.height; ++y)
                std::memcpy(out + y * stride + offset, in + y * stride + offset, bytes);
        }
    }
    m_host->present(m_presented_regions);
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
    mark_scaled_glyphs(scene);
    if (auto ok = complete_pipelines(scene); !ok) return ok;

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
    // A texture that changes may change what the same records draw: kept frames go.
    if (m_host && !textures_settled(scene)) m_kept.clear();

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
    if (m_host && !moves.empty()) {
        // Moves the presenter takes itself leave the readback buffer unshifted: it is then read
        // only where a frame draws, until a whole frame fills it again. A move the presenter
        // sends whole is read from that buffer, which must then hold every pixel.
        bool const taken = std::ranges::all_of(
            moves, [&](DeviceMove const& m) { return m_host->takes_move(m.area, m.distance); });
        if (taken)
            m_readback_whole = false;
        else if (!m_readback_whole)
            partial = false;
    }
    if (!partial) moves.clear();
    if (m_host && !partial) m_readback_whole = true;
    VkRect2D const whole { { 0, 0 }, m_extent };
    std::span<VkRect2D const> drawn = partial ? std::span<VkRect2D const>(regions) : std::span(&whole, 1);

    lay_out_instances(scene);
    std::size_t const instance_bytes = std::max<std::size_t>(m_instance_bytes, 16);
    bool const grew = !frame.instances.handle() || frame.instances.size() < instance_bytes;
    auto buffered = ensure_buffer(frame.instances, instance_bytes, Pipelines::instance_usage, frame);
    if (buffered && grew) buffered = point_record_sets(frame);
    // Records are written straight into the frame's buffer, which the device reads only once
    // the frame is submitted.
    auto* const records = buffered ? static_cast<std::byte*>(frame.instances.data()) : nullptr;

    // A small frame of a host renderer that draws what an earlier one drew, where it drew it, is
    // shown from that frame's pixels; one that does not may be kept for a later one.
    m_frame_key.clear();
    if (m_host && partial && moves.empty() && records && textures_settled(scene)
        && make_frame_key(scene, regions, records))
        if (auto* kept = find_kept(regions)) return show_kept(*kept, scene, scene_number, image_index);

    api.vkResetFences(m_device, 1, &frame.fence);
    // The presenter's own memory is handed over before the device (or a move below) writes it.
    std::optional<std::byte*> presented_memory;
    if (m_host && m_readback_presented) presented_memory = hand_over(drawn, moves);
    // Until this frame is submitted the image's contents are unknown.
    m_image_scene[image_index] = 0;

    api.vkResetCommandBuffer(frame.commands, 0);
    VkCommandBufferBeginInfo begin {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    api.vkBeginCommandBuffer(frame.commands, &begin);

    auto uploaded = record_uploads(frame, scene);

    if (!moves.empty() && m_host) {
        if (m_readback_whole) apply_host_moves(moves);
        sys::mark_stage("render.moved");
    }
    if (!moves.empty() && !m_host) record_image_moves(frame, m_swapchain_images[image_index], moves);

    Rgba const bg = scene.background;
    VkClearValue clear {};
    float const alpha = m_options.transparent ? bg.a : 1.0f;
    clear.color = { { bg.r * alpha, bg.g * alpha, bg.b * alpha, alpha } };
    VkRenderPassBeginInfo pass {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    // Draws that fail to be recorded leave the image as the pass begins it: cleared, or kept.
    bool const drawing = uploaded && buffered;
    pass.renderPass = partial ? m_load_pass : m_render_pass;
    if (!partial && drawing && covered_by_opaque_quad({ { 0, 0 }, m_extent })) {
        pass.renderPass = m_cover_pass;
        ++m_stats.uncleared;
    }
    pass.framebuffer = m_framebuffers[image_index];
    pass.renderArea = { { 0, 0 }, m_extent };
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    api.vkCmdBeginRenderPass(frame.commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    if (drawing) {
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
            write_all_records(scene, records);
            build_draw_calls(scene, std::nullopt);
            record_draws(frame);
        } else {
            // Each region is cleared and drawn whole with what covers it, so regions that overlap
            // come out the same whichever is drawn last.
            float const s = scene.scale_factor;
            for (auto const& region : regions) {
                api.vkCmdSetScissor(frame.commands, 0, 1, &region);
                if (!covered_by_opaque_quad(region)) {
                    VkClearAttachment attachment { VK_IMAGE_ASPECT_COLOR_BIT, 0, clear };
                    VkClearRect rect { region, 0, 1 };
                    api.vkCmdClearAttachments(frame.commands, 1, &attachment, 1, &rect);
                }
                Bounds within { { float(region.offset.x) / s, float(region.offset.y) / s },
                                { float(region.extent.width) / s, float(region.extent.height) / s } };
                build_draw_calls(scene, within);
                write_drawn_records(scene, records);
                record_draws(frame);
            }
        }
    }
    api.vkCmdEndRenderPass(frame.commands);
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
        auto shown = present_host(frame, drawn, moves, presented_memory);
        if (shown && uploaded && buffered) keep_frame(regions);
        m_frame_index = (m_frame_index + 1) % frames_in_flight;
        ++m_stats.presented;
        warm_rest();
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
    warm_rest();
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

void Renderer::warm_rest()
{
    // Not ahead of the first frame, which would wait behind the compiles.
    if (m_rest_warmed || m_stats.presented == 0) return;
    auto shared = m_context.pipelines();
    m_rest_warmed = !shared || (*shared)->warm_rest(m_format.format, m_host != nullptr);
    // The pipelines made meanwhile (the opaque quads') are drawn with from the next frame; the
    // warm-up draw just queued compiles them ahead of it.
    if (m_rest_warmed && shared)
        if (auto target = (*shared)->for_target(m_format.format, m_host != nullptr)) take_pipelines(**target);
}

}
