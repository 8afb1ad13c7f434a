// The program on its Wayland back end under a headless sway: which back end the environment
// chooses, the clipboard both ways with wl-copy and wl-paste, key repeat, compose sequences across
// keymap changes, the output's scale, an idle window that costs nothing, frames of damaged
// regions against a full redraw, the first frame at the tile's size and the main thread going on
// while the device is made, and the end when the compositor goes away.

#include "program.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::Grid;
using e2e::Image;

constexpr Box pane_area { 0, 30, 800, 480 };

std::string missing_requirement()
{
    if (auto missing = e2e::Compositor::missing_requirement(); !missing.empty())
        return missing;
    if (!e2e::lavapipe_manifest())
        return "Mesa's lavapipe Vulkan driver is not installed";
    return {};
}

class WaylandE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (missing_requirement().empty())
            s_compositor = new e2e::Compositor(800, 480);
    }

    static void TearDownTestSuite()
    {
        delete s_compositor;
        s_compositor = nullptr;
        std::error_code ec;
        fs::remove_all(e2e::scratch_dir(), ec);
    }

    void SetUp() override
    {
        if (auto missing = missing_requirement(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(s_compositor && s_compositor->ok()) << "sway did not start";
    }

    static e2e::Compositor& compositor() { return *s_compositor; }

    // The grid of the pane once its first prompt "$ " stands before the block cursor.
    static std::optional<Grid> first_prompt(e2e::Program const& program)
    {
        std::optional<Box> cursor;
        program.wait_for([&](Image const& shot) {
            cursor = e2e::block_cursor(shot, pane_area);
            return cursor
                && e2e::inked_columns(
                       shot, { cursor->left - 18, cursor->top, cursor->left - 9, cursor->bottom })
                >= 4;
        });
        if (!cursor)
            return std::nullopt;
        return Grid { cursor->left - 2 * e2e::cell_width, cursor->top };
    }

    static inline e2e::Compositor* s_compositor = nullptr;
};

std::string run_to_end(
    e2e::Desktop const& desktop, std::vector<std::string> const& extra_environment, int& status)
{
    auto const home = e2e::make_home("choice");
    e2e::Process program({ QV_PROGRAM_PATH, home.string() }, desktop.environment(extra_environment),
        e2e::scratch_dir() / "choice");
    status = program.wait(20s).value_or(-2);
    return program.standard_error();
}

TEST_F(WaylandE2e, EnvironmentChoosesTheBackEnd)
{
    {
        // WAYLAND_DISPLAY wins over DISPLAY (here one that does not exist).
        e2e::Program program(compositor(), e2e::make_home("wayland"), {}, { "DISPLAY=:987" });
        EXPECT_TRUE(program.failure().empty()) << program.failure();
    }
    int status = 0;
    auto error = run_to_end(compositor(), { "WAYLAND_DISPLAY=", "DISPLAY=" }, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error, "quorvex: no display: neither WAYLAND_DISPLAY nor DISPLAY is set\n");

    error = run_to_end(compositor(), { "WAYLAND_DISPLAY=no-such-socket", "DISPLAY=" }, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error, "quorvex: cannot connect to the Wayland compositor \"no-such-socket\"\n");
}

// Text copied by another program is pasted into the pane (ctrl-shift-v), and text the pane's
// program copies (OSC 52) reaches other programs, also one that stops reading early.
TEST_F(WaylandE2e, ClipboardGoesBothWays)
{
    auto const home = e2e::make_home("clipboard");
    std::ofstream(home / "big-copy")
        << "printf '\\033]52;c;%s\\a' \"$(head -c 300000 /dev/zero | tr '\\0' q | base64 -w0)\"\n";
    e2e::Program program(compositor(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << program.process().standard_error();

    {
        // Serves one paste, then ends.
        e2e::Process copier({ "wl-copy", "--foreground", "--paste-once", "echo pasted" },
            compositor().environment(), e2e::scratch_dir() / "wl-copy");
        ASSERT_TRUE(e2e::wait_until(
            [&] {
                return compositor().run({ "wl-paste", "--list-types" }).output.find("text/plain")
                    != std::string::npos;
            },
            10s));
        // Listing the types took no paste; the program's does.
        program.keys({ "ctrl+shift+v", "Return" });
        auto const shot = program.wait_for([&](Image const& image) {
            return e2e::block_cursor(image, pane_area) == grid->cells(2, 2);
        });
        ASSERT_TRUE(shot);
        EXPECT_EQ(e2e::block_cursor(*shot, pane_area), grid->cells(2, 2))
            << "no new prompt after the paste";
        EXPECT_TRUE(e2e::same_cells(*shot, *grid, 1, 0, 0, 7, 6)) << "the pasted command's output";
        EXPECT_TRUE(copier.wait(5s)) << "wl-copy served no paste";
    }

    program.type_line("printf '\\033]52;c;%s\\a' \"$(printf 'from the pane' | base64)\"");
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            return compositor().run({ "wl-paste", "-n" }).output == "from the pane";
        },
        10s))
        << "the clipboard holds: " << compositor().run({ "wl-paste", "-n" }).output;

    // A reader that takes the start of a large clipboard and closes its end: the program's next
    // write into that pipe raised SIGPIPE, which ended the whole program.
    program.type_line("sh ~/big-copy");
    EXPECT_TRUE(e2e::wait_until(
        [&] { return compositor().run({ "wl-paste", "-n" }).output.size() == 300'000; }, 10s))
        << "the large copy did not arrive";
    EXPECT_EQ(compositor().run({ "sh", "-c", "wl-paste | head -c 1" }).output, "q");
    EXPECT_EQ(program.process().wait(200ms), std::nullopt) << "the program ended";
}

// Presses `key` on a fresh virtual keyboard and holds it for `ms` milliseconds, or less once the
// holder is dropped: the compositor releases the keys of a keyboard whose client has gone.
std::unique_ptr<e2e::Process> hold(e2e::Compositor const& compositor, std::string const& key, int ms)
{
    return std::make_unique<e2e::Process>(
        std::vector<std::string> { "wtype", "-P", key, "-s", std::to_string(ms), "-p", key },
        compositor.environment(), e2e::scratch_dir() / ("hold-" + key));
}

// How many cells of the prompt's row hold something, after the "$ ".
int typed_cells(Image const& shot, Grid grid)
{
    int count = 0;
    for (int column = 2; column < 80; ++column)
        count += e2e::ink(shot, grid.cells(0, column)) > 0;
    return count;
}

// A held key repeats at the compositor's rate, done by the program itself; a rate of 0 turns
// repeat off rather than dividing by it.
TEST_F(WaylandE2e, HeldKeyRepeatsUnlessTheRateIsZero)
{
    e2e::Program program(compositor(), e2e::make_home("repeat"));
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid);

    // sway takes one input setting per command; a refused one would leave its defaults in use.
    auto const set_repeat = [&](std::string const& setting) {
        return compositor().run({ "swaymsg", "input type:keyboard " + setting }).status == 0;
    };
    ASSERT_TRUE(set_repeat("repeat_delay 200") && set_repeat("repeat_rate 20"));
    std::optional<Image> shot;
    {
        // 200 ms, then one every 50 ms. Held until five x's and the cursor show rather than for
        // a fixed time: the repeats are the program's own timers, and a program kept off its
        // cores while the key is down repeats less in that time.
        auto const holder = hold(compositor(), "x", 10'000);
        shot = program.wait_for([&](Image const& image) { return typed_cells(image, *grid) >= 6; });
    }
    ASSERT_TRUE(shot);
    EXPECT_GE(typed_cells(*shot, *grid), 6);
    program.keys({ "ctrl+u" }); // the shell drops the line

    ASSERT_TRUE(set_repeat("repeat_rate 0"));
    hold(compositor(), "y", 800)->wait(10s);
    program.type("z"); // still answering after the held key
    shot = program.wait_for([&](Image const& image) {
        return e2e::block_cursor(image, pane_area) == grid->cells(0, 4);
    });
    EXPECT_TRUE(set_repeat("repeat_delay 600") && set_repeat("repeat_rate 25"));
    ASSERT_TRUE(shot);
    EXPECT_EQ(e2e::block_cursor(*shot, pane_area), grid->cells(0, 4))
        << "one y and one z, no repeat";
}

// Shift held down before the window opens skips the restored startup command: the window learns
// the keyboard's state when the compositor gives it the keyboard, and the command waits for that
// word. Without shift the command runs once the wait is over.
TEST_F(WaylandE2e, ShiftHeldAtLaunchSkipsTheStartupCommands)
{
    auto keyboards = [&] {
        auto const inputs = compositor().run({ "swaymsg", "-t", "get_inputs" }).output;
        std::size_t count = 0;
        for (auto at = inputs.find("\"type\": \"keyboard\""); at != std::string::npos;
             at = inputs.find("\"type\": \"keyboard\"", at + 1))
            ++count;
        return count;
    };
    constexpr Box toast_area { 300, 300, 800, 455 }; // above the status bar
    for (bool const held : { false, true }) {
        SCOPED_TRACE(held ? "shift held" : "no shift");
        auto const home = e2e::make_home(held ? "startup-shift" : "startup-no-shift");
        std::ofstream(home / ".cache" / "quorvex" / "workspaces.json")
            << "{\"version\": 3, \"workspaces\": [{\"name\": \"pinned\", \"active_tab\": 0, \"tabs\": ["
               "{\"layout\": {\"leaf\": {\"cwd\": \"" + home.string() + "\", \"command\": \"touch ran-at-start\"}}, "
               "\"active\": 0}]}]}\n";
        std::unique_ptr<e2e::Process> shift;
        if (held) {
            auto const before = keyboards();
            shift = std::make_unique<e2e::Process>(
                std::vector<std::string> { "wtype", "-M", "shift", "-s", "20000", "-m", "shift" },
                compositor().environment(), e2e::scratch_dir() / "hold-shift");
            ASSERT_TRUE(e2e::wait_until([&] { return keyboards() > before; }, 10s)) << "wtype brought no keyboard";
            std::this_thread::sleep_for(200ms); // its keymap and the press follow the keyboard
        }
        e2e::Program program(compositor(), home);
        ASSERT_TRUE(program.failure().empty()) << program.failure();
        if (!held) {
            EXPECT_TRUE(e2e::wait_until([&] { return fs::exists(home / "ran-at-start"); }, 10s))
                << "the startup command did not run; " << e2e::keep_screenshot(*program.screenshot(), "wayland-startup");
            continue;
        }
        auto shot = program.wait_for(
            [&](Image const& image) { return e2e::find_colour(image, e2e::toast_colour, toast_area, 3).has_value(); }, 6s);
        shift.reset();
        ASSERT_TRUE(shot);
        EXPECT_TRUE(e2e::find_colour(*shot, e2e::toast_colour, toast_area, 3))
            << "no toast says the commands were skipped; " << e2e::keep_screenshot(*shot, "wayland-startup-shift");
        ASSERT_TRUE(first_prompt(program)) << program.process().standard_error();
        program.type("touch typed");
        program.keys({ "Return" });
        ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(home / "typed"); }, 10s))
            << "the shell did not start; " << e2e::keep_screenshot(*program.screenshot(), "wayland-startup-shift");
        EXPECT_FALSE(fs::exists(home / "ran-at-start")) << "the startup command ran with shift held";
    }
}

