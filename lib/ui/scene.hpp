#pragma once
// Scene: everything one frame of a window paints, as flat lists of primitives. The framework
// builds it from the element tree; a renderer draws it without knowing anything of elements.
//
// Coordinates are logical pixels; the renderer multiplies by `Scene::scale_factor` (glyph
// sprites are already rasterised at that scale, their tiles are in device pixels).
//
// Order: every primitive carries `order`, a number that grows with paint order across all kinds.
// Within one kind the vector is sorted by it. `batches()` gives the runs a renderer draws one
// after another so that later primitives cover earlier ones (the deferred top layer — menus,
// drag previews, tooltips — is painted last and so ends up on top).
//
// Clipping: every primitive carries a `ContentMask`; the renderer discards fragments outside it.

#include "ui/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ui {

using DrawOrder = std::uint32_t;

// The visible region of a primitive (in logical pixels); nothing outside it is drawn.
struct ContentMask {
    Bounds bounds;
    friend bool operator==(ContentMask const&, ContentMask const&) = default;
};

// A blurred rounded rectangle drawn below its quad. `bounds` already include the offset and
// spread; `blur_radius` is the Gaussian sigma-ish radius in logical px.
struct Shadow {
    DrawOrder order {};
    Bounds bounds;
    Corners<float> corner_radii;
    ContentMask content_mask;
    Rgba color;
    float blur_radius { 0 };
};

// A filled rounded rectangle with a border drawn inside its bounds. Border widths are per side;
// one colour serves all sides (a side of width 0 is not drawn).
struct Quad {
    DrawOrder order {};
    Bounds bounds;
    ContentMask content_mask;
    Rgba background;
    Rgba border_color;
    Edges<float> border_widths;
    Corners<float> corner_radii;
};

// The pattern of a straight underline (a wavy one has its own flag).
enum class UnderlineLine : std::uint8_t { Single, Double, Dotted, Dashed };

// A horizontal line below (or through, for strikethrough) text. `bounds.size.height` is the
// thickness; a wavy line oscillates within bounds (amplitude = height / 2 around the middle); a
// double line is two strokes of `thickness` at the top and bottom of bounds; dotted and dashed
// lines are strokes of the bounds' height broken along x.
struct Underline {
    DrawOrder order {};
    Bounds bounds;
    ContentMask content_mask;
    Rgba color;
    bool wavy { false };
    UnderlineLine line { UnderlineLine::Single };
    float thickness { 1 }; // logical pixels, for a double line's strokes
};

// Where a sprite lives in an atlas texture (device pixels).
struct AtlasTile {
    std::uint32_t texture_id { 0 };
    std::uint32_t tile_id { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    friend bool operator==(AtlasTile const&, AtlasTile const&) = default;
};

// An alpha-only sprite (an ordinary glyph) tinted with `color`.
struct MonochromeSprite {
    DrawOrder order {};
    Bounds bounds;
    ContentMask content_mask;
    Rgba color;
    AtlasTile tile;
};

// A full-colour BGRA sprite (a colour emoji glyph).
struct PolychromeSprite {
    DrawOrder order {};
    Bounds bounds;
    ContentMask content_mask;
    AtlasTile tile;
    float opacity { 1 };
};

// Identity of a RenderImage; a renderer keys its GPU copy by it.
using ImageId = std::uint64_t;

// Decoded pixels in BGRA order (8 bits per channel, premultiplied alpha is NOT assumed), shared
// read-only between the views that show it and the renderer. The renderer uploads it on first
// sight and keeps the GPU copy until the id appears in `Scene::released_images`.
class RenderImage {
public:
    // `bgra` must hold width * height * 4 bytes; returns nullptr otherwise or for an empty size.
    static std::shared_ptr<RenderImage const> create(std::int32_t width, std::int32_t height,
                                                     std::vector<std::byte> bgra);

    [[nodiscard]] ImageId id() const { return m_id; }
    [[nodiscard]] std::int32_t width() const { return m_width; }
    [[nodiscard]] std::int32_t height() const { return m_height; }
    [[nodiscard]] std::span<std::byte const> bgra() const { return m_bgra; }

    RenderImage(ImageId, std::int32_t width, std::int32_t height, std::vector<std::byte>);

private:
    ImageId m_id;
    std::int32_t m_width;
    std::int32_t m_height;
    std::vector<std::byte> m_bgra;
};

// An image scaled into `bounds`, rounded by `corner_radii`.
struct ImageSprite {
    DrawOrder order {};
    Bounds bounds;
    ContentMask content_mask;
    Corners<float> corner_radii;
    float opacity { 1 };
    std::shared_ptr<RenderImage const> image;
};

enum class PrimitiveKind { Shadow, Quad, Underline, MonochromeSprite, PolychromeSprite, Image };

// A run of primitives of one kind, `count` entries of that kind's vector from `first`.
struct PrimitiveBatch {
    PrimitiveKind kind;
    std::size_t first;
    std::size_t count;
};

// The pixels of `area` (logical px) moved by `distance` vertically (negative: up), as when
// output scrolls a terminal: a renderer copies them within its last image instead of drawing
// them. What has no source inside `area` afterwards is part of the scene's damage.
struct ContentMove {
    Bounds area;
    float distance { 0 };
    friend bool operator==(ContentMove const&, ContentMove const&) = default;
};

class Scene {
public:
    float scale_factor { 1 };
    Rgba background; // the window clear colour

    std::vector<Shadow> shadows;
    std::vector<Quad> quads;
    std::vector<Underline> underlines;
    std::vector<MonochromeSprite> monochrome_sprites;
    std::vector<PolychromeSprite> polychrome_sprites;
    std::vector<ImageSprite> images;

