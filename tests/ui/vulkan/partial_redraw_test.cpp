// The Vulkan renderer on a real X server (Xvfb) with Mesa's software driver: a window brought up
// to date by drawing only the damaged regions over its kept images must end up with exactly the
// pixels of a window that drew the same scene whole; and so must a window whose frames go to the
// X server through shared memory rather than the driver's swapchain, and one drawn with
// pipelines warmed ahead of its first frame.

#include "../../e2e/harness.hpp"

#include "ui/content_move.hpp"
#include "ui/damage.hpp"
#include "ui/vulkan/context.hpp"
#include "ui/vulkan/pipelines.hpp"
#include "ui/vulkan/renderer.hpp"
#include "ui/x11/shm_presenter.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ui::vulkan {
namespace {

// The driver reads its environment when it loads: these tests draw with it set as the program
// sets it (one rasteriser thread, no device-selection layer), before any thread exists.
[[maybe_unused]] bool const driver_environment_prepared = (prepare_driver_environment(), true);

constexpr float scale = 1.5f; // fractional device edges: damage must round outwards
constexpr int columns = 24;
constexpr int rows = 10;
constexpr float cell_width = 8;
constexpr float cell_height = 14;
constexpr std::uint32_t device_width = std::uint32_t(columns * cell_width * scale);
constexpr std::uint32_t device_height = std::uint32_t(rows * cell_height * scale);

// An Xvfb with lavapipe as the Vulkan driver, and a connection to it that outlives everything a
// test makes after it.
class LavapipeServer {
public:
    static bool available() { return e2e::have_tool("Xvfb") && e2e::lavapipe_manifest(); }

    LavapipeServer(int width, int height, std::vector<std::string> const& arguments = {})
        : m_display(width, height, arguments)
    {
        if (!m_display.ok()) return;
        auto const manifest = e2e::lavapipe_manifest();
        setenv("VK_ICD_FILENAMES", manifest->c_str(), 1);
        setenv("VK_DRIVER_FILES", manifest->c_str(), 1);
        m_connection = xcb_connect(m_display.name().c_str(), nullptr);
    }
    ~LavapipeServer()
    {
        if (m_connection) xcb_disconnect(m_connection);
    }
    LavapipeServer(LavapipeServer const&) = delete;
    LavapipeServer& operator=(LavapipeServer const&) = delete;

    [[nodiscard]] bool ok() const { return m_connection && !xcb_connection_has_error(m_connection); }
    [[nodiscard]] xcb_connection_t* connection() const { return m_connection; }
    [[nodiscard]] xcb_screen_t* screen() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data; }
    // Another connection to the server, for a device made on another thread (see X11Platform).
    [[nodiscard]] std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connect_again() const
    {
        return { xcb_connect(m_display.name().c_str(), nullptr), &xcb_disconnect };
    }

private:
    e2e::Display m_display;
    xcb_connection_t* m_connection { nullptr };
};

// A glyph-like alpha pattern per character, the same tile in every atlas when inserted in the
// same order.
std::optional<AtlasTile> glyph(Atlas& atlas, char c)
{
    AtlasKey key { AtlasKey::Kind::Monochrome, 1, std::uint32_t(c), 0, 0 };
    return atlas.get_or_insert(key, [c] {
        RasterizedGlyph g { int(cell_width * scale), int(cell_height * scale), {} };
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                g.pixels.push_back(std::byte(((x * 7 + y * (c % 5 + 1) + c) % 11) * 23));
        return g;
    });
}

// A 4 x 4 glyph whose coverage runs along x as `ramp` gives, the same on every row.
std::optional<AtlasTile> ramp_glyph(Atlas& atlas, AtlasKey const& key, std::array<std::uint8_t, 4> const& ramp)
{
    return atlas.get_or_insert(key, [&] {
        RasterizedGlyph g { 4, 4, {} };
        for (int y = 0; y < 4; ++y)
            for (std::uint8_t v : ramp) g.pixels.push_back(std::byte(v));
        return g;
    });
}

void add_glyphs(Atlas& atlas)
{
    for (char c = 'a'; c <= 'z'; ++c) (void)glyph(atlas, c);
}

// A terminal-like screen: per row a background run and a line of glyphs, one wavy underline, and
// a floating rounded box with a shadow and a border (chrome), at `box_x`. `first_line` numbers
// the top row's line: the background runs and the underline go with their lines when they scroll.
Scene make_scene(Atlas& atlas, std::vector<std::string> const& lines, float box_x, int first_line = 0)
{
    Scene scene;
    scene.scale_factor = scale;
    scene.background = Rgba::rgb(0x101418);
    ContentMask const window { { {}, { columns * cell_width, rows * cell_height } } };
    for (int row = 0; row < rows; ++row) {
        float const y = float(row) * cell_height;
        auto const& line = lines[std::size_t(row)];
        Quad run;
        run.bounds = { { float((row + first_line) % 4) * cell_width, y }, { 6 * cell_width, cell_height } };
        run.content_mask = window;
        run.background = Rgba::rgb(0x203040 + std::uint32_t(line[0]) * 0x010203);
        scene.insert(run);
        for (std::size_t column = 0; column < line.size(); ++column) {
            if (line[column] == ' ') continue;
            MonochromeSprite sprite;
            sprite.bounds = { { float(column) * cell_width, y }, { cell_width, cell_height } };
            sprite.content_mask = window;
            sprite.color = Rgba::rgb(0xd0c0b0 - std::uint32_t(column) * 0x030201);
            sprite.tile = *glyph(atlas, line[column]);
            scene.insert(sprite);
        }
        if (row + first_line == 6) {
            Underline wavy;
            wavy.bounds = { { 2 * cell_width, y + cell_height - 3 }, { 10 * cell_width, 3 } };
            wavy.content_mask = window;
            wavy.color = Rgba::rgb(0xff4040);
            wavy.wavy = true;
            scene.insert(wavy);
        }
    }
    Bounds const box { { box_x, 2.3f * cell_height }, { 7.5f * cell_width, 3.2f * cell_height } };
    Shadow shadow;
    shadow.bounds = box;
    shadow.content_mask = window;
    shadow.color = Rgba { 0, 0, 0, 0.6f };
    shadow.blur_radius = 5;
    shadow.corner_radii = Corners<float>::all(6);
    scene.insert(shadow);
    Quad panel;
    panel.bounds = box;
    panel.content_mask = window;
    panel.background = Rgba { 0.2f, 0.25f, 0.3f, 0.9f };
    panel.border_color = Rgba::rgb(0x80a0c0);
    panel.border_widths = Edges<float>::all(1.5f);
    panel.corner_radii = Corners<float>::all(6);
    scene.insert(panel);
    return scene;
}

std::vector<std::string> screen_lines()
{
    std::vector<std::string> lines;
    for (int row = 0; row < rows; ++row) {
        std::string line;
        for (int column = 0; column < columns - row % 3; ++column) line += char('a' + (row * 5 + column) % 26);
        lines.push_back(line);
    }
    return lines;
}

struct TestWindow {
    xcb_window_t id { 0 };
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<Renderer> renderer;
    x11::ShmPresenter* presenter { nullptr }; // owned by the renderer, when it presents through one
    std::optional<Scene> previous;
};

// The window's pixels once presentation has settled (a present may finish after the device is
// idle): three equal reads in a row.
std::vector<std::uint8_t> settled_pixels(xcb_connection_t* connection, xcb_window_t window)
{
    std::vector<std::uint8_t> last;
    int equal = 0;
    for (int attempt = 0; attempt < 150 && equal < 3; ++attempt) {
        auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, device_width,
                                    device_height, ~0u);
        auto* reply = xcb_get_image_reply(connection, cookie, nullptr);
        if (!reply) return {};
        auto const* data = xcb_get_image_data(reply);
        std::vector<std::uint8_t> pixels(data, data + xcb_get_image_data_length(reply));
        std::free(reply);
        equal = pixels == last ? equal + 1 : 0;
        last = std::move(pixels);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
}