// Every typing tool is a keyboard of its own, so the compositor sends a new keymap before each
// tool's keys, as it does when the user's keyboards or layouts change. Compose sequences work
// across the changes, and the compose table, which depends on the locale alone, is read once:
// reading it took 20-50 ms of the main thread at each keymap.
TEST_F(WaylandE2e, ComposeTableIsReadOnceAcrossKeymapChanges)
{
    auto const stages = e2e::scratch_dir() / "compose-stages";
    fs::remove(stages);
    auto const rules = e2e::scratch_dir() / "Compose";
    std::ofstream(rules) << "<Multi_key> <a> <e> : \"\xC3\xA6\" ae\n";
    e2e::Program program(compositor(), e2e::make_home("compose"), {},
        { "XCOMPOSEFILE=" + rules.string(), "QV_STAGE_TRACE=" + stages.string() });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid);

    // "æ", "ae" and "æ" again, each from a tool with a keymap of its own.
    auto const cursor_at = [&](int column) {
        return program.wait_for([&](Image const& image) {
            return e2e::block_cursor(image, pane_area) == grid->cells(0, column);
        });
    };
    program.keys({ "Multi_key", "a", "e" });
    ASSERT_TRUE(cursor_at(3)) << "the sequence gave one character";
    program.type("ae");
    ASSERT_TRUE(cursor_at(5));
    program.keys({ "Multi_key", "a", "e" });
    auto const shot = cursor_at(6);
    ASSERT_TRUE(shot) << "the sequence after two keymap changes gave one character";
    EXPECT_TRUE(e2e::same_cells(*shot, *grid, 0, 2, 0, 5, 1)) << "æ both times";
    EXPECT_FALSE(e2e::same_cells(*shot, *grid, 0, 2, 0, 3, 1)) << "æ is not a";

    std::ifstream trace(stages);
    int keymaps = 0, tables = 0;
    for (std::string stage, thread, ns; trace >> stage >> thread >> ns;) {
        keymaps += stage == "keyboard.keymap";
        tables += stage == "keyboard.compose";
    }
    EXPECT_GE(keymaps, 3);
    EXPECT_EQ(tables, 1) << "the compose table was read again at a keymap change";
}

