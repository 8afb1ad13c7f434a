// The quorvex program itself with lavapipe, on Xvfb and under a headless sway: a shell in a pane,
// what the pane draws, the default keys, and pinned workspaces across restarts, the same on both
// back ends. Each test starts the program in a home of its own and drives it as a user would,
// with keys, files and screenshots.

#include "program.hpp"
#include "reference.hpp"
#include "session_bus.hpp"
#include "shared_display.hpp"

#include "markdown/ansi_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::cell_height;
using e2e::cell_width;
using e2e::Grid;
using e2e::Image;
using e2e::matches_reference;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb();
}

// Below the tab bar, inside the window's 800x480.
constexpr Box pane_area { 0, 30, 800, 480 };

class ProgramE2e : public e2e::SharedDisplayTest<missing_requirement> {
protected:
    static void TearDownTestSuite()
    {
        SharedDisplayTest::TearDownTestSuite();
        std::error_code ec;
        fs::remove_all(e2e::scratch_dir(), ec);
    }

    void SetUp() override
    {
        SharedDisplayTest::SetUp();
        m_desktop = s_display;
    }

    // The desktop this test runs on.
    [[nodiscard]] e2e::Desktop& display() const { return *m_desktop; }

    // Waits until the focused pane's block cursor stands in `cell`; whether it did.
    static bool cursor_reaches(e2e::Program const& program, Box cell)
    {
        Box const around { cell.left - 2, cell.top - 2, cell.right + 2, cell.bottom + 2 };
        auto const shot = program.wait_for(
            [&](Image const& image) { return e2e::block_cursor(image, around) == cell; });
        return shot && e2e::block_cursor(*shot, around) == cell;
    }

    // Waits for the first prompt "$ " of the focused pane inside `region`; that pane's grid, found
    // from its block cursor. Until the shell prints the prompt the cursor is in the first cell,
    // where two cells to its left may hold a pane's border: a "$" is wider than a line, and a
    // blank cell follows it.
    static std::optional<Grid> prompt_within(e2e::Program const& program, Box region)
    {
        std::optional<Box> cursor;
        program.wait_for([&](Image const& shot) {
            cursor = e2e::block_cursor(shot, region);
            if (!cursor)
                return false;
            Grid const grid { cursor->left - 2 * cell_width, cursor->top };
            return e2e::ink(shot, grid.cells(0, 1)) == 0
                && e2e::inked_columns(shot, grid.cells(0, 0)) >= 4;
        });
        if (!cursor)
            return std::nullopt;
        return Grid { cursor->left - 2 * cell_width, cursor->top };
    }

    static std::optional<Grid> first_prompt(e2e::Program const& program)
    {
        return prompt_within(program, pane_area);
    }

    static std::string keep(Image const& shot, std::string const& name) { return e2e::keep_screenshot(shot, name); }

    e2e::Desktop* m_desktop = nullptr;
};

enum class Backend { X11, Wayland };

// The scenarios every back end must pass: X11 on Xvfb, Wayland under a headless sway whose output
// is the window's 800x480, so both screenshots hold the same pixels.
class BothBackends : public ProgramE2e, public ::testing::WithParamInterface<Backend> {
protected:
    static void TearDownTestSuite()
    {
        delete s_compositor;
        s_compositor = nullptr;
        ProgramE2e::TearDownTestSuite();
    }

    void SetUp() override
    {
        if (GetParam() == Backend::X11) {
            ProgramE2e::SetUp();
            return;
        }
        if (auto missing = e2e::Compositor::missing_requirement(); !missing.empty())
            GTEST_SKIP() << missing;
        if (!e2e::lavapipe_manifest())
            GTEST_SKIP() << "Mesa's lavapipe Vulkan driver is not installed";
        // One compositor for every Wayland test of this program.
        if (!s_compositor)
            s_compositor = new e2e::Compositor(800, 480);
        ASSERT_TRUE(s_compositor->ok()) << "sway did not start";
        m_desktop = s_compositor;
    }

    static inline e2e::Compositor* s_compositor = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Backends, BothBackends, ::testing::Values(Backend::X11, Backend::Wayland),
    [](auto const& info) { return info.param == Backend::X11 ? "X11" : "Wayland"; });

