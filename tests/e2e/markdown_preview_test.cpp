// A markdown preview opened from the drawer's file tree in the real program on Xvfb: the tree's
// preview key on README.md renders the file into the cache and runs the real `less` on it in a
// new tab, whose pane then shows the rendered text, its heading in the theme's cyan and its code
// highlighted (the keyword in magenta), YAML, TOML and SSH config blocks coloured by our own
// grammars, and each block's copy link with its glyph drawn from a fallback font. The raw file
// would show none of the colours. And a FIFO named like a markdown file, previewed the same way,
// leaves the window answering keys.

#include "program.hpp"
#include "shared_display.hpp"
#include "reference.hpp"

#include "markdown/ansi_text.hpp"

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
// The drawer's file tree, on its panel (the background darkened by a quarter).
constexpr Box tree_area { 0, 0, 270, 215 };
constexpr e2e::Rgb panel { 0x0d, 0x0d, 0x14 };

// Waits until the tree shows its header and the one file of the home. The tree lists its
// directory in the background: keys that select in it before then find nothing to select.
bool tree_lists_one_file(e2e::Program const& program)
{
    auto const shot = program.wait_for([](Image const& image) { return e2e::ink_lines(image, tree_area, panel).size() == 2; });
    return shot && e2e::ink_lines(*shot, tree_area, panel).size() == 2;
}

// The default theme's ANSI colours: cyan (level-two headings), magenta (keywords), blue (keys,
// names), green (strings), yellow (numbers).
constexpr e2e::Rgb cyan { 0x94, 0xe2, 0xd5 };
constexpr e2e::Rgb magenta { 0xcb, 0xa6, 0xf7 };
constexpr e2e::Rgb blue { 0x89, 0xb4, 0xfa };
constexpr e2e::Rgb green { 0xa6, 0xe3, 0xa1 };
constexpr e2e::Rgb yellow { 0xf9, 0xe2, 0xaf };

// Where `needle` first stands in the rendered text: its line (the pager shows the first line on
// the pane's first row) and its display column.
struct Place {
    int row { -1 };
    int column { -1 };
};
Place place_in(std::string const& rendered, std::string_view needle)
{
    int row = 0;
    std::size_t start = 0;
    while (start < rendered.size()) {
        auto end = rendered.find('\n', start);
        if (end == std::string::npos)
            end = rendered.size();
        auto const line = std::string_view(rendered).substr(start, end - start);
        if (auto const at = line.find(needle); at != std::string_view::npos)
            return { row, int(quorvex::markdown::display_width(line.substr(0, at))) };
        ++row;
        start = end + 1;
    }
    return {};
}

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

class MarkdownPreviewE2e : public e2e::SharedDisplayTest<missing_requirement> { };

TEST_F(MarkdownPreviewE2e, TheTreesPreviewKeyShowsTheRenderedReadmeInAPane)
{
    auto const home = e2e::make_home("markdown-preview");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
    // The only file the tree lists (hidden entries are not shown), so the last row.
    std::ofstream(home / "README.md") << "## Section two\n\nSome plain words.\n\n```python\ndef f():\n    return 1\n```\n\n"
                                         "```yaml\nname: \"demo\"\n```\n\n```toml\nport = 8080\n```\n\n"
                                         "```ssh-config\nHost example\n```\n";

    e2e::Program program(*s_display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << program.process().standard_error();
    EXPECT_FALSE(e2e::find_colour(*shot, cyan, pane_area, 24));
    // The prompt "$ " leaves the cursor in the third cell; the preview's tab has the same grid.
    auto const cursor = *e2e::block_cursor(*shot, pane_area);
    e2e::Grid const grid { cursor.left - 2 * e2e::cell_width, cursor.top };

    // Focus the tree, select its last row and ask for the preview.
    ASSERT_TRUE(tree_lists_one_file(program)) << "the tree never listed README.md";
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

    // Each configuration language colours its line: a key in blue and a value in a colour of its
    // own. A language without a grammar would show the whole line in the plain foreground.
    auto const rendered = file_text(preview);
    struct Coloured {
        char const* language;
        int row;
        e2e::Rgb value;
    };
    Coloured const languages[] = { { "yaml", place_in(rendered, "name").row, green },
                                   { "toml", place_in(rendered, "port").row, yellow },
                                   { "ssh-config", place_in(rendered, "Host").row, magenta } };
    auto const coloured = [&](Image const& image, Coloured const& language, e2e::Rgb colour) {
        return bool(e2e::find_colour(image, colour, grid.cells(language.row, 0, 30), 24));
    };
    for (auto const& language : languages)
        ASSERT_GE(language.row, 0) << language.language << ": " << rendered;

    // The last line coloured means the pager has drawn the whole document.
    shot = program.wait_for([&](Image const& image) {
        return e2e::find_colour(image, cyan, pane_area, 24) && coloured(image, languages[2], magenta);
    });
    ASSERT_TRUE(shot);
    auto const heading = e2e::find_colour(*shot, cyan, pane_area, 24);
    auto const keyword = e2e::find_colour(*shot, magenta, pane_area, 24);
    auto const path = fs::current_path() / "e2e-markdown-preview.png";
    e2e::write_png(path, *shot);
    ASSERT_TRUE(heading && keyword) << "screenshot: " << path;
    // The heading stands above the code, as in the file.
    EXPECT_LT(heading->bottom, keyword->top) << "screenshot: " << path;
    for (auto const& language : languages) {
        EXPECT_TRUE(coloured(*shot, language, blue)) << language.language << "; screenshot: " << path;
        EXPECT_TRUE(coloured(*shot, language, language.value)) << language.language << "; screenshot: " << path;
    }

    // The copy link's glyph is in none of the bundled fonts: without a fallback font that has it,
    // the cell would hold the font's box for a missing glyph. The glyph is drawn a little wider
    // than its cell, so the cells on both sides are compared too.
    auto const glyph = place_in(rendered, "\u29c9");
    ASSERT_GE(glyph.row, 0) << rendered;
    auto const around = grid.cells(glyph.row, glyph.column - 1, 3);
    EXPECT_TRUE(e2e::matches_reference(shot->crop(around.left, around.top, around.width(), around.height()), "copy-glyph"));
}

// Catches a preview that opens its file on the main thread: opening a FIFO waited for a writer
// that never came, and every key after it was lost.
TEST_F(MarkdownPreviewE2e, AFifoPreviewedFromTheTreeLeavesTheWindowAnsweringKeys)
{
    auto const home = e2e::make_home("markdown-fifo");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
    ASSERT_EQ(::mkfifo((home / "n.md").c_str(), 0600), 0);

    e2e::Program program(*s_display, home);
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << program.process().standard_error();

    ASSERT_TRUE(tree_lists_one_file(program)) << "the tree never listed n.md";
    program.keys({ "ctrl+shift+e", "shift+g", "shift+p", "Escape" });
    program.type_line("touch typed-after-the-fifo");
    EXPECT_TRUE(e2e::wait_until([&] { return fs::exists(home / "typed-after-the-fifo"); }, 30s))
        << "the keys after the preview never reached the shell; " << program.process().standard_error();
    EXPECT_TRUE(previews(home).empty());
}

}
