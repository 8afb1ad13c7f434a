// Program output as a pane shows it: bytes through the pre-scanner into the terminal, the screen
// copied as the pane copies it, each row laid out, shaped with the embedded faces and placed on
// its cells, and the cursor laid out. Checks that the runs cover the row text exactly, that every
// glyph's ink and every quad stays inside the grid's width, that each cell's text lies inside the
// row text, and that the cursor lies on the grid.

#include "config/schema.hpp"
#include "config/theme.hpp"
#include "resources/fonts.hpp"
#include "layout_cells.hpp"
#include "terminal/grid_layout.hpp"
#include "terminal/scanner.hpp"
#include "ui/text_system.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

using namespace quorvex::terminal;
using fuzzing::copy_row;

namespace {

constexpr std::size_t columns = 24;
constexpr std::size_t rows = 6;
// The embedded faces advance 0.6 em, and the pane makes its cells that wide: at 14 px, 8.4 px.
constexpr float font_size = 14;
constexpr float cell_width = 0.6f * font_size;
constexpr float slack = 0.01f;

ui::TextSystem& text_system()
{
    static ui::TextSystem* system = [] {
        auto* ts = new ui::TextSystem();
        resources::register_embedded_fonts(*ts);
        return ts;
    }();
    return *system;
}

// Aborts naming the broken invariant's line, so that a crash says which one it was.
void check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "pane_layout_fuzz.cpp:%d: invariant broken\n", line);
        std::abort();
    }
}

}

// Fontconfig keeps its configuration and caches for the life of the process and frees them on no
// call of ours; the text system, kept for the whole run, looks fallback faces up through it.
extern "C" char const* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static quorvex::config::Theme const theme = quorvex::config::Theme {};
    vt::Terminal terminal(vt::Options {}, vt::Size { columns, rows });
    vt::Processor processor;
    OutputScanner scanner;
    GraphicsState graphics;
    (void)scanner.scan(terminal, processor, graphics, std::span<std::uint8_t const>(data, size));
    processor.stop_sync(terminal);

    element::RowContext context;
    context.theme = &theme;
    context.cell_width = cell_width;
    context.cell_height = 17;
    context.font_size = font_size;
    float const grid_width = static_cast<float>(terminal.columns()) * cell_width;
    for (std::size_t r = 0; r < terminal.screen_lines(); ++r) {
        auto const cells = copy_row(terminal.grid()[vt::Line { static_cast<std::int32_t>(r) }]);
        auto const layout = element::layout_row(cells, r, context);
        for (auto const& quad : layout.backgrounds)
            check(quad.x >= -slack && quad.x + quad.width <= grid_width + slack);
        if (!layout.text)
            continue;
        auto const& text = *layout.text;
        std::size_t covered = 0;
        std::vector<ui::TextRun> runs;
        for (auto const& run : text.runs) {
            check(run.length > 0);
            covered += run.length;
            ui::TextRun out;
            out.length = run.length;
            out.font = ui::Font { std::string(resources::default_font_family), run.bold ? ui::FontWeight::Bold : ui::FontWeight::Normal,
                                  run.italic ? ui::FontStyle::Italic : ui::FontStyle::Normal, {} };
            runs.push_back(std::move(out));
        }
        check(covered == text.text.size());
        check(!text.cells.empty() && text.cells.back().byte == text.text.size());
        for (std::size_t i = 0; i + 1 < text.cells.size(); ++i)
            check(text.cells[i].byte < text.cells[i + 1].byte && text.cells[i].column < text.cells[i + 1].column);
        check(text.cells.back().column <= terminal.columns());

        auto shaped = text_system().shape_line(text.text, text.font_size, runs);
        ui::ShapedLine line = *shaped;
        element::place_on_cells(line, text, cell_width, &text_system());
        // A glyph's ink, as its outline gives it, stays on the grid: a mark shaped apart from
        // its base, or put ahead of it, hangs from an origin off its cell, and a fallback face's
        // letter may be wider than its cell or start before its origin. A glyph the grid's own
        // face made one cell wide is drawn as the face designed it (its ligatures' pieces reach
        // across cells on purpose), and so is a colour glyph, which is fitted to its cells when
        // drawn: only their origins are checked.
        for (std::size_t g = 0; g < line.glyphs.size(); ++g) {
            auto const& glyph = line.glyphs[g];
            check(glyph.index < text.text.size());
            check(glyph.x >= -cell_width && glyph.x <= grid_width + cell_width);
            if ((glyph.is_color && glyph.advance > 0) || std::abs(shaped->glyphs[g].advance - cell_width) <= slack) {
                check(glyph.x >= -slack && glyph.x < grid_width);
                continue;
            }
            auto const ink = text_system().ink(glyph.font, glyph.glyph_id, text.font_size);
            if (!ink.empty())
                check(glyph.x + ink.left >= -slack && glyph.x + ink.right <= grid_width + slack);
        }
        check(line.width <= grid_width + slack);
    }

    auto const content = terminal.renderable_content();
    element::CursorInput input;
    input.point = content.cursor.point;
    input.shape = content.cursor.shape;
    input.mode = content.mode;
    auto const cursor = element::layout_cursor(input, quorvex::config::CursorConfig {}, context, terminal.screen_lines());
    check(content.cursor.point.column.value < terminal.columns());
    check(content.cursor.point.line.value >= 0
          && content.cursor.point.line.value < static_cast<std::int32_t>(terminal.screen_lines()));
    if (cursor)
        check(cursor->x >= -slack && cursor->x + cursor->width <= grid_width + cell_width + slack);
    return 0;
}