// The window follows its output's scale: its buffer at twice the density on a scale-2 output (as
// its requests show; the picture alone cannot tell it from an enlarged one), and back when the
// scale changes under it, its layout staying in logical pixels.
TEST_F(WaylandE2e, WindowDrawsAtItsOutputsScaleAndFollowsItsChanges)
{
    struct Restore {
        ~Restore() { compositor().run({ "swaymsg", "output * scale 1" }); }
    } restore;
    compositor().run({ "swaymsg", "output * scale 2" });
    e2e::Program program(compositor(), e2e::make_home("scale"), {}, { "WAYLAND_DEBUG=client" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto scales_set = [&] {
        std::vector<std::string> out;
        std::istringstream log(program.process().standard_error());
        for (std::string line; std::getline(log, line);)
            if (auto at = line.find(".set_buffer_scale("); at != std::string::npos)
                out.push_back(line.substr(at + 1, line.find(')', at) - at));
        return out;
    };
    auto cursor_size = [](Image const& shot) {
        auto box = e2e::find_colour(shot, e2e::cursor_colour, { 0, 0, shot.width, shot.height });
        return box ? std::pair { box->width(), box->height() } : std::pair { 0, 0 };
    };
    auto const doubled = std::pair { 2 * e2e::cell_width, 2 * e2e::cell_height };
    auto shot = program.wait_for([&](Image const& image) { return cursor_size(image) == doubled; });
    ASSERT_TRUE(shot);
    EXPECT_EQ(cursor_size(*shot), doubled) << "the block cursor of a cell drawn at scale 2";
    EXPECT_EQ(scales_set(), (std::vector<std::string> { "set_buffer_scale(2)" }));

    compositor().run({ "swaymsg", "output * scale 1" });
    auto const single = std::pair { e2e::cell_width, e2e::cell_height };
    shot = program.wait_for([&](Image const& image) { return cursor_size(image) == single; });
    ASSERT_TRUE(shot);
    EXPECT_EQ(cursor_size(*shot), single) << "the cell after the output went back to scale 1";
    EXPECT_EQ(
        scales_set(), (std::vector<std::string> { "set_buffer_scale(2)", "set_buffer_scale(1)" }));
}

// Under a compositor that draws no title bars (weston here, as GNOME's), the window draws its own
// above the content, and the window's extent includes it; the missing optional protocols
// (decorations, primary selection, activation) stop nothing. Read from the window's requests:
// weston's headless back end offers no screenshots.
TEST_F(WaylandE2e, WindowDrawsItsOwnTitleBarWhereTheCompositorDrawsNone)
{
    if (!e2e::have_tool("weston"))
        GTEST_SKIP() << "weston is not installed";
    auto const runtime = e2e::scratch_dir() / "weston-runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> const session { "XDG_RUNTIME_DIR=" + runtime.string(),
        "WAYLAND_DISPLAY=wayland-weston" };
    e2e::Process weston({ "weston", "--backend=headless-backend.so", "--socket=wayland-weston",
                            "--width=800", "--height=480", "--idle-time=0" },
        compositor().environment(session), e2e::scratch_dir() / "weston");
    ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(runtime / "wayland-weston"); }, 10s))
        << weston.standard_error();

    auto const home = e2e::make_home("weston");
    auto environment = session;
    environment.insert(
        environment.end(), { "HOME=" + home.string(), "SHELL=/bin/sh", "WAYLAND_DEBUG=client" });
    e2e::Process program({ QV_PROGRAM_PATH, home.string() }, compositor().environment(environment),
        e2e::scratch_dir() / "weston-program");
    // The bar: a subsurface 32 px above the content, a buffer 800 px wide and 32 high on it, and
    // the window's extent from the bar's top to the content's bottom.
    auto requested = [&](std::string const& text) {
        return program.standard_error().find(text) != std::string::npos;
    };
    EXPECT_TRUE(
        e2e::wait_until([&] { return requested("set_window_geometry(0, -32, 800, 512)"); }, 20s))
        << program.standard_error().substr(
               program.standard_error().size() > 3000 ? program.standard_error().size() - 3000 : 0);
    EXPECT_TRUE(requested(".set_position(0, -32)"));
    // The resize border: 8 px around the window, title bar included, below the content.
    EXPECT_TRUE(requested(".set_position(-8, -40)"));
    EXPECT_TRUE(requested(".set_destination(816, 528)"));
    EXPECT_TRUE(
        requested(".create_buffer(new id wl_buffer@") && requested(", 0, 800, 32, 3200, 0)"));
    EXPECT_FALSE(program.wait(0ms))
        << "the program ended: " << program.standard_error().substr(0, 4000);
}

