// A scene turned into GPU work: the uploads of new images and atlas tiles, the instance records
// the shaders read, and the draw calls batched by kind and texture and recorded into a frame.

#include "ui/vulkan/renderer.hpp"

#include "ui/damage.hpp"
#include "ui/vulkan/pipelines.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

namespace ui::vulkan {

namespace {

// The instance records as the vertex stages read them: texels of four floats, in this order (see
// record_field in common.glsl).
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

// Each kind's record in texels, by PrimitiveKind; and a number of texels that every one divides:
// a view of the records that starts at a multiple of it starts at a whole record of every kind,
// so a draw through it names its first vertex by the record's index less the view's first.
constexpr VkDeviceSize texel_bytes = sizeof(Vec4);
constexpr std::array<std::uint32_t, 6> record_texels { sizeof(GpuShadow) / texel_bytes, sizeof(GpuQuad) / texel_bytes,
                                                       sizeof(GpuUnderline) / texel_bytes,
                                                       sizeof(GpuSprite) / texel_bytes, sizeof(GpuSprite) / texel_bytes,
                                                       sizeof(GpuSprite) / texel_bytes };
constexpr VkDeviceSize record_grain = 60;
static_assert(std::ranges::all_of(record_texels, [](std::uint32_t t) { return record_grain % t == 0; }));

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

// The rectangle inside a quad's border (device pixels) when the quad shader gives every pixel of
// the quad exactly its border colour or its background, both opaque: square corners, edges and
// border widths on whole pixels, inside the mask, with some inside left. Each pixel's centre then
// lies half a pixel or more inside the outline (alpha 1) and as far from the border's inner edge
// (the background, or the border over it: the border alone), so opaque rectangles draw the same
// bytes: the background inside and the border's colour in a strip along each bordered side. A
// pane's frame is such a quad; drawn blended, it cost a software device some ten whole-window
// fills. A wholly transparent background leaves the inside as it was (the shader gives it alpha
// 0, premultiplied): the strips alone draw such a quad, as a bar's bottom line. Empty where the
// quad is not one.
std::optional<Vec4> framed_inside(Quad const& q, float scale)
{
    auto const& w = q.border_widths;
    auto const& c = q.corner_radii;
    if ((q.background.a != 1.0f && q.background.a != 0.0f) || q.border_color.a != 1.0f) return std::nullopt;
    if (w.top <= 0 && w.right <= 0 && w.bottom <= 0 && w.left <= 0) return std::nullopt;
    if (w.top < 0 || w.right < 0 || w.bottom < 0 || w.left < 0) return std::nullopt;
    if (c.top_left != 0 || c.top_right != 0 || c.bottom_right != 0 || c.bottom_left != 0) return std::nullopt;
    auto const whole = [](float v) { return std::abs(v) < 1e7f && v == float(std::int64_t(v)); };
    auto const b = rect(q.bounds, scale);
    auto const m = rect(q.content_mask.bounds, scale);
    Vec4 const widths { w.top * scale, w.right * scale, w.bottom * scale, w.left * scale };
    for (float v : { b.x, b.y, b.z, b.w, widths.x, widths.y, widths.z, widths.w })
        if (!whole(v)) return std::nullopt;
    if (b.x < m.x || b.y < m.y || b.x + b.z > m.x + m.z || b.y + b.w > m.y + m.w) return std::nullopt;
    Vec4 const inside { b.x + widths.w, b.y + widths.x, b.z - widths.y - widths.w, b.w - widths.x - widths.z };
    if (inside.z <= 0 || inside.w <= 0) return std::nullopt;
    return inside;
}

// Of a quad framed_inside accepts, the strip of border along side `side` (0 top, 1 right, 2
// bottom, 3 left; the top and bottom ones span the corners); empty where that side has none.
Vec4 framed_strip(Quad const& q, float scale, int side)
{
    auto const b = rect(q.bounds, scale);
    auto const& w = q.border_widths;
    float const top = w.top * scale, right = w.right * scale, bottom = w.bottom * scale, left = w.left * scale;
    switch (side) {
    case 0: return { b.x, b.y, b.z, top };
    case 1: return { b.x + b.z - right, b.y + top, right, b.w - top - bottom };
    case 2: return { b.x, b.y + b.w - bottom, b.z, bottom };
    default: return { b.x, b.y + top, left, b.w - top - bottom };
    }
}

// A glyph drawn on whole device pixels at its tile's own size, which the glyph shader reads a
// texel per pixel: every fragment's centre is a texel's centre, where filtering would return that
// texel unchanged. The margin allows for the rounding of positions through the window's scale.
// Only a scaled bitmap strike (or a position off the pixel grid) needs the filtering pipeline.
// Checked for every glyph of every frame: no call to the C library's rounding.
bool drawn_at_tile_size(MonochromeSprite const& sprite, float scale)
{
    constexpr float margin = 1.0f / 256;
    auto const whole = [](float v) {
        if (!(std::abs(v) < 1e9f)) return false;
        float const fraction = std::abs(v - float(std::int64_t(v)));
        return fraction < margin || fraction > 1 - margin;
    };
    auto const b = rect(sprite.bounds, scale);
    return whole(b.x) && whole(b.y) && std::abs(b.z - float(sprite.tile.width)) < margin
        && std::abs(b.w - float(sprite.tile.height)) < margin;
}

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


}

TexelWindows Renderer::record_windows(Context const& context, std::uint32_t reach)
{
    VkDeviceSize const limit = context.texel_buffer_limit();
    VkDeviceSize const length = std::bit_floor(reach ? std::min<VkDeviceSize>(reach, limit) : limit);
    // Views overlap by half their length or more, so a run of records of half a view lies wholly
    // in the last view that starts before it; a longer run is drawn through a view after another.
    VkDeviceSize const alignment = std::max<VkDeviceSize>(1, context.texel_offset_alignment() / texel_bytes);
    VkDeviceSize const grain = std::lcm(record_grain, alignment);
    return { length, std::max(grain, length / 2 / grain * grain) };
}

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

void Renderer::lay_out_instances(Scene const& scene)
{
    float const s = scene.scale_factor;
    m_batches = scene.batches();

    // Every kind gets a section of the instance buffer, each starting at a multiple of its record
    // size so the shader's array index of its first record is offset / size.
    // A framed quad is drawn as opaque rectangles: its own record the inside, in its background,
    // and one record after the scene's quads for each bordered side, in the border's colour.
    m_framed_first.assign(scene.quads.size(), not_framed);
    m_framed_strips.clear();
    for (std::size_t i = 0; i < scene.quads.size(); ++i) {
        auto const& q = scene.quads[i];
        if (!framed_inside(q, s)) continue;
        m_framed_first[i] = std::uint32_t(scene.quads.size() + m_framed_strips.size());
        float const widths[] = { q.border_widths.top, q.border_widths.right, q.border_widths.bottom,
                                 q.border_widths.left };
        for (int side = 0; side < 4; ++side)
            if (widths[side] > 0) m_framed_strips.push_back({ std::uint32_t(i), side });
    }
    std::size_t const counts[] = { scene.shadows.size(), scene.quads.size() + m_framed_strips.size(),
                                   scene.underlines.size(),
                                   scene.monochrome_sprites.size(), scene.polychrome_sprites.size(),
                                   scene.images.size() };
    std::size_t const sizes[] = { sizeof(GpuShadow), sizeof(GpuQuad), sizeof(GpuUnderline),
                                  sizeof(GpuSprite), sizeof(GpuSprite), sizeof(GpuSprite) };
    std::size_t total = 0;
    for (std::size_t k = 0; k < 6; ++k) {
        total = (total + sizes[k] - 1) / sizes[k] * sizes[k];
        m_kind_offset[k] = total;
        m_kind_base[k] = std::uint32_t(total / sizes[k]);
        total += counts[k] * sizes[k];
    }
    // Records past one view's reach: the buffer holds a view's step more, so that the last view
    // that fits in it still reaches past the last record (see record_draws).
    if (total / texel_bytes > m_record_windows.reach) total += m_record_windows.step * texel_bytes;
    m_instance_bytes = total;

    m_opaque_quads.assign(scene.quads.size(), false);
    m_opaque_rects.clear();
    for (std::size_t i = 0; i < scene.quads.size(); ++i) {
        auto const& p = scene.quads[i];
        auto const& w = p.border_widths;
        // The quad shader gives such a quad's pixels its colour unchanged, and blending an opaque
        // colour over anything gives that colour: the opaque pipeline draws the same pixels. Inside
        // its mask (as the shader compares, in device pixels) no pixel it covers is discarded.
        bool const plain = p.background.a == 1.0f
            && (p.border_color.a <= 0.0f || (w.top <= 0 && w.right <= 0 && w.bottom <= 0 && w.left <= 0))
            && p.corner_radii.top_left == 0 && p.corner_radii.top_right == 0 && p.corner_radii.bottom_right == 0
            && p.corner_radii.bottom_left == 0;
        auto const b = rect(p.bounds, s);
        auto const c = rect(p.content_mask.bounds, s);
        m_opaque_quads[i] = plain && b.x >= c.x && b.y >= c.y && b.x + b.z <= c.x + c.z && b.y + b.w <= c.y + c.w;
        if (m_opaque_quads[i]) m_opaque_rects.push_back({ b.x, b.y, b.x + b.z, b.y + b.w });
        // A framed quad's own record is its inside: an opaque rectangle of its background, or
        // nothing to draw.
        if (m_framed_first[i] != not_framed && p.background.a == 1.0f) {
            auto const inside = *framed_inside(p, s);
            m_opaque_quads[i] = true;
            m_opaque_rects.push_back({ inside.x, inside.y, inside.x + inside.z, inside.y + inside.w });
        }
    }
    mark_hidden_quads(scene);
}

void Renderer::mark_hidden_quads(Scene const& scene)
{
    // A large opaque quad drawn over an earlier one of the very same colour that holds it, with
    // nothing drawn in between that reaches it, writes each pixel the value it already has: a
    // pane's background over the window's is another fill of most of the window on a software
    // device. Both go through the opaque pipeline (or both blend an opaque colour), so the bytes
    // are the same. Only a few large quads are looked at, so that a scene of many cannot make
    // the search cost more than the fills it saves.
    m_hidden_quads.assign(scene.quads.size(), false);
    constexpr int most_checked = 4;
    double const large = double(m_extent.width) * double(m_extent.height) / 8;
    int checked = 0;
    std::size_t rect = 0; // m_opaque_rects[rect] is quad j's
    for (std::size_t j = 0; j < scene.quads.size() && checked < most_checked; ++j) {
        if (!m_opaque_quads[j]) continue;
        auto const& inner = m_opaque_rects[rect++];
        if (double(inner.right - inner.left) * double(inner.bottom - inner.top) < large) continue;
        auto const& quad = scene.quads[j];
        // The latest opaque quad before it that holds it in the same colour.
        std::optional<std::size_t> under;
        for (std::size_t i = j, r = rect - 1; i-- > 0;) {
            if (!m_opaque_quads[i]) continue;
            auto const& outer = m_opaque_rects[--r];
            auto const& c = scene.quads[i].background;
            if (c.r == quad.background.r && c.g == quad.background.g && c.b == quad.background.b
                && outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right
                && outer.bottom >= inner.bottom) {
                under = i;
                break;
            }
        }
        if (!under) continue;
        ++checked;
        auto const first = scene.quads[*under].order, last = quad.order;
        auto const area = painted_extent(quad);
        auto reaches = [&](auto const& primitives) {
            auto from = std::lower_bound(primitives.begin(), primitives.end(), first,
                                         [](auto const& p, DrawOrder order) { return p.order < order; });
            for (; from != primitives.end() && from->order <= last; ++from)
                if (painted_extent(*from).intersects(area)) return true;
            return false;
        };
        bool const between = reaches(scene.shadows) || reaches(scene.underlines) || reaches(scene.monochrome_sprites)
            || reaches(scene.polychrome_sprites) || reaches(scene.images)
            || std::any_of(scene.quads.begin() + std::ptrdiff_t(*under) + 1, scene.quads.begin() + std::ptrdiff_t(j),
                           [&](Quad const& q) { return painted_extent(q).intersects(area); });
        m_hidden_quads[j] = !between;
        m_stats.hidden_quads += !between;
    }
}

bool Renderer::covered_by_opaque_quad(VkRect2D const& area) const
{
    // Every pixel of the area has its centre inside the quad, which draws it whatever lies beneath.
    float const left = float(area.offset.x), top = float(area.offset.y);
    float const right = left + float(area.extent.width), bottom = top + float(area.extent.height);
    return std::ranges::any_of(m_opaque_rects, [&](OpaqueRect const& r) {
        return r.left <= left && r.top <= top && r.right >= right && r.bottom >= bottom;
    });
}

void Renderer::write_records(Scene const& scene, std::byte* to, PrimitiveKind kind, std::size_t first, std::size_t count)
{
    float const s = scene.scale_factor;
    auto const k = kind_index(kind);
    auto put = [&](std::size_t index, auto const& record) {
        std::memcpy(to + m_kind_offset[k] + index * sizeof(record), &record, sizeof(record));
    };
    std::size_t const end = first + count;
    switch (kind) {
    case PrimitiveKind::Shadow:
        for (std::size_t i = first; i < end; ++i) {
            auto const& p = scene.shadows[i];
            put(i, GpuShadow { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.color),
                               radii(p.corner_radii, s), { p.blur_radius * s, 0, 0, 0 },
                               hidden_by_next_quad(scene, p, s) });
        }
        return;
    case PrimitiveKind::Quad:
        for (std::size_t i = first; i < end; ++i) {
            if (i >= scene.quads.size()) {
                // A side of a framed quad's border.
                auto const strip = m_framed_strips[i - scene.quads.size()];
                auto const& p = scene.quads[strip.quad];
                put(i, GpuQuad { framed_strip(p, s, strip.side), rect(p.content_mask.bounds, s), color(p.border_color),
                                 {}, {}, {} });
                continue;
            }
            auto const& p = scene.quads[i];
            if (m_framed_first[i] != not_framed) {
                put(i, GpuQuad { *framed_inside(p, s), rect(p.content_mask.bounds, s), color(p.background), {}, {}, {} });
                continue;
            }
            auto const& w = p.border_widths;
            put(i, GpuQuad { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.background),
                             color(p.border_color), { w.top * s, w.right * s, w.bottom * s, w.left * s },
                             radii(p.corner_radii, s) });
        }
        return;
    case PrimitiveKind::Underline:
        for (std::size_t i = first; i < end; ++i) {
            auto const& p = scene.underlines[i];
            // A wavy line's stroke: thin enough that the wave stays readable, never below a pixel.
            // Other lines: the pattern (1 double, 2 dotted, 3 dashed) and one stroke's thickness.
            float stroke = p.wavy ? std::max(1.0f, p.bounds.size.height * s * 0.5f) : std::max(1.0f, p.thickness * s);
            float pattern = p.wavy ? 0.0f : static_cast<float>(p.line);
            put(i, GpuUnderline { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.color),
                                  { p.wavy ? 1.0f : 0.0f, stroke, pattern, 0 } });
        }
        return;
    case PrimitiveKind::MonochromeSprite:
        for (std::size_t i = first; i < end; ++i) {
            auto const& p = scene.monochrome_sprites[i];
            put(i, GpuSprite { rect(p.bounds, s), rect(p.content_mask.bounds, s), color(p.color),
                               { float(p.tile.x), float(p.tile.y), float(p.tile.width), float(p.tile.height) }, {} });
        }
        return;
    case PrimitiveKind::PolychromeSprite:
        for (std::size_t i = first; i < end; ++i) {
            auto const& p = scene.polychrome_sprites[i];
            put(i, GpuSprite { rect(p.bounds, s), rect(p.content_mask.bounds, s), { p.opacity, 0, 0, 0 },
                               { float(p.tile.x), float(p.tile.y), float(p.tile.width), float(p.tile.height) }, {} });
        }
        return;
    case PrimitiveKind::Image:
        for (std::size_t i = first; i < end; ++i) {
            auto const& p = scene.images[i];
            put(i, GpuSprite { rect(p.bounds, s), rect(p.content_mask.bounds, s), { p.opacity, 0, 0, 0 },
                               { 0, 0, float(p.image->width()), float(p.image->height()) },
                               radii(p.corner_radii, s) });
        }
        return;
    }
}

