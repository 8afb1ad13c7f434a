// Inline images in the real program: the pictures that chafa (kitty graphics and iTerm2 files)
// and img2sixel (sixel) write show in the pane at the size the protocol asks, scroll with the
// text, go with `clear`, and a selection copied over them holds no placeholder characters.

#include "program.hpp"
#include "shared_display.hpp"

#include "../sys/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::cell_height;
using e2e::cell_width;
using e2e::Grid;
using e2e::Image;
using e2e::Rgb;

constexpr Box pane_area { 0, 30, 800, 480 };
constexpr Rgb red { 255, 0, 0 };
constexpr Rgb blue { 0, 0, 255 };
// img2sixel quantises to percentages and the GPU samples the scaled picture: colours land near.
constexpr int colour_tolerance = 24;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb({ "xclip", "chafa", "img2sixel" });
}

// 36 × 38 pixels (four by two cells): the left half red, the right half blue.
void write_picture(fs::path const& path)
{
    fixtures::Bytes rgba;
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 36; ++x)
            rgba.insert(rgba.end(), { std::uint8_t(x < 18 ? 255 : 0), 0, std::uint8_t(x < 18 ? 0 : 255), 255 });
    auto const png = fixtures::png(36, 38, rgba);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
}

class ImagesE2e : public e2e::SharedDisplayTest<missing_requirement> {
protected:
    static std::string keep(Image const& shot, std::string const& name)
    {
        return e2e::keep_screenshot(shot, "images-" + name);
    }
};

// The picture as drawn: the red and the blue half side by side in one box.
struct Drawn {
    Box red;
    Box blue;
    [[nodiscard]] Box whole() const { return { red.left, red.top, blue.right, blue.bottom }; }
};

std::optional<Drawn> find_picture(Image const& shot)
{
    auto const r = e2e::find_colour(shot, red, pane_area, colour_tolerance);
    auto const b = e2e::find_colour(shot, blue, pane_area, colour_tolerance);
    if (!r || !b)
        return std::nullopt;
    return Drawn { *r, *b };
}

