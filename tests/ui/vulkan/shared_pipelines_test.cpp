// The pipelines a device's renderers share, on a real X server (Xvfb) with Mesa's software
// driver: warmed ahead of the first frame, they draw exactly what cold ones draw; they outlive any
// one window's renderer; and they are made once per kind of target.

#include "../../e2e/harness.hpp"

#include "ui/vulkan/context.hpp"
#include "ui/vulkan/pipelines.hpp"
#include "ui/vulkan/renderer.hpp"
#include "ui/x11/shm_presenter.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace ui::vulkan {
namespace {

// Draws one scene in three X windows and compares the pixels read back from the server: two
// windows share a context whose pipelines were prepared on another thread, the third has a context
// without that preparation. first_frame builds the scene, open_window gives a window its atlas and
// renderer, and settled_pixels reads the result. The test skips when Xvfb or lavapipe is absent.
// The driver variables must be set before any context exists, and at the end renderers go before
// contexts and contexts before the connection.
constexpr std::uint32_t width = 160;
constexpr std::uint32_t height = 90;

// What a window's first frame holds: backgrounds (opaque and translucent, one rounded with a
// border) and glyphs.
Scene first_frame(Atlas& atlas)
{
    Scene scene;
    scene.scale_factor = 1;
    scene.background = Rgba::rgb(0x101418);
    ContentMask const window { { {}, { float(width), float(height) } } };
    Quad run;
    run.bounds = { { 4, 4 }, { 100, 20 } };
    run.content_mask = window;
    run.background = Rgba::rgb(0x304050);
    scene.insert(run);
    Quad panel;
    panel.bounds = { { 30, 30 }, { 90, 40 } };
    panel.content_mask = window;
    panel.background = Rgba { 0.8f, 0.3f, 0.2f, 0.6f };
    panel.border_color = Rgba::rgb(0xe0e0e0);
    panel.border_widths = Edges<float>::all(1.5f);
    panel.corner_radii = Corners<float>::all(5);
    scene.insert(panel);
    for (int i = 0; i < 12; ++i) {
        AtlasKey key { AtlasKey::Kind::Monochrome, 1, std::uint32_t('a' + i), 0, 0 };
        auto tile = atlas.get_or_insert(key, [i] {
            RasterizedGlyph g { 8, 14, {} };
            // Values depend only on x, y and i, so each window's atlas gets identical glyphs. The
            // remainder keeps them within a byte, from 0 to 248: x = 1, y = 2, i = 3 gives 14 % 9
            // = 5, and 5 * 31 = 155.
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) g.pixels.push_back(std::byte(((x * 5 + y * 3 + i) % 9) * 31));
            return g;
        });
        MonochromeSprite sprite;
        // Glyphs 8 wide on a step of 9 leave a gap of one pixel. The last starts at 6 + 9 * 11 =
        // 105, past the first quad's right edge at 104, so glyphs land on the quad and on the bare
        // background.
        sprite.bounds = { { 6 + 9 * float(i), 7 }, { 8, 14 } };
        sprite.content_mask = window;
        sprite.color = Rgba::rgb(0xd0c0b0);
        sprite.tile = *tile;
        scene.insert(sprite);
    }
    return scene;
}

// The renderer is created with a reference to the atlas, so it is declared later and destroyed
// first. Holding the atlas by pointer keeps its address when a Window is moved.
struct Window {
    xcb_window_t id { 0 };
    std::unique_ptr<Atlas> atlas;
    std::unique_ptr<Renderer> renderer;
};

// Uses EXPECT because ASSERT needs a function that returns void. A failed step leaves the renderer
// null, which the test checks. The caller picks x so that windows do not overlap, since X does not
// define what a read returns for covered parts.
Window open_window(xcb_connection_t* connection, Context& context, std::int16_t x)
{
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    Window w;
    w.id = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, w.id, screen->root, x, 0, std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, w.id);
    xcb_flush(connection);
    w.atlas = std::make_unique<Atlas>(256);
    auto presenter = x11::ShmPresenter::create(connection, w.id);
    EXPECT_TRUE(presenter);
    if (!presenter) return w;
    auto renderer = Renderer::create_for_host(context, std::move(presenter), *w.atlas, { width, height, false });
    EXPECT_TRUE(renderer) << renderer.error().message();
    if (renderer) w.renderer = std::move(*renderer);
    return w;
}