// A headless weston of its own with no panel, drawing with pixman so that weston-screenshooter
// (offered under --debug) can read the output back. Like GNOME's, it draws no title bars.
class Weston {
public:
    Weston(e2e::Desktop const& desktop, std::string const& name, int width, int height)
        : m_dir(e2e::scratch_dir() / (name + "-weston"))
    {
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(m_dir / "weston.ini") << "[shell]\npanel-position=none\n"
                                               "background-color=0xff002244\n";
        m_session = { "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(),
            "WAYLAND_DISPLAY=wayland-" + name };
        m_process = std::make_unique<e2e::Process>(
            std::vector<std::string> { "weston", "--config=" + (m_dir / "weston.ini").string(),
                "--backend=headless-backend.so", "--use-pixman", "--debug",
                "--socket=wayland-" + name, "--width=" + std::to_string(width),
                "--height=" + std::to_string(height), "--idle-time=0" },
            desktop.environment(m_session), m_dir / "weston");
        m_ok = e2e::wait_until(
            [&] { return fs::exists(m_dir / "runtime" / ("wayland-" + name)); }, 10s);
    }

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] std::vector<std::string> const& session() const { return m_session; }
    [[nodiscard]] std::string log() const { return m_process->standard_error(); }

    // The whole output, or nullopt.
    [[nodiscard]] std::optional<Image> screenshot(e2e::Desktop const& desktop) const
    {
        auto const dir = m_dir / "shots";
        fs::remove_all(dir);
        fs::create_directories(dir);
        e2e::Process shooter({ "sh", "-c", "cd \"$0\" && exec weston-screenshooter", dir.string() },
            desktop.environment(m_session), m_dir / "shooter");
        if (shooter.wait(10s) != 0)
            return std::nullopt;
        for (auto const& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".png")
                return e2e::read_png(entry.path());
        return std::nullopt;
    }