// A mapped window of the test's size at (x, y) with a renderer: the driver's swapchain, or an
// image of its own presented through shared memory (ShmPresenter).
TestWindow open_window(xcb_connection_t* connection, Context& context, std::int16_t x, std::int16_t y,
                       bool through_host)
{
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    TestWindow w;
    w.id = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, w.id, screen->root, x, y, std::uint16_t(device_width),
                      std::uint16_t(device_height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                      nullptr);
    xcb_map_window(connection, w.id);
    xcb_flush(connection);
    w.atlas = std::make_unique<Atlas>(256);
    add_glyphs(*w.atlas);
    RendererOptions const options { device_width, device_height, false };
    sys::Result<std::unique_ptr<Renderer>> renderer = std::unexpected(sys::Error("no presenter"));
    if (!through_host) {
        renderer = Renderer::create_for_xcb(context, connection, w.id, *w.atlas, options);
    } else if (auto presenter = x11::ShmPresenter::create(connection, w.id)) {
        w.presenter = presenter.get();
        renderer = Renderer::create_for_host(context, std::move(presenter), *w.atlas, options);
    }
    EXPECT_TRUE(renderer) << renderer.error().message();
    if (renderer) w.renderer = std::move(*renderer);
    return w;
}

TEST(PartialRedraw, MatchesAFullRedrawPixelForPixel)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    LavapipeServer server(2 * int(device_width) + 40, 2 * int(device_height) + 40);
    ASSERT_TRUE(server.ok());

    auto* connection = server.connection();
    auto* screen = server.screen();
    auto context = Context::create_for_xcb(connection, screen->root_visual);
    ASSERT_TRUE(context) << context.error().message();

    auto open = [&](std::int16_t x, std::int16_t y, bool through_host) {
        return open_window(connection, **context, x, y, through_host);
    };
    auto partial = open(0, 0, false);
    auto whole = open(std::int16_t(device_width + 20), 0, false);
    auto shared = open(0, std::int16_t(device_height + 20), true);
    ASSERT_TRUE(partial.renderer && whole.renderer && shared.renderer);

    // More frames than the swapchain has images, each changing something else (a row's text, the
    // floating box's place), so that the last frame brings its image up to date from several.
    auto lines = screen_lines();
    std::vector<std::pair<int, float>> const changes = { { 1, 40 }, { 5, 40 }, { 9, 52.5f }, { 0, 52.5f },
                                                         { 6, 61 }, { 2, 61 }, { 8, 61 } };
    // The kept-image windows draw each scene with its damage against the one before.
    auto draw_in = [&](TestWindow& w, float box_x) {
        Scene scene = make_scene(*w.atlas, lines, box_x);
        scene.damage = w.previous ? scene_damage(*w.previous, scene) : std::nullopt;
        ASSERT_TRUE(w.renderer->draw(scene));
        w.previous = std::move(scene);
    };
    auto draw = [&](float box_x) {
        draw_in(partial, box_x);
        draw_in(shared, box_x);
    };
    draw(40);
    for (auto [row, box_x] : changes) {
        lines[std::size_t(row)][3] = lines[std::size_t(row)][3] == 'q' ? 'w' : 'q';
        draw(box_x);
    }
    partial.renderer->wait_idle();
    auto const before = settled_pixels(connection, partial.id);

    // The frame under test: one changed row.
    lines[3].replace(4, 5, "zzzzz");
    auto const presented = partial.renderer->stats().presented;
    auto const partial_frames = partial.renderer->stats().partial;
    auto const shared_partial_frames = shared.renderer->stats().partial;
    draw(61);
    EXPECT_EQ(partial.renderer->stats().presented, presented + 1);
    EXPECT_EQ(partial.renderer->stats().partial, partial_frames + 1) << "the row alone was drawn";
    EXPECT_EQ(shared.renderer->stats().partial, shared_partial_frames + 1) << "the row alone was drawn";
    ASSERT_TRUE(whole.renderer->draw(make_scene(*whole.atlas, lines, 61)));
    EXPECT_EQ(whole.renderer->stats().partial, 0u);
    partial.renderer->wait_idle();
    whole.renderer->wait_idle();

    auto const after = settled_pixels(connection, partial.id);
    auto const reference = settled_pixels(connection, whole.id);
    ASSERT_EQ(after.size(), std::size_t(device_width) * device_height * 4);
    EXPECT_NE(after, before) << "the changed row must show";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < after.size() && i < reference.size(); ++i) differing += after[i] != reference[i];
    EXPECT_EQ(differing, 0u) << "bytes that differ from a full redraw";

    // Through shared memory: the same pixels, only the drawn regions sent.
    ASSERT_TRUE(shared.presenter->shared()) << "Xvfb offers MIT-SHM";
    EXPECT_EQ(shared.renderer->stats().read_into_presenter, shared.renderer->stats().presented)
        << "lavapipe writes the frames into the segment itself";
    auto const through_shared = settled_pixels(connection, shared.id);
    ASSERT_EQ(through_shared.size(), reference.size());
    differing = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) differing += through_shared[i] != reference[i];
    EXPECT_EQ(differing, 0u) << "bytes that differ from the swapchain's full redraw";

    // A scene that changes nothing is neither drawn nor presented.
    Scene same = make_scene(*partial.atlas, lines, 61);
    same.damage = std::vector<Bounds> {};
    ASSERT_TRUE(partial.renderer->draw(same));
    EXPECT_EQ(partial.renderer->stats().presented, presented + 1);

    partial.renderer.reset();
    whole.renderer.reset();
    shared.renderer.reset();
    context->reset();
}

// A server without MIT-SHM (a remote display, say) gets the drawn regions as plain images: the
// window shows the same pixels as through the driver's swapchain, row change included.
TEST(PartialRedraw, WithoutSharedMemoryRegionsGoAsPlainImages)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    LavapipeServer server(2 * int(device_width) + 40, int(device_height) + 20, { "-extension", "MIT-SHM" });
    ASSERT_TRUE(server.ok());
    auto* connection = server.connection();
    auto* screen = server.screen();
    auto context = Context::create_for_xcb(connection, screen->root_visual);
    ASSERT_TRUE(context) << context.error().message();

    auto plain = open_window(connection, **context, 0, 0, true);
    auto reference = open_window(connection, **context, std::int16_t(device_width + 20), 0, false);
    ASSERT_TRUE(plain.renderer && reference.renderer);
    auto lines = screen_lines();
    Scene first = make_scene(*plain.atlas, lines, 40);
    ASSERT_TRUE(plain.renderer->draw(first));
    lines[4].replace(2, 6, "zzzzzz");
    Scene second = make_scene(*plain.atlas, lines, 40);
    second.damage = scene_damage(first, second);
    ASSERT_TRUE(plain.renderer->draw(second));
    EXPECT_EQ(plain.renderer->stats().partial, 1u);
    EXPECT_FALSE(plain.presenter->shared());
    ASSERT_TRUE(reference.renderer->draw(make_scene(*reference.atlas, lines, 40)));
    reference.renderer->wait_idle();

    auto const shown = settled_pixels(connection, plain.id);
    auto const expected = settled_pixels(connection, reference.id);
    ASSERT_EQ(shown.size(), std::size_t(device_width) * device_height * 4);
    std::size_t differing = 0, first_differing = shown.size();
    for (std::size_t i = 0; i < shown.size() && i < expected.size(); ++i)
        if (shown[i] != expected[i]) {
            ++differing;
            first_differing = std::min(first_differing, i);
        }
    EXPECT_EQ(differing, 0u) << "bytes that differ from the swapchain's window, the first at pixel "
                             << first_differing / 4 % device_width << ", " << first_differing / 4 / device_width;

    plain.renderer.reset();
    reference.renderer.reset();
    context->reset();
}


// One window of the test's size presented through the host, for tests that read back the
// pixels of a scene drawn once.
class GlyphSampling : public testing::Test {
protected:
    void SetUp() override
    {
        if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
        m_server.emplace(int(device_width), int(device_height));
        ASSERT_TRUE(m_server->ok());
        auto context = Context::create_for_xcb(m_server->connection(), m_server->screen()->root_visual);
        ASSERT_TRUE(context) << context.error().message();
        m_context = std::move(*context);
        m_window = open_window(m_server->connection(), *m_context, 0, 0, true);
        ASSERT_TRUE(m_window.renderer);
    }

    void TearDown() override
    {
        m_window.renderer.reset();
        m_context.reset();
    }

    Atlas& atlas() { return *m_window.atlas; }