// A pane runs the user's shell: typed keys reach it and its output is drawn. No text recognition:
// "hello" on the output row must look exactly like "hello" in the typed command above it.
TEST_P(BothBackends, TypedEchoShowsItsOutputOnTheNextLine)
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
    ASSERT_EQ(e2e::block_cursor(*shot, pane_area), grid->cells(2, 2))
        << "no new prompt; " << keep(*shot, "echo");
    EXPECT_GT(e2e::ink(*shot, grid->cells(1, 0, 5)), 100) << keep(*shot, "echo");
    EXPECT_TRUE(e2e::same_cells(*shot, *grid, 1, 0, 0, 7, 5))
        << "output differs from the argument; " << keep(*shot, "echo");
    EXPECT_TRUE(e2e::same_cells(*shot, *grid, 1, 2, 1, 3, 1))
        << "the two l differ; " << keep(*shot, "echo");
    EXPECT_FALSE(e2e::same_cells(*shot, *grid, 1, 0, 1, 1, 1))
        << "h and e look alike; " << keep(*shot, "echo");
    EXPECT_EQ(e2e::ink(*shot, grid->cells(1, 5, 40)), 0)
        << "more than hello on the row; " << keep(*shot, "echo");
    EXPECT_TRUE(e2e::same_cells(*shot, *grid, 2, 0, 0, 0, 2))
        << "the next prompt differs; " << keep(*shot, "echo");
}

// A blinking cursor's later flips are shown from the pixels the device drew for the first ones
// (the frame trace says "render.kept"); every picture of the pane is then one of exactly two,
// cursor shown or hidden, the same bytes whether the flip was drawn or kept.
TEST_P(BothBackends, BlinkingCursorShowsTheSameTwoPicturesDrawnOrKept)
{
    auto const home = e2e::make_home("blink");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = true\n[font]\nsize = 15\n[tree]\nopen_on_startup = false\n";
    auto const stages = e2e::scratch_dir() / "blink-stages";
    fs::remove(stages);
    e2e::Program program(display(), home, {}, { "QV_STAGE_TRACE=" + stages.string() });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << "no prompt with a block cursor: " << program.process().standard_error();
    auto const cell = grid->cells(0, 2);

    auto kept_frames = [&] {
        std::istringstream trace(e2e::file_text(stages));
        int kept = 0;
        for (std::string line; std::getline(trace, line);)
            kept += line.starts_with("render.kept ");
        return kept;
    };
    // The pane's pixels in each phase, as first seen; every later picture must equal them.
    std::array<std::optional<Image>, 2> phases;
    std::array<int, 2> seen {};
    auto const deadline = std::chrono::steady_clock::now() + 15s;
    while ((kept_frames() < 4 || seen[0] < 3 || seen[1] < 3) && std::chrono::steady_clock::now() < deadline) {
        auto const shot = program.screenshot();
        ASSERT_TRUE(shot);
        auto const pane = shot->crop(pane_area.left, pane_area.top, pane_area.right - pane_area.left,
                                     pane_area.bottom - pane_area.top);
        Box const around { cell.left - 2, cell.top - 2, cell.right + 2, cell.bottom + 2 };
        std::size_t const shown = e2e::find_colour(*shot, e2e::cursor_colour, around) == cell ? 1 : 0;
        ++seen[shown];
        if (!phases[shown]) {
            phases[shown] = pane;
            continue;
        }
        EXPECT_EQ(e2e::differing_fraction(pane, *phases[shown], 0), 0.0)
            << "the cursor " << (shown ? "shown" : "hidden") << " looks otherwise than before; "
            << keep(*shot, "blink") << " " << keep(*phases[shown], "blink-first");
    }
    EXPECT_GE(kept_frames(), 4) << "flips shown from kept pixels";
    EXPECT_GE(seen[0], 3) << "pictures with the cursor hidden";
    EXPECT_GE(seen[1], 3) << "pictures with the cursor shown";
}

std::optional<Box> cursor_in(Image const& shot, Box cell)
{
    return e2e::find_colour(
        shot, e2e::cursor_colour, { cell.left - 2, cell.top - 2, cell.right + 2, cell.bottom + 2 });
}

