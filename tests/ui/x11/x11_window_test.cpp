// The X11 back end's windows on a real X server (Xvfb): what they tell the window manager, what
// they show before their first frame, and what they have the device prepare while idle.

#include "../../e2e/harness.hpp"

#include "resources/icons/window_icon.hpp"
#include "ui/vulkan/pipelines.hpp"
#include "ui/vulkan/renderer.hpp"
#include "ui/x11/x11_platform.hpp"
#include "ui/x11/x11_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace ui::x11 {
namespace {

class QuietHandler final : public PlatformWindowHandler {
public:
    bool on_input(PlatformInput const&) override { return false; }
    void on_request_frame() override {}
    void on_active_status_change(bool) override {}
    void on_hover_status_change(bool) override {}
    void on_resize(Size, float) override
    {
        if (resized) resized();
    }
    void on_moved() override {}
    void on_appearance_changed() override {}
    bool on_should_close() override { return true; }
    void on_close() override {}
    void on_show_again() override
    {
        ++shown_again;
        if (redraw) redraw();
    }
    void on_frames_shown() override
    {
        ++frames_shown;
        if (shown) shown();
    }
    int shown_again { 0 };
    int frames_shown { 0 };
    std::function<void()> shown;
    std::function<void()> redraw;
    std::function<void()> resized;
};

TEST(X11Window, OffersItsIconToTheWindowManager)
{
    if (!e2e::have_tool("Xvfb") || !e2e::have_tool("xprop")) GTEST_SKIP() << "Xvfb and xprop are needed";
    e2e::Display display(640, 480);
    ASSERT_TRUE(display.ok());
    auto platform = X11Platform::create(display.name().c_str());
    ASSERT_TRUE(platform) << platform.error().message();

    QuietHandler handler;
    WindowOptions options;
    options.title = "icon";
    options.bounds = Bounds { { 0, 0 }, { 200, 100 } };
    options.icon = resources::window_icon();
    ASSERT_TRUE(options.icon);
    auto with_icon = (*platform)->open_window(options, handler);
    ASSERT_TRUE(with_icon) << with_icon.error().message();
    options.icon = nullptr;
    auto without_icon = (*platform)->open_window(options, handler);
    ASSERT_TRUE(without_icon) << without_icon.error().message();

    // What another client sees: width and height, then the top-left pixel (transparent black).
    auto icon_of = [&](PlatformWindow& window) {
        auto id = std::to_string(static_cast<X11Window&>(window).id());
        return display.run({ "xprop", "-notype", "-id", id, "-f", "_NET_WM_ICON", "32c", "=$0 $1 $2\\n", "_NET_WM_ICON" })
            .output;
    };
    EXPECT_EQ(icon_of(**with_icon), "_NET_WM_ICON=256 256 0\n");
    EXPECT_NE(icon_of(**without_icon).find("not found"), std::string::npos);

    // And all 256 x 256 ARGB pixels after the size, the tile's dark background among them.
    auto* connection = (*platform)->connection();
    auto cookie = xcb_get_property(connection, 0, static_cast<X11Window&>(**with_icon).id(),
                                   (*platform)->atoms().NET_WM_ICON, XCB_ATOM_CARDINAL, 0, 1u << 20);
    auto* reply = xcb_get_property_reply(connection, cookie, nullptr);
    ASSERT_TRUE(reply);
    ASSERT_EQ(xcb_get_property_value_length(reply), (2 + 256 * 256) * 4);
    auto const* words = static_cast<std::uint32_t const*>(xcb_get_property_value(reply));
    EXPECT_EQ(words[2 + 220 * 256 + 40], 0xff1b1f2au);
    std::free(reply);
}

// The tests that draw: an Xvfb with lavapipe as the Vulkan driver, and the platform on it.
class X11WindowDrawing : public testing::Test {
protected:
    void SetUp() override
    {
        auto const manifest = e2e::lavapipe_manifest();
        if (!e2e::have_tool("Xvfb") || !manifest) GTEST_SKIP() << "Xvfb and lavapipe are needed";
        m_display.emplace(320, 240);
        ASSERT_TRUE(m_display->ok());
        setenv("VK_ICD_FILENAMES", manifest->c_str(), 1);
        setenv("VK_DRIVER_FILES", manifest->c_str(), 1);
        m_platform.emplace(X11Platform::create(m_display->name().c_str()));
        ASSERT_TRUE(*m_platform) << m_platform->error().message();
    }

