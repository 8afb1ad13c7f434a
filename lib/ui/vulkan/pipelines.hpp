#pragma once
// Pipelines: what every renderer on a device draws with. The descriptor and pipeline layouts, the
// sampler, and for each kind of target (its format, and whether it is presented by the driver or
// copied to the host) the two render passes and the pipelines. Owned by the Context and shared by
// every window's renderer, so a second window compiles nothing.
//
// A software device compiles shaders to machine code twice: when a pipeline is made, and again
// at the first draw that uses it (per pipeline and target format). `warm` makes that second
// compile happen ahead of the first frame, on whatever thread prepares the device.

#include "ui/scene.hpp"
#include "ui/vulkan/context.hpp"
#include "ui/vulkan/resources.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ui::vulkan {

class Pipelines {
public:
    // The layouts and the sampler; targets are added by `for_target`.
    [[nodiscard]] static sys::Result<std::unique_ptr<Pipelines>> create(Context const&);
    ~Pipelines();
    Pipelines(Pipelines const&) = delete;
    Pipelines& operator=(Pipelines const&) = delete;

    // Everything format-dependent for one kind of target.
    struct Target {
        VkFormat format { VK_FORMAT_UNDEFINED };
        bool host { false }; // drawn images are copied to the host, not presented
        VkRenderPass clear_pass { VK_NULL_HANDLE }; // clears, then draws everything
        VkRenderPass load_pass { VK_NULL_HANDLE };  // keeps the image, draws damaged regions
        VkRenderPass cover_pass { VK_NULL_HANDLE }; // neither: an opaque quad covers every pixel
        std::array<VkPipeline, 6> kinds {};          // indexed by PrimitiveKind
        // A window's first frames draw quads and glyphs through this one pipeline (first.vert),
        // the kind pushed after the viewport's size (see `push_size`), with a monochrome atlas
        // page bound for either: the same pixels as the kinds' own pipelines, which are made
        // later with the others.
        VkPipeline first_frames { VK_NULL_HANDLE };
        // Plain opaque rectangles inside their mask (most backgrounds): written without blending,
        // so a software rasteriser neither reads what lies beneath nor keeps what they cover whole.
        // Made with the other kinds (see `later`); until then the quads' pipeline draws them.
        VkPipeline opaque_quad { VK_NULL_HANDLE };
        // Glyphs drawn at another size than their tile's (fixed bitmap strikes, scaled): their
        // texels are filtered, where the glyph pipeline reads each texel as it is. Made with the
        // other kinds' pipelines.
        VkPipeline scaled_glyph { VK_NULL_HANDLE };
        bool warmed { false };
        bool rest_warmed { false };
        // Until `complete` or `warm_rest` takes them, the other kinds' pipelines are null here,
        // made (or being made) there.
        struct Later;
        std::unique_ptr<Later> later;
        VkResult later_result { VK_SUCCESS };

        Target();
        ~Target();
    };
    // The target's passes and the pipeline a first frame draws with (`first_frames`), made on
    // first request; the others follow on a thread of their own. The reference
    // stays valid as long as this object.
    [[nodiscard]] sys::Result<Target const*> for_target(VkFormat, bool host);
    // The same with every pipeline made: waits for those still compiling. For a frame that draws
    // with one of them.
    [[nodiscard]] sys::Result<Target const*> complete(VkFormat, bool host);
    // Draws once, off screen, with the pipeline a window's first frame uses, in the states the
    // renderer draws with it, and waits for it: the driver compiles what it compiles at a first
    // draw now rather than in the first frame.
    // The other pipelines' draws compile when first used. A target made here is warmed before its
    // other pipelines are begun, and those wait for `warm_rest` (after its first frame) or a
    // frame that needs one. Once per target; an error leaves it cold.
    sys::Result<void> warm(VkFormat, bool host);
    // The same for everything else a frame may use: the other pipelines (the quads' and glyphs'
    // own and the opaque quads' among them), colour and picture textures, the pass that keeps the image with its cleared regions,
    // the copy to the host. Submitted without waiting: the driver compiles on its queue's thread,
    // after the frames already submitted, so that the first underline, colour glyph, picture or
    // partial frame of a flood finds it done. Meant for just after a window's first frames. Once
    // per target; a failure only leaves the compiles to their first use. False while those
    // pipelines are still being made (begun by the first call, for a target `warm` made): to be
    // called again after a later frame. Once true, the target holds every pipeline that could be made. A device that is not
    // software draws nothing here.
    bool warm_rest(VkFormat, bool host);