// The pixel at the middle of a cell.
e2e::Rgb middle(Image const& shot, Box cell)
{
    auto const* p = shot.at((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
    return { p[0], p[1], p[2] };
}

// tests/e2e/styles.sh draws colours (16, 256, truecolour), attributes, underline styles and wide
// characters, then shows the cursor as a block, an underline and a bar. Checked against committed
// references, and feature by feature so that a failure says what broke.
TEST_P(BothBackends, PaneDrawsColoursAttributesWideCharactersAndCursorShapes)
{
    auto const home = e2e::make_home("styles");
    fs::copy_file(fs::path(QV_E2E_SOURCE_DIR) / "styles.sh", home / "styles.sh");
    e2e::Program program(display(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << "no prompt with a block cursor: " << program.process().standard_error();
    program.type_line("sh ~/styles.sh");

    // The script leaves the cursor on row 10, column 9, on an empty cell.
    auto const cell = grid->cells(10, 9);
    auto next_shape = [&] { std::ofstream(home / "next") << ""; };
    auto shot
        = program.wait_for([&](Image const& image) { return cursor_in(image, cell) == cell; });
    ASSERT_TRUE(shot);
    ASSERT_EQ(cursor_in(*shot, cell), cell)
        << "no block cursor where the script left it; " << keep(*shot, "styles");

    // The theme repeats some normal colours among the bright ones; within each eight they differ.
    std::set<e2e::Rgb> normal, bright;
    for (int c = 0; c < 8; ++c) {
        normal.insert(middle(*shot, grid->cells(0, 3 * c + 1)));
        bright.insert(middle(*shot, grid->cells(0, 3 * (c + 8) + 1)));
    }
    EXPECT_EQ(normal.size(), 8u) << keep(*shot, "styles");
    EXPECT_EQ(bright.size(), 8u) << keep(*shot, "styles");
    EXPECT_FALSE(normal.contains(e2e::background) || bright.contains(e2e::background))
        << keep(*shot, "styles");
    // Palette entries 21 and 196 are the cube's pure blue and pure red.
    EXPECT_TRUE(e2e::near(
        shot->at(grid->cells(2, 5).left + 4, grid->cells(2, 5).top + 9), { 0, 0, 255 }, 2))
        << keep(*shot, "styles");
    EXPECT_TRUE(e2e::near(
        shot->at(grid->cells(4, 20).left + 4, grid->cells(4, 20).top + 9), { 255, 0, 0 }, 2))
        << keep(*shot, "styles");
    EXPECT_EQ(middle(*shot, grid->cells(5, 0)), (e2e::Rgb { 0, 255, 128 }))
        << keep(*shot, "styles");
    EXPECT_EQ(middle(*shot, grid->cells(5, 79)), (e2e::Rgb { 237, 18, 128 }))
        << keep(*shot, "styles");
    EXPECT_TRUE(e2e::find_colour(*shot, { 255, 128, 0 }, grid->cells(6, 48, 10), 24))
        << "truecolour text; " << keep(*shot, "styles");
    // A wide character takes two cells: its background spans both, and its glyph is drawn there.
    auto const wide = e2e::find_colour(*shot, { 0, 0, 160 }, grid->cells(8, 4, 4));
    EXPECT_EQ(wide, grid->cells(8, 5, 2)) << "wide character's cells; " << keep(*shot, "styles");
    EXPECT_GT(e2e::ink(*shot, grid->cells(8, 5, 2), { 0, 0, 160 }), 60)
        << "wide glyph; " << keep(*shot, "styles");
    // Row 7 holds "single double curly dotted dashed red curly". A solid stroke inks nearly every
    // column of a pixel row below the letters (the cell's last five rows); a double underline has
    // two such strokes inside its cell, dotted and dashed ones leave gaps along theirs; the last
    // words' curly line is red (SGR 58).
    auto const strokes = [&](Box word) {
        int solid = 0, broken = 0;
        bool in_solid = false;
        for (int y = word.bottom - 5; y < word.bottom; ++y) {
            int const inked = e2e::inked_columns(*shot, { word.left, y, word.right, y + 1 });
            bool const is_solid = inked >= word.width() * 9 / 10;
            solid += is_solid && !in_solid;
            broken += !is_solid && inked >= word.width() / 4;
            in_solid = is_solid;
        }
        return std::pair { solid, broken };
    };
    EXPECT_EQ(strokes(grid->cells(7, 7, 6)).first, 2) << "double underline; " << keep(*shot, "styles");
    for (int column : { 20, 27 }) {
        auto const [solid, broken] = strokes(grid->cells(7, column, 6));
        EXPECT_EQ(solid, 0) << "dotted or dashed underline at " << column << "; " << keep(*shot, "styles");
        EXPECT_GT(broken, 0) << "dotted or dashed underline at " << column << "; " << keep(*shot, "styles");
    }
    EXPECT_TRUE(e2e::find_colour(*shot, { 255, 0, 0 }, grid->cells(7, 34, 9), 60))
        << "underline colour; " << keep(*shot, "styles");
    EXPECT_TRUE(matches_reference(
        shot->crop(grid->left, grid->top, 80 * cell_width, 11 * cell_height), "styles"));

    next_shape();
    shot = program.wait_for([&](Image const& image) {
        auto box = cursor_in(image, cell);
        return box && box->height() < cell_height / 2;
    });
    ASSERT_TRUE(shot);
    auto underline = cursor_in(*shot, cell);
    ASSERT_TRUE(underline) << keep(*shot, "underline");
    EXPECT_EQ(underline->bottom, cell.bottom) << keep(*shot, "underline");
    EXPECT_EQ(underline->left, cell.left) << keep(*shot, "underline");
    EXPECT_EQ(underline->width(), cell_width) << keep(*shot, "underline");
    EXPECT_LT(underline->height(), cell_height / 2) << keep(*shot, "underline");
    auto const around = grid->cells(10, 8, 3);
    EXPECT_TRUE(matches_reference(
        shot->crop(around.left, around.top, around.width(), around.height()), "cursor-underline"));

    next_shape();
    shot = program.wait_for([&](Image const& image) {
        auto box = cursor_in(image, cell);
        return box && box->width() < cell_width / 2;
    });
    ASSERT_TRUE(shot);
    auto bar = cursor_in(*shot, cell);
    ASSERT_TRUE(bar) << keep(*shot, "bar");
    EXPECT_EQ(bar->left, cell.left) << keep(*shot, "bar");
    EXPECT_EQ(bar->top, cell.top) << keep(*shot, "bar");
    EXPECT_EQ(bar->height(), cell_height) << keep(*shot, "bar");
    EXPECT_LT(bar->width(), cell_width / 2) << keep(*shot, "bar");
    EXPECT_TRUE(matches_reference(
        shot->crop(around.left, around.top, around.width(), around.height()), "cursor-bar"));
    next_shape();
}

constexpr e2e::Rgb blue { 0, 0, 200 };
constexpr e2e::Rgb magenta { 200, 0, 200 };
constexpr e2e::Rgb green { 0, 200, 0 };
constexpr Box right_half { 400, 30, 800, 480 };

// A sequence the emoji face joins (a skin tone, a joiner with or without a tone, a flag, a keycap,
// VS16) is drawn as the face's one glyph over all of its cells, as lib/vt counts them (each code
// point its own width). Drawn in pieces, the toned thumb showed the thumb and then a plain swatch
// from a symbol face.
TEST_F(ProgramE2e, EmojiSequencesAreDrawnAsOneGlyphOverTheirCells)
{
    auto const home = e2e::make_home("emoji");
    std::ofstream(home / "emoji.txt")
        << "\U0001F44D\U0001F3FD \U0001F9D1\U0001F3FB\u200D\U0001F4BB \U0001F469\u200D\U0001F4BB "
           "\U0001F1E9\U0001F1EA 1\uFE0F\u20E3 \u2764\uFE0F\n";
    e2e::Program program(display(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << "no prompt with a block cursor: " << program.process().standard_error();

    program.type_line("cat ~/emoji.txt");
    auto const shot = program.wait_for([&](Image const& image) {
        auto cursor = e2e::block_cursor(image, pane_area);
        return cursor && *cursor == grid->cells(2, 2);
    });
    ASSERT_TRUE(shot);
    ASSERT_EQ(e2e::block_cursor(*shot, pane_area), grid->cells(2, 2)) << "no new prompt; " << keep(*shot, "emoji");
    // The toned thumb is one glyph of an emoji's width at the start of its four cells: the last
    // two stay blank where the swatch stood.
    EXPECT_GT(e2e::ink(*shot, grid->cells(1, 0, 2)), 100) << keep(*shot, "emoji");
    EXPECT_EQ(e2e::ink(*shot, grid->cells(1, 2, 2)), 0) << keep(*shot, "emoji");
    EXPECT_TRUE(matches_reference(shot->crop(grid->left, grid->top + cell_height, 24 * cell_width, cell_height),
                                  "emoji-sequences"));
}

// A colour glyph stays inside the cells its character occupies: a heart with VS16 and a keycap
// take one cell each (their first code point's width), so their emoji is scaled down into that
// cell, and the letter after each is drawn whole, pixel for pixel as the same letter on the row
// below. A wide emoji keeps its two cells. Drawn at its natural size, the emoji covered the left
// half of the letter after it.
TEST_F(ProgramE2e, ColourEmojiStaysInsideTheCellsOfItsCharacter)
{
    auto const home = e2e::make_home("emoji-cells");
    std::ofstream(home / "emoji.txt") << "\u2764\uFE0FF 1\uFE0F\u20E3E \U0001F600G \U0001F600\u200D\U0001F600H\n"
                                         " F  E   G     H\n";
    e2e::Program program(display(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << "no prompt with a block cursor: " << program.process().standard_error();

    program.type_line("cat ~/emoji.txt");
    // Below the emoji, whose light pixels may come near the cursor's colour.
    Box const below { pane_area.left, grid->cells(3, 0).top, pane_area.right, pane_area.bottom };
    auto const shot = program.wait_for([&](Image const& image) {
        auto cursor = e2e::block_cursor(image, below);
        return cursor && *cursor == grid->cells(3, 2);
    });
    ASSERT_TRUE(shot);
    ASSERT_EQ(e2e::block_cursor(*shot, below), grid->cells(3, 2)) << "no new prompt; " << keep(*shot, "emoji-cells");
    struct Letter {
        char const* what;
        int column;
    };
    auto const letters_whole = [&](Image const& image, std::string const& when) {
        for (auto const [what, column] : { Letter { "F after the heart", 1 }, Letter { "E after the keycap", 4 },
                                           Letter { "G after the wide emoji", 8 },
                                           Letter { "H after two emoji the face does not join", 14 } }) {
            EXPECT_GT(e2e::ink(image, grid->cells(2, column)), 10) << what << when << "; " << keep(image, "emoji-cells");
            // Not a pixel apart: the same glyph on whole pixels is drawn the same on both rows.
            auto const cell = [&](int row) {
                auto const box = grid->cells(row, column);
                return image.crop(box.left, box.top, box.width(), box.height());
            };
            EXPECT_EQ(e2e::differing_fraction(cell(1), cell(2), 24), 0.0)
                << what << when << "; " << keep(image, "emoji-cells");
        }
    };
    letters_whole(*shot, "");
    // Each emoji is drawn, filling its cells' width as far as its shape allows.
    int const heart = e2e::inked_columns(*shot, grid->cells(1, 0));
    int const keycap = e2e::inked_columns(*shot, grid->cells(1, 3));
    int const wide = e2e::inked_columns(*shot, grid->cells(1, 6, 2));
    EXPECT_GE(heart, cell_width - 2) << keep(*shot, "emoji-cells");
    EXPECT_GE(keycap, cell_width - 2) << keep(*shot, "emoji-cells");
    EXPECT_GT(wide, cell_width * 3 / 2) << keep(*shot, "emoji-cells");
    EXPECT_TRUE(e2e::find_colour(*shot, { 0xf4, 0x43, 0x36 }, grid->cells(1, 0), 60)) << "a red heart; " << keep(*shot, "emoji-cells");
    EXPECT_TRUE(matches_reference(shot->crop(grid->left, grid->top + cell_height, 16 * cell_width, 2 * cell_height),
                                  "emoji-cells"));

    // The block cursor on the heart draws the heart again, on the cursor, inside the same cell.
    program.type_line("printf '\\033[3A'; read x");
    auto const on_heart = program.wait_for([&](Image const& image) {
        return !e2e::find_colour(image, e2e::cursor_colour, below)
            && e2e::find_colour(image, e2e::cursor_colour, grid->cells(1, 0));
    });
    ASSERT_TRUE(on_heart);
    ASSERT_TRUE(e2e::find_colour(*on_heart, e2e::cursor_colour, grid->cells(1, 0)))
        << "no cursor on the heart; " << keep(*on_heart, "emoji-cells");
    letters_whole(*on_heart, " beside the cursor");
}

// ctrl-w v splits the pane side by side and ctrl-shift-t opens a tab; each new pane takes the
// focus and the keys typed next. Colour marks printed by the shell show which pane got them.
TEST_P(BothBackends, DefaultKeysSplitThePaneAndOpenATab)
{
    e2e::Program program(display(), e2e::make_home("keys"));
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const left = first_prompt(program);
    ASSERT_TRUE(left) << "no prompt with a block cursor: " << program.process().standard_error();

    program.keys({ "ctrl+w", "v" });
    auto const right = prompt_within(program, right_half);
    ASSERT_TRUE(right) << "no focused pane on the right; " << keep(*program.screenshot(), "split");
    program.type_line("mark 0 0 200");
    ASSERT_TRUE(cursor_reaches(program, right->cells(2, 2)))
        << keep(*program.screenshot(), "split");
    program.keys({ "ctrl+w", "h" });
    ASSERT_TRUE(cursor_reaches(program, left->cells(0, 2)))
        << "ctrl-w h; " << keep(*program.screenshot(), "split");
    program.type_line("mark 200 0 200");
    ASSERT_TRUE(cursor_reaches(program, left->cells(2, 2))) << keep(*program.screenshot(), "split");

    auto const split = program.screenshot();
    ASSERT_TRUE(split);
    EXPECT_EQ(e2e::find_colour(*split, blue, pane_area), right->cells(1, 0, 10))
        << keep(*split, "split");
    EXPECT_EQ(e2e::find_colour(*split, magenta, pane_area), left->cells(1, 0, 10))
        << keep(*split, "split");
    EXPECT_LT(left->cells(0, 0, 10).right, right->left) << keep(*split, "split");
    EXPECT_TRUE(matches_reference(*split, "split"));

    program.keys({ "ctrl+shift+t" });
    auto const tab = program.wait_for([&](Image const& shot) {
        return !e2e::find_colour(shot, blue, pane_area)
            && !e2e::find_colour(shot, magenta, pane_area)
            && e2e::block_cursor(shot, pane_area) == left->cells(0, 2);
    });
    ASSERT_TRUE(tab);
    ASSERT_EQ(e2e::block_cursor(*tab, pane_area), left->cells(0, 2))
        << "no new tab; " << keep(*tab, "tab");
    program.type_line("mark 0 200 0");
    ASSERT_TRUE(cursor_reaches(program, left->cells(2, 2))) << keep(*program.screenshot(), "tab");
    auto const two_tabs = program.screenshot();
    ASSERT_TRUE(two_tabs);
    EXPECT_EQ(e2e::find_colour(*two_tabs, green, pane_area), left->cells(1, 0, 10))
        << keep(*two_tabs, "tab");
    // The second tab adds its number, title and close button: well over 70 pixels.
    EXPECT_GT(
        e2e::differing_fraction(split->crop(0, 0, 800, 30), two_tabs->crop(0, 0, 800, 30), 24),
        70.0 / (800 * 30))
        << "the tab bar did not change; " << keep(*two_tabs, "tab");
    EXPECT_TRUE(matches_reference(two_tabs->crop(0, 0, 800, 30), "two-tabs"));
}

// A workspace with a split tab and a second tab, each pane in a directory of its own, is pinned
// from the workspaces panel (ctrl-w p, p), survives ctrl-shift-q and comes back at the next start
// with its layout and directories; closing the last window then ends the program.
// Regression: under a window manager that draws a frame the window grew at every launch
// (1200x800, then 1202x825, then 1204x850): the outer size was saved and restored as the
// content size. The frame a manager announces is set here by hand, as a framing manager would.
// A program that asks for focus reports learns when the X window loses and regains the keyboard
// focus: `cat -v` on a raw terminal writes what it was sent to a file. The cursor report asked
// right after the mode comes back once the terminal has read the mode.
TEST_F(ProgramE2e, FocusReportsFollowTheWindowsKeyboardFocus)
{
    auto const home = e2e::make_home("focus");
    e2e::Program program(display(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(first_prompt(program)) << "no prompt with a block cursor: " << program.process().standard_error();
    display().focus(program.window());
    auto const log = home / "focus.log";
    program.type_line("stty raw -echo; printf '\\033[?1004h\\033[6n'; exec cat -v > focus.log");
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::file_text(log).ends_with("R"); }, 10s)) << e2e::file_text(log);
    auto const cursor_report = e2e::file_text(log);
    auto const root = display().run({ "xdotool", "search", "--maxdepth", "0", "" }).output;
    display().run({ "xdotool", "windowfocus", root.substr(0, root.find('\n')) });
    display().focus(program.window());
    EXPECT_TRUE(e2e::wait_until([&] { return e2e::file_text(log) == cursor_report + "^[[O^[[I"; }, 10s))
        << e2e::file_text(log);
}

// With the theme following the desktop, a desktop already dark when the program starts gives its
// first window the dark theme (the harness's colours), not the light one.
TEST_F(ProgramE2e, FirstWindowTakesTheDarkAppearanceTheDesktopShows)
{
    if (!e2e::have_tool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
    e2e::SessionBus bus("appearance");
    ASSERT_TRUE(bus.ok());
    e2e::FakePortal portal(1);
    ASSERT_TRUE(portal.ready());
    auto const home = e2e::make_home("appearance");
    std::ofstream(home / ".config" / "quorvex" / "config.toml", std::ios::app) << "[colors]\nfollow_system = true\n";
    e2e::Program program(display(), home, {}, { "DBUS_SESSION_BUS_ADDRESS=" + bus.address() });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(first_prompt(program)) << "no prompt on the dark theme's background; "
                                       << keep(*program.screenshot(), "appearance");
}

// A portal that answers only after the first window is open (one hanging, or still starting)
// neither holds that window nor is forgotten: its dark answer turns the theme dark. Regression: the
// start waited for the answer up to the call's timeout, then dropped it and stayed light.
TEST_F(ProgramE2e, DesktopAppearanceThatAnswersAfterTheFirstWindowStillTurnsItDark)
{
    if (!e2e::have_tool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
    e2e::SessionBus bus("late-appearance");
    ASSERT_TRUE(bus.ok());
    e2e::FakePortal portal(1, e2e::FakePortal::Answer::WhenReleased);
    ASSERT_TRUE(portal.ready());
    auto const home = e2e::make_home("late-appearance");
    std::ofstream(home / ".config" / "quorvex" / "config.toml", std::ios::app) << "[colors]\nfollow_system = true\n";
    e2e::Program program(display(), home, {}, { "DBUS_SESSION_BUS_ADDRESS=" + bus.address() });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    // The window exists: it read the appearance before the portal said anything.
    portal.release();
    ASSERT_TRUE(first_prompt(program)) << "no prompt on the dark theme's background; "
                                       << keep(*program.screenshot(), "late-appearance");
}

TEST_F(ProgramE2e, SavedWindowSizeIsTheContentSizeUnderAFrame)
{
    auto const home = e2e::make_home("frame");
    auto const saved = home / ".cache" / "quorvex" / "window.txt";
    e2e::Program program(display(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    ASSERT_TRUE(first_prompt(program)) << program.process().standard_error();
    // left, right, top, bottom
    display().run({ "xprop", "-id", program.window(), "-f", "_NET_FRAME_EXTENTS", "32c", "-set",
                    "_NET_FRAME_EXTENTS", "2,2,25,0" });
    fs::remove(saved);
    // Any frame of the window saves its bounds a second later. A save the start left pending may
    // still write the bounds from before the frame was known: the one after it has the corner.
    program.type_line("true");
    float x = 0, y = 0, width = 0, height = 0;
    auto const read_saved = [&] {
        std::istringstream numbers(e2e::file_text(saved));
        return bool(numbers >> x >> y >> width >> height);
    };
    ASSERT_TRUE(e2e::wait_until([&] { return read_saved() && x != 0; }, 10s)) << e2e::file_text(saved);
    EXPECT_EQ(width, 800) << e2e::file_text(saved);
    EXPECT_EQ(height, 480) << e2e::file_text(saved);
    EXPECT_EQ(x, -2) << "the frame's corner: " << e2e::file_text(saved);
    EXPECT_EQ(y, -25) << "the frame's corner: " << e2e::file_text(saved);
    program.keys({ "ctrl+shift+q" });
    EXPECT_EQ(program.process().wait(10s), 0);
}

TEST_P(BothBackends, PinnedWorkspaceComesBackAfterRestart)
{
    auto const home = e2e::make_home("pinned");
    for (char const* name : { "alpha", "beta", "gamma" })
        fs::create_directory(home / name);
    auto const saved = home / ".cache" / "quorvex" / "workspaces.json";
    {
        e2e::Program program(display(), home);
        ASSERT_TRUE(program.failure().empty()) << program.failure();
        auto const left = first_prompt(program);
        ASSERT_TRUE(left) << "no prompt with a block cursor: "
                          << program.process().standard_error();
        program.type_line("cd ~/alpha");
        ASSERT_TRUE(cursor_reaches(program, left->cells(1, 2)))
            << keep(*program.screenshot(), "pin");
        program.keys({ "ctrl+w", "v" });
        auto const right = prompt_within(program, right_half);
        ASSERT_TRUE(right) << "no pane on the right; " << keep(*program.screenshot(), "pin");
        program.type_line("cd ~/beta");
        ASSERT_TRUE(cursor_reaches(program, right->cells(1, 2)))
            << keep(*program.screenshot(), "pin");
        program.keys({ "ctrl+shift+t" });
        ASSERT_TRUE(cursor_reaches(program, left->cells(0, 2)))
            << "no new tab; " << keep(*program.screenshot(), "pin");
        program.type_line("cd ~/gamma");
        ASSERT_TRUE(cursor_reaches(program, left->cells(1, 2)))
            << keep(*program.screenshot(), "pin");

        // The panel takes the focus from the pane, whose cursor turns hollow; then "p" pins.
        program.keys({ "ctrl+w", "p" });
        auto const panel = program.wait_for(
            [&](Image const& shot) { return !e2e::block_cursor(shot, pane_area); });
        ASSERT_TRUE(panel && !e2e::block_cursor(*panel, pane_area))
            << "ctrl-w p left the focus in the pane; " << keep(*panel, "pin");
        program.keys({ "p" });
        EXPECT_TRUE(e2e::wait_until(
            [&] { return e2e::file_text(saved).find("/gamma\"") != std::string::npos; }, 10s))
            << "not pinned: " << e2e::file_text(saved) << keep(*program.screenshot(), "pin");
        program.keys({ "ctrl+shift+q" });
        EXPECT_EQ(program.process().wait(10s), 0) << "ctrl-shift-q did not end the program";
    }

    auto const file = nlohmann::json::parse(e2e::file_text(saved), nullptr, false);
    ASSERT_FALSE(file.is_discarded()) << e2e::file_text(saved);
    ASSERT_EQ(file["workspaces"].size(), 1u) << file.dump(2);
    auto const& tabs = file["workspaces"][0]["tabs"];
    ASSERT_EQ(tabs.size(), 2u) << file.dump(2);
    auto const& split = tabs[0]["layout"]["split"];
    EXPECT_EQ(split["axis"], "horizontal") << file.dump(2);
    ASSERT_EQ(split["children"].size(), 2u) << file.dump(2);
    EXPECT_EQ(split["children"][0]["leaf"]["cwd"], (home / "alpha").string()) << file.dump(2);
    EXPECT_EQ(split["children"][1]["leaf"]["cwd"], (home / "beta").string()) << file.dump(2);
    EXPECT_EQ(tabs[1]["layout"]["leaf"]["cwd"], (home / "gamma").string()) << file.dump(2);

    e2e::Program program(display(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    // The second tab was the shown one; its shell starts in gamma. `at` marks green when the
    // shell is in the directory it is given, red otherwise.
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << "no prompt with a block cursor: " << program.process().standard_error();
    auto expect_mark = [&](Grid const& pane, e2e::Rgb colour, std::string const& what) {
        ASSERT_TRUE(cursor_reaches(program, pane.cells(2, 2)))
            << what << "; " << keep(*program.screenshot(), "restored");
        auto shot = program.screenshot();
        ASSERT_TRUE(shot);
        EXPECT_EQ(e2e::find_colour(*shot, colour, pane.cells(1, 0, 40)), pane.cells(1, 0, 10))
            << what << "; " << keep(*shot, "restored");
    };
    program.type_line("at ~/gamma");
    expect_mark(*grid, green, "second tab in gamma");

    program.keys({ "ctrl+shift+Tab" });
    // The first tab's focused pane was the right one, in beta.
    auto const right = prompt_within(program, right_half);
    ASSERT_TRUE(right) << "the split tab did not come back; "
                       << keep(*program.screenshot(), "restored");
    program.type_line("at ~/beta");
    expect_mark(*right, green, "right pane in beta");
    program.keys({ "ctrl+w", "h" });
    ASSERT_TRUE(cursor_reaches(program, grid->cells(0, 2)))
        << keep(*program.screenshot(), "restored");
    program.type_line("at ~/alpha");
    expect_mark(*grid, green, "left pane in alpha");

    display().close_window(program.window());
    EXPECT_EQ(program.process().wait(10s), 0) << "closing the last window did not end the program";
}


// Lines of a rendered file, without their line feeds.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t widest_line(std::string const& text)
{
    std::size_t widest = 0;
    for (auto const& line : lines_of(text))
        widest = std::max(widest, quorvex::markdown::display_width(line));
    return widest;
}

// Whether a process runs `less` on `file` (its command line names the file).
bool pager_runs_on(fs::path const& file)
{
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto const cmdline = e2e::file_text(entry.path() / "cmdline");
        if (cmdline.starts_with(std::string("less") + '\0') && cmdline.find(file.string()) != std::string::npos)
            return true;
    }
    return false;
}

bool eventually(std::function<bool()> const& condition, std::chrono::milliseconds timeout = 10s)
{
    auto const until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// What's New opens the built-in changelog rendered for the real `less` in a new tab; its code
// block's copy link puts the block's source on the clipboard, and narrowing the pane renders the
// file again at the new width.
TEST_F(ProgramE2e, WhatsNewShowsTheRenderedChangelogInThePager)
{
    auto const home = e2e::make_home("whats-new");
    std::ofstream(home / ".config" / "quorvex" / "config.toml", std::ios::app)
        << "[keymap.root]\n\"ctrl-alt-n\" = \"app::changelog\"\n";
    e2e::Program program(display(), home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const grid = first_prompt(program);
    ASSERT_TRUE(grid) << "no prompt: " << program.process().standard_error();

    program.keys({ "ctrl+alt+n" });
    auto const file = home / ".cache" / "quorvex" / "changelog.txt";
    ASSERT_TRUE(eventually([&] { return fs::exists(file) && pager_runs_on(file); }))
        << "no pager on " << file << "; " << program.process().standard_error();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto const text = e2e::file_text(file);
    EXPECT_TRUE(text.starts_with("\x1b[1m\x1b[4mQuorvex \u2014 what's new\x1b[0m\n"));
    auto const wide = widest_line(text);

    // The copy link of the first code block: its row and the column of its " ⧉ copy " text.
    auto const lines = lines_of(text);
    std::size_t row = 0;
    std::size_t column = 0;
    for (; row < lines.size(); ++row) {
        auto const at = lines[row].find("\x1b]8;;quorvex-copy:0");
        if (at != std::string::npos) {
            column = quorvex::markdown::display_width(lines[row].substr(0, at)) + 3;
            break;
        }
    }
    ASSERT_LT(row, lines.size()) << "no copy link in the rendered changelog";
    // less shows the file from its first line once it has painted the screen: wait for ink
    // where the link stands.
    ASSERT_TRUE(program.wait_for([&](Image const& shot) {
        return e2e::ink(shot, grid->cells(int(row), int(column), 4)) > 0;
    })) << keep(*program.screenshot(), "whats-new");
    auto const cell = grid->cells(int(row), int(column));
    display().run({ "xdotool", "mousemove", "--window", program.window(),
        std::to_string(cell.left + cell_width / 2), std::to_string(cell.top + cell_height / 2), "click", "1" });
    EXPECT_TRUE(eventually([&] {
        return display().run({ "xclip", "-o", "-selection", "clipboard" }).output
            == "[markdown]\npreview_in = \"split\"";
    })) << "clipboard: " << display().run({ "xclip", "-o", "-selection", "clipboard" }).output;

    // A split halves the pager's pane: the file is written again, narrower, and less reads it.
    program.keys({ "ctrl+w", "v" });
    ASSERT_TRUE(eventually([&] {
        auto const again = e2e::file_text(file);
        return !again.empty() && widest_line(again) < wide;
    })) << "the changelog was not rendered again; widest " << widest_line(e2e::file_text(file)) << " of " << wide;
    EXPECT_LE(widest_line(e2e::file_text(file)), std::size_t(wide / 2 + 1));
    EXPECT_TRUE(pager_runs_on(file));
}

}