private:
    fs::path m_dir;
    std::vector<std::string> m_session;
    std::unique_ptr<e2e::Process> m_process;
    bool m_ok { false };
};

// Where the drawn title bar stands on a weston output of one background colour, and the
// columns of its title's ink (the part of the bar left of the buttons).
struct TitleInk {
    int bar_left { 0 }, bar_right { 0 }, bar_top { 0 };
    int ink_left { -1 }, ink_right { -1 }; // ink_left -1: no ink

    [[nodiscard]] int buttons_left() const { return bar_right - 3 * 40; }
};

std::optional<TitleInk> find_title_ink(Image const& shot)
{
    auto differs = [](std::uint8_t const* a, std::uint8_t const* b, int by) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[c]) - int(b[c])) > by)
                return true;
        return false;
    };
    auto const* desk = shot.at(0, 0);
    for (int y = 0; y + 32 <= shot.height; ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < shot.width; ++x)
            if (differs(shot.at(x, y), desk, 8)) {
                if (left < 0)
                    left = x;
                right = x + 1;
            }
        if (left < 0)
            continue;
        TitleInk found { left, right, y };
        auto const* bar = shot.at(left + 2, y + 2);
        for (int x = left; x < found.buttons_left(); ++x)
            for (int row = y; row < y + 32; ++row)
                if (differs(shot.at(x, row), bar, 48)) {
                    if (found.ink_left < 0)
                        found.ink_left = x;
                    found.ink_right = x + 1;
                }
        return found;
    }
    return std::nullopt;
}

