#pragma once
// Renderer: draws a ui::Scene into one window's Vulkan swapchain. One per window, owned by the
// platform window; main thread only. Frames are double-buffered: the CPU fills frame N+1 while
// the GPU may still draw frame N. A swapchain that went out of date (resize) is rebuilt on the
// next draw.
//
// Only what changed is drawn: a scene's damage (set by the window) says where it differs from the
// one before, and each swapchain image keeps what it showed, so an image is brought up to date by
// clearing and redrawing the damage of every scene since its own, scissored to it; content a
// scene moved (scrolled output) is copied within the image first, where the image allows. A new
// swapchain, a scene without damage (new scale or background) or a history that no longer reaches
// back draws the image whole.
//
// A renderer made with create_for_host has no swapchain: it draws into one image of its own and
// hands the regions each frame drew to a HostPresenter (for software devices, whose swapchain
// would send the whole window on every present). Such a renderer keeps the pixels of its last few
// small frames with everything that decided them; a frame that would draw the very same records
// into the very same regions (a blinking cursor alternates between two) is shown from them
// without the device.

#include "ui/damage.hpp"
#include "ui/scene.hpp"
#include "ui/vulkan/atlas.hpp"
#include "ui/vulkan/context.hpp"
#include "ui/vulkan/host_present.hpp"
#include "ui/vulkan/pipelines.hpp"
#include "ui/vulkan/resources.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace ui::vulkan {

struct RendererOptions {
    std::uint32_t width { 1 }; // device pixels
    std::uint32_t height { 1 };
    bool transparent { false }; // compose the window with what lies behind it
    // The window system paces the frames itself (Wayland's frame callbacks): present without
    // waiting for the display where the driver can.
    bool paced_by_window_system { false };
    // The most texels one view of a frame's records may span, where smaller than the device's
    // limit (0: that limit). For tests of frames whose records the device sees in several views.
    std::uint32_t record_reach { 0 };
};

class Renderer {
public:
    // Takes ownership of `surface`. The atlas (owned by the window, which paints into it before
    // any renderer exists) must outlive the renderer; its pages are uploaded as they fill.
    [[nodiscard]] static sys::Result<std::unique_ptr<Renderer>> create(Context&, VkSurfaceKHR, Atlas&,
                                                                       RendererOptions const&);
    [[nodiscard]] static sys::Result<std::unique_ptr<Renderer>>
    create_for_xcb(Context&, xcb_connection_t*, xcb_window_t, Atlas&, RendererOptions const&);
    // Draws into an image of its own and shows the drawn regions through `presenter`, without a
    // surface or swapchain (for software devices; see HostPresenter).
    [[nodiscard]] static sys::Result<std::unique_ptr<Renderer>>
    create_for_host(Context&, std::unique_ptr<HostPresenter>, Atlas&, RendererOptions const&);
    [[nodiscard]] static sys::Result<std::unique_ptr<Renderer>>
    create_for_wayland(Context&, wl_display*, wl_surface*, Atlas&, RendererOptions const&);
    // The format of the image a renderer made with create_for_host draws into: the layout of an
    // X11 ZPixmap of depth 24 or 32 on a little-endian host.
    static constexpr VkFormat host_format = VK_FORMAT_B8G8R8A8_UNORM;
    ~Renderer();
    Renderer(Renderer const&) = delete;
    Renderer& operator=(Renderer const&) = delete;

    // The window's new size in device pixels; the swapchain follows on the next draw.
    void resize(std::uint32_t width, std::uint32_t height);
    void set_transparent(bool);
    // Draws and presents. An error means the device is gone; the caller reports it.
    [[nodiscard]] sys::Result<void> draw(Scene const&);

    // What the frames drawn so far cost, for tests and benchmarks.
    struct Stats {
        std::uint64_t presented { 0 }; // frames presented
        std::uint64_t partial { 0 };   // of which drew only the damage over the image's contents
        std::uint64_t skipped { 0 };   // scenes that changed nothing: not drawn, not presented
        std::uint64_t moved { 0 };     // of the partial ones, copied moved content within the image
        std::uint64_t unblended_quads { 0 }; // quads drawn by the opaque pipeline, without blending
        std::uint64_t uncleared { 0 }; // whole frames drawn over an opaque quad, not cleared first
        std::uint64_t hidden_quads { 0 }; // quads left out: drawn over their own colour
        std::uint64_t read_into_presenter { 0 }; // frames the device copied into the presenter's memory itself
        std::uint64_t later_views { 0 }; // draws that read their records through a view past the first
        std::uint64_t kept { 0 }; // of the presented ones, shown from pixels kept from an earlier frame, not drawn
    };
    [[nodiscard]] Stats const& stats() const { return m_stats; }

