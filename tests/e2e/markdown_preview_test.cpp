// A markdown preview opened from the drawer's file tree in the real program on Xvfb: the tree's
// preview key on README.md renders the file into the cache and runs the real `less` on it in a
// new tab, whose pane then shows the rendered text, its heading in the theme's cyan and its code
// highlighted (the keyword in magenta). The raw file would show neither colour. And a FIFO named
// like a markdown file, previewed the same way, leaves the window answering keys.

#include "program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::file_text;
using e2e::Image;
using e2e::pager_runs_on;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb({ "less" });
}

// The pane beside the drawer, below the tab bar.
constexpr Box pane_area { 290, 30, 800, 480 };
// The default theme's ANSI cyan (level-two headings) and magenta (keywords).
constexpr e2e::Rgb cyan { 0x94, 0xe2, 0xd5 };
constexpr e2e::Rgb magenta { 0xcb, 0xa6, 0xf7 };

// The preview files in the cache directory.
std::vector<fs::path> previews(fs::path const& home)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(home / ".cache" / "quorvex", error))
        if (entry.path().filename().string().starts_with("preview-"))
            found.push_back(entry.path());
    return found;
}

TEST(MarkdownPreviewE2e, TheTreesPreviewKeyShowsTheRenderedReadmeInAPane)
{
    if (auto missing = missing_requirement(); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    auto const home = e2e::make_home("markdown-preview");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
    // The only file the tree lists (hidden entries are not shown), so the last row.
    std::ofstream(home / "README.md") << "## Section two\n\nSome plain words.\n\n```python\ndef f():\n    return 1\n```\n";

    e2e::Program program(display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << program.process().standard_error();
    EXPECT_FALSE(e2e::find_colour(*shot, cyan, pane_area, 24));

    // Focus the tree, select its last row and ask for the preview.
    program.keys({ "ctrl+shift+e", "shift+g", "shift+p" });
    fs::path preview;
    ASSERT_TRUE(e2e::wait_until([&] {
        auto const found = previews(home);
        if (found.size() != 1 || !pager_runs_on(found.front()))
            return false;
        preview = found.front();
        return true;
    }, 10s)) << "no pager on a preview; " << program.process().standard_error();
    EXPECT_NE(file_text(preview).find("\x1b[1m\x1b[36mSection two"), std::string::npos) << file_text(preview);

    shot = program.wait_for([](Image const& image) {
        return e2e::find_colour(image, cyan, pane_area, 24) && e2e::find_colour(image, magenta, pane_area, 24);
    });
    ASSERT_TRUE(shot);
    auto const heading = e2e::find_colour(*shot, cyan, pane_area, 24);
    auto const keyword = e2e::find_colour(*shot, magenta, pane_area, 24);
    auto const path = fs::current_path() / "e2e-markdown-preview.png";
    e2e::write_png(path, *shot);
    ASSERT_TRUE(heading && keyword) << "screenshot: " << path;
    // The heading stands above the code, as in the file.
    EXPECT_LT(heading->bottom, keyword->top) << "screenshot: " << path;
}

// Catches a preview that opens its file on the main thread: opening a FIFO waited for a writer
// that never came, and every key after it was lost.
TEST(MarkdownPreviewE2e, AFifoPreviewedFromTheTreeLeavesTheWindowAnsweringKeys)
{
    if (auto missing = missing_requirement(); !missing.empty())
        GTEST_SKIP() << missing;
    e2e::Display display(1024, 768);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";

    auto const home = e2e::make_home("markdown-fifo");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
    ASSERT_EQ(::mkfifo((home / "n.md").c_str(), 0600), 0);

    e2e::Program program(display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << program.process().standard_error();

    program.keys({ "ctrl+shift+e", "shift+g", "shift+p", "Escape" });
    program.type_line("touch typed-after-the-fifo");
    EXPECT_TRUE(e2e::wait_until([&] { return fs::exists(home / "typed-after-the-fifo"); }, 10s))
        << "the keys after the preview never reached the shell; " << program.process().standard_error();
    EXPECT_TRUE(previews(home).empty());
}

}
