// The pane's hot paths off the GPU: encoding a key press, and laying out (and shaping) a full
// 200×50 screen of coloured text that changes every frame, so no row is served from the cache,
// against a screen that does not change or changes one row.
#include "config/theme.hpp"
#include "resources/fonts.hpp"
#include "terminal/grid_layout.hpp"
#include "terminal/keys.hpp"
#include "terminal/row_cache.hpp"
#include "terminal/row_layout_cache.hpp"
#include "ui/text_system.hpp"
#include "vt/row.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace quorvex;
using namespace quorvex::terminal;

constexpr std::size_t columns = 200;
constexpr std::size_t rows = 50;

void encode_keys(benchmark::State& state)
{
    KeyPress const presses[] = {
        { "a", "a", {} },
        { "up", std::nullopt, {} },
        { "up", std::nullopt, { false, true, true } },
        { "c", std::nullopt, { true } },
        { "f5", std::nullopt, { false, false, true } },
        { "b", "b", { false, true } },
    };
    for (auto _ : state)
        for (auto const& press : presses)
            benchmark::DoNotOptimize(encode_key(press, {}, config::OptionAsMeta::Both));
    state.SetItemsProcessed(state.iterations() * std::size(presses));
}
BENCHMARK(encode_keys);

// Screens of printable ASCII in SGR colours, attributes sprinkled in; a few per benchmark so that
// consecutive frames differ.
std::vector<std::vector<std::vector<element::LayoutCell>>> make_screens(int count)
{
    std::mt19937 random(42);
    std::vector<std::vector<std::vector<element::LayoutCell>>> screens(count);
    for (auto& screen : screens) {
        screen.resize(rows);
        for (auto& row : screen) {
            row.resize(columns);
            for (auto& cell : row) {
                cell.character = U'!' + random() % 94;
                auto const colour = random() % 8;
                if (colour < 6)
                    cell.foreground = vt::Color::indexed(static_cast<std::uint8_t>(colour + 1));
                if (random() % 16 == 0)
                    cell.background = vt::Color::rgb({ 40, 40, static_cast<std::uint8_t>(random()) });
                if (random() % 32 == 0)
                    cell.flags = vt::CellFlags::Bold;
            }
        }
    }
    return screens;
}

element::RowContext context_for(config::Theme const& theme)
{
    return { &theme, 12, 8, 8.4f, 18, 14, 0, std::nullopt };
}

void layout_screen(benchmark::State& state)
{
    auto const theme = config::theme::build_theme({}, std::nullopt);
    auto const screens = make_screens(4);
    auto const context = context_for(theme);
    std::size_t frame = 0;
    for (auto _ : state) {
        auto const& screen = screens[frame++ % screens.size()];
        for (std::size_t r = 0; r < rows; ++r)
            benchmark::DoNotOptimize(element::layout_row(screen[r], r, context));
    }
    state.SetLabel("per 200x50 frame");
}
BENCHMARK(layout_screen)->Unit(benchmark::kMicrosecond);

// Layout plus HarfBuzz shaping of every row, through the two-generation row cache, with every
// frame different: the cost of a frame of fully changing output before the GPU sees it.
void layout_and_shape_changing_screen(benchmark::State& state)
{
    auto const theme = config::theme::build_theme({}, std::nullopt);
    auto const screens = make_screens(4);
    auto const context = context_for(theme);
    ui::TextSystem text_system;
    // The faces the program registers, so that the benchmark shapes with the fonts a pane uses.
    resources::register_embedded_fonts(text_system);
    element::RowCache<std::shared_ptr<ui::ShapedLine const>> cache;
    ui::Font const font { std::string(config::default_font_family), ui::FontWeight::Normal,
                          ui::FontStyle::Normal, std::vector<ui::FontFeature> { { "calt", 0 } } };
    std::size_t frame = 0;
    for (auto _ : state) {
        auto const& screen = screens[frame++ % screens.size()];
        cache.clear(); // every frame new text: no reuse between the four screens
        cache.begin_frame();
        for (std::size_t r = 0; r < rows; ++r) {
            auto row = element::layout_row(screen[r], r, context);
            if (!row.text)
                continue;
            benchmark::DoNotOptimize(cache.get_or_shape(*row.text, [&](element::RowText const& t) {
                std::vector<ui::TextRun> runs;
                for (auto const& run : t.runs)
                    runs.push_back({ run.length, font, {}, std::nullopt, std::nullopt, std::nullopt });
                return text_system.shape_line(t.text, t.font_size, runs);
            }));
        }
        text_system.end_frame();
    }
    state.SetLabel("per 200x50 frame");
}
BENCHMARK(layout_and_shape_changing_screen)->Unit(benchmark::kMillisecond);