    // `scene` drawn whole, as the X server shows it (four bytes a device pixel); empty if the
    // draw failed.
    std::vector<std::uint8_t> drawn(Scene const& scene)
    {
        auto const result = m_window.renderer->draw(scene);
        if (!result) {
            ADD_FAILURE() << result.error().message();
            return {};
        }
        m_window.renderer->wait_idle();
        return settled_pixels(m_server->connection(), m_window.id);
    }

private:
    std::optional<LavapipeServer> m_server;
    std::unique_ptr<Context> m_context;
    TestWindow m_window;
};

// A glyph at its tile's size on whole pixels is drawn texel for texel (white over black: each
// pixel is its texel's coverage); one drawn larger than its tile (a scaled bitmap strike) is
// filtered, so pixels between two texels' centres take values between theirs. The scaled one is
// in the window's first frame, before the pipelines made after it are ready.
TEST_F(GlyphSampling, AtTileSizeTexelsAsTheyAreScaledFiltered)
{
    // Four columns of coverage, the same on each of four rows.
    constexpr std::array<std::uint8_t, 4> ramp { 0, 90, 180, 255 };
    auto const tile = ramp_glyph(atlas(), { AtlasKey::Kind::Monochrome, 2, 1, 0, 0 }, ramp);
    ASSERT_TRUE(tile);
    Scene scene;
    scene.scale_factor = scale;
    scene.background = Rgba::rgb(0);
    ContentMask const mask { { {}, { columns * cell_width, rows * cell_height } } };
    auto const sprite_at = [&](float x, float y, float size) {
        MonochromeSprite sprite;
        sprite.bounds = { { x / scale, y / scale }, { size / scale, size / scale } };
        sprite.content_mask = mask;
        sprite.color = Rgba::white();
        sprite.tile = *tile;
        scene.insert(sprite);
    };
    sprite_at(6, 6, 4);    // device pixels 6..9
    sprite_at(20, 6, 16); // four times the tile
    auto const pixels = drawn(scene);
    ASSERT_EQ(pixels.size(), std::size_t(device_width) * device_height * 4);
    auto const at = [&](int x, int y) { return pixels[(std::size_t(y) * device_width + std::size_t(x)) * 4]; };

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(6 + x, 6 + y), ramp[x]) << "texel " << x << "," << y;
    // The scaled glyph's middle row, between the centres of its first and last texels.
    std::vector<std::uint8_t> row;
    for (int x = 22; x < 34; ++x) row.push_back(at(x, 14));
    EXPECT_TRUE(std::ranges::is_sorted(row)) << testing::PrintToString(row);
    EXPECT_TRUE(std::ranges::any_of(row, [&](std::uint8_t v) { return std::ranges::find(ramp, v) == std::end(ramp); }))
        << "only texel values, as if unfiltered: " << testing::PrintToString(row);
}

// A glyph at its tile's size keeps, of its pixels, those whose centres lie inside its content
// mask (an edge through a centre keeps that pixel on the left and top, not on the right and
// bottom), each with the texel it has uncut. The glyph (device pixels 4 x 4, a ramp of coverage
// along x) is drawn once per case, 12 device pixels apart; masks are in logical pixels (scale 1.5).
TEST_F(GlyphSampling, ContentMaskKeepsThePixelsWhoseCentresItHolds)
{
    struct MaskCase {
        char const* name;
        Bounds mask;        // logical pixels, from the glyph's origin; device = logical * 1.5, exact
        int first_x, end_x; // device pixels kept, from the glyph's origin
        int first_y, end_y;
    };
    MaskCase const cases[] = {
        { "Uncut", { { -2, -2 }, { 8, 8 } }, 0, 4, 0, 4 },
        { "LeftThroughACentre", { { 1, -2 }, { 8, 8 } }, 1, 4, 0, 4 },     // device 1.5
        { "LeftPastACentre", { { 1.25f, -2 }, { 8, 8 } }, 2, 4, 0, 4 },    // device 1.875
        { "RightThroughACentre", { { -2, -2 }, { 3, 8 } }, 0, 1, 0, 4 },   // device 1.5
        { "RightOnAnEdge", { { -2, -2 }, { 4, 8 } }, 0, 3, 0, 4 },         // device 3
        { "TopAndBottom", { { -2, 1 }, { 8, 1 } }, 0, 4, 1, 3 },           // device 1.5 to 3
        { "Outside", { { 4, -2 }, { 8, 8 } }, 0, 0, 0, 0 },
    };
    constexpr float unit = 1 / scale; // one device pixel
    constexpr std::array<std::uint8_t, 4> ramp { 60, 120, 180, 255 };
    auto const tile = ramp_glyph(atlas(), { AtlasKey::Kind::Monochrome, 2, 2, 0, 0 }, ramp);
    ASSERT_TRUE(tile);
    Scene scene;
    scene.scale_factor = scale;
    scene.background = Rgba::rgb(0);
    auto const origin_of = [](std::size_t i) { return std::pair { 6 + 12 * int(i), 6 }; }; // device pixels
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const [x, y] = origin_of(i);
        Point const origin { float(x) * unit, float(y) * unit };
        MonochromeSprite sprite;
        sprite.bounds = { origin, { 4 * unit, 4 * unit } };
        sprite.content_mask = { { { origin.x + cases[i].mask.origin.x, origin.y + cases[i].mask.origin.y },
                                  cases[i].mask.size } };
        sprite.color = Rgba::white();
        sprite.tile = *tile;
        scene.insert(sprite);
    }
    auto const pixels = drawn(scene);
    ASSERT_EQ(pixels.size(), std::size_t(device_width) * device_height * 4);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        auto const [left, top] = origin_of(i);
        for (int y = -1; y < 5; ++y)
            for (int x = -1; x < 5; ++x) {
                bool const kept = x >= c.first_x && x < c.end_x && y >= c.first_y && y < c.end_y;
                auto const at = pixels[(std::size_t(top + y) * device_width + std::size_t(left + x)) * 4];
                EXPECT_EQ(at, kept ? ramp[x] : 0) << c.name << ": pixel " << x << "," << y;
            }
    }
}

// A software device whose frames the program copies to the X server itself is chosen without
// asking the driver whether it could present them: that answer costs round trips to the server,
// a busy one on the way to the first frame. Asked, the driver does send requests.
TEST(DeviceChoice, ASoftwareDeviceShownFromTheHostSendsTheDisplayNothing)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    LavapipeServer server(64, 64);
    ASSERT_TRUE(server.ok());
    auto* connection = server.connection();
    // Requests sent on the connection meanwhile, by their sequence numbers.
    auto sequence = [&] {
        auto const cookie = xcb_get_input_focus(connection);
        xcb_discard_reply(connection, cookie.sequence);
        return cookie.sequence;
    };
    auto requests_during = [&](auto const& make) {
        auto const before = sequence();
        auto context = make();
        EXPECT_TRUE(context) << context.error().message();
        if (context) {
            EXPECT_TRUE((*context)->software());
        }
        return sequence() - before - 1;
    };
    auto const visual = server.screen()->root_visual;
    // Nor is a connection made for it: the program's would cost a connection set-up on the way.
    int asked = 0;
    auto const counted = [&] {
        ++asked;
        return connection;
    };
    EXPECT_EQ(requests_during([&] { return Context::create_for_xcb(counted, visual, true); }), 0u);
    EXPECT_EQ(asked, 0);
    EXPECT_GT(requests_during([&] { return Context::create_for_xcb(counted, visual); }), 0u);
    EXPECT_EQ(asked, 1);
}

// The driver's library is unmapped with the last instance: its device functions leave the table
// then, so that a call after the last context fails at once, and come back with the next device.
TEST(DeviceEntries, LeaveWithTheLastContextAndReturnWithTheNext)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    LavapipeServer server(64, 64);
    ASSERT_TRUE(server.ok());
    auto make = [&] {
        auto context = Context::create_for_xcb(server.connection(), server.screen()->root_visual, true);
        EXPECT_TRUE(context) << context.error().message();
        return context ? std::move(*context) : nullptr;
    };
    auto first = make();
    auto second = make();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(vk().has_device_functions());
    first.reset();
    EXPECT_TRUE(vk().has_device_functions()) << "one context still lives";
    EXPECT_NE(vk().vkQueueSubmit, nullptr);
    second.reset();
    EXPECT_FALSE(vk().has_device_functions());
    EXPECT_EQ(vk().vkQueueSubmit, nullptr);
    EXPECT_EQ(vk().vkDestroyDevice, nullptr);
    EXPECT_EQ(vk().vkCmdDraw, nullptr);
    auto again = make();
    ASSERT_TRUE(again);
    EXPECT_TRUE(vk().has_device_functions());
    EXPECT_EQ(vk().vkDeviceWaitIdle(again->device()), VK_SUCCESS);
}