    [[nodiscard]] Atlas& atlas() { return m_atlas; }
    // GPU copies of images currently kept (for tests of the release path).
    [[nodiscard]] std::size_t image_count() const { return m_images.size(); }
    // The display lost what it showed (an exposure): the next draw draws the image whole.
    void discard_shown() { std::fill(m_image_scene.begin(), m_image_scene.end(), 0); }
    // Once the first frame is on its way, a software device compiles what later frames may draw
    // with, behind it on its queue, rather than in the middle of the first output that needs it;
    // any device's later pipelines are taken once made. Tried after every frame until those
    // pipelines are made; the window calls it too when they are (see
    // Context::when_later_pipelines_made), as it may draw nothing more until a flood of output.
    void warm_rest();
    // Waits until the GPU finished every submitted frame.
    void wait_idle();

private:
    static constexpr std::size_t frames_in_flight = 2;
    // Uploads past this go through a buffer freed when their frame is done (see Frame).
    static constexpr std::size_t large_upload_bytes = 8u << 20;

    struct Frame {
        VkCommandBuffer commands { VK_NULL_HANDLE };
        VkFence fence { VK_NULL_HANDLE };
        VkSemaphore image_available { VK_NULL_HANDLE };
        Buffer instances;
        Buffer staging;
        VkDescriptorSet instance_set { VK_NULL_HANDLE }; // the records' first texel view
        // Where the records take more than one view (see TexelWindows): the others' sets, from
        // a pool of the frame's own.
        VkDescriptorPool window_pool { VK_NULL_HANDLE };
        std::vector<VkDescriptorSet> window_sets;
        // Released while this frame slot was current; destroyed when the slot comes round again.
        std::vector<Texture> doomed_textures;
        std::vector<Buffer> doomed_buffers;
        // This frame uploads through a buffer of its own (in doomed_buffers), too large to keep
        // until the slot comes round again: it is freed as soon as the frame is done.
        bool large_upload { false };
    };

    struct DrawCall {
        PrimitiveKind kind;
        std::uint32_t first_record;
        std::uint32_t count;
        VkDescriptorSet texture { VK_NULL_HANDLE };
        bool opaque { false }; // quads drawn by the opaque pipeline
        bool scaled { false }; // glyphs drawn by the scaled glyph pipeline
    };