// Where the compositor draws no title bars, the window's own bar shows the window's title,
// centred, cut with an ellipsis before the buttons when it is too long, and follows its changes.
TEST_F(WaylandE2e, DrawnTitleBarShowsTheTitleAndItsChanges)
{
    if (!e2e::have_tool("weston") || !e2e::have_tool("weston-screenshooter"))
        GTEST_SKIP() << "weston is not installed";
    Weston weston(compositor(), "title", 1400, 1000);
    ASSERT_TRUE(weston.ok()) << weston.log();

    auto const home = e2e::make_home("title");
    auto const go = e2e::scratch_dir() / "title-go";
    fs::remove(go);
    auto environment = weston.session();
    environment.insert(environment.end(), { "HOME=" + home.string(), "SHELL=/bin/sh" });
    std::string const script
        = "printf '\\033]0;Hello title bar\\007'; "
          "while [ ! -e \"$0\" ]; do sleep 0.05; done; "
          "printf '\\033]0;%s\\007' \"$(printf 'wide title %.0s' $(seq 40))\"; "
          "sleep 60";
    e2e::Process program({ QV_PROGRAM_PATH, home.string(), "-e", "sh", "-c", script, go.string() },
        compositor().environment(environment), e2e::scratch_dir() / "title-program");

    std::optional<TitleInk> ink;
    // "Hello title bar" in bold 14 px: wider than the window's first titles ("quorvex", the
    // command), far narrower than the bar.
    auto const centred = [&] {
        ink = std::nullopt;
        if (auto shot = weston.screenshot(compositor()))
            ink = find_title_ink(*shot);
        return ink && ink->ink_left >= 0 && ink->ink_right - ink->ink_left > 80
            && ink->ink_right - ink->ink_left < 200
            && std::abs((ink->ink_left + ink->ink_right) - (ink->bar_left + ink->bar_right)) <= 8;
    };
    ASSERT_TRUE(e2e::wait_until(centred, 20s))
        << (ink ? std::to_string(ink->ink_left) + ".." + std::to_string(ink->ink_right) + " in "
                       + std::to_string(ink->bar_left) + ".." + std::to_string(ink->bar_right)
                : std::string("no bar"))
        << program.standard_error() << weston.log();
    int const short_width = ink->ink_right - ink->ink_left;

    std::ofstream(go).put('\n');
    auto const cut = [&] {
        ink = std::nullopt;
        if (auto shot = weston.screenshot(compositor()))
            ink = find_title_ink(*shot);
        return ink && ink->ink_left >= 0 && ink->ink_right - ink->ink_left > 2 * short_width;
    };
    ASSERT_TRUE(e2e::wait_until(cut, 10s)) << "the title bar kept the first title";
    // The long title runs from the bar's left margin to the one before the buttons, not into them.
    EXPECT_NEAR(ink->ink_left, ink->bar_left + 12, 3);
    EXPECT_LE(ink->ink_right, ink->buttons_left() - 12);
    EXPECT_GE(ink->ink_right, ink->buttons_left() - 12 - 20);
}

// The window's requests as WAYLAND_DEBUG=client logs them: the surfaces' buffers and damage.
struct RequestLog {
    explicit RequestLog(std::string const& text)
        : text_size(text.size())
        , lines([&] {
            std::vector<std::string> out;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out;
        }())
    {
    }

    // The sizes of the buffers attached to the toplevel's surface, in order, as "WxH".
    [[nodiscard]] std::vector<std::string> attached_sizes() const
    {
        std::map<std::string, std::string> sizes;
        std::string surface;
        std::vector<std::string> out;
        for (auto const& line : lines) {
            if (auto at = line.find(".get_xdg_surface(new id xdg_surface@");
                at != std::string::npos && surface.empty())
                surface = line.substr(line.find("wl_surface@", at), line.rfind(')') - line.find("wl_surface@", at));
            if (auto at = line.find(".create_buffer(new id "); at != std::string::npos) {
                std::istringstream fields(line.substr(at + 22));
                std::string id, offset, width, height;
                std::getline(fields, id, ',');
                std::getline(fields, offset, ',');
                std::getline(fields, width, ',');
                std::getline(fields, height, ',');
                sizes[id] = std::to_string(std::stoi(width)) + "x" + std::to_string(std::stoi(height));
            }
            if (!surface.empty())
                if (auto at = line.find(surface + ".attach("); at != std::string::npos) {
                    auto const begin = at + surface.size() + 8;
                    out.push_back(sizes[line.substr(begin, line.find(',', begin) - begin)]);
                }
        }
        return out;
    }

    // The regions damaged by the frames presented from shared memory, from line `from` on.
    [[nodiscard]] std::vector<std::string> damaged(std::size_t from = 0) const
    {
        std::vector<std::string> out;
        for (std::size_t i = from; i < lines.size(); ++i)
            if (auto at = lines[i].find(".damage_buffer("); at != std::string::npos)
                out.push_back(lines[i].substr(at + 15, lines[i].find(')', at) - at - 15));
        return out;
    }

    std::size_t text_size;
    std::vector<std::string> lines;
};

