// Opening a printed path in the real program on Xvfb when the path names a FIFO: ctrl-click on
// "p.png" (made with mkfifo) must not hold the window waiting for a writer. The next command
// typed reaches the shell and its output shows.

#include "program.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using e2e::Box;
using e2e::cell_height;
using e2e::cell_width;
using e2e::Grid;
using e2e::Image;

constexpr Box pane_area { 0, 30, 800, 455 };
constexpr e2e::Rgb green { 0, 200, 0 };

std::string keep(Image const& shot, std::string const& name) { return e2e::keep_screenshot(shot, "open-file-" + name); }

// Regression: the picture probe opened the FIFO on the main thread and waited for a writer, so
// the window froze and every key after the click was lost.
TEST(OpenFileE2e, ControlClickOnAFifoNamedLikeAPictureLeavesTheWindowResponsive)
{
    if (auto missing = e2e::missing_on_xvfb({}); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    auto const home = e2e::make_home("open-file");
    ASSERT_EQ(::mkfifo((home / "p.png").c_str(), 0600), 0);
    e2e::Program program(display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    // The grid starts two cells left of the cursor once the prompt "$ " is there.
    std::optional<Box> cursor;
    program.wait_for([&](Image const& shot) {
        cursor = e2e::block_cursor(shot, pane_area);
        return cursor.has_value();
    });
    ASSERT_TRUE(cursor) << "no prompt with a block cursor";
    Grid const grid { cursor->left - 2 * cell_width, cursor->top };

    // The name printed on the second row, then the prompt on the third.
    program.type_line("echo p.png");
    auto shot = program.wait_for([&](Image const& image) {
        auto const moved = e2e::block_cursor(image, pane_area);
        return moved && moved->top == grid.cells(2, 0).top;
    });
    ASSERT_TRUE(shot);
    auto const name = grid.cells(1, 1);
    auto const x = std::to_string(name.left + cell_width / 2);
    auto const y = std::to_string(name.top + cell_height / 2);
    display.run({ "xdotool", "mousemove", "--window", program.window(), x, y, "keydown", "ctrl", "click", "1",
        "keyup", "ctrl" });

    program.type_line("mark 0 200 0");
    shot = program.wait_for([](Image const& image) { return e2e::find_colour(image, green, pane_area).has_value(); });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(e2e::find_colour(*shot, green, pane_area)) << keep(*shot, "after-click");
}

}