// The pipelines a device's renderers share: warmed on the device's thread ahead of the first
// frame, they draw exactly what cold ones draw; they outlive any one window's renderer; and they
// are made once per kind of target.
TEST(SharedPipelines, WarmedAheadTheyDrawWhatColdOnesDrawAndOutliveEachWindow)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    LavapipeServer server(3 * int(device_width) + 40, int(device_height));
    ASSERT_TRUE(server.ok());
    auto* connection = server.connection();
    auto* screen = server.screen();

    // Warmed on another thread with a connection of its own, as the platform does while the
    // program starts.
    auto const warm_connection = server.connect_again();
    ASSERT_FALSE(xcb_connection_has_error(warm_connection.get()));
    ContextOnThread warm_context;
    warm_context.start([&] {
        auto context = Context::create_for_xcb(warm_connection.get(), screen->root_visual, true);
        if (context) {
            // With the first window's size, as the platform gives it once the window exists.
            auto warmed = (*context)->prepare_host_drawing(Renderer::host_format, [] {
                return std::optional<VkExtent2D>(VkExtent2D { device_width, device_height });
            });
            EXPECT_TRUE(warmed) << warmed.error().message();
        }
        return context;
    });
    auto cold_context = Context::create_for_xcb(connection, screen->root_visual);
    ASSERT_TRUE(cold_context) << cold_context.error().message();
    auto warm = warm_context.get();
    ASSERT_TRUE(warm) << warm.error().message();

    // One set per device, one target per format and destination, warmed once.
    auto pipelines = (*warm)->pipelines();
    ASSERT_TRUE(pipelines);
    EXPECT_EQ(*(*warm)->pipelines(), *pipelines);
    auto host_target = (*pipelines)->for_target(Renderer::host_format, true);
    ASSERT_TRUE(host_target);
    EXPECT_TRUE((*host_target)->warmed);
    // Ready before the first frame: what a first frame draws with (its quads and glyphs through
    // one pipeline), not the rest, which that frame must not wait for (the first window's frame
    // below draws them all).
    EXPECT_TRUE((*host_target)->first_frames);
    EXPECT_TRUE(std::ranges::all_of((*host_target)->kinds, [](VkPipeline p) { return p == VK_NULL_HANDLE; }));
    EXPECT_FALSE((*host_target)->opaque_quad);
    EXPECT_EQ(*(*pipelines)->for_target(Renderer::host_format, true), *host_target);
    EXPECT_TRUE((*pipelines)->warm(Renderer::host_format, true));
    auto presented_target = (*pipelines)->for_target(Renderer::host_format, false);
    ASSERT_TRUE(presented_target);
    EXPECT_NE(*presented_target, *host_target);
    EXPECT_FALSE((*presented_target)->warmed);

    auto first = open_window(connection, **warm, 0, 0, true);
    EXPECT_FALSE((*warm)->take_host_target(device_width, device_height, Renderer::host_format))
        << "the first window draws into the target made ahead";
    auto second = open_window(connection, **warm, std::int16_t(device_width + 20), 0, true);
    auto cold = open_window(connection, **cold_context, std::int16_t(2 * (device_width + 20)), 0, true);
    ASSERT_TRUE(first.renderer && second.renderer && cold.renderer);
    auto const lines = screen_lines();
    for (auto* w : { &first, &second, &cold }) ASSERT_TRUE(w->renderer->draw(make_scene(*w->atlas, lines, 40)));
    cold.renderer->wait_idle();
    auto const expected = settled_pixels(connection, cold.id);
    ASSERT_EQ(expected.size(), std::size_t(device_width) * device_height * 4);
    EXPECT_EQ(settled_pixels(connection, first.id), expected)
        << "a warmed window, with its target made ahead, draws what a cold one draws";

    // The first window goes; the second still draws with the pipelines they shared.
    first.renderer.reset();
    Scene again = make_scene(*second.atlas, lines, 40);
    again.background = Rgba::rgb(0x181410);
    ASSERT_TRUE(second.renderer->draw(again));
    ASSERT_TRUE(second.renderer->draw(make_scene(*second.atlas, lines, 40)));
    second.renderer->wait_idle();
    EXPECT_EQ(settled_pixels(connection, second.id), expected);

    second.renderer.reset();
    cold.renderer.reset();
    warm_context.reset();
    cold_context->reset();
}

// A first frame draws its quads (opaque backgrounds among them) and glyphs through the one
// pipeline made before the others; the renderer takes the quads', glyphs' and opaque quads' own
// once made. Before and after, the pixels are those of a window that drew with them from the
// start.
TEST(SharedPipelines, FirstFramesDrawTheSamePixelsBeforeAndAfterTheKindsOwnPipelinesAreTaken)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    LavapipeServer server(2 * int(device_width) + 20, int(device_height));
    ASSERT_TRUE(server.ok());
    auto* connection = server.connection();
    auto* screen = server.screen();

    // The reference's pipelines are all made before its window; the other's first frame comes
    // before its opaque pipeline is taken.
    auto reference_context = Context::create_for_xcb(connection, screen->root_visual);
    auto context = Context::create_for_xcb(connection, screen->root_visual);
    ASSERT_TRUE(reference_context && context);
    ASSERT_TRUE((*(*reference_context)->pipelines())->complete(Renderer::host_format, true));
    auto target = (*(*context)->pipelines())->for_target(Renderer::host_format, true);
    ASSERT_TRUE(target);
    EXPECT_FALSE((*target)->opaque_quad || (*target)->kinds[std::size_t(PrimitiveKind::Quad)]
                 || (*target)->kinds[std::size_t(PrimitiveKind::MonochromeSprite)]);
    auto reference = open_window(connection, **reference_context, 0, 0, true);
    auto window = open_window(connection, **context, std::int16_t(device_width + 20), 0, true);
    ASSERT_TRUE(reference.renderer && window.renderer);

    // What a first frame holds: backgrounds (plain opaque runs, and a translucent rounded panel
    // with a border) and glyphs, one of them cut by its mask off the pixel grid; nothing that
    // would make the renderer wait for every pipeline.
    auto first_frame_scene = [](Atlas& atlas, Rgba background) {
        Scene const full = make_scene(atlas, screen_lines(), 40);
        Scene scene;
        scene.scale_factor = full.scale_factor;
        scene.background = background;
        for (auto const& quad : full.quads) scene.insert(quad);
        for (auto const& sprite : full.monochrome_sprites) scene.insert(sprite);
        MonochromeSprite cut = full.monochrome_sprites.front();
        cut.bounds.origin.y += 2 * cell_height;
        cut.content_mask = { { cut.bounds.origin + Point { 2.3f, 3.1f }, { cell_width - 3.7f, cell_height - 5 } } };
        scene.insert(cut);
        return scene;
    };
    auto draw_both = [&](Rgba background) {
        for (auto* w : { &reference, &window })
            ASSERT_TRUE(w->renderer->draw(first_frame_scene(*w->atlas, background)));
        reference.renderer->wait_idle();
        window.renderer->wait_idle();
    };
    Rgba const background = Rgba::rgb(0x101418);
    draw_both(background);
    auto expected = settled_pixels(connection, reference.id);
    ASSERT_EQ(expected.size(), std::size_t(device_width) * device_height * 4);
    EXPECT_GT(reference.renderer->stats().unblended_quads, 0u);
    EXPECT_EQ(window.renderer->stats().unblended_quads, 0u) << "the first frame had no opaque pipeline";
    EXPECT_EQ(settled_pixels(connection, window.id), expected) << "drawn by the blending pipeline";

    // Once made, the next frame takes it (a new background draws each frame whole).
    ASSERT_TRUE((*(*context)->pipelines())->complete(Renderer::host_format, true));
    draw_both(Rgba::rgb(0x181410));
    draw_both(background);
    EXPECT_GT(window.renderer->stats().unblended_quads, 0u) << "the opaque pipeline was never taken";
    EXPECT_EQ(settled_pixels(connection, window.id), expected) << "drawn by the opaque pipeline";

    reference.renderer.reset();
    window.renderer.reset();
    reference_context->reset();
    context->reset();
}

