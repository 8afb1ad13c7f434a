// The start options in the real program: the directory argument and -e choose where and what the
// first pane runs, QUORVEX_CONFIG (or, when it is unset, the older TARNU_CONFIG) names the settings
// file, the pane's program gets the environment the terminal announces itself with, without the
// desktop's start-up token meant for quorvex alone, and --no-startup-commands restores a pinned
// workspace without running its startup command.

#include "program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::Image;

constexpr Box pane_area { 0, 30, 800, 455 };
constexpr e2e::Rgb chosen_background { 0x20, 0x30, 0x40 };
constexpr Box toast_area { 300, 300, 800, 455 }; // above the status bar

struct Case {
    char const* name;
    char const* variable; // names the settings file
};

class StartOptionsE2e : public ::testing::TestWithParam<Case> {};

TEST_P(StartOptionsE2e, CommandLineAndEnvironmentReachTheFirstPane)
{
    if (auto missing = e2e::missing_on_xvfb({ "sh", "env", "cat" }); !missing.empty())
        GTEST_SKIP() << missing;
    // Only the variable of the case may name the file, whatever the test's own environment says.
    for (char const* name : { "QUORVEX_CONFIG", "TARNU_CONFIG" })
        ::unsetenv(name);
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    auto const& c = GetParam();
    auto const home = e2e::make_home(std::string("start-options-") + c.name);
    // The file the variable names, not the one in ~/.config, gives the colours.
    auto const settings = home / "elsewhere" / "settings.toml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << e2e::file_text(home / ".config" / "quorvex" / "config.toml")
                            << "[colors]\nbackground = \"#203040\"\n";
    auto const report = home / "child.txt";
    e2e::Program program(display, home,
                         { "-e", "sh", "-c", "env > child.tmp; pwd >> child.tmp; mv child.tmp child.txt; exec cat" },
                         { std::string(c.variable) + "=" + settings.string(), "DESKTOP_STARTUP_ID=startup-id",
                           "XDG_ACTIVATION_TOKEN=activation-token" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();

    auto shot = program.wait_for([](Image const& image) { return e2e::find_colour(image, chosen_background, pane_area, 6).has_value(); });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(e2e::find_colour(*shot, chosen_background, pane_area, 6))
        << e2e::keep_screenshot(*shot, std::string("start-options-") + c.name);

    ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(report); }, 10s)) << "the -e command did not run";
    std::map<std::string, std::string> environment;
    std::string directory;
    std::istringstream lines(e2e::file_text(report));
    for (std::string line; std::getline(lines, line);) {
        if (auto const equals = line.find('='); equals != std::string::npos && !line.starts_with("/"))
            environment[line.substr(0, equals)] = line.substr(equals + 1);
        else
            directory = line;
    }
    // The directory argument is where the command runs.
    EXPECT_EQ(fs::path(directory), home);
    auto const session = std::to_string(program.process().pid()) + "-0";
    std::pair<char const*, std::string> const wanted[] = {
        { "TERM", "xterm-256color" }, { "COLORTERM", "truecolor" }, { "TERM_PROGRAM", "Quorvex" },
        { "TERM_PROGRAM_VERSION", "0.9.0" }, { "QUORVEX_VERSION", "0.9.0" }, { "TARNU_VERSION", "0.9.0" },
        { "QUORVEX_SESSION", session }, { "TARNU_SESSION", session }, { "WINDOWID", "0" },
        { "HOME", home.string() },
    };
    for (auto const& [name, value] : wanted)
        EXPECT_EQ(environment[name], value) << name;
    EXPECT_FALSE(environment.contains("DESKTOP_STARTUP_ID"));
    EXPECT_FALSE(environment.contains("XDG_ACTIVATION_TOKEN"));
}