    Renderer(Context&, VkSurfaceKHR, Atlas&, RendererOptions const&);
    sys::Result<void> initialize();
    sys::Result<void> create_swapchain();
    sys::Result<void> create_framebuffers();
    // There is an image to draw into: a swapchain's or the host target.
    [[nodiscard]] bool has_target() const { return m_swapchain || m_host_target.image(); }
    // A content move in device pixels: `area` shifted by `distance` rows.
    struct DeviceMove {
        VkRect2D area;
        std::int32_t distance;
    };
    // Applies moves to the window's pixels: the host target's readback buffer, which holds them
    // between frames while m_readback_whole. The image itself needs none: a partial frame clears
    // and draws each region whole and reads back only those, so its pixels elsewhere are never
    // seen.
    void apply_host_moves(std::span<DeviceMove const>);
    // Before the pass: moves content within a swapchain image (that shows a presented frame).
    void record_image_moves(Frame&, VkImage, std::span<DeviceMove const>);
    // After the pass: the drawn regions of the host target to its readback buffer.
    void record_readback(Frame&, std::span<VkRect2D const>);
    // Tells the presenter the frame's moves and takes the memory the frame goes to, setting
    // m_presented_regions to what it must show; null when there is none.
    std::byte* hand_over(std::span<VkRect2D const> drawn, std::span<DeviceMove const> moves);
    // Once the frame is drawn: hands it over unless `handed` holds what hand_over returned
    // before it was submitted, copies its regions where the device did not write them into the
    // presenter's memory itself, and shows them.
    sys::Result<void> present_host(Frame&, std::span<VkRect2D const> drawn, std::span<DeviceMove const> moves,
                                   std::optional<std::byte*> handed);
    // A small host frame drawn by the device: its regions, the key of what decided their pixels
    // (see make_frame_key) and those pixels, region after region, rows packed.
    struct KeptFrame {
        std::vector<VkRect2D> regions;
        std::vector<std::byte> key;
        std::uint64_t hash { 0 };
        std::vector<std::byte> pixels;
        std::uint64_t used { 0 }; // when last drawn or shown, in frames: the oldest goes first
    };
    static constexpr std::size_t kept_frames = 4;
    // Frames over this many bytes of pixels, or keys over this many, are neither kept nor looked up.
    static constexpr std::size_t kept_frame_bytes = 64 * 1024;
    static constexpr std::size_t kept_key_bytes = 64 * 1024;
    // Whether every texture the scene samples is on the device as the scene wants it: no atlas
    // tile or picture waits to be uploaded.
    [[nodiscard]] bool textures_settled(Scene const&) const;
    // Sets m_frame_key to everything that decides the pixels of `regions` in a partial frame of
    // `scene`: the size, background and scale, and per region whether it is cleared and each
    // draw in order — pipeline, texture and its records' bytes (written to `records`, the
    // frame's instance buffer, laid out for the scene). False when the frame is too large to keep.
    bool make_frame_key(Scene const&, std::span<VkRect2D const> regions, std::byte* records);
    [[nodiscard]] KeptFrame* find_kept(std::span<VkRect2D const> regions);
    // After a frame keyed by m_frame_key was presented: keeps the pixels it drew.
    void keep_frame(std::span<VkRect2D const> regions);
    // Shows `kept` as the frame of scene `scene_number`, copying its pixels where the device's
    // readback would have put them.
    sys::Result<void> show_kept(KeptFrame&, Scene const&, std::uint64_t scene_number, std::uint32_t image_index);
    // The size of one record of `kind` in the instance buffer.
    [[nodiscard]] static std::size_t record_bytes(PrimitiveKind);
    void destroy_swapchain_resources();
    sys::Result<VkDescriptorSet> allocate_texture_set();
    sys::Result<Texture> create_texture(std::uint32_t width, std::uint32_t height, VkFormat);
    void destroy_texture_now(Texture&);
    sys::Result<void> record_uploads(Frame&, Scene const&);
    // Whether a glyph needs the scaled glyph pipeline that is not made yet (before
    // `complete_pipelines`, which then waits for it).
    void mark_scaled_glyphs(Scene const&);
    // Where each kind's records lie in the instance buffer, and which quads are drawn opaque.
    void lay_out_instances(Scene const&);
    // Some quad of the scene laid out last writes every pixel of `area` with an opaque colour: what
    // the area held before the frame's draws cannot show, so it need not be cleared.
    [[nodiscard]] bool covered_by_opaque_quad(VkRect2D const& area) const;
    // Which quads of the scene need not be drawn: their pixels already hold their colour.
    void mark_hidden_quads(Scene const&);
    // Writes records [first, first + count) of `kind` into the instance buffer at `to`.
    void write_records(Scene const&, std::byte* to, PrimitiveKind kind, std::size_t first, std::size_t count);
    void write_all_records(Scene const&, std::byte* to);
    // Only the records the draw calls built last read: a frame that draws its damage alone reads
    // no other record, so the rest of the buffer may hold anything.
    void write_drawn_records(Scene const&, std::byte* to);
    // The draws of the scene's primitives, or of those that paint inside `within` (logical px).
    void build_draw_calls(Scene const&, std::optional<Bounds> within);
    void record_draws(Frame&);
    // Views of the records within the device's reach (or `reach`, where smaller and not 0).
    [[nodiscard]] static TexelWindows record_windows(Context const&, std::uint32_t reach);
    // Points the frame's sets at the views of its records' buffer, once it is made.
    sys::Result<void> point_record_sets(Frame&);
    // Takes the target's pipelines of the kinds `scene` draws that were not made yet.
    sys::Result<void> complete_pipelines(Scene const& scene);
    // Draws with the pipelines `target` holds now (those still compiling are null).
    void take_pipelines(Pipelines::Target const& target);
    sys::Result<void> ensure_buffer(Buffer&, VkDeviceSize size, VkBufferUsageFlags, Frame&);

    Context& m_context;
    VkDevice m_device;
    VkSurfaceKHR m_surface;
    RendererOptions m_options;
    bool m_swapchain_dirty { true };
    bool m_swapchain_copies { false }; // swapchain images can be copied within

    VkSurfaceFormatKHR m_format {};
    VkSwapchainKHR m_swapchain { VK_NULL_HANDLE };
    VkExtent2D m_extent {};
    std::vector<VkImage> m_swapchain_images;
    std::vector<VkImageView> m_swapchain_views;
    std::vector<VkFramebuffer> m_framebuffers;
    std::vector<VkSemaphore> m_render_finished; // one per swapchain image
    // Set: frames go to the presenter from m_host_target instead of through a swapchain.
    std::unique_ptr<HostPresenter> m_host;
    HostTarget m_host_target;
    // The readback buffer holds the whole window, not only what the last frames drew: false once
    // a frame's moves were left to the presenter, true again after a whole frame.
    bool m_readback_whole { true };
    // The readback buffer is the memory the presenter shows (see HostPresenter::frame_memory).
    bool m_readback_presented { false };