TEST_F(ImagesE2e, PicturesFromRealClientsShowScrollClearAndCopyWithoutPlaceholders)
{
    auto const home = e2e::make_home("images");
    write_picture(home / "pic.png");
    e2e::Program program(*s_display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    // The grid starts two cells left of the cursor once the prompt "$ " is there.
    std::optional<Box> cursor;
    program.wait_for([&](Image const& shot) {
        cursor = e2e::block_cursor(shot, pane_area);
        if (!cursor)
            return false;
        Grid const grid { cursor->left - 2 * cell_width, cursor->top };
        return e2e::ink(shot, grid.cells(0, 1)) == 0 && e2e::inked_columns(shot, grid.cells(0, 0)) >= 4;
    });
    ASSERT_TRUE(cursor) << "no prompt with a block cursor";
    Grid const grid { cursor->left - 2 * cell_width, cursor->top };

    // The reference: where each client puts the picture and how large, in pixels. chafa asks for
    // the cells it computed (3 × 2 for this picture in 4 × 2 cells) and stretches into them;
    // img2sixel sends the pixels as they are. Both start in the first cell of the row below the
    // command, since `clear` ran first.
    struct Client {
        char const* name;
        char const* command;
        int width;
        int height;
    };
    Client const clients[] = {
        { "kitty", "clear; chafa -f kitty --size=4x2 pic.png; echo", 3 * cell_width, 2 * cell_height },
        { "iterm", "clear; chafa -f iterm --size=4x2 pic.png; echo", 3 * cell_width, 2 * cell_height },
        { "sixel", "clear; img2sixel pic.png", 36, 38 },
    };
    for (auto const& client : clients) {
        program.type_line(client.command);
        std::optional<Drawn> drawn;
        auto const shot = program.wait_for([&](Image const& image) {
            drawn = find_picture(image);
            return drawn && std::abs(drawn->whole().width() - client.width) <= 2
                && std::abs(drawn->whole().height() - client.height) <= 2;
        });
        ASSERT_TRUE(shot);
        ASSERT_TRUE(drawn) << client.name << " shows no picture; " << keep(*shot, client.name);
        Box const expected { grid.left, grid.top, grid.left + client.width, grid.top + client.height };
        auto const whole = drawn->whole();
        EXPECT_LE(std::abs(whole.left - expected.left), 2) << client.name << "; " << keep(*shot, client.name);
        EXPECT_LE(std::abs(whole.top - expected.top), 2) << client.name;
        EXPECT_LE(std::abs(whole.width() - client.width), 2) << client.name;
        EXPECT_LE(std::abs(whole.height() - client.height), 2) << client.name;
        // Red on the left half, blue on the right, split in the middle.
        EXPECT_LE(std::abs(drawn->red.right - (whole.left + client.width / 2)), 2) << client.name;
        EXPECT_EQ(drawn->red.top, drawn->blue.top) << client.name;
    }

    // A selection over the picture copies what text there is, without the placeholder cells.
    auto const w = program.window();
    auto const at = [&](int row, int column) {
        return std::pair { std::to_string(grid.left + column * cell_width + 2),
                           std::to_string(grid.top + row * cell_height + cell_height / 2) };
    };
    program.type_line("clear; chafa -f kitty --size=4x2 pic.png; echo after");
    ASSERT_TRUE(program.wait_for([&](Image const& image) { return find_picture(image).has_value(); }));
    auto const [x0, y0] = at(0, 0);
    auto const [x1, y1] = at(2, 8);
    s_display->run({ "xdotool", "mousemove", "--window", w, x0, y0, "mousedown", "1" });
    s_display->run({ "xdotool", "mousemove", "--window", w, x1, y1, "mouseup", "1" });
    std::string copied;
    e2e::wait_until([&] {
        copied = s_display->run({ "xclip", "-o", "-selection", "primary" }).output;
        return copied.find("after") != std::string::npos;
    }, 5s);
    EXPECT_NE(copied.find("after"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("\xf4\x8e\xbb\xae"), std::string::npos) << "placeholder in the copied text";
    EXPECT_EQ(copied.find("\xcc\x85"), std::string::npos) << "row diacritic in the copied text";

    // A click drops the selection, whose tint would hide the picture's colours below.
    s_display->run({ "xdotool", "mousemove", "--window", w, "400", "300", "click", "1" });

    // Output below pushes the picture into the scrollback; the wheel brings it back.
    program.type_line("seq 40");
    auto shot = program.wait_for([&](Image const& image) { return !find_picture(image).has_value(); });
    ASSERT_TRUE(shot);
    EXPECT_FALSE(find_picture(*shot)) << "the picture did not scroll away; " << keep(*shot, "scrolled");
    s_display->run({ "xdotool", "mousemove", "--window", w, "200", "200", "click", "--repeat", "60", "4" });
    shot = program.wait_for([&](Image const& image) { return find_picture(image).has_value(); });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(find_picture(*shot)) << "the picture did not come back with the scrollback; " << keep(*shot, "wheel");
    s_display->run({ "xdotool", "click", "--repeat", "60", "5" });

    // `clear` removes it.
    program.type_line("clear; img2sixel pic.png");
    ASSERT_TRUE(program.wait_for([&](Image const& image) { return find_picture(image).has_value(); }));
    program.type_line("clear");
    shot = program.wait_for([&](Image const& image) { return !find_picture(image).has_value(); });
    ASSERT_TRUE(shot);
    EXPECT_FALSE(find_picture(*shot)) << keep(*shot, "clear");
}

// A picture chosen in the file finder opens in a tab of its own, drawn at its size in the top-left
// corner of the new pane, and the tab closes with the next key. An integrated bash runs the
// preview, since only its marks tell the pane that the command ended.
TEST_F(ImagesE2e, APictureOpenedFromTheFinderShowsInItsOwnTabUntilAKey)
{
    auto const home = e2e::make_home("images-preview");
    write_picture(home / "pic.png");
    e2e::Program program(*s_display, home, {}, { "SHELL=/bin/bash" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto shot = program.wait_for([&](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot);
    // The grid's first cell, found by a green bar printed there on a cleared screen.
    program.type_line("clear; printf '\\033[48;2;0;200;0m  \\033[0m\\n'");
    std::optional<Box> bar;
    shot = program.wait_for([&](Image const& image) {
        bar = e2e::find_colour(image, { 0, 200, 0 }, pane_area);
        return bar && bar->width() == 2 * cell_width;
    });
    ASSERT_TRUE(shot);
    ASSERT_TRUE(bar) << "no green bar; " << keep(*shot, "preview-start");
    Grid const grid { bar->left, bar->top };

    program.keys({ "ctrl+shift+o" });
    std::this_thread::sleep_for(500ms);
    program.type("pic.png");
    std::this_thread::sleep_for(500ms);
    program.keys({ "Return" });
    std::optional<Drawn> drawn;
    shot = program.wait_for([&](Image const& image) {
        drawn = find_picture(image);
        return drawn && std::abs(drawn->whole().width() - 36) <= 2 && std::abs(drawn->whole().height() - 38) <= 2;
    }, 20s);
    ASSERT_TRUE(shot);
    ASSERT_TRUE(drawn) << "no preview; " << keep(*shot, "preview");
    // The script clears the screen and sends the cursor home first: the picture starts in the first cell.
    EXPECT_LE(std::abs(drawn->whole().left - grid.left), 2) << keep(*shot, "preview");
    EXPECT_LE(std::abs(drawn->whole().top - grid.top), 2);
    EXPECT_LE(std::abs(drawn->whole().width() - 36), 2);
    EXPECT_LE(std::abs(drawn->whole().height() - 38), 2);

    program.keys({ "space" });
    shot = program.wait_for([&](Image const& image) { return !find_picture(image).has_value(); });
    ASSERT_TRUE(shot);
    EXPECT_FALSE(find_picture(*shot)) << "the preview stayed after a key; " << keep(*shot, "preview-closed");
}

}