// Stands for a display that keeps what it was shown (a compositor's copy of a wl_shm buffer):
// `present` copies the regions, and a move is applied on the display's side only when asked
// to take moves itself; by default the renderer sends the moved area whole. One that takes moves
// can refuse those of every `refuse_every`th frame, as a display that lost what it showed. One
// that offers its memory (as an X server's shared segment) has the device write into it.
class MemoryPresenter final : public HostPresenter {
public:
    explicit MemoryPresenter(bool takes_moves, int refuse_every = 0, bool offers_memory = false)
        : m_takes_moves(takes_moves), m_refuse_every(refuse_every), m_offers_memory(offers_memory)
    {
    }
    std::span<std::byte> frame_memory(std::uint32_t width, std::uint32_t height) override
    {
        if (!m_offers_memory) return {};
        allocate(width, height);
        return { m_memory.get(), m_bytes };
    }
    std::byte* pixels(std::uint32_t width, std::uint32_t height) override
    {
        ++m_frames;
        allocate(width, height);
        shown.resize(std::size_t(width) * height * 4);
        return m_memory.get();
    }
    void present(std::span<VkRect2D const> regions) override
    {
        for (auto const& r : regions)
            for (std::uint32_t y = 0; y < r.extent.height; ++y) {
                auto const at = ((std::size_t(r.offset.y) + y) * m_width + std::size_t(r.offset.x)) * 4;
                std::memcpy(shown.data() + at, m_memory.get() + at, std::size_t(r.extent.width) * 4);
            }
    }
    bool takes_move(VkRect2D, std::int32_t) const override
    {
        return m_takes_moves && (m_refuse_every == 0 || (m_frames + 1) % m_refuse_every != 0);
    }
    bool moved(VkRect2D area, std::int32_t distance) override
    {
        if (!takes_move(area, distance)) return false;
        auto row = [&](std::int32_t to) {
            auto const at = (std::size_t(to) * m_width + std::size_t(area.offset.x)) * 4;
            auto const from = (std::size_t(to - distance) * m_width + std::size_t(area.offset.x)) * 4;
            std::memmove(shown.data() + at, shown.data() + from, std::size_t(area.extent.width) * 4);
        };
        std::int32_t const top = area.offset.y, bottom = top + std::int32_t(area.extent.height);
        if (distance < 0)
            for (std::int32_t y = top; y < bottom + distance; ++y) row(y);
        else
            for (std::int32_t y = bottom - 1; y >= top + distance; --y) row(y);
        return true;
    }
    std::vector<std::byte> shown;

private:
    // Whole pages, kept at one address while the size stays.
    void allocate(std::uint32_t width, std::uint32_t height)
    {
        if (m_memory && width == m_width && height == m_height) return;
        constexpr std::size_t page = 4096;
        m_bytes = (std::size_t(width) * height * 4 + page - 1) / page * page;
        m_memory.reset(static_cast<std::byte*>(std::aligned_alloc(page, m_bytes)));
        std::memset(m_memory.get(), 0, m_bytes);
        m_width = width;
        m_height = height;
    }
    struct Free {
        void operator()(std::byte* memory) const { std::free(memory); }
    };
    bool m_takes_moves;
    int m_refuse_every;
    bool m_offers_memory;
    int m_frames { 0 };
    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    std::unique_ptr<std::byte[], Free> m_memory;
    std::size_t m_bytes { 0 };
};

// One whole frame of `scene` drawn by a fresh renderer into a display in memory: what it shows,
// and what drawing it cost.
struct DrawnInMemory {
    std::vector<std::byte> shown;
    Renderer::Stats stats;
};
DrawnInMemory draw_in_memory(Context& context, Scene const& scene)
{
    Atlas atlas(256);
    auto owned = std::make_unique<MemoryPresenter>(false);
    auto& presenter = *owned;
    auto made = Renderer::create_for_host(context, std::move(owned), atlas, { device_width, device_height, false });
    EXPECT_TRUE(made) << made.error().message();
    if (!made) return {};
    EXPECT_TRUE((*made)->draw(scene));
    (*made)->wait_idle();
    return { presenter.shown, (*made)->stats() };
}

std::size_t differing_bytes(std::span<std::uint8_t const> a, std::span<std::uint8_t const> b)
{
    std::size_t differing = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) differing += a[i] != b[i];
    return differing;
}

// A device on a small display whose frames are drawn in memory, every pipeline ready.
class InMemoryFrames : public testing::Test {
protected:
    void SetUp() override
    {
        if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
        m_server.emplace(64, 64);
        ASSERT_TRUE(m_server->ok());
        auto context = Context::create_for_xcb(m_server->connection(), m_server->screen()->root_visual);
        ASSERT_TRUE(context) << context.error().message();
        m_context = std::move(*context);
        ASSERT_TRUE((*m_context->pipelines())->complete(Renderer::host_format, true));
    }

    void TearDown() override { m_context.reset(); }

    Context& context() { return *m_context; }

    // A renderer drawing into memory that `presenter` then shows.
    std::unique_ptr<Renderer> renderer_in_memory(Atlas& atlas, MemoryPresenter*& presenter)
    {
        auto owned = std::make_unique<MemoryPresenter>(false);
        presenter = owned.get();
        auto made = Renderer::create_for_host(*m_context, std::move(owned), atlas, { device_width, device_height, false });
        EXPECT_TRUE(made) << made.error().message();
        return made ? std::move(*made) : nullptr;
    }

private:
    std::optional<LavapipeServer> m_server;
    std::unique_ptr<Context> m_context;
};

class UnclearedFrames : public InMemoryFrames { };
class HiddenQuads : public InMemoryFrames { };
class FramedQuads : public InMemoryFrames { };
class ManyRecords : public InMemoryFrames { };

// The colour of the device pixel (x, y) as the host image holds it (bytes B, G, R).
std::uint32_t shown_colour(MemoryPresenter const& presenter, std::uint32_t x, std::uint32_t y)
{
    auto const* p = presenter.shown.data() + (std::size_t(y) * device_width + x) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | std::uint32_t(p[0]);
}