// A frame assembled from damaged regions in rotating shared-memory buffers, each brought up to
// date with the frames it missed and with the rows of each scroll shifted in place, is the frame
// a full redraw gives, byte for byte. The full redraw: the output's scale to 2 and back, which
// draws the window whole into new buffers.
TEST_F(WaylandE2e, FramesOfDamagedRegionsMatchAFullRedraw)
{
    struct Restore {
        ~Restore() { compositor().run({ "swaymsg", "output * scale 1" }); }
    } restore;
    // Driven through a pipe, with the shell's own `read`, so that no other program comes to the
    // foreground and changes the tab's title between the two pictures.
    auto const pipe = e2e::scratch_dir() / "regions-pipe";
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A full pane, then lines in colours that scroll it a row per frame (the fourth also
    // changing a row as it moves up), then a green bar.
    std::string const script
        = "exec 3< \"$0\"; i=1; while [ $i -le 40 ]; do printf 'filling line %d\\n' $i; "
          "i=$((i + 1)); done; i=1; while [ $i -le 7 ]; do read x <&3; "
          "[ $i -eq 4 ] && printf '\\033[3;1H\\033[45mchanged as it moved\\033[m\\033[999;1H'; "
          "printf '\\033[3%dmline %d of many frames\\033[m\\n' $((i % 7 + 1)) $i; i=$((i + 1)); "
          "done; printf '\\033[48;2;0;200;0m%10s\\033[m\\n' ''; read x <&3";
    auto const stages = e2e::scratch_dir() / "regions-stages";
    fs::remove(stages);
    e2e::Program program(compositor(), e2e::make_home("regions"),
        { "-e", "sh", "-c", script, pipe.string() },
        { "WAYLAND_DEBUG=client", "QV_STAGE_TRACE=" + stages.string() });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    std::ofstream writer(pipe); // held open: a line is read at each step
    for (int line = 0; line < 7; ++line) {
        // A frame for each line: the next line only once this one was presented.
        auto const regions = RequestLog(program.process().standard_error()).damaged().size();
        writer.put('\n').flush();
        e2e::wait_until(
            [&] {
                return RequestLog(program.process().standard_error()).damaged().size() > regions;
            },
            5s);
    }
    e2e::Rgb const green { 0, 200, 0 };
    auto const settled = [&] {
        // The green bar, in two screenshots alike: no frame was on its way.
        std::optional<Image> last;
        std::optional<Image> shot;
        e2e::wait_until(
            [&] {
                shot = program.screenshot();
                bool const same = shot && last && e2e::find_colour(*shot, green, pane_area)
                    && e2e::differing_fraction(*shot, *last, 0) == 0;
                last = shot;
                return same;
            },
            15s);
        return shot;
    };
    auto const partial = settled();
    ASSERT_TRUE(partial && e2e::find_colour(*partial, green, pane_area));
    RequestLog const before(program.process().standard_error());
    auto const drawn = before.damaged();
    auto const smaller = std::count_if(drawn.begin(), drawn.end(),
        [](std::string const& region) { return region != "0, 0, 800, 480"; });
    EXPECT_GE(smaller, 7) << "frames of damaged regions only";
    std::ifstream trace(stages);
    std::size_t moves = 0;
    for (std::string line; std::getline(trace, line);)
        moves += line.starts_with("render.moved ");
    EXPECT_GE(moves, 4u) << "the lines scrolled the pane by moving its rows";

    auto const scaled = [&](std::string const& scale) {
        return e2e::wait_until(
            [&] {
                return program.process().standard_error().find(
                           ".set_buffer_scale(" + scale + ")", before.text_size)
                    != std::string::npos;
            },
            10s);
    };
    compositor().run({ "swaymsg", "output * scale 2" });
    ASSERT_TRUE(scaled("2"));
    compositor().run({ "swaymsg", "output * scale 1" });
    ASSERT_TRUE(scaled("1"));
    auto const redrawn = settled();
    ASSERT_TRUE(redrawn);
    auto const after = RequestLog(program.process().standard_error()).damaged(before.lines.size());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "0, 0, 800, 480") << "the last frame was drawn whole";
    EXPECT_EQ(e2e::differing_fraction(*partial, *redrawn, 0), 0.0)
        << "the frame of damaged regions differs from the full redraw";
}