std::size_t Renderer::record_bytes(PrimitiveKind kind)
{
    switch (kind) {
    case PrimitiveKind::Shadow: return sizeof(GpuShadow);
    case PrimitiveKind::Quad: return sizeof(GpuQuad);
    case PrimitiveKind::Underline: return sizeof(GpuUnderline);
    case PrimitiveKind::MonochromeSprite:
    case PrimitiveKind::PolychromeSprite:
    case PrimitiveKind::Image: return sizeof(GpuSprite);
    }
    return 0;
}

void Renderer::write_all_records(Scene const& scene, std::byte* to)
{
    write_records(scene, to, PrimitiveKind::Shadow, 0, scene.shadows.size());
    write_records(scene, to, PrimitiveKind::Quad, 0, scene.quads.size() + m_framed_strips.size());
    write_records(scene, to, PrimitiveKind::Underline, 0, scene.underlines.size());
    write_records(scene, to, PrimitiveKind::MonochromeSprite, 0, scene.monochrome_sprites.size());
    write_records(scene, to, PrimitiveKind::PolychromeSprite, 0, scene.polychrome_sprites.size());
    write_records(scene, to, PrimitiveKind::Image, 0, scene.images.size());
}

void Renderer::write_drawn_records(Scene const& scene, std::byte* to)
{
    for (auto const& call : m_draw_calls) {
        auto const base = m_kind_base[kind_index(call.kind)];
        write_records(scene, to, call.kind, call.first_record - base, call.count);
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
            bool const framed = batch.kind == PrimitiveKind::Quad && m_framed_first[i] != not_framed;
            // A hidden framed quad's inside is left out, not its border.
            if (batch.kind == PrimitiveKind::Quad && m_hidden_quads[i] && !framed) continue;
            VkDescriptorSet texture = textured ? texture_of(batch.kind, i) : VK_NULL_HANDLE;
            if (textured && !texture) continue;
            // Until its pipeline is made, the quads' own draws them (the same pixels).
            bool const opaque = batch.kind == PrimitiveKind::Quad && m_opaque_quads[i] && m_opaque_quad_pipeline;
            bool const inside_drawn = !framed || (scene.quads[i].background.a == 1.0f && !m_hidden_quads[i]);
            bool const scaled = batch.kind == PrimitiveKind::MonochromeSprite
                && !drawn_at_tile_size(scene.monochrome_sprites[i], scene.scale_factor);
            auto const record = base + std::uint32_t(i);
            // One draw per run of records that follow each other, sample the same texture and
            // take the same pipeline.
            auto draw = [&](std::uint32_t record, bool opaque) {
                if (!m_draw_calls.empty()) {
                    auto& last = m_draw_calls.back();
                    if (last.kind == batch.kind && last.texture == texture && last.opaque == opaque
                        && last.scaled == scaled && last.first_record + last.count == record) {
                        ++last.count;
                        return;
                    }
                }
                m_draw_calls.push_back({ batch.kind, record, 1, texture, opaque, scaled });
            };
            if (inside_drawn) draw(record, opaque);
            // Its border's sides right after it.
            if (framed)
                for (auto strip = m_framed_first[i];
                     strip - scene.quads.size() < m_framed_strips.size()
                     && m_framed_strips[strip - scene.quads.size()].quad == i;
                     ++strip)
                    draw(base + strip, m_opaque_quad_pipeline != VK_NULL_HANDLE);
        }
    }
}

