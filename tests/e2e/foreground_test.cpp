// The directory, foreground-process and ssh-host polls in the real program: a shell that does
// not report its directory still has it shown in the tab, a program that is not a shell names
// the tab while it runs, and an "ssh" (bash under that name, so /proc shows a real ssh-like
// command line) names its host in the tab and colours the pane border and the status chip with
// the accent of the matching [[ssh.hosts]] entry, whose pattern is written in capitals.

#include "program.hpp"
#include "shared_display.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::Image;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb({ "bash", "sleep" });
}

std::string keep(Image const& shot, std::string const& name) { return e2e::keep_screenshot(shot, "foreground-" + name); }

// The width of the active tab: the pixels of a row below its title that differ from the bar's
// own background (taken at the bar's right end, where no tab reaches).
int tab_width(Image const& shot)
{
    constexpr int y = 24;
    auto const* bar = shot.at(790, y);
    e2e::Rgb const paper { bar[0], bar[1], bar[2] };
    int width = 0;
    for (int x = 34; x < 780; ++x)
        width += !e2e::near(shot.at(x, y), paper, 6);
    return width;
}

constexpr Box pane_area { 0, 30, 800, 455 };
constexpr e2e::Rgb accent { 0x20, 0xd0, 0xa0 };
constexpr Box left_border { 0, 60, 3, 420 };
constexpr Box status_bar { 150, 455, 800, 480 };

class ForegroundE2e : public e2e::SharedDisplayTest<missing_requirement> { };

TEST_F(ForegroundE2e, TheRunningProgramAndTheSshHostNameTheTabAndColourThePane)
{
    auto const home = e2e::make_home("foreground");
    std::ofstream(home / ".config" / "quorvex" / "config.toml", std::ios::app)
        << "[[ssh.hosts]]\nmatch = \"FAKE*\"\naccent = \"#20d0a0\"\n";
    // bash named ssh: /proc shows the comm "ssh" and an argv that ssh itself would take (-c is
    // ssh's cipher option, which takes a value), while bash runs the value and waits.
    fs::create_directories(home / "bin");
    fs::copy_file("/bin/bash", home / "bin" / "ssh");
    // A prompt without the directory report: the pane must find the directory by itself.
    std::ofstream(home / ".shrc", std::ios::app) << "PATH=\"$HOME/bin:$PATH\"\nPS1='$ '\n";
    fs::create_directories(home / "a-longer-directory");

    e2e::Program program(*s_display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot);
    ASSERT_TRUE(e2e::block_cursor(*shot, pane_area)) << keep(*shot, "idle");
    int const idle = tab_width(*shot);

    // Without OSC 7 the directory is polled: "~" becomes the directory's name and back.
    program.type_line("cd a-longer-directory");
    shot = program.wait_for([&](Image const& image) { return tab_width(image) > idle + 60; });
    ASSERT_TRUE(shot);
    EXPECT_GT(tab_width(*shot), idle + 60) << keep(*shot, "cd");
    program.type_line("cd ..");
    shot = program.wait_for([&](Image const& image) { return tab_width(image) == idle; });
    ASSERT_TRUE(shot);
    EXPECT_EQ(tab_width(*shot), idle) << keep(*shot, "cd-back");

    // "~" becomes "sleep" while it runs, and "~" again once the shell is back.
    program.type_line("sleep 30");
    shot = program.wait_for([&](Image const& image) { return tab_width(image) > idle + 20; });
    ASSERT_TRUE(shot);
    EXPECT_GT(tab_width(*shot), idle + 20) << keep(*shot, "sleep");
    int const sleeping = tab_width(*shot);
    program.keys({ "ctrl+c" });
    shot = program.wait_for([&](Image const& image) { return tab_width(image) == idle; });
    ASSERT_TRUE(shot);
    EXPECT_EQ(tab_width(*shot), idle) << keep(*shot, "back");
    EXPECT_FALSE(e2e::find_colour(*shot, accent, left_border, 24));

    // "ssh fakehost.example": a longer title, and the accent on the border and the status chip.
    program.type_line("ssh -c 'echo connected; sleep 30; :' user@fakehost.example");
    shot = program.wait_for([&](Image const& image) {
        return tab_width(image) > sleeping + 80 && e2e::find_colour(image, accent, left_border, 24)
            && e2e::find_colour(image, accent, status_bar, 40);
    });
    ASSERT_TRUE(shot);
    EXPECT_GT(tab_width(*shot), sleeping + 80) << keep(*shot, "ssh");
    EXPECT_TRUE(e2e::find_colour(*shot, accent, left_border, 24)) << keep(*shot, "ssh");
    EXPECT_TRUE(e2e::find_colour(*shot, accent, status_bar, 40)) << keep(*shot, "ssh");
}

}