    // Borrowed from the context's shared Pipelines.
    VkRenderPass m_render_pass { VK_NULL_HANDLE }; // clears, then draws everything
    VkRenderPass m_load_pass { VK_NULL_HANDLE };   // keeps the image, draws damaged regions
    VkRenderPass m_cover_pass { VK_NULL_HANDLE };  // neither: an opaque quad covers every pixel
    VkFormat m_render_pass_format { VK_FORMAT_UNDEFINED };
    VkDescriptorSetLayout m_instance_layout { VK_NULL_HANDLE };
    VkDescriptorSetLayout m_texture_layout { VK_NULL_HANDLE };
    VkPipelineLayout m_pipeline_layout { VK_NULL_HANDLE };
    std::array<VkPipeline, 6> m_pipelines {}; // indexed by PrimitiveKind
    // Plain opaque rectangles inside their mask (most backgrounds): written without blending, so a
    // software rasteriser neither reads what lies beneath nor keeps what they cover whole.
    VkPipeline m_opaque_quad_pipeline { VK_NULL_HANDLE };
    // Glyphs not at their tile's size, whose texels are filtered; made after the first frame.
    VkPipeline m_scaled_glyph_pipeline { VK_NULL_HANDLE };
    // Quads and glyphs until their own pipelines are taken (see Pipelines::Target::first_frames).
    VkPipeline m_first_frames_pipeline { VK_NULL_HANDLE };
    bool m_rest_warmed { false }; // see Pipelines::warm_rest
    VkSampler m_sampler { VK_NULL_HANDLE };
    VkDescriptorPool m_instance_pool { VK_NULL_HANDLE };
    std::vector<VkDescriptorPool> m_texture_pools;
    std::unordered_map<VkDescriptorSet, VkDescriptorPool> m_texture_set_pool;
    VkCommandPool m_command_pool { VK_NULL_HANDLE };

    std::array<Frame, frames_in_flight> m_frames;
    std::size_t m_frame_index { 0 };

    Atlas& m_atlas;
    std::vector<Texture> m_atlas_textures; // by page index
    std::unordered_map<ImageId, Texture> m_images;

    std::size_t m_instance_bytes { 0 };
    // How the vertex stages see the records' buffers: views the device can reach, each starting
    // at a whole record of every kind.
    TexelWindows m_record_windows;
    std::array<std::uint32_t, 6> m_kind_base {}; // first record of each kind in the instance buffer
    std::array<std::size_t, 6> m_kind_offset {}; // its byte offset
    std::vector<bool> m_opaque_quads;             // by quad: drawn by the opaque pipeline
    struct OpaqueRect {
        float left, top, right, bottom; // device pixels
    };
    std::vector<OpaqueRect> m_opaque_rects; // those quads' rectangles
    std::vector<bool> m_hidden_quads;       // by quad: drawn over pixels that already have its colour
    // Quads with a border drawn as opaque rectangles (see framed_inside in renderer_scene.cpp): by
    // quad, the first record of its border's sides (after the scene's quads) or not_framed; and
    // each such record's quad and side (0 top, 1 right, 2 bottom, 3 left), a quad's in a row.
    static constexpr std::uint32_t not_framed = UINT32_MAX;
    struct FramedStrip {
        std::uint32_t quad;
        int side;
    };
    std::vector<std::uint32_t> m_framed_first;
    std::vector<FramedStrip> m_framed_strips;
    // Some glyph of the scene is drawn by the scaled pipeline, which is not made yet.
    bool m_any_scaled_glyph { false };
    std::vector<PrimitiveBatch> m_batches;
    std::vector<DrawCall> m_draw_calls;

    // Each swapchain image remembers the number of the scene it shows (0: nothing known); the
    // damage of the scenes since brings it up to date.
    DamageHistory m_damage;
    std::vector<std::uint64_t> m_image_scene; // by swapchain image
    std::vector<VkRect2D> m_presented_regions; // a frame's drawn regions with the moved areas it sends whole
    std::vector<KeptFrame> m_kept;
    std::vector<std::byte> m_frame_key; // the frame being made's, when it may be kept
    std::uint64_t m_frame_key_hash { 0 };
    std::uint64_t m_kept_clock { 0 };
    Stats m_stats;
};

}