    // Bytes of push constants every stage may read: the viewport's size (two floats), then for
    // the first frames' pipeline whether the draw is of glyphs (a 32-bit integer, 0 for quads).
    static constexpr std::uint32_t push_size = 16;

    // The records of a frame's primitives, which the vertex stages read as texels (see
    // common.glsl). A buffer for them is made with `instance_usage`; sets of `instance_layout`
    // take `instance_pool_size` each from a pool and are pointed at one of such a buffer's texel
    // views by `point_instance_set`.
    static constexpr VkBufferUsageFlags instance_usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    [[nodiscard]] static constexpr VkDescriptorPoolSize instance_pool_size(std::uint32_t sets)
    {
        return { VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, sets };
    }
    static void point_instance_set(VkDevice, VkDescriptorSet, VkBufferView);
    [[nodiscard]] VkDescriptorSetLayout instance_layout() const { return m_instance_layout; }
    [[nodiscard]] VkDescriptorSetLayout texture_layout() const { return m_texture_layout; }
    [[nodiscard]] VkPipelineLayout layout() const { return m_layout; }
    [[nodiscard]] VkSampler sampler() const { return m_sampler; }

private:
    explicit Pipelines(Context const& context);
    // A new target; warmed (see `warm`) before the pipelines no first frame uses are begun.
    sys::Result<Target*> make_target(VkFormat, bool host, std::optional<sys::Error>* warm_error);
    sys::Result<void> create_passes(Target&);
    // Makes the pipeline a first frame uses, warmed with `warm_error` (where a failure to warm
    // goes), and readies the others: compiling at once, or for a target warmed ahead of its first
    // frame, from `begin_later`.
    sys::Result<void> create_pipelines(Target&, std::optional<sys::Error>* warm_error);
    // Starts compiling the target's other pipelines on their thread, unless begun already.
    void begin_later(Target&);
    struct Program {
        VkPipeline* out;
        std::span<std::byte const> vertex;
        std::span<std::byte const> fragment;
        bool blend { true };
    };
    // Any thread.
    VkResult create_pipeline(Target const&, Program const&) const;
    // Compiles those of `later` no thread has taken yet.
    void compile_later(Target const&, Target::Later& later) const;
    // Completes the target's later compiles, if any, and takes their pipelines; false if one
    // failed. Without `compile_rest`, those not yet begun are left unmade instead.
    bool finish_later(Target&, bool compile_rest = true);
    sys::Result<void> draw_once(Target const&);
    struct WarmDraw;
    // Records and submits a warm-up draw: with the first frame's pipeline, or with `rest` the
    // others (and the first frame's again, in a partial frame).
    sys::Result<std::unique_ptr<WarmDraw>> submit_warm_draw(Target const&, bool rest);

    Context const& m_context;
    VkDevice m_device;
    VkDescriptorSetLayout m_instance_layout { VK_NULL_HANDLE };
    VkDescriptorSetLayout m_texture_layout { VK_NULL_HANDLE };
    VkPipelineLayout m_layout { VK_NULL_HANDLE };
    VkSampler m_sampler { VK_NULL_HANDLE };
    std::vector<std::unique_ptr<Target>> m_targets;
    std::vector<std::unique_ptr<WarmDraw>> m_warm_draws; // submitted, kept until their fence
};

}