// Layout, shaping and placing every glyph on its cells, as the pane does for a row it has not
// shaped before, every frame different. Argument 0: the ASCII screens; 1: the same with a
// combining mark on every eighth character, half of them in a fallback face (Hebrew points
// after Latin letters), so that the marks' ink is looked up and some are moved.
void layout_shape_and_place_changing_screen(benchmark::State& state)
{
    auto const theme = config::theme::build_theme({}, std::nullopt);
    auto screens = make_screens(4);
    if (state.range(0) == 1) {
        std::size_t n = 0;
        for (auto& screen : screens)
            for (auto& row : screen)
                for (std::size_t c = 0; c < row.size(); c += 8)
                    row[c].zerowidth = ++n % 2 ? U"\u0301" : U"\u05BD";
    }
    auto const context = context_for(theme);
    ui::TextSystem text_system;
    resources::register_embedded_fonts(text_system);
    ui::Font const font { std::string(config::default_font_family), ui::FontWeight::Normal,
                          ui::FontStyle::Normal, std::vector<ui::FontFeature> { { "calt", 0 } } };
    std::size_t frame = 0;
    for (auto _ : state) {
        auto const& screen = screens[frame++ % screens.size()];
        for (std::size_t r = 0; r < rows; ++r) {
            auto row = element::layout_row(screen[r], r, context);
            if (!row.text)
                continue;
            std::vector<ui::TextRun> runs;
            for (auto const& run : row.text->runs)
                runs.push_back({ run.length, font, {}, std::nullopt, std::nullopt, std::nullopt });
            auto line = text_system.shape_line_uncached(row.text->text, row.text->font_size, std::move(runs));
            element::place_on_cells(*line, *row.text, context.cell_width, &text_system);
            benchmark::DoNotOptimize(line);
        }
        text_system.end_frame();
    }
    state.SetLabel("per 200x50 frame");
}
BENCHMARK(layout_shape_and_place_changing_screen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rows as the terminal holds them, which is what the row layout cache is keyed by. Only the
// characters are mirrored: they are all that these screens change from frame to frame.
vt::Row mirror(std::vector<element::LayoutCell> const& cells)
{
    vt::Row row(cells.size());
    auto out = row.cells();
    for (std::size_t c = 0; c < cells.size(); ++c)
        out[c].set_character(cells[c].character);
    return row;
}

using Layouts = element::RowLayoutCache<int>;

// A row as the pane lays it out: its layout from the row layout cache (new rows copied and laid
// out), and its shaped line (here a number, each shaping a new one) kept with the entry, else
// from the line cache.
void lay_out_row(vt::Row const& source, std::vector<element::LayoutCell> const& cells, Layouts& layouts,
                 element::RowCache<int>& cache)
{
    static int next_shaping = 0;
    auto const [entry, added] = layouts.find_or_add(source);
    if (added) {
        entry->cells = cells;
        layouts.lay_out(*entry);
    }
    if (!entry->layout.text)
        return;
    if (added || !entry->extra || !cache.keep(entry->layout.text->key, entry->extra))
        entry->extra = cache.get_or_shape(*entry->layout.text, [](auto const&) { return ++next_shaping; });
    benchmark::DoNotOptimize(entry->extra);
}

// The same screen drawn again, as the pane does it: every row's layout comes from the row
// layout cache (found by its content) and its shaping from the entry or the line cache.
void layout_unchanged_screen(benchmark::State& state)
{
    auto const theme = config::theme::build_theme({}, std::nullopt);
    auto const screens = make_screens(1);
    std::vector<vt::Row> sources;
    for (auto const& row : screens[0])
        sources.push_back(mirror(row));
    auto const context = context_for(theme);
    Layouts layouts;
    element::RowCache<int> cache;
    for (auto _ : state) {
        layouts.begin_frame(context);
        cache.begin_frame();
        for (std::size_t r = 0; r < rows; ++r)
            lay_out_row(sources[r], screens[0][r], layouts, cache);
    }
    state.SetLabel("per 200x50 frame");
}
BENCHMARK(layout_unchanged_screen)->Unit(benchmark::kMicrosecond);

// One row of the screen changes per frame, the rest comes from the caches.
void layout_one_changed_row(benchmark::State& state)
{
    auto const theme = config::theme::build_theme({}, std::nullopt);
    auto screen = make_screens(1).front();
    std::vector<vt::Row> sources;
    for (auto const& row : screen)
        sources.push_back(mirror(row));
    auto const context = context_for(theme);
    Layouts layouts;
    element::RowCache<int> cache;
    std::size_t frame = 0;
    for (auto _ : state) {
        auto const changed = frame % rows;
        screen[changed][0].character = U'a' + frame % 26;
        sources[changed].cells()[0].set_character(screen[changed][0].character);
        ++frame;
        layouts.begin_frame(context);
        cache.begin_frame();
        for (std::size_t r = 0; r < rows; ++r)
            lay_out_row(sources[r], screen[r], layouts, cache);
    }
    state.SetLabel("per 200x50 frame");
}
BENCHMARK(layout_one_changed_row)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
