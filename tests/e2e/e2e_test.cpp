// The real back end on Xvfb with lavapipe: the program's window, and a probe program whose view
// logs the input it receives and paints fixed content for screenshot checks.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb({ "xclip", "xprop" });
}

// Shared by every test: one display, one probe. Starting them once keeps the suite quick.
struct World {
    std::unique_ptr<e2e::Display> display;
    std::unique_ptr<e2e::Process> probe;
    fs::path log;
    std::string window; // the probe's X window id, decimal
    std::string failure;
};

World& world()
{
    static World w;
    return w;
}

class E2e : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto& w = world();
        if (!missing_requirement().empty() || w.display) return;
        w.display = std::make_unique<e2e::Display>(800, 600);
        if (!w.display->ok()) {
            w.failure = "Xvfb did not start";
            return;
        }
        // A compose table of our own, so the check does not depend on the machine's locale.
        auto compose = e2e::scratch_dir() / "Compose";
        std::ofstream(compose) << "<Multi_key> <a> <e> : \"\xC3\xA6\" ae\n";
        w.log = e2e::scratch_dir() / "probe.log";
        w.probe = std::make_unique<e2e::Process>(
            std::vector<std::string> { QV_PROBE_PATH, w.log.string(), "quorvex-e2e" },
            w.display->environment({ "XCOMPOSEFILE=" + compose.string() }), e2e::scratch_dir() / "probe");
        bool ready = e2e::wait_until([&] { return e2e::file_text(w.log).starts_with("ready\n"); }, 20s);
        auto found = w.display->run({ "xdotool", "search", "--classname", "quorvex-e2e" });
        std::istringstream ids(found.output);
        ids >> w.window;
        if (!ready || w.window.empty()) w.failure = "the probe did not open its window: " + w.probe->standard_error();
    }

    static void TearDownTestSuite()
    {
        auto& w = world();
        w.probe.reset();
        w.display.reset();
        std::error_code ec;
        fs::remove_all(e2e::scratch_dir(), ec);
    }

    void SetUp() override
    {
        if (auto missing = missing_requirement(); !missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(world().failure.empty()) << world().failure;
        m_log_start = e2e::file_text(world().log).size();
        // Focus and pointer start from the same place in every test.
        run({ "xdotool", "windowfocus", "--sync", world().window });
    }

    static e2e::ToolResult run(std::vector<std::string> const& argv, std::optional<std::string> input = std::nullopt)
    {
        return world().display->run(argv, input);
    }

    // The lines the probe logged since this test began.
    [[nodiscard]] std::vector<std::string> new_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(e2e::file_text(world().log).substr(m_log_start));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Waits until `expected` appear, in order (other lines may come between).
    ::testing::AssertionResult logged(std::vector<std::string> const& expected, std::chrono::milliseconds timeout = 10s)
    {
        auto contains_in_order = [&] {
            auto lines = new_lines();
            std::size_t next = 0;
            for (auto const& line : lines)
                if (next < expected.size() && line == expected[next]) ++next;
            return next == expected.size();
        };
        if (e2e::wait_until(contains_in_order, timeout)) return ::testing::AssertionSuccess();
        std::string got;
        for (auto const& line : new_lines()) got += "\n  " + line;
        return ::testing::AssertionFailure() << "logged since the test began:" << got;
    }

    std::size_t m_log_start { 0 };
};

TEST_F(E2e, ProgramWindowHasItsClassAndTitleAndClosingItEndsTheProgram)
{
    auto home = e2e::scratch_dir() / "home";
    fs::create_directories(home);
    e2e::Process program({ QV_PROGRAM_PATH, "--app-id=qv-e2e-class" },
                         world().display->environment({ "HOME=" + home.string() }), e2e::scratch_dir() / "program");
    auto search = run({ "xdotool", "search", "--sync", "--classname", "qv-e2e-class" });
    std::string window;
    std::istringstream(search.output) >> window;
    ASSERT_FALSE(window.empty()) << program.standard_error();
    auto props = run({ "xprop", "-id", window, "WM_CLASS", "_NET_WM_NAME" });
    EXPECT_NE(props.output.find("WM_CLASS(STRING) = \"qv-e2e-class\", \"qv-e2e-class\""), std::string::npos)
        << props.output;
    EXPECT_NE(props.output.find("_NET_WM_NAME(UTF8_STRING) = \"quorvex\""), std::string::npos) << props.output;
    run({ "xdotool", "windowclose", window });
    EXPECT_EQ(program.wait(10s), 0) << program.standard_error();
}

