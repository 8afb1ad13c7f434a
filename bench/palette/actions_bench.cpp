// The command palette re-ranks the whole catalogue on every keystroke, on the main thread: 131
// actions scored (label, category line, keywords), labelled with their bindings and ordered.
// Goal: 0.2 ms a keystroke.
#include "palette/actions.hpp"

#include "keymap/resolve.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quorvex;

void filter_and_order(benchmark::State& state, std::string_view query)
{
    auto const keymap = keymap::resolve::resolve_keymap({});
    std::vector<std::string_view> const recent { "pane::split_right", "tab::new" };
    for (auto _ : state) {
        auto items = palette::filter_actions(query, true, keymap);
        palette::order_palette_items(items, query, recent);
        benchmark::DoNotOptimize(items.data());
    }
}

void BM_PaletteEmptyQuery(benchmark::State& state) { filter_and_order(state, ""); }
void BM_PaletteThreeLetters(benchmark::State& state) { filter_and_order(state, "spr"); }
void BM_PaletteTwoWords(benchmark::State& state) { filter_and_order(state, "pane right"); }

}

BENCHMARK(BM_PaletteEmptyQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaletteThreeLetters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaletteTwoWords)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