void Renderer::mark_scaled_glyphs(Scene const& scene)
{
    // Whether any is matters only until the pipeline is made, for the frame to wait for it; which
    // ones is asked of the glyphs a frame draws, as it draws them (a frame of one changed cell
    // draws a few of thousands).
    m_any_scaled_glyph = !m_scaled_glyph_pipeline
        && !std::ranges::all_of(scene.monochrome_sprites, [&](MonochromeSprite const& sprite) {
               return drawn_at_tile_size(sprite, scene.scale_factor);
           });
}

sys::Result<void> Renderer::complete_pipelines(Scene const& scene)
{
    // The first frames draw with what a target is made with; the other kinds' pipelines may be
    // compiling still: a frame that draws one waits for them here. Quads and glyphs go through
    // the first frames' pipeline until theirs are taken, with a monochrome atlas page bound: a
    // frame with quads and no such page (no glyph yet) waits too.
    auto waits = [&](PrimitiveKind kind, bool drawn) { return drawn && !m_pipelines[kind_index(kind)]; };
    bool const first_frames_draw_quads = std::ranges::any_of(
        m_atlas.pages(), [](Atlas::Page const& page) { return page.kind == AtlasKey::Kind::Monochrome; });
    if (!(m_any_scaled_glyph && !m_scaled_glyph_pipeline) && !waits(PrimitiveKind::Shadow, !scene.shadows.empty())
        && !waits(PrimitiveKind::Underline, !scene.underlines.empty())
        && !waits(PrimitiveKind::PolychromeSprite, !scene.polychrome_sprites.empty())
        && !waits(PrimitiveKind::Image, !scene.images.empty())
        && !waits(PrimitiveKind::Quad, !scene.quads.empty() && !first_frames_draw_quads))
        return {};
    auto shared = m_context.pipelines();
    if (!shared) return std::unexpected(shared.error());
    auto target = (*shared)->complete(m_format.format, m_host != nullptr);
    if (!target) return std::unexpected(target.error());
    take_pipelines(**target);
    return {};
}