TEST_F(E2e, ProgramWithoutAVulkanDeviceSaysSoInOneLine)
{
    auto home = e2e::scratch_dir() / "home";
    fs::create_directories(home);
    auto missing = (e2e::scratch_dir() / "no-such-driver.json").string();
    e2e::Process program({ QV_PROGRAM_PATH },
                         world().display->environment({ "HOME=" + home.string(), "VK_ICD_FILENAMES=" + missing,
                                                        "VK_DRIVER_FILES=" + missing }),
                         e2e::scratch_dir() / "no-vulkan");
    EXPECT_EQ(program.wait(10s), 1);
    auto err = program.standard_error();
    EXPECT_TRUE(err.starts_with("quorvex: no Vulkan device")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(E2e, TypedKeysReachTheView)
{
    run({ "xdotool", "type", "--delay", "20", "aB1" });
    run({ "xdotool", "key", "ctrl+shift+t", "Return", "F5" });
    EXPECT_TRUE(logged({ "key a a", "key shift-b B", "key 1 1", "key ctrl-shift-t", "key enter", "key f5" }));
}

TEST_F(E2e, ComposeSequenceProducesOneCharacter)
{
    run({ "xdotool", "key", "--delay", "50", "Multi_key", "a", "e" });
    EXPECT_TRUE(logged({ "key e \xC3\xA6" }));
    for (auto const& line : new_lines()) EXPECT_NE(line, "key a a") << "the sequence's first key leaked";
}

TEST_F(E2e, ClickDragAndWheelReachTheView)
{
    auto const& w = world().window;
    run({ "xdotool", "mousemove", "--window", w, "50", "60", "click", "1" });
    run({ "xdotool", "mousemove", "--window", w, "100", "100", "mousedown", "1" });
    run({ "xdotool", "mousemove", "--window", w, "130", "115", "mouseup", "1" });
    run({ "xdotool", "click", "3", "click", "4", "click", "5" });
    EXPECT_TRUE(logged({ "down left 50 60", "up left 50 60", "down left 100 100", "drag 130 115", "up left 130 115",
                         "down right 130 115", "scroll 0 3", "scroll 0 -3" }));
}

// The window that owns CLIPBOARD on `display` now (0: none, or the server could not be asked).
xcb_window_t clipboard_owner(std::string const& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_window_t owner = 0;
    if (!xcb_connection_has_error(c)) {
        char const name[] = "CLIPBOARD";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        if (atom) {
            auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            if (reply) owner = reply->owner;
            std::free(reply);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return owner;
}

TEST_F(E2e, ClipboardRoundTripWithAnotherClient)
{
    // Ours to theirs: short, and large enough to need INCR.
    run({ "xdotool", "key", "F2" });
    ASSERT_TRUE(logged({ "key f2" }));
    EXPECT_EQ(run({ "xclip", "-o", "-selection", "clipboard" }).output, "quorvex clipboard out");
    run({ "xdotool", "key", "F4" });
    ASSERT_TRUE(logged({ "key f4" }));
    EXPECT_EQ(run({ "xclip", "-o", "-selection", "clipboard" }).output, std::string(3 * 1024 * 1024, 'q'));

    // Theirs to ours. xclip stays in the background to serve the selection; -l 1 makes it leave
    // after one request.
    // A fixed pause for xclip to take the selection lost the race on a loaded machine (the program
    // then read the previous owner's text or none): wait until the server names a new owner.
    auto serve = [&](std::string text) {
        auto const before = clipboard_owner(world().display->name());
        auto path = e2e::scratch_dir() / "clip.txt";
        std::ofstream(path, std::ios::binary) << text;
        auto xclip = std::make_unique<e2e::Process>(
            std::vector<std::string> { "xclip", "-quiet", "-loops", "1", "-selection", "clipboard", path.string() },
            world().display->environment(), e2e::scratch_dir() / "xclip");
        e2e::wait_until(
            [&] {
                auto const owner = clipboard_owner(world().display->name());
                return owner != 0 && owner != before;
            },
            5s);
        return xclip;
    };
    auto small = serve("from another client");
    run({ "xdotool", "key", "F3" });
    EXPECT_TRUE(logged({ "clipboard from another client" }));
    auto large = serve(std::string(2'000'000, 'z'));
    run({ "xdotool", "key", "F3" });
    EXPECT_TRUE(logged({ "clipboard 2000000 bytes" }, 10s));
}

// Plays the dragging program's part of XDND (version 5): offers `uri_list` as text/uri-list over
// `target` at (x, y) in root coordinates, drops, and waits for XdndFinished.
bool drag_and_drop(std::string const& display, xcb_window_t target, int x, int y, std::string const& uri_list)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) return false;
    auto atom = [&](char const* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    };
    xcb_atom_t const enter = atom("XdndEnter"), position = atom("XdndPosition"), drop = atom("XdndDrop"),
                     finished = atom("XdndFinished"), status = atom("XdndStatus"),
                     selection = atom("XdndSelection"), uri_type = atom("text/uri-list"),
                     copy = atom("XdndActionCopy");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t source = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, source, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);
    auto send = [&](xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
        xcb_client_message_event_t m {};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = target;
        m.type = type;
        m.data.data32[0] = source;
        m.data.data32[1] = d1;
        m.data.data32[2] = d2;
        m.data.data32[3] = d3;
        m.data.data32[4] = d4;
        xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&m));
        xcb_flush(c);
    };
    send(enter, 5u << 24, uri_type, 0, 0);
    send(position, 0, std::uint32_t(x) << 16 | std::uint32_t(y), XCB_CURRENT_TIME, copy);
    bool accepted = false, done = false, dropped = false;
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        auto type = e->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (m->type == status) {
                accepted = m->data.data32[1] & 1;
                if (accepted && !dropped) {
                    send(drop, 0, XCB_CURRENT_TIME, 0, 0);
                    dropped = true;
                }
            } else if (m->type == finished) {
                done = true;
                accepted = m->data.data32[1] & 1;
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
            xcb_selection_notify_event_t n {};
            n.response_type = XCB_SELECTION_NOTIFY;
            n.time = r->time;
            n.requestor = r->requestor;
            n.selection = r->selection;
            n.target = r->target;
            n.property = XCB_ATOM_NONE;
            if (r->target == uri_type) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, uri_type, 8,
                                    std::uint32_t(uri_list.size()), uri_list.data());
                n.property = r->property;
            }
            xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&n));
            xcb_flush(c);
        }
        std::free(e);
    }
    xcb_disconnect(c);
    return done && accepted;
}