// A pinned workspace whose pane runs `touch ran-at-start` when it is restored.
TEST(StartupCommandsE2e, RunWhenRestoredUnlessTheSwitchSaysNot)
{
    if (auto missing = e2e::missing_on_xvfb({ "sh", "touch" }); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    for (bool const skipped : { false, true }) {
        SCOPED_TRACE(skipped ? "--no-startup-commands" : "no switch");
        auto const home = e2e::make_home(skipped ? "startup-skipped" : "startup-run");
        std::ofstream(home / ".cache" / "quorvex" / "workspaces.json")
            << "{\"version\": 3, \"workspaces\": [{\"name\": \"pinned\", \"active_tab\": 0, \"tabs\": ["
               "{\"layout\": {\"leaf\": {\"cwd\": \"" + home.string() + "\", \"command\": \"touch ran-at-start\"}}, "
               "\"active\": 0}]}]}\n";
        std::vector<std::string> arguments;
        if (skipped)
            arguments.emplace_back("--no-startup-commands");
        e2e::Program program(display, home, arguments);
        ASSERT_TRUE(program.failure().empty()) << program.failure();
        auto shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
        ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << "no prompt: " << program.process().standard_error();
        // Typing only after a startup command that runs has run: keys sent while it is being
        // written would land in the middle of its line.
        if (!skipped) {
            ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(home / "ran-at-start"); }, 30s))
                << "the startup command did not run; " << e2e::keep_screenshot(*program.screenshot(), "startup-commands");
        }
        // The shell answers typing either way; by then a command that runs has had its turn.
        program.type_line("touch typed");
        ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(home / "typed"); }, 30s))
            << "the shell did not start; " << e2e::keep_screenshot(*program.screenshot(), "startup-commands");
        if (skipped) {
            EXPECT_FALSE(e2e::wait_until([&] { return fs::exists(home / "ran-at-start"); }, 2s));
        }
    }
}

// Shift held down before the window opens skips the restored startup command: the window knows
// the keyboard's state when it decides, before any key event has reached it. The window is not
// focused (no window manager here) until the check is done, so no focus event tells it either.
TEST(StartupCommandsE2e, ShiftHeldAtLaunchSkipsThem)
{
    if (auto missing = e2e::missing_on_xvfb({ "sh", "touch" }); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    auto const home = e2e::make_home("startup-shift");
    std::ofstream(home / ".cache" / "quorvex" / "workspaces.json")
        << "{\"version\": 3, \"workspaces\": [{\"name\": \"pinned\", \"active_tab\": 0, \"tabs\": ["
           "{\"layout\": {\"leaf\": {\"cwd\": \"" + home.string() + "\", \"command\": \"touch ran-at-start\"}}, "
           "\"active\": 0}]}]}\n";
    ASSERT_EQ(display.run({ "xdotool", "keydown", "shift" }).status, 0);
    e2e::Program program(display, home, {}, {}, e2e::Program::Focus::Leave);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    // The toast sits in the window's bottom-right corner for a few seconds.
    auto shot = program.wait_for([](Image const& image) { return e2e::find_colour(image, e2e::toast_colour, toast_area, 3).has_value(); },
                                 5s);
    display.run({ "xdotool", "keyup", "shift" });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(e2e::find_colour(*shot, e2e::toast_colour, toast_area, 3))
        << "no toast says the commands were skipped; " << e2e::keep_screenshot(*shot, "startup-shift");
    program.focus();
    shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << "no prompt: " << program.process().standard_error();
    program.type_line("touch typed");
    ASSERT_TRUE(e2e::wait_until([&] { return fs::exists(home / "typed"); }, 30s))
        << "the shell did not start; " << e2e::keep_screenshot(*program.screenshot(), "startup-shift");
    EXPECT_FALSE(fs::exists(home / "ran-at-start")) << "the startup command ran with shift held";
}

// Regression: the private picture copies of a quorvex that was killed before their previews ran
// stayed in the cache until a later preview an hour on. At start the copies whose writer no
// longer runs go; those of a running instance (this test program stands in for one) stay.
TEST(StartE2e, PictureCopiesOfAProgramNoLongerRunningAreSwept)
{
    if (auto missing = e2e::missing_on_xvfb({ "sh" }); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    auto const home = e2e::make_home("picture-sweep");
    auto const pictures = home / ".cache" / "quorvex" / "pictures";
    fs::create_directories(pictures);
    fs::permissions(pictures, fs::perms::owner_all);
    pid_t const gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    auto const left = pictures / ("preview-" + std::to_string(gone) + "-1-0");
    auto const kept = pictures / ("preview-" + std::to_string(::getpid()) + "-1-0");
    std::ofstream(left) << "x";
    std::ofstream(kept) << "x";
    e2e::Program program(display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    EXPECT_TRUE(e2e::wait_until([&] { return !fs::exists(left); }, 10s)) << "the killed program's copy stayed";
    EXPECT_TRUE(fs::exists(kept)) << "a running program's copy was removed";
}

INSTANTIATE_TEST_SUITE_P(Settings, StartOptionsE2e,
                         ::testing::Values(Case { "current", "QUORVEX_CONFIG" }, Case { "legacy", "TARNU_CONFIG" }),
                         [](auto const& info) { return std::string(info.param.name); });

}