    // Images the program no longer shows anywhere; renderers free their GPU copies.
    std::vector<ImageId> released_images;

    // Where this scene may differ from the one its window painted before (logical px), set by
    // the window after painting: a renderer may draw just these regions over its last image.
    // Empty: nothing visible changed. Nullopt: draw everything.
    std::optional<std::vector<Bounds>> damage;
    // Set with `damage` when this scene is the one before with `move` applied, except within
    // the damage. Only meaningful with a damage list.
    std::optional<ContentMove> move;

    void clear();
    // Starts a new frame over this scene's storage: empty as after `clear`, but the primitives
    // of the frame it held stay in place until overwritten, for `reuse`. `finish` ends the frame;
    // until then only `insert`, `append`, `reuse`, `mark` and indices below a mark may be used.
    void restart();
    // Drops what the frame built since `restart` did not overwrite or reuse.
    void finish();

    // Insertion stamps `order`; primitives outside their mask or fully transparent are dropped.
    void insert(Shadow);
    void insert(Quad);
    void insert(Underline);
    void insert(MonochromeSprite);
    void insert(PolychromeSprite);
    void insert(ImageSprite);

    // Where the primitives inserted next will start: an index into each kind's vector (in the
    // order of `PrimitiveKind`) and the next `order`.
    void mark(std::size_t (&index)[6], DrawOrder& order) const;
    // Appends the primitives of `from` between two marks, above everything inserted so far and
    // in the same order among themselves (a view painted the same as last frame).
    void append(Scene const& from, std::size_t const (&begin)[6], std::size_t const (&end)[6],
                DrawOrder order_begin, DrawOrder order_end);

    // Keeps in place the primitives [begin, end) of each kind (orders [order_begin, order_end))
    // that this scene held when it was restarted, as the next ones of this frame, when they are
    // still there and exactly where those would go: the caller knows they are what it would
    // append (a painting kept across frames), and nothing is copied. False: nothing changed,
    // append them instead.
    [[nodiscard]] bool reuse(std::size_t const (&begin)[6], std::size_t const (&end)[6], DrawOrder order_begin,
                             DrawOrder order_end);

    // The runs of same-kind primitives in paint order.
    [[nodiscard]] std::vector<PrimitiveBatch> batches() const;

    [[nodiscard]] std::size_t primitive_count() const;

private:
    template<typename T>
    void put(std::vector<T>& list, int kind, T primitive);
    template<typename T>
    void append_range(std::vector<T>& to, int kind, std::vector<T> const& from, std::size_t begin, std::size_t end,
                      DrawOrder from_order);

    DrawOrder m_next_order { 0 };
    // Between `restart` and `finish`, each kind's vector may be longer than what this frame
    // placed (`m_placed`): past it lies the frame before, intact from `m_intact_from` on (a
    // frame that was begun twice may have overwritten some of it). Outside a frame both are 0 and
    // the vectors hold exactly the scene.
    bool m_building { false };
    std::size_t m_placed[6] {};
    std::size_t m_intact_from[6] {};
};

// Where glyph bitmaps are kept for the renderer. The text system asks for a tile by key and
// supplies the pixels only on a miss; the renderer owns the textures (a GPU atlas) and the test
// back end keeps them in memory.
struct AtlasKey {
    enum class Kind { Monochrome, Polychrome };
    Kind kind { Kind::Monochrome };
    std::uint64_t font_id { 0 };
    std::uint32_t glyph_id { 0 };
    std::uint32_t size_64ths { 0 };  // font size in 1/64 device px
    std::uint8_t subpixel_x { 0 };   // horizontal subpixel variant, 0..3
    // A colour glyph resampled to this many device px (0 x 0: the face's own bitmap).
    std::uint16_t drawn_width { 0 };
    std::uint16_t drawn_height { 0 };
    friend bool operator==(AtlasKey const&, AtlasKey const&) = default;
};

struct AtlasKeyHash {
    std::size_t operator()(AtlasKey const& k) const noexcept
    {
        std::uint64_t h = k.font_id * 0x9E3779B97F4A7C15ull;
        h ^= (std::uint64_t(k.glyph_id) << 1) ^ (std::uint64_t(k.size_64ths) << 24)
            ^ (std::uint64_t(k.subpixel_x) << 56) ^ std::uint64_t(k.kind)
            ^ (std::uint64_t(k.drawn_width) << 8 | std::uint64_t(k.drawn_height) << 40) * 0x9E3779B1ull;
        return std::size_t(h * 0xff51afd7ed558ccdull);
    }
};

// Pixels for a new tile: width * height bytes (alpha) for Monochrome, width * height * 4 (BGRA)
// for Polychrome.
struct RasterizedGlyph {
    std::int32_t width { 0 };
    std::int32_t height { 0 };
    std::vector<std::byte> pixels;
};

class SpriteAtlas {
public:
    SpriteAtlas();
    virtual ~SpriteAtlas() = default;
    SpriteAtlas(SpriteAtlas const&) = delete;
    SpriteAtlas& operator=(SpriteAtlas const&) = delete;
    // Distinct for every atlas ever made; lets caches key tiles by atlas.
    [[nodiscard]] std::uint64_t atlas_id() const { return m_atlas_id; }
    // Returns the tile for `key`, calling `rasterize` on a miss. Returns nullopt when the glyph
    // has no pixels (a space) or the atlas cannot take it.
    virtual std::optional<AtlasTile>
    get_or_insert(AtlasKey const& key, std::function<std::optional<RasterizedGlyph>()> const& rasterize)
        = 0;

private:
    std::uint64_t m_atlas_id;
};

}