// A frame whose opaque backdrop covers every pixel is drawn without clearing first; one that
// leaves a single device pixel's strip uncovered must still clear it, or that strip would show
// what the image held from the frame before. The same holds for a damaged region.
TEST_F(UnclearedFrames, OnlyWhereAnOpaqueQuadCoversEveryPixel)
{
    Rgba const clear = Rgba::rgb(0x102030), backdrop = Rgba::rgb(0x405060), stale = Rgba::rgb(0xf00000);
    float const width = columns * cell_width, height = rows * cell_height, pixel = 1 / scale;
    ContentMask const window { { {}, { width, height } } };
    auto scene_of = [&](Bounds bounds, Rgba colour) {
        Scene scene;
        scene.scale_factor = scale;
        scene.background = clear;
        Quad quad;
        quad.bounds = bounds;
        quad.content_mask = window;
        quad.background = colour;
        scene.insert(quad);
        return scene;
    };
    struct Case {
        char const* name;
        Bounds backdrop;
        std::uint32_t x, y; // a pixel the backdrop leaves uncovered, if it leaves one, near a corner
        bool covers;
    };
    Case const cases[] = {
        { "the whole window", { {}, { width, height } }, 0, 0, true },
        { "short on the left", { { pixel, 0 }, { width - pixel, height } }, 0, 2, false },
        { "short at the top", { { 0, pixel }, { width, height - pixel } }, 2, 0, false },
        { "short on the right", { {}, { width - pixel, height } }, device_width - 1, device_height - 3, false },
        { "short at the bottom", { {}, { width, height - pixel } }, device_width - 3, device_height - 1, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Atlas atlas(256);
        MemoryPresenter* shown = nullptr;
        auto const made = renderer_in_memory(atlas, shown);
        ASSERT_TRUE(made);
        auto& renderer = *made;
        auto& presenter = *shown;
        // The image first holds another colour everywhere; each frame below is drawn whole.
        ASSERT_TRUE(renderer.draw(scene_of({ {}, { width, height } }, stale)));
        ASSERT_TRUE(renderer.draw(scene_of(c.backdrop, backdrop)));
        renderer.wait_idle();
        EXPECT_EQ(renderer.stats().uncleared, c.covers ? 2u : 1u);
        EXPECT_EQ(shown_colour(presenter, device_width / 2, device_height / 2), 0x405060u);
        if (!c.covers) {
            EXPECT_EQ(shown_colour(presenter, c.x, c.y), 0x102030u) << "the uncovered strip was cleared";
        }

        // Damaged regions at two corners over the stale colour: cleared only where the backdrop
        // leaves them bare.
        ASSERT_TRUE(renderer.draw(scene_of({ {}, { width, height } }, stale)));
        Scene region = scene_of(c.backdrop, backdrop);
        region.damage = std::vector<Bounds> { { { 0, 0 }, { width / 4, height / 4 } },
                                              { { width * 3 / 4, height * 3 / 4 }, { width / 4, height / 4 } } };
        auto const partial = renderer.stats().partial;
        ASSERT_TRUE(renderer.draw(region));
        renderer.wait_idle();
        EXPECT_EQ(renderer.stats().partial, partial + 1);
        if (!c.covers) {
            EXPECT_EQ(shown_colour(presenter, c.x, c.y), 0x102030u) << "the uncovered strip was cleared";
        }
        for (auto [x, y] : { std::pair { 2u, 2u }, std::pair { device_width - 3, device_height - 3 } })
            EXPECT_EQ(shown_colour(presenter, x, y), 0x405060u);
    }
}

// A large opaque quad over an earlier one of its own colour is left out, unless something drawn
// between them reaches it: then that thing would show where the quad should cover it.
TEST_F(HiddenQuads, LeftOutOnlyOverTheirOwnColourWithNothingBetween)
{
    float const width = columns * cell_width, height = rows * cell_height;
    ContentMask const window { { {}, { width, height } } };
    Rgba const backdrop = Rgba::rgb(0x405060), other = Rgba::rgb(0xa0b0c0);
    Bounds const pane { { 0, 20 }, { width, height - 20 } };
    auto quad = [&](Bounds bounds, Rgba colour) {
        Quad q;
        q.bounds = bounds;
        q.content_mask = window;
        q.background = colour;
        return q;
    };
    struct Case {
        char const* name;
        std::function<void(Scene&)> between; // drawn after the backdrop, before the pane
        Rgba pane_colour;
        Bounds pane;
        bool hidden;
    };
    Case const cases[] = {
        { "nothing between", [](Scene&) {}, backdrop, pane, true },
        { "a quad above the pane", [&](Scene& s) { s.insert(quad({ {}, { width, 20 } }, other)); }, backdrop, pane,
          true },
        { "a quad reaching into the pane", [&](Scene& s) { s.insert(quad({ {}, { width, 21 } }, other)); },
          backdrop, pane, false },
        { "a line in the pane",
          [&](Scene& s) {
              Underline line;
              line.bounds = { { 10, 60 }, { 40, 2 } };
              line.content_mask = window;
              line.color = other;
              line.thickness = 2;
              s.insert(line);
          },
          backdrop, pane, false },
        { "another colour", [](Scene&) {}, other, pane, false },
        { "too small to look at", [](Scene&) {}, backdrop, { { 10, 60 }, { 40, 20 } }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.scale_factor = scale;
        scene.background = Rgba::rgb(0x102030);
        scene.insert(quad({ {}, { width, height } }, backdrop));
        c.between(scene);
        scene.insert(quad(c.pane, c.pane_colour));
        // The reference: the same scene with the pane a hair off its backdrop's colour, which
        // the comparison allows for, so it is always drawn.
        Scene reference = scene;
        reference.quads.back().background.r += 1e-7f;
        auto const drawn = draw_in_memory(context(), scene), expected = draw_in_memory(context(), reference);
        EXPECT_EQ(drawn.stats.hidden_quads, c.hidden ? 1u : 0u);
        EXPECT_EQ(expected.stats.hidden_quads, 0u);
        EXPECT_TRUE(drawn.shown == expected.shown) << "the pixels of a frame that draws the pane";
    }
}

// A quad with an opaque border on whole device pixels is drawn as opaque rectangles (its inside and
// a strip per bordered side), byte for byte what the border shader draws: the reference gives the
// same quads a corner radius of 1/1024 px, which sends them through that shader and changes no
// pixel (every pixel's centre stays half a pixel or more from each edge).
TEST_F(FramedQuads, DrawnAsRectanglesTheyMatchTheBorderShader)
{
    float const width = columns * cell_width, height = rows * cell_height;
    ContentMask const window { { {}, { width, height } } };
    Rgba const backdrop = Rgba::rgb(0x405060), border = Rgba::rgb(0xc0a080);
    // Logical units at scale 1.5: even numbers fall on whole device pixels.
    auto framed = [&](Bounds bounds, Edges<float> widths) {
        Quad q;
        q.bounds = bounds;
        q.content_mask = window;
        q.background = backdrop;
        q.border_color = border;
        q.border_widths = widths;
        return q;
    };
    auto transparent = [](Quad q) {
        q.background.a = 0;
        return q;
    };
    auto see_through = [](Quad q) {
        q.background.a = 0.5f;
        return q;
    };
    Bounds const pane { { 0, 20 }, { width, height - 20 } };
    struct Case {
        char const* name;
        std::vector<Quad> quads; // over a backdrop quad
        bool split;
    };
    Quad pane_background;
    pane_background.bounds = { { 2, 22 }, { width - 4, height - 24 } };
    pane_background.content_mask = window;
    pane_background.background = backdrop;
    Case const cases[] = {
        { "a pane's frame", { framed(pane, { 2, 2, 2, 2 }) }, true },
        { "a tab's one side", { framed({ { 40, 0 }, { 60, 20 } }, { 0, 2, 0, 0 }) }, true },
        { "uneven sides", { framed({ { 10, 30 }, { 100, 60 } }, { 4, 0, 6, 2 }) }, true },
        { "the pane's background over its frame's inside", { framed(pane, { 2, 2, 2, 2 }), pane_background },
          true },
        { "a bar's line under nothing", { transparent(framed({ { 0, 0 }, { width, 20 } }, { 0, 0, 2, 0 })) }, true },
        { "a border off the pixel grid", { framed(pane, { 1, 1, 1, 1 }) }, false },
        { "a see-through background", { see_through(framed(pane, { 2, 2, 2, 2 })) }, false },
        { "an edge off the pixel grid", { framed({ { 11, 30 }, { 100, 60 } }, { 2, 2, 2, 2 }) }, false },
        { "no inside", { framed({ { 10, 30 }, { 8, 60 } }, { 0, 4, 0, 4 }) }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.scale_factor = scale;
        scene.background = Rgba::rgb(0x102030);
        Quad whole;
        whole.bounds = window.bounds;
        whole.content_mask = window;
        whole.background = backdrop;
        scene.insert(whole);
        for (auto const& q : c.quads) scene.insert(q);
        Scene reference = scene;
        for (auto& q : reference.quads)
            if (q.border_widths.top + q.border_widths.right + q.border_widths.bottom + q.border_widths.left > 0)
                q.corner_radii = { 1.0f / 1024, 1.0f / 1024, 1.0f / 1024, 1.0f / 1024 };
        auto const drawn = draw_in_memory(context(), scene), expected = draw_in_memory(context(), reference);
        if (c.split)
            EXPECT_GT(drawn.stats.unblended_quads, expected.stats.unblended_quads)
                << "the framed quad drawn without blending";
        else
            EXPECT_EQ(drawn.stats.unblended_quads, expected.stats.unblended_quads);
        EXPECT_TRUE(drawn.shown == expected.shown) << "the pixels the border shader draws";
    }
}

// The vertex stages read the records through a view of the frame's buffer: when a frame's
// records outgrow it, the new buffer's view must reach every one of them, in each frame slot.
TEST_F(ManyRecords, EveryRecordIsDrawnOnceTheBufferGrows)
{
    float const width = columns * cell_width, height = rows * cell_height;
    ContentMask const window { { {}, { width, height } } };
    // Quads of 2 x 2 points (3 x 3 device pixels), each of its own colour: ~6700 of them, about
    // ten times the records a frame slot's first buffer holds.
    int const across = int(width / 2), down = int(height / 2);
    auto colour_of = [](int i, int j) { return std::uint32_t(i * 5 % 256) << 16 | std::uint32_t(j * 3 % 256) << 8 | 0x80; };
    auto scene_of = [&](int count) {
        Scene scene;
        scene.scale_factor = scale;
        scene.background = Rgba::rgb(0);
        for (int k = 0; k < count; ++k) {
            Quad quad;
            quad.bounds = { { float(k % across) * 2, float(k / across) * 2 }, { 2, 2 } };
            quad.content_mask = window;
            quad.background = Rgba::rgb(colour_of(k % across, k / across));
            scene.insert(quad);
        }
        return scene;
    };
    Atlas atlas(256);
    MemoryPresenter* presenter = nullptr;
    auto const renderer = renderer_in_memory(atlas, presenter);
    ASSERT_TRUE(renderer);
    // Two small frames give both slots their first buffers; the two large ones outgrow them.
    for (int count : { 1, 2, across * down, across * down }) {
        ASSERT_TRUE(renderer->draw(scene_of(count)));
        renderer->wait_idle();
    }
    std::size_t wrong = 0;
    for (int j = 0; j < down; ++j)
        for (int i = 0; i < across; ++i)
            wrong += shown_colour(*presenter, std::uint32_t(i * 3 + 1), std::uint32_t(j * 3 + 1)) != colour_of(i, j);
    EXPECT_EQ(wrong, 0u) << "of " << across * down << " quads";
}

// The limits a frame's records are laid out against are the device's own.
TEST_F(ManyRecords, TheViewsReachWhatTheDeviceSays)
{
    VkPhysicalDeviceProperties properties {};
    vk().vkGetPhysicalDeviceProperties(context().physical_device(), &properties);
    EXPECT_EQ(context().texel_buffer_limit(), properties.limits.maxTexelBufferElements);
    EXPECT_EQ(context().texel_offset_alignment(), properties.limits.minTexelBufferOffsetAlignment);
}

// A device may let one view of the records reach no more than 2^16 texels (a dense window's
// frame holds more). With the reach forced down to 256 texels, frames seen through many views,
// and runs of one kind cut across them, must show the bytes of the same frames drawn through
// one: whole, then partial (a row and the floating box changed), then a frame that outgrows the
// buffer.
TEST_F(ManyRecords, FramesSeenThroughManyViewsDrawTheSameBytes)
{
    struct Drawn {
        std::unique_ptr<Atlas> atlas = std::make_unique<Atlas>(256);
        MemoryPresenter* presenter = nullptr;
        std::unique_ptr<Renderer> renderer;
    };
    auto make = [&](std::uint32_t reach) {
        Drawn d;
        auto owned = std::make_unique<MemoryPresenter>(false);
        d.presenter = owned.get();
        RendererOptions options { device_width, device_height, false };
        options.record_reach = reach;
        auto made = Renderer::create_for_host(context(), std::move(owned), *d.atlas, options);
        EXPECT_TRUE(made) << made.error().message();
        if (made) d.renderer = std::move(*made);
        return d;
    };
    Drawn one = make(0), many = make(256);
    ASSERT_TRUE(one.renderer && many.renderer);
    auto const lines = screen_lines();
    auto changed = lines;
    changed[4] = "the row that changed";
    // Every cell a glyph, five times over: more records than a frame slot's first buffer holds.
    std::vector<std::string> const crowded(rows, std::string(columns, 'w'));
    struct Step {
        std::vector<std::string> const& text;
        float box_x;
        int copies;
    };
    Step const steps[] = { { lines, 30, 1 }, { changed, 52, 1 }, { crowded, 52, 5 } };
    std::optional<Scene> previous[2];
    for (auto const& step : steps) {
        SCOPED_TRACE(step.copies == 1 ? step.box_x : -1);
        for (int which = 0; which < 2; ++which) {
            auto& d = which ? many : one;
            Scene scene = make_scene(*d.atlas, step.text, step.box_x);
            for (int copy = 1; copy < step.copies; ++copy)
                for (auto sprite : make_scene(*d.atlas, step.text, step.box_x).monochrome_sprites) {
                    sprite.bounds.origin.x += float(copy);
                    scene.insert(sprite);
                }
            scene.damage = previous[which] ? scene_damage(*previous[which], scene) : std::nullopt;
            ASSERT_TRUE(d.renderer->draw(scene));
            d.renderer->wait_idle();
            previous[which] = std::move(scene);
        }
        EXPECT_TRUE(one.presenter->shown == many.presenter->shown);
    }
    EXPECT_EQ(one.renderer->stats().later_views, 0u);
    EXPECT_GT(many.renderer->stats().later_views, 10u);
    EXPECT_GT(many.renderer->stats().partial, 0u);
}

struct MovedCase {
    char const* name;
    bool shared_memory; // the X server offers MIT-SHM, else regions go as PutImage requests
};

class MovedRedraw : public ::testing::TestWithParam<MovedCase> {};

// Output scrolling a window, frame after frame, with a row changing among the moved ones: copied
// within the image and on the X server, it shows the pixels of a full redraw; so does a display
// that leaves the move to the renderer, and one that moves the pixels it keeps itself.
TEST_P(MovedRedraw, ScrolledRowsMatchAFullRedrawPixelForPixel)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    std::vector<std::string> arguments;
    if (!GetParam().shared_memory) arguments = { "-extension", "MIT-SHM" };
    LavapipeServer server(2 * int(device_width) + 40, 2 * int(device_height) + 40, arguments);
    ASSERT_TRUE(server.ok());
    auto* connection = server.connection();
    auto* screen = server.screen();
    auto context = Context::create_for_xcb(connection, screen->root_visual);
    ASSERT_TRUE(context) << context.error().message();

    auto moved = open_window(connection, **context, 0, 0, true);
    auto whole = open_window(connection, **context, std::int16_t(device_width + 20), 0, false);
    // The driver's swapchain: its images each catch up with several moves at once.
    auto swapchain = open_window(connection, **context, 0, std::int16_t(device_height + 20), false);
    ASSERT_TRUE(moved.renderer && whole.renderer && swapchain.renderer);
    // Displays in memory: one leaves moves to the renderer, one takes them, the third draws whole;
    // the fourth takes moves but refuses those of every third frame, after the renderer left
    // its own copy of the pixels unshifted for the frames before. The fifth and sixth are the
    // first and fourth with memory the device writes into itself.
    struct InMemory {
        Atlas atlas { 256 };
        MemoryPresenter* presenter { nullptr };
        std::unique_ptr<Renderer> renderer;
    };
    std::array<InMemory, 6> memory;
    for (std::size_t i = 0; i < memory.size(); ++i) {
        add_glyphs(memory[i].atlas);
        bool const refuses = i == 3 || i == 5;
        auto presenter = std::make_unique<MemoryPresenter>(i == 1 || refuses, refuses ? 3 : 0, i >= 4);
        memory[i].presenter = presenter.get();
        auto made = Renderer::create_for_host(**context, std::move(presenter), memory[i].atlas,
                                              { device_width, device_height, false });
        ASSERT_TRUE(made) << made.error().message();
        memory[i].renderer = std::move(*made);
    }

    // No floating box: only the window's own rows move.
    constexpr float no_box = 10'000;
    ContentMove const up_one_row { { {}, { columns * cell_width, rows * cell_height } }, -cell_height };
    auto lines = screen_lines();
    int first_line = 0;
    std::optional<Scene> previous;
    auto draw = [&](bool scrolled) {
        Scene scene = make_scene(*moved.atlas, lines, no_box, first_line);
        if (previous && scrolled) {
            scene.damage = moved_scene_damage(*previous, scene, up_one_row);
            ASSERT_TRUE(scene.damage) << "nothing crosses the moved area's edge";
            scene.move = up_one_row;
        } else if (previous) {
            scene.damage = scene_damage(*previous, scene);
        }
        ASSERT_TRUE(moved.renderer->draw(scene));
        ASSERT_TRUE(swapchain.renderer->draw(scene));
        for (std::size_t i : { 0, 1, 3, 4, 5 }) ASSERT_TRUE(memory[i].renderer->draw(scene));
        previous = std::move(scene);
    };
    draw(false);
    for (int frame = 0; frame < 6; ++frame) {
        // Another kind of frame among the moved ones.
        if (frame == 3) {
            lines[7][1] = 'y';
            draw(false);
        }
        lines.erase(lines.begin());
        ++first_line;
        lines.push_back(std::string(std::size_t(columns - frame), char('k' + frame)));
        // A row that moved and changed as well, as when a program rewrites a line as it scrolls.
        if (frame == 1) lines[4][2] = 'z';
        draw(true);
    }
    EXPECT_EQ(moved.presenter->shared(), GetParam().shared_memory);
    EXPECT_EQ(moved.renderer->stats().moved, 6u);
    EXPECT_EQ(memory[0].renderer->stats().moved, 6u);
    EXPECT_EQ(memory[1].renderer->stats().moved, 6u);
    EXPECT_EQ(memory[3].renderer->stats().moved, 4u) << "frames whose moves were refused are drawn whole";
    EXPECT_EQ(memory[4].renderer->stats().moved, 6u);
    EXPECT_EQ(memory[5].renderer->stats().moved, 4u);
    // Lavapipe takes host memory as its own: the presenter's is written by the device, every frame.
    EXPECT_EQ(memory[0].renderer->stats().read_into_presenter, 0u);
    for (std::size_t i : { 4, 5 })
        EXPECT_EQ(memory[i].renderer->stats().read_into_presenter, memory[i].renderer->stats().presented);
    EXPECT_EQ(moved.renderer->stats().read_into_presenter,
              GetParam().shared_memory ? moved.renderer->stats().presented : 0u)
        << "through the shared segment, frames are written there by the device";
    EXPECT_GT(swapchain.renderer->stats().moved, 0u);
    ASSERT_TRUE(whole.renderer->draw(make_scene(*whole.atlas, lines, no_box, first_line)));
    ASSERT_TRUE(memory[2].renderer->draw(make_scene(memory[2].atlas, lines, no_box, first_line)));
    moved.renderer->wait_idle();
    whole.renderer->wait_idle();

    auto const expected = settled_pixels(connection, whole.id);
    ASSERT_EQ(expected.size(), std::size_t(device_width) * device_height * 4);
    EXPECT_EQ(differing_bytes(settled_pixels(connection, moved.id), expected), 0u)
        << "bytes of the X window that differ from a full redraw";
    swapchain.renderer->wait_idle();
    EXPECT_EQ(differing_bytes(settled_pixels(connection, swapchain.id), expected), 0u)
        << "bytes of the swapchain's window that differ from a full redraw";
    auto const bytes = [](std::vector<std::byte> const& v) {
        return std::span(reinterpret_cast<std::uint8_t const*>(v.data()), v.size());
    };
    auto const reference = bytes(memory[2].presenter->shown);
    EXPECT_EQ(differing_bytes(bytes(memory[0].presenter->shown), reference), 0u) << "moves left to the renderer";
    EXPECT_EQ(differing_bytes(bytes(memory[1].presenter->shown), reference), 0u) << "moves taken by the display";
    EXPECT_EQ(differing_bytes(bytes(memory[3].presenter->shown), reference), 0u)
        << "moves refused after others were taken";
    EXPECT_EQ(differing_bytes(bytes(memory[4].presenter->shown), reference), 0u)
        << "moves left to the renderer, in the presenter's memory";
    EXPECT_EQ(differing_bytes(bytes(memory[5].presenter->shown), reference), 0u)
        << "moves refused after others were taken, in the presenter's memory";

    for (auto& m : memory) m.renderer.reset();
    swapchain.renderer.reset();
    moved.renderer.reset();
    whole.renderer.reset();
    context->reset();
}

class KeptFrames : public ::testing::TestWithParam<MovedCase> {};

// A blinking cursor's frames, shown again from the pixels the device drew for them, are the
// frames a full redraw draws: through the X server's shared memory (which the device writes
// itself) and as plain images (copied from the renderer's own buffer). A frame that draws
// something else in the same cell — another character under the cursor — is drawn.
TEST_P(KeptFrames, ABlinkShownAgainEqualsAFullRedrawByteForByte)
{
    if (!LavapipeServer::available()) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    std::vector<std::string> arguments;
    if (!GetParam().shared_memory) arguments = { "-extension", "MIT-SHM" };
    LavapipeServer server(2 * int(device_width) + 40, int(device_height) + 20, arguments);
    ASSERT_TRUE(server.ok());
    auto* connection = server.connection();
    auto context = Context::create_for_xcb(connection, server.screen()->root_visual);
    ASSERT_TRUE(context) << context.error().message();
    auto blink = open_window(connection, **context, 0, 0, true);
    auto whole = open_window(connection, **context, std::int16_t(device_width + 20), 0, false);
    ASSERT_TRUE(blink.renderer && whole.renderer);
    ASSERT_EQ(blink.presenter->shared(), GetParam().shared_memory);

    auto lines = screen_lines();
    constexpr int cursor_row = 7, cursor_column = 5;
    auto scene_of = [&](Atlas& atlas, bool cursor) {
        Scene scene = make_scene(atlas, lines, 40);
        if (!cursor) return scene;
        ContentMask const window { { {}, { columns * cell_width, rows * cell_height } } };
        Bounds const cell { { cursor_column * cell_width, cursor_row * cell_height }, { cell_width, cell_height } };
        Quad block;
        block.bounds = cell;
        block.content_mask = window;
        block.background = Rgba::rgb(0xe0e0d0);
        scene.insert(block);
        MonochromeSprite glyph_over;
        glyph_over.bounds = cell;
        glyph_over.content_mask = window;
        glyph_over.color = Rgba::rgb(0x101418);
        glyph_over.tile = *glyph(atlas, lines[cursor_row][cursor_column]);
        scene.insert(glyph_over);
        return scene;
    };
    std::size_t compared = 0;
    auto frame = [&](bool cursor, std::uint64_t kept_after) {
        Scene scene = scene_of(*blink.atlas, cursor);
        scene.damage = blink.previous ? scene_damage(*blink.previous, scene) : std::nullopt;
        ASSERT_TRUE(blink.renderer->draw(scene));
        blink.previous = std::move(scene);
        EXPECT_EQ(blink.renderer->stats().kept, kept_after) << "frames shown from kept pixels";
        if (blink.renderer->stats().kept == 0) return;
        ASSERT_TRUE(whole.renderer->draw(scene_of(*whole.atlas, cursor)));
        blink.renderer->wait_idle();
        whole.renderer->wait_idle();
        auto const shown = settled_pixels(connection, blink.id);
        ASSERT_EQ(shown.size(), std::size_t(device_width) * device_height * 4);
        EXPECT_EQ(differing_bytes(shown, settled_pixels(connection, whole.id)), 0u)
            << "bytes that differ from a full redraw, cursor " << (cursor ? "shown" : "hidden");
        ++compared;
    };
    // The first frame is drawn whole; the next two draw the cell and keep what they drew.
    frame(true, 0);
    frame(false, 0);
    frame(true, 0);
    frame(false, 1);
    frame(true, 2);
    // Output elsewhere is drawn; the cursor's two looks are still kept.
    lines[2].replace(1, 4, "wxyz");
    frame(true, 2);
    frame(false, 3);
    frame(true, 4);
    // The same cell with another character: other records, drawn.
    lines[cursor_row][cursor_column] = lines[cursor_row][cursor_column] == 'q' ? 'r' : 'q';
    frame(true, 4);
    frame(false, 4);
    frame(true, 5);
    EXPECT_EQ(compared, 8u);
    EXPECT_EQ(blink.renderer->stats().presented, 11u);

    blink.renderer.reset();
    whole.renderer.reset();
    context->reset();
}

INSTANTIATE_TEST_SUITE_P(Vulkan, KeptFrames,
                         ::testing::Values(MovedCase { "SharedMemory", true }, MovedCase { "PutImage", false }),
                         [](auto const& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Vulkan, MovedRedraw,
                         ::testing::Values(MovedCase { "SharedMemory", true }, MovedCase { "PutImage", false }),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
