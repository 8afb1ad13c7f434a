// The quorvex program itself on Xvfb with lavapipe: a shell in a pane, what the pane draws, the
// default keys, and pinned workspaces across restarts. Each test starts the program in a home of
// its own and drives it as a user would, with keys, files and screenshots.

#include "program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::cell_height;
using e2e::cell_width;
using e2e::Grid;
using e2e::Image;

std::string missing_requirement()
{
    for (char const* tool : { "Xvfb", "xdotool", "import" })
        if (!e2e::have_tool(tool)) return std::string(tool) + " is not installed";
    if (!e2e::lavapipe_manifest()) return "Mesa's lavapipe Vulkan driver is not installed";
    return {};
}

// Below the tab bar, inside the window's 800x480.
constexpr Box pane_area { 0, 30, 800, 480 };

class ProgramE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!missing_requirement().empty()) return;
        s_display = new e2e::Display(1024, 768);
    }

    static void TearDownTestSuite()
    {
        delete s_display;
        s_display = nullptr;
        std::error_code ec;
        fs::remove_all(e2e::scratch_dir(), ec);
    }

    void SetUp() override
    {
        if (auto missing = missing_requirement(); !missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(s_display && s_display->ok()) << "Xvfb did not start";
    }

    static e2e::Display& display() { return *s_display; }

    // The grid of the only pane, found from the block cursor that follows the first prompt "$ ".
    static std::optional<Grid> first_prompt(e2e::Program const& program)
    {
        std::optional<Box> cursor;
        program.wait_for([&](Image const& shot) { return (cursor = e2e::block_cursor(shot, pane_area)).has_value(); });
        if (!cursor) return std::nullopt;
        return Grid { cursor->left - 2 * cell_width, cursor->top };
    }

    // Keeps a screenshot that a failed check is about, beside the test program, and says where.
    // Used only in failure messages, which gtest builds only when a check fails.
    static std::string keep(Image const& shot, std::string const& name)
    {
        auto path = fs::current_path() / ("e2e-" + name + ".png");
        e2e::write_png(path, shot);
        return "screenshot: " + path.string();
    }

    static inline e2e::Display* s_display = nullptr;
};

// A pane runs the user's shell: typed keys reach it and its output is drawn. No text recognition:
// "hello" on the output row must look exactly like "hello" in the typed command above it.
TEST_F(ProgramE2e, TypedEchoShowsItsOutputOnTheNextLine)
{
    e2e::Program program(display(), e2e::make_home("echo"));
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << "no prompt with a block cursor: " << program.process().standard_error();

    program.type_line("echo hello");
    auto const shot = program.wait_for([&](Image const& image) {
        auto cursor = e2e::block_cursor(image, pane_area);
        return cursor && *cursor == grid->cells(2, 2);
    });
    ASSERT_TRUE(shot);
    ASSERT_EQ(e2e::block_cursor(*shot, pane_area), grid->cells(2, 2)) << "no new prompt; " << keep(*shot, "echo");
    EXPECT_GT(e2e::ink(*shot, grid->cells(1, 0, 5)), 100) << keep(*shot, "echo");
    EXPECT_TRUE(e2e::same_cells(*shot, *grid, 1, 0, 0, 7, 5)) << "output differs from the argument; " << keep(*shot, "echo");
    EXPECT_TRUE(e2e::same_cells(*shot, *grid, 1, 2, 1, 3, 1)) << "the two l differ; " << keep(*shot, "echo");
    EXPECT_FALSE(e2e::same_cells(*shot, *grid, 1, 0, 1, 1, 1)) << "h and e look alike; " << keep(*shot, "echo");
    EXPECT_EQ(e2e::ink(*shot, grid->cells(1, 5, 40)), 0) << "more than hello on the row; " << keep(*shot, "echo");
    EXPECT_TRUE(e2e::same_cells(*shot, *grid, 2, 0, 0, 0, 2)) << "the next prompt differs; " << keep(*shot, "echo");
}

}