    // Before the platform, so it goes after it.
    std::optional<e2e::Display> m_display;
    std::optional<decltype(X11Platform::create(""))> m_platform;
};

TEST_F(X11WindowDrawing, ShowsItsFillUntilItsFirstFrameAndNeverAfter)
{
    auto& platform = *m_platform;

    QuietHandler handler;
    WindowOptions options;
    options.bounds = Bounds { { 0, 0 }, { 200, 100 } };
    options.first_fill = Rgba::rgb(0x336699);
    auto window = (*platform)->open_window(options, handler);
    ASSERT_TRUE(window) << window.error().message();
    auto* connection = (*platform)->connection();
    auto const id = static_cast<X11Window&>(**window).id();
    // On the window's own connection, so after everything the window sent.
    auto pixel = [&] {
        auto* reply = xcb_get_image_reply(connection,
                                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 10, 10, 1, 1, ~0u),
                                          nullptr);
        if (!reply) return 0xdeadbeefu;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_image_data(reply), sizeof value);
        std::free(reply);
        return value & 0xffffffu;
    };
    EXPECT_EQ(pixel(), 0x336699u) << "the fill shows from the map on, before any frame";

    Scene scene;
    scene.background = Rgba::rgb(0x112233);
    (*window)->draw(scene);
    // The window opened long before lavapipe is made: the frame waits for it without blocking
    // the caller, and the platform asks for it again, once, when the device is ready.
    if (!(*window)->shows_frames()) {
        EXPECT_EQ(pixel(), 0x336699u) << "a frame given before the device was ready";
        handler.redraw = [&] { (*window)->draw(scene); };
        ASSERT_TRUE((*platform)->vulkan());
        (*platform)->run([&] { (*platform)->dispatcher().post([&] { (*platform)->quit(); }); });
        EXPECT_EQ(handler.shown_again, 1);
        EXPECT_TRUE((*window)->shows_frames());
    }
    EXPECT_EQ(pixel(), 0x112233u);
    // What the server does to an exposed part: with a background still set, it would clear the
    // frame away (and flicker before every redraw).
    xcb_clear_area(connection, 0, id, 0, 0, 0, 0);
    EXPECT_EQ(pixel(), 0x112233u) << "the fill outlived the first frame";
}