// Sway gives a window its tile only once a buffer maps it: the first frame drawn has the tile's
// size, not the size the window opened with (600x400 saved here; the tile is the whole output).
TEST_F(WaylandE2e, FirstFrameHasTheTilesSize)
{
    auto const home = e2e::make_home("tile");
    std::ofstream(home / ".cache" / "quorvex" / "window.txt") << "0 0 600 400";
    e2e::Program program(compositor(), home, {}, { "WAYLAND_DEBUG=client" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(first_prompt(program));
    auto sizes = RequestLog(program.process().standard_error()).attached_sizes();
    // A transparent pixel may map the window first: it shows nothing.
    if (!sizes.empty() && sizes.front() == "1x1")
        sizes.erase(sizes.begin());
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), "800x480") << "the first frame's buffer";
}

// The device (lavapipe) is made on its own thread while the window maps. A frame asked for
// meanwhile does not wait for it on the main thread, which goes on reading the shell's output:
// the first frame drawn, once the device is ready, already has what the shell said by then.
TEST_F(WaylandE2e, FirstFrameWaitsForTheDeviceWithoutHoldingTheMainThread)
{
    auto const stages = e2e::scratch_dir() / "start-stages";
    fs::remove(stages);
    e2e::Program program(
        compositor(), e2e::make_home("start"), {}, { "QV_STAGE_TRACE=" + stages.string() });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(first_prompt(program));

    struct Mark {
        std::string stage;
        std::string thread;
        long long ns;
    };
    std::vector<Mark> marks;
    std::ifstream trace(stages);
    for (Mark mark; trace >> mark.stage >> mark.thread >> mark.ns;)
        marks.push_back(mark);
    auto const first = [&](std::string const& stage) {
        auto found = std::find_if(marks.begin(), marks.end(),
            [&](Mark const& mark) { return mark.stage == stage; });
        return found == marks.end() ? std::optional<Mark>() : std::optional(*found);
    };
    auto const start = first("main.start");
    auto const ready = first("vulkan.prepared");
    auto const asked = first("frame.built");
    auto const drawn = first("render.begin");
    ASSERT_TRUE(start && ready && asked && drawn) << e2e::file_text(stages);
    EXPECT_GT(drawn->ns, ready->ns);
    if (asked->ns > ready->ns)
        GTEST_SKIP() << "the device was ready before the first frame was asked for";
    // The shell's first output, read while the device was still being made (10 ms before it was
    // ready, so that it was surely handed over to the main thread first)...
    auto const woke = std::find_if(marks.begin(), marks.end(), [&](Mark const& mark) {
        return mark.stage == "reader.wake" && mark.ns > asked->ns
            && mark.ns < ready->ns - 10'000'000;
    });
    if (woke == marks.end())
        GTEST_SKIP() << "the shell said nothing while the device was being made";
    // ... was handled by the main thread before the first frame was drawn.
    EXPECT_TRUE(std::any_of(marks.begin(), marks.end(), [&](Mark const& mark) {
        return mark.stage == "pane.output" && mark.thread == start->thread && mark.ns > woke->ns
            && mark.ns < drawn->ns;
    })) << "the main thread waited for the device\n"
        << e2e::file_text(stages);
}

// CPU time of a process's main thread, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto after_name = text.rfind(')');
    if (after_name == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    long utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// A window with nothing to show draws no frames and does not spin: its main thread sleeps.
TEST_F(WaylandE2e, IdleWindowCostsNoTime)
{
    e2e::Program program(compositor(), e2e::make_home("idle"));
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(first_prompt(program));
    std::this_thread::sleep_for(1s); // the shell and the first frames settle
    long const before = cpu_ticks(program.process().pid());
    std::this_thread::sleep_for(2s);
    long const after = cpu_ticks(program.process().pid());
    ASSERT_GE(before, 0);
    // A loop that spins takes every tick (about 200 here); an idle one none or nearly none.
    EXPECT_LE(after - before, 10);
}

// The compositor going away ends the program with a message, not a hang or a crash.
TEST_F(WaylandE2e, LostCompositorEndsTheProgram)
{
    auto own = std::make_unique<e2e::Compositor>(800, 480);
    ASSERT_TRUE(own->ok());
    e2e::Program program(*own, e2e::make_home("lost"));
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(first_prompt(program));
    own.reset();
    auto status = program.process().wait(10s);
    ASSERT_TRUE(status) << "the program still runs without its compositor: "
                        << program.process().standard_error();
    EXPECT_NE(program.process().standard_error().find(
                  "quorvex: lost the connection to the Wayland compositor"),
        std::string::npos)
        << program.process().standard_error();
}

}
