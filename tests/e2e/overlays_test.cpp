// The window's overlays in the real program on Xvfb with lavapipe, in one run: the command
// palette splits the pane from "spr", the file finder opens a file in the user's editor (a fake
// one that records what it was asked to open), and the theme picker previews a preset, gives the
// old colours back on escape and, confirmed, writes the preset into the settings file, which
// keeps every comment.

#include "program.hpp"
#include "shared_display.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::Image;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb();
}

// The mean of the red, green and blue values inside `box`: dark themes stay low, light ones high.
double brightness(Image const& image, Box box)
{
    double sum = 0;
    int count = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            auto const* pixel = image.at(x, y);
            sum += pixel[0] + pixel[1] + pixel[2];
            count += 3;
        }
    return count ? sum / count : 0;
}

constexpr Box pane_area { 0, 30, 800, 480 };
constexpr Box right_half { 400, 30, 800, 480 };
// Bottom left of the window: empty pane background, outside the overlay's box.
constexpr Box corner { 8, 440, 60, 470 };

std::string const settings_text = "# my quorvex settings\n"
                                  "[cursor]\nblink = false # steady\n"
                                  "[font]\nsize = 15\n"
                                  "# the drawer stays shut\n[tree]\nopen_on_startup = false\n"
                                  "\n# colours\n[colors]\npreset = \"catppuccin-mocha\" # dark\n"
                                  "\n# end of file\n";

class OverlaysE2e : public e2e::SharedDisplayTest<missing_requirement> { };

TEST_F(OverlaysE2e, PaletteSplitsFinderOpensInTheEditorThemePickerPreviewsRestoresAndSaves)
{
    auto const home = e2e::make_home("overlays");
    auto const settings = home / ".config" / "quorvex" / "config.toml";
    std::ofstream(settings) << settings_text;
    fs::create_directories(home / "notes");
    std::ofstream(home / "notes" / "todo-list.txt") << "milk\n";
    // The user's editor: records the file it was asked to open.
    fs::create_directories(home / "bin");
    std::ofstream(home / "bin" / "fake-editor") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/opened.txt\"\n";
    fs::permissions(home / "bin" / "fake-editor", fs::perms::owner_all);
    // Files open in the editor through an integrated bash, which reads .bashrc.
    std::ofstream(home / ".bashrc", std::ios::app) << "PATH=\"$HOME/bin:$PATH\"; export EDITOR=fake-editor; unset VISUAL\n";

    e2e::Program program(*s_display, home, {}, { "SHELL=/bin/bash" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const first = program.wait_for([](Image const& shot) { return e2e::block_cursor(shot, pane_area).has_value(); });
    ASSERT_TRUE(first && e2e::block_cursor(*first, pane_area)) << program.process().standard_error();

    // ctrl-shift-p, "spr", Enter: the pane splits and the new one on the right takes focus.
    program.keys({ "ctrl+shift+p" });
    program.type("spr");
    program.keys({ "Return" });
    auto const split = program.wait_for([](Image const& shot) { return e2e::block_cursor(shot, right_half).has_value(); });
    ASSERT_TRUE(split && e2e::block_cursor(*split, right_half)) << "the palette did not split the pane";

    // The finder lists the files below the tree root; Enter opens the best match in the editor.
    program.keys({ "ctrl+shift+o" });
    std::this_thread::sleep_for(300ms); // the index is built in the background
    program.type("todo");
    program.keys({ "Return" });
    auto const opened = home / "opened.txt";
    for (int i = 0; i < 100 && e2e::file_text(opened).empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(e2e::file_text(opened), (home / "notes" / "todo-list.txt").string() + "\n");

    // The theme picker previews the next preset (a light one) at once; escape gives the dark
    // theme back, and nothing is written.
    auto const before = program.screenshot();
    ASSERT_TRUE(before);
    double const dark = brightness(*before, corner);
    EXPECT_LT(dark, 60);
    program.keys({ "ctrl+w", "shift+t", "Down" });
    auto const preview = program.wait_for([&](Image const& shot) { return brightness(shot, corner) > 100; });
    ASSERT_TRUE(preview);
    EXPECT_GT(brightness(*preview, corner), 100) << "no light preview";
    program.keys({ "Escape" });
    auto const restored = program.wait_for([&](Image const& shot) { return std::abs(brightness(shot, corner) - dark) < 3; });
    ASSERT_TRUE(restored);
    EXPECT_NEAR(brightness(*restored, corner), dark, 3) << "escape did not restore the theme";
    EXPECT_EQ(e2e::file_text(settings), settings_text);

    // Confirmed, the preset is kept and written; every comment outside [colors] stays.
    program.keys({ "ctrl+w", "shift+t", "Down", "Return" });
    auto const light = program.wait_for([&](Image const& shot) { return brightness(shot, corner) > 200; });
    ASSERT_TRUE(light);
    EXPECT_GT(brightness(*light, corner), 200) << "the picked theme is not shown";
    std::string written;
    for (int i = 0; i < 50 && (written = e2e::file_text(settings)) == settings_text; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(written, "# my quorvex settings\n"
                       "[cursor]\nblink = false # steady\n"
                       "[font]\nsize = 15\n"
                       "# the drawer stays shut\n[tree]\nopen_on_startup = false\n"
                       "\n# colours\n[colors]\npreset = \"catppuccin-latte\"\n"
                       "\n# end of file\n");
}

}