// A window that grows is exposed by the request that resized it. The frame drawn for the new
// size, put after the exposure was reported, shows all of it: the exposure used to make the next
// frame draw everything again (a second full frame on every widening, tens of milliseconds on
// lavapipe). One reported after a put still makes the next frame whole. Made smaller again, the
// window shows its frames from the larger size's shared memory, each pixel where it belongs.
TEST_F(X11WindowDrawing, AResizedWindowIsDrawnWholeOnceAtItsNewSize)
{
    auto& platform = *m_platform;

    QuietHandler handler;
    WindowOptions options;
    options.bounds = Bounds { { 0, 0 }, { 200, 100 } };
    auto window = (*platform)->open_window(options, handler);
    ASSERT_TRUE(window) << window.error().message();
    auto& x11_window = static_cast<X11Window&>(**window);
    auto* connection = (*platform)->connection();
    ASSERT_TRUE((*platform)->vulkan());
    Scene whole;
    whole.background = Rgba::rgb(0x112233);
    (*window)->draw(whole);
    ASSERT_TRUE(x11_window.renderer());

    // A frame that changes one small square, drawn over the image shown.
    auto draw_square = [&] {
        Scene scene;
        scene.background = whole.background;
        Quad quad;
        quad.bounds = { { 10, 10 }, { 8, 8 } };
        quad.content_mask.bounds = quad.bounds;
        quad.background = Rgba::rgb(0xff0000);
        scene.insert(quad);
        scene.damage = std::vector<Bounds> { quad.bounds };
        (*window)->draw(scene);
    };
    // Runs the loop until the server has answered everything sent so far, so that the events
    // it sent before are handled.
    auto settle = [&] {
        xcb_discard_reply(connection, xcb_get_input_focus(connection).sequence);
        auto& loop = (*platform)->dispatcher();
        auto const until = loop.now() + std::chrono::milliseconds(300);
        std::function<void()> look = [&] {
            if (loop.now() > until)
                (*platform)->quit();
            else
                loop.post_at(loop.now() + std::chrono::milliseconds(20), [&] { look(); });
        };
        (*platform)->run([&] { look(); });
    };
    // The window's first exposure (its mapping) is drawn whole.
    settle();
    (*window)->draw(whole);
    draw_square();
    auto const partial = x11_window.renderer()->stats().partial;
    EXPECT_GT(partial, 0u) << "a small change is drawn alone";

    // The window grows: the frame for the new size is drawn as the resize is handled, before the
    // exposure that came with it.
    int resizes = 0;
    handler.resized = [&] {
        ++resizes;
        (*window)->draw(whole);
    };
    std::uint32_t const bigger[] = { 300, 150 };
    xcb_configure_window(connection, x11_window.id(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, bigger);
    xcb_flush(connection);
    settle();
    ASSERT_EQ(resizes, 1);
    auto const presented = x11_window.renderer()->stats().presented;
    draw_square();
    EXPECT_EQ(x11_window.renderer()->stats().presented, presented + 1);
    EXPECT_EQ(x11_window.renderer()->stats().partial, partial + 1) << "the exposure had the frame drawn whole";

    // An exposure after the last put is honoured.
    xcb_clear_area(connection, 1, x11_window.id(), 0, 0, 0, 0);
    settle();
    draw_square();
    EXPECT_EQ(x11_window.renderer()->stats().partial, partial + 1) << "a later exposure was ignored";

    // Smaller again, the frames come from the memory the larger size had, at the new width.
    std::uint32_t const smaller[] = { 150, 90 };
    xcb_configure_window(connection, x11_window.id(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, smaller);
    xcb_flush(connection);
    settle();
    EXPECT_EQ(resizes, 2);
    Scene marked;
    marked.background = whole.background;
    Quad quad;
    quad.bounds = { { 100, 60 }, { 10, 10 } };
    quad.content_mask.bounds = quad.bounds;
    quad.background = Rgba::rgb(0x00ff00);
    marked.insert(quad);
    (*window)->draw(marked);
    settle();
    auto pixel = [&](std::int16_t x, std::int16_t y) {
        auto* reply = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, x11_window.id(), x, y, 1, 1, ~0u), nullptr);
        if (!reply) return 0xdeadbeefu;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_image_data(reply), sizeof value);
        std::free(reply);
        return value & 0xffffffu;
    };
    EXPECT_EQ(pixel(104, 64), 0x00ff00u);
    EXPECT_EQ(pixel(94, 64), 0x112233u);
    EXPECT_EQ(pixel(104, 74), 0x112233u);
}