// The window's pixels once presentation has settled: three equal reads in a row.
std::vector<std::uint8_t> settled_pixels(xcb_connection_t* connection, xcb_window_t window)
{
    std::vector<std::uint8_t> last;
    // Counts matches with the read before, so three matches take at least four reads. After 150
    // attempts, about three seconds of sleep, the latest read is returned even if it is still
    // changing.
    int equal = 0;
    for (int attempt = 0; attempt < 150 && equal < 3; ++attempt) {
        auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u);
        auto* reply = xcb_get_image_reply(connection, cookie, nullptr);
        if (!reply) return {};
        auto const* data = xcb_get_image_data(reply);
        std::vector<std::uint8_t> pixels(data, data + xcb_get_image_data_length(reply));
        // The reply owns the memory behind data, so it is freed only after the copy.
        std::free(reply);
        equal = pixels == last ? equal + 1 : 0;
        last = std::move(pixels);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
}

TEST(SharedPipelines, WarmedAheadTheyDrawWhatColdOnesDrawAndOutliveEachWindow)
{
    auto manifest = e2e::lavapipe_manifest();
    if (!e2e::have_tool("Xvfb") || !manifest) GTEST_SKIP() << "Xvfb and lavapipe are needed";
    // The windows start at 0, 180 and 360, and the last ends at 520, which is exactly the
    // display's width.
    e2e::Display display(3 * int(width) + 40, int(height));
    ASSERT_TRUE(display.ok());
    // Set before the other thread starts, because changing the environment while another thread
    // reads it is a data race, and before either context, because the Vulkan loader reads these to
    // find drivers. Older loaders know only the first name.
    setenv("VK_ICD_FILENAMES", manifest->c_str(), 1);
    setenv("VK_DRIVER_FILES", manifest->c_str(), 1);
    auto* connection = xcb_connect(display.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;

    // Warmed on another thread, as the platform does while the program starts.
    ContextOnThread warm_context;
    warm_context.start([&] {
        auto context = Context::create_for_xcb(connection, screen->root_visual);
        if (context) {
            auto warmed = (*context)->prepare_host_drawing(Renderer::host_format);
            EXPECT_TRUE(warmed) << warmed.error().message();
        }
        // The context is returned even if warming failed; the EXPECT has already marked the test
        // as failed.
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
    EXPECT_EQ(*(*pipelines)->for_target(Renderer::host_format, true), *host_target);
    EXPECT_TRUE((*pipelines)->warm(Renderer::host_format, true));
    // The same format with the other destination gives a separate target, and neither warming the
    // host target nor this lookup marks it warmed.
    auto presented_target = (*pipelines)->for_target(Renderer::host_format, false);
    ASSERT_TRUE(presented_target);
    EXPECT_NE(*presented_target, *host_target);
    EXPECT_FALSE((*presented_target)->warmed);

    auto first = open_window(connection, **warm, 0);
    auto second = open_window(connection, **warm, std::int16_t(width + 20));
    auto cold = open_window(connection, **cold_context, std::int16_t(2 * (width + 20)));
    ASSERT_TRUE(first.renderer && second.renderer && cold.renderer);
    // Each scene is built against its own window's atlas, because the sprites carry tiles from
    // that atlas.
    for (auto* w : { &first, &second, &cold }) ASSERT_TRUE(w->renderer->draw(first_frame(*w->atlas)));
    cold.renderer->wait_idle();
    auto const expected = settled_pixels(connection, cold.id);
    ASSERT_EQ(expected.size(), std::size_t(width) * height * 4);
    EXPECT_EQ(settled_pixels(connection, first.id), expected) << "a warmed window draws what a cold one draws";

    // The first window goes; the second still draws with the pipelines they shared.
    first.renderer.reset();
    // The first of these two draws changes the background and the second restores it. If only the
    // first reached the window, the comparison with the expected pixels would fail.
    Scene again = first_frame(*second.atlas);
    again.background = Rgba::rgb(0x181410);
    ASSERT_TRUE(second.renderer->draw(again));
    again.background = Rgba::rgb(0x101418);
    ASSERT_TRUE(second.renderer->draw(again));
    second.renderer->wait_idle();
    EXPECT_EQ(settled_pixels(connection, second.id), expected);

    second.renderer.reset();
    cold.renderer.reset();
    warm_context.reset();
    cold_context->reset();
    xcb_disconnect(connection);
}

}
}