TEST_F(E2e, FileDroppedThroughXdndArrives)
{
    auto target = xcb_window_t(std::stoul(world().window));
    ASSERT_TRUE(drag_and_drop(world().display->name(), target, 150, 250,
                              "file:///tmp/dropped%20file.txt\r\nfile:///tmp/second\r\n"));
    EXPECT_TRUE(logged({ "drop /tmp/dropped file.txt", "drop /tmp/second" }));
}

bool near(std::uint8_t const* p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - b) <= 40;
}

// A screenshot once the window shows its first frame (the box's fill is a cheap sign of it).
std::optional<e2e::Image> settled_screenshot()
{
    std::optional<e2e::Image> shot;
    e2e::wait_until(
        [&] {
            shot = e2e::screenshot(*world().display, world().window);
            return shot && shot->width > 260 && shot->height > 60 && near(shot->at(260, 60), 0xe0, 0x30, 0x30);
        },
        10s);
    return shot;
}

// Text in the embedded font, a rounded bordered box with a blurred shadow, a colour emoji, an
// image and a wavy underline, compared with a reference taken from this renderer
// (QV_E2E_UPDATE_REFERENCES=1 rewrites it), plus checks of the features themselves so a failure
// says what broke.
TEST_F(E2e, ScreenshotShowsTextBoxEmojiAndImage)
{
    run({ "xdotool", "mousemove", "700", "500" });
    auto shot = settled_screenshot();
    ASSERT_TRUE(shot);
    ASSERT_GE(shot->width, 400);
    ASSERT_GE(shot->height, 300);
    auto const scene = shot->crop(0, 0, 400, 300);

    auto is = [&](int x, int y, int r, int g, int b) { return near(scene.at(x, y), r, g, b); };
    EXPECT_TRUE(is(260, 60, 0xe0, 0x30, 0x30)) << "box fill";
    EXPECT_TRUE(is(202, 60, 0x30, 0x50, 0xe0)) << "left border";
    EXPECT_TRUE(is(260, 97, 0x30, 0x50, 0xe0)) << "bottom border";
    EXPECT_TRUE(is(201, 21, 0xff, 0xff, 0xff)) << "rounded corner";
    EXPECT_TRUE(is(204, 134, 0x00, 0xff, 0x00)) << "image, green square";
    EXPECT_TRUE(is(212, 134, 0xff, 0x00, 0xff)) << "image, magenta square";
    int dark = 0, yellow = 0;
    for (int y = 20; y < 75; ++y)
        for (int x = 15; x < 150; ++x) dark += scene.at(x, y)[0] < 96;
    for (int y = 130; y < 195; ++y)
        for (int x = 15; x < 90; ++x) {
            auto const* p = scene.at(x, y);
            yellow += p[0] > 200 && p[1] > 150 && p[2] < 110;
        }
    EXPECT_GT(dark, 300) << "text";
    EXPECT_GT(yellow, 400) << "colour emoji";
    // The shadow falls below and right of the box, fading out: grey near it, white far from it.
    auto const* shade = scene.at(322, 104);
    EXPECT_TRUE(shade[0] < 230 && shade[0] > 60 && shade[0] == shade[2]) << "shadow " << int(shade[0]);
    EXPECT_TRUE(is(345, 125, 0xff, 0xff, 0xff)) << "shadow fades out";
    int green = 0;
    for (int y = 240; y < 262; ++y)
        for (int x = 18; x < 80; ++x) {
            auto const* p = scene.at(x, y);
            green += p[1] > 120 && p[0] < 100 && p[2] < 100;
        }
    EXPECT_GT(green, 40) << "wavy underline";

    fs::path reference = fs::path(QV_REFERENCE_DIR) / "probe.png";
    if (std::getenv("QV_E2E_UPDATE_REFERENCES")) {
        ASSERT_TRUE(e2e::write_png(reference, scene));
        return;
    }
    auto expected = e2e::read_png(reference);
    ASSERT_TRUE(expected) << reference;
    // Anti-aliasing may differ by a few levels between drivers; whole shapes may not.
    EXPECT_LT(e2e::differing_fraction(scene, *expected, 48), 0.01);
}

// Last, as it changes the window: a resize rebuilds the swapchain and the new area is drawn.
TEST_F(E2e, ResizedWindowIsDrawnToItsNewSize)
{
    run({ "xdotool", "windowsize", "--sync", world().window, "520", "380" });
    std::optional<e2e::Image> shot;
    bool drawn = e2e::wait_until(
        [&] {
            shot = e2e::screenshot(*world().display, world().window);
            return shot && shot->width == 520 && shot->height == 380 && near(shot->at(510, 370), 0xff, 0xff, 0xff)
                && near(shot->at(260, 60), 0xe0, 0x30, 0x30);
        },
        10s);
    EXPECT_TRUE(drawn);
}

}
