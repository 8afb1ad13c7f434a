// Small host frames shown again from pixels kept, not drawn. A blinking cursor flips one cell
// between two looks; drawing each flip costs the device's queue and rasteriser threads a wake-up
// and the main thread a wait for them. The pixels a partial frame draws in a region depend only
// on the draws that reach it (each region is cleared, or covered by an opaque quad, and drawn
// whole), so a frame whose regions and draws equal those of a frame drawn before gets its pixels.

#include "ui/vulkan/renderer.hpp"

#include "sys/stage_trace.hpp"

#include <algorithm>
#include <cstring>

namespace ui::vulkan {

namespace {

template <typename T>
void append(std::vector<std::byte>& out, T const& value)
{
    auto const* bytes = reinterpret_cast<std::byte const*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

std::uint64_t fnv1a(std::span<std::byte const> bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (auto b : bytes) hash = (hash ^ std::uint64_t(b)) * 0x100000001b3ull;
    return hash;
}

bool same_regions(std::span<VkRect2D const> a, std::span<VkRect2D const> b)
{
    return std::ranges::equal(a, b, [](VkRect2D const& x, VkRect2D const& y) {
        return x.offset.x == y.offset.x && x.offset.y == y.offset.y && x.extent.width == y.extent.width
            && x.extent.height == y.extent.height;
    });
}

}

bool Renderer::textures_settled(Scene const& scene) const
{
    if (m_atlas.has_pending_uploads() || m_atlas.pages().size() != m_atlas_textures.size()) return false;
    return std::ranges::all_of(scene.images, [&](auto const& sprite) { return m_images.contains(sprite.image->id()); });
}

bool Renderer::make_frame_key(Scene const& scene, std::span<VkRect2D const> regions, std::byte* records)
{
    m_frame_key.clear();
    std::size_t bytes = 0;
    for (auto const& r : regions) bytes += std::size_t(r.extent.width) * r.extent.height * 4;
    if (bytes == 0 || bytes > kept_frame_bytes) return false;

    auto& key = m_frame_key;
    append(key, m_extent);
    append(key, scene.scale_factor);
    append(key, scene.background);
    append(key, m_options.transparent);
    float const s = scene.scale_factor;
    for (auto const& region : regions) {
        append(key, region);
        append(key, covered_by_opaque_quad(region));
        Bounds within { { float(region.offset.x) / s, float(region.offset.y) / s },
                        { float(region.extent.width) / s, float(region.extent.height) / s } };
        build_draw_calls(scene, within);
        write_drawn_records(scene, records);
        for (auto const& call : m_draw_calls) {
            auto const pipeline = call.opaque ? m_opaque_quad_pipeline
                : call.scaled                 ? m_scaled_glyph_pipeline
                                              : m_pipelines[std::size_t(call.kind)];
            append(key, call.kind);
            append(key, pipeline);
            append(key, call.texture);
            append(key, call.count);
            auto const size = record_bytes(call.kind);
            auto const* first = records + std::size_t(call.first_record) * size;
            key.insert(key.end(), first, first + std::size_t(call.count) * size);
            if (key.size() > kept_key_bytes) {
                key.clear();
                return false;
            }
        }
    }
    m_frame_key_hash = fnv1a(key);
    return true;
}

Renderer::KeptFrame* Renderer::find_kept(std::span<VkRect2D const> regions)
{
    if (m_frame_key.empty()) return nullptr;
    for (auto& kept : m_kept)
        if (kept.hash == m_frame_key_hash && kept.key == m_frame_key && same_regions(kept.regions, regions))
            return &kept;
    return nullptr;
}

void Renderer::keep_frame(std::span<VkRect2D const> regions)
{
    if (m_frame_key.empty() || find_kept(regions)) return;
    KeptFrame* slot = nullptr;
    if (m_kept.size() < kept_frames) {
        slot = &m_kept.emplace_back();
    } else {
        slot = &*std::ranges::min_element(m_kept, {}, &KeptFrame::used);
    }
    slot->regions.assign(regions.begin(), regions.end());
    slot->key = m_frame_key;
    slot->hash = m_frame_key_hash;
    slot->used = ++m_kept_clock;
    slot->pixels.clear();
    auto const* window = m_host_target.readback().data();
    std::size_t const stride = std::size_t(m_extent.width) * 4;
    for (auto const& r : regions) {
        std::size_t const row_bytes = std::size_t(r.extent.width) * 4;
        for (std::uint32_t y = 0; y < r.extent.height; ++y) {
            auto const* row = window + (std::size_t(r.offset.y) + y) * stride + std::size_t(r.offset.x) * 4;
            slot->pixels.insert(slot->pixels.end(), row, row + row_bytes);
        }
    }
}

sys::Result<void> Renderer::show_kept(KeptFrame& kept, Scene const& scene, std::uint64_t scene_number,
                                      std::uint32_t image_index)
{
    sys::mark_stage("render.kept");
    kept.used = ++m_kept_clock;
    // Released pictures go once the frame submitted last is done with them, as when nothing is
    // drawn.
    auto& last = m_frames[(m_frame_index + frames_in_flight - 1) % frames_in_flight];
    for (auto id : scene.released_images) {
        if (auto found = m_images.find(id); found != m_images.end()) {
            last.doomed_textures.push_back(std::move(found->second));
            m_images.erase(found);
        }
    }
    // The host image is read back only where a frame draws, after drawing all of it there: what
    // it holds elsewhere is never seen, so it counts as showing this scene.
    m_image_scene[image_index] = scene_number;
    auto* const out = hand_over(kept.regions, {});
    if (!out) return std::unexpected(sys::Error("no memory to present the window's image"));
    // The readback buffer holds the window's pixels between frames (or is the presenter's memory).
    auto* const window = m_host_target.readback().data();
    std::size_t const stride = std::size_t(m_extent.width) * 4;
    std::byte const* from = kept.pixels.data();
    for (auto const& r : kept.regions) {
        std::size_t const row_bytes = std::size_t(r.extent.width) * 4;
        for (std::uint32_t y = 0; y < r.extent.height; ++y, from += row_bytes) {
            std::size_t const at = (std::size_t(r.offset.y) + y) * stride + std::size_t(r.offset.x) * 4;
            std::memcpy(window + at, from, row_bytes);
            if (out != window) std::memcpy(out + at, from, row_bytes);
        }
    }
    m_host->present(m_presented_regions);
    ++m_stats.presented;
    ++m_stats.kept;
    sys::mark_stage("render.presented");
    return {};
}

}