void Renderer::take_pipelines(Pipelines::Target const& target)
{
    m_pipelines = target.kinds;
    m_opaque_quad_pipeline = target.opaque_quad;
    m_scaled_glyph_pipeline = target.scaled_glyph;
    m_first_frames_pipeline = target.first_frames;
}

void Renderer::record_draws(Frame& frame)
{
    auto& api = vk();
    VkPipeline bound = VK_NULL_HANDLE;
    VkDescriptorSet bound_texture = VK_NULL_HANDLE;
    bool bound_monochrome = false; // the bound texture is a monochrome atlas page
    // Quads and glyphs whose own pipelines are not taken yet go through the first frames' one,
    // told which they are; its quads sample nothing but need a monochrome page bound all the
    // same (a texture of another format would have the driver compile the pipeline again).
    std::optional<std::uint32_t> pushed_glyphs;
    auto monochrome_page = [&]() -> VkDescriptorSet {
        auto const& pages = m_atlas.pages();
        for (std::size_t i = 0; i < pages.size() && i < m_atlas_textures.size(); ++i)
            if (pages[i].kind == AtlasKey::Kind::Monochrome) return m_atlas_textures[i].descriptor_set();
        return VK_NULL_HANDLE;
    };
    // With one view, the frame bound it; with several, each draw binds the one that holds its
    // records, starting from none known.
    auto const views = frame.instances.texel_views();
    VkDeviceSize const length = frame.instances.texel_view_length(), step = frame.instances.texel_view_step();
    std::size_t bound_window = views.size() > 1 ? views.size() : 0;
    for (auto const& call : m_draw_calls) {
        auto pipeline = call.opaque ? m_opaque_quad_pipeline
            : call.scaled           ? m_scaled_glyph_pipeline
                                    : m_pipelines[kind_index(call.kind)];
        VkDescriptorSet texture = call.texture;
        if (!pipeline && (call.kind == PrimitiveKind::Quad || call.kind == PrimitiveKind::MonochromeSprite)) {
            pipeline = m_first_frames_pipeline;
            std::uint32_t const glyphs = call.kind == PrimitiveKind::MonochromeSprite;
            if (pushed_glyphs != glyphs) {
                api.vkCmdPushConstants(frame.commands, m_pipeline_layout,
                                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 8, sizeof glyphs,
                                       &glyphs);
                pushed_glyphs = glyphs;
            }
            if (!texture) texture = bound_monochrome ? bound_texture : monochrome_page();
        }
        if (pipeline != bound) {
            api.vkCmdBindPipeline(frame.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            bound = pipeline;
        }
        if (texture && texture != bound_texture) {
            api.vkCmdBindDescriptorSets(frame.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline_layout, 1, 1,
                                        &texture, 0, nullptr);
            bound_texture = texture;
            bound_monochrome = call.kind == PrimitiveKind::MonochromeSprite || call.kind == PrimitiveKind::Quad;
        }
        if (call.opaque) m_stats.unblended_quads += call.count;
        if (views.size() <= 1) {
            api.vkCmdDraw(frame.commands, 6 * call.count, 1, 6 * call.first_record, 0);
            continue;
        }
        // The records in runs, each through the last view that starts at or before its first
        // record, as far as that view reaches. The records end a view's step before the buffer
        // does (see lay_out_instances), so the last view reaches every record after its start.
        VkDeviceSize const texels = record_texels[kind_index(call.kind)];
        VkDeviceSize first = call.first_record, left = call.count;
        while (left) {
            std::size_t const window = std::min<VkDeviceSize>(first * texels / step, views.size() - 1);
            VkDeviceSize const start = window * step;
            VkDeviceSize const reached = (start + length) / texels; // the first record past the view
            if (reached <= first) break; // cannot happen: no view reaches them
            VkDeviceSize const count = std::min(left, reached - first);
            if (window != bound_window) {
                auto set = window == 0 ? frame.instance_set : frame.window_sets[window - 1];
                api.vkCmdBindDescriptorSets(frame.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline_layout, 0, 1,
                                            &set, 0, nullptr);
                bound_window = window;
            }
            api.vkCmdDraw(frame.commands, std::uint32_t(6 * count), 1, std::uint32_t(6 * (first - start / texels)), 0);
            m_stats.later_views += window > 0;
            first += count;
            left -= count;
        }
    }
}

sys::Result<void> Renderer::point_record_sets(Frame& frame)
{
    auto& api = vk();
    auto const views = frame.instances.texel_views();
    // A buffer whose views the frame's sets do not all show is made again by the next frame.
    auto failed = [&](std::string what, VkResult r) -> sys::Result<void> {
        frame.instances.reset();
        return std::unexpected(sys::Error(what + ": " + result_name(r)));
    };
    if (views.empty()) return failed("seeing the records as texels", VK_ERROR_INITIALIZATION_FAILED);
    Pipelines::point_instance_set(m_device, frame.instance_set, views[0]);
    std::size_t const more = views.size() - 1;
    if (frame.window_sets.size() < more) {
        // The frame's fence was waited before its buffer was made again: no set of the old pool
        // is in use.
        if (frame.window_pool) api.vkDestroyDescriptorPool(m_device, frame.window_pool, nullptr);
        frame.window_pool = VK_NULL_HANDLE;
        frame.window_sets.clear();
        auto const size = Pipelines::instance_pool_size(std::uint32_t(more));
        VkDescriptorPoolCreateInfo pool {};
        pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pool.maxSets = std::uint32_t(more);
        pool.poolSizeCount = 1;
        pool.pPoolSizes = &size;
        if (auto r = api.vkCreateDescriptorPool(m_device, &pool, nullptr, &frame.window_pool); r != VK_SUCCESS)
            return failed("creating a descriptor pool", r);
        std::vector<VkDescriptorSetLayout> layouts(more, m_instance_layout);
        VkDescriptorSetAllocateInfo allocate {};
        allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocate.descriptorPool = frame.window_pool;
        allocate.descriptorSetCount = std::uint32_t(more);
        allocate.pSetLayouts = layouts.data();
        frame.window_sets.resize(more);
        if (auto r = api.vkAllocateDescriptorSets(m_device, &allocate, frame.window_sets.data()); r != VK_SUCCESS) {
            frame.window_sets.clear();
            return failed("allocating descriptor sets", r);
        }
    }
    for (std::size_t i = 0; i < more; ++i) Pipelines::point_instance_set(m_device, frame.window_sets[i], views[i + 1]);
    return {};
}

}