// A frame is on the display only once the server comes to its put; a key's answer counts as
// drawn from then (see App::expect_answer). The report comes from the loop, once, and by then
// another client reads the frame's pixels.
TEST_F(X11WindowDrawing, ReportsWhenTheServerShowsTheFramesDrawn)
{
    auto& platform = *m_platform;

    QuietHandler handler;
    WindowOptions options;
    options.bounds = Bounds { { 0, 0 }, { 200, 100 } };
    auto window = (*platform)->open_window(options, handler);
    ASSERT_TRUE(window) << window.error().message();
    ASSERT_TRUE((*platform)->vulkan());
    auto const id = static_cast<X11Window&>(**window).id();
    auto* other = xcb_connect(m_display->name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    auto pixel_seen_elsewhere = [&] {
        auto* reply = xcb_get_image_reply(other, xcb_get_image(other, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 10, 10, 1, 1, ~0u),
                                          nullptr);
        if (!reply) return 0xdeadbeefu;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_image_data(reply), sizeof value);
        std::free(reply);
        return value & 0xffffffu;
    };

    auto& loop = (*platform)->dispatcher();
    auto run_until_shown = [&] {
        auto const deadline = loop.now() + std::chrono::seconds(10);
        std::function<void()> look = [&] {
            if (handler.frames_shown > 0 || loop.now() > deadline)
                (*platform)->quit();
            else
                loop.post_at(loop.now() + std::chrono::milliseconds(5), [&] { look(); });
        };
        (*platform)->run([&] { look(); });
    };
    std::optional<std::uint32_t> at_report;
    handler.shown = [&] { at_report = pixel_seen_elsewhere(); };
    for (auto colour : { 0x112233u, 0x445566u }) {
        SCOPED_TRACE(colour);
        handler.frames_shown = 0;
        at_report.reset();
        Scene scene;
        scene.background = Rgba::rgb(colour);
        (*window)->draw(scene);
        ASSERT_TRUE((*window)->shows_frames());
        EXPECT_TRUE((*window)->report_when_shown());
        run_until_shown();
        EXPECT_EQ(handler.frames_shown, 1);
        EXPECT_EQ(at_report, colour) << "reported shown before the server put the frame";
    }
    // Without a frame since, nothing more is reported.
    handler.frames_shown = 0;
    auto const until = loop.now() + std::chrono::milliseconds(100);
    std::function<void()> wait = [&] {
        if (loop.now() > until)
            (*platform)->quit();
        else
            loop.post_at(loop.now() + std::chrono::milliseconds(10), [&] { wait(); });
    };
    (*platform)->run([&] { wait(); });
    EXPECT_EQ(handler.frames_shown, 0);
    xcb_disconnect(other);
}

// A window whose first frame came before the device's later pipelines were made used to queue
// their compiles only at its next frame: in a window that then stays idle, the first flood of
// output paid for them (a quarter of a second of lavapipe's queue thread).
TEST_F(X11WindowDrawing, IdleWindowHasTheLaterPipelinesCompiledWithoutAnotherFrame)
{
    auto& platform = *m_platform;

    QuietHandler handler;
    WindowOptions options;
    options.bounds = Bounds { { 0, 0 }, { 200, 100 } };
    auto window = (*platform)->open_window(options, handler);
    ASSERT_TRUE(window) << window.error().message();
    Scene scene;
    scene.background = Rgba::rgb(0x112233);
    auto context = (*platform)->vulkan();
    ASSERT_TRUE(context) << context.error().message();
    (*window)->draw(scene);
    ASSERT_TRUE((*window)->shows_frames());

    auto pipelines = (*context)->pipelines();
    ASSERT_TRUE(pipelines);
    auto rest_warmed = [&] {
        auto target = (*pipelines)->for_target(vulkan::Renderer::host_format, true);
        return target && (*target)->rest_warmed;
    };
    // Only the loop runs from here: no frame is drawn.
    auto& loop = (*platform)->dispatcher();
    auto const deadline = loop.now() + std::chrono::seconds(20);
    std::function<void()> look = [&] {
        if (rest_warmed() || loop.now() > deadline)
            (*platform)->quit();
        else
            loop.post_at(loop.now() + std::chrono::milliseconds(20), [&] { look(); });
    };
    (*platform)->run([&] { look(); });
    EXPECT_TRUE(rest_warmed());
}

}
}
