// Scrollback search over 100,000 lines of history (200x50), through the pane's real search step.
// The only match of the query is near the top, the worst place for a search that starts at the
// bottom. `TypeQuery` types the query one key at a time into a bar opened on an unchanged
// history (each key is one search step, as in the pane); `FirstKey` is the first key typed into a
// bar that has never searched this history, a character found only on the needle's line (so that
// one key has to reach the top, as the first key of a query typed right after opening can); `PastedQuery` the whole query in one step;
// `Growth` is one more key after the previous ones; `ReadAhead` is what an open bar reads while
// it waits for its first key, `TypeQueryAfterReadAhead` the query typed after that.
// `JumpKeyAfterReadAhead` is the key that makes the query unique once the history was read ahead:
// every block judged again, and the view moved 100k lines up. `ReadCells` only walks the
// history's cells, the floor for reading its text.
// `FirstKeyInAFreshProcess` is `FirstKey` once, before any other search in the process: the
// memory the index keeps its text in is new then (one page fault per 4 KiB, "faults"), where the
// repeated rows reuse what the allocator got back from the iteration before; a pane's first
// search pays it.
// The same search as a user sees it, beside alacritty: bench/terminals/search.
// Run (RelWithDebInfo):
//   cmake --preset default && cmake --build --preset default --target bench_terminal_search &&
//     build/default/bench/terminal/bench_terminal_search

#include "terminal/search.hpp"

#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace quorvex::terminal;

class Silent final : public vt::EventListener {
public:
    void send_event(vt::Event) override { }
};

constexpr std::size_t history_lines = 100'000;
constexpr std::string_view query = "needle-7f3a";
constexpr std::string_view first_key = "\u00a7"; // on the needle's line only

std::unique_ptr<vt::Terminal> filled_terminal()
{
    vt::Options options;
    options.scrollback_lines = history_lines;
    auto terminal = std::make_unique<vt::Terminal>(options, vt::Size { 200, 50 }, std::make_unique<Silent>());
    vt::Processor processor;
    std::string chunk;
    for (std::size_t i = 0; i < history_lines + 50; ++i) {
        chunk += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog, ls -la /usr/lib";
        if (i == 40)
            chunk += " needle-7f3a \u00a7";
        chunk += "\r\n";
        if (chunk.size() > (1 << 16)) {
            processor.advance(*terminal, chunk);
            chunk.clear();
        }
    }
    processor.advance(*terminal, chunk);
    return terminal;
}

vt::Terminal& terminal()
{
    static auto shared = filled_terminal();
    return *shared;
}

void type(PaneSearch& search, vt::Terminal& term, std::string_view keys)
{
    for (char key : keys) {
        search.bar->query += key;
        search_step(search, term, default_direction(search.bar->mode), SearchFrom::Origin);
    }
}

void TypeQuery(benchmark::State& state)
{
    auto& term = terminal();
    for (auto _ : state) {
        PaneSearch search;
        search.bar = SearchBar {};
        type(search, term, query);
        benchmark::DoNotOptimize(search.bar->current);
        if (!search.bar->current)
            state.SkipWithError("no match");
        term.scroll_display(vt::Scroll::bottom());
    }
}

void FirstKey(benchmark::State& state)
{
    auto& term = terminal();
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        PaneSearch search;
        search.bar = SearchBar {};
        search.bar->query = first_key;
        search_step(search, term, default_direction(search.bar->mode), SearchFrom::Origin);
        benchmark::DoNotOptimize(search.bar->current);
        if (!search.bar->current)
            state.SkipWithError("no match");
        term.scroll_display(vt::Scroll::bottom());
    }
    getrusage(RUSAGE_SELF, &after);
    state.counters["faults"] = double(after.ru_minflt - before.ru_minflt) / double(state.iterations());
}

// The whole query as one step (pasted) into a bar that has never searched this history: every
// history row is read once.
void PastedQuery(benchmark::State& state)
{
    auto& term = terminal();
    for (auto _ : state) {
        PaneSearch search;
        search.bar = SearchBar {};
        search.bar->query = query;
        search_step(search, term, default_direction(search.bar->mode), SearchFrom::Origin);
        benchmark::DoNotOptimize(search.bar->current);
        term.scroll_display(vt::Scroll::bottom());
    }
}

void Growth(benchmark::State& state)
{
    auto& term = terminal();
    PaneSearch search;
    search.bar = SearchBar {};
    for (auto _ : state) {
        state.PauseTiming();
        search.bar->query.clear();
        type(search, term, query.substr(0, query.size() - 1));
        state.ResumeTiming();
        type(search, term, query.substr(query.size() - 1));
        benchmark::DoNotOptimize(search.bar->current);
    }
}

// What an open bar reads ahead while it waits for its first key (the pane does it in slices),
// and the whole query typed after it: no key reads the history any more.
void ReadAhead(benchmark::State& state)
{
    auto& term = terminal();
    for (auto _ : state) {
        vt::SearchIndex index;
        benchmark::DoNotOptimize(index.build_ahead(term.grid(), std::chrono::steady_clock::time_point::max()));
    }
}

void TypeQueryAfterReadAhead(benchmark::State& state)
{
    auto& term = terminal();
    for (auto _ : state) {
        state.PauseTiming();
        PaneSearch search;
        search.bar = SearchBar {};
        static_cast<void>(search.bar->index.build_ahead(term.grid(), std::chrono::steady_clock::time_point::max()));
        state.ResumeTiming();
        type(search, term, query);
        benchmark::DoNotOptimize(search.bar->current);
        if (!search.bar->current)
            state.SkipWithError("no match");
        state.PauseTiming();
        term.scroll_display(vt::Scroll::bottom());
        state.ResumeTiming();
    }
}

// The key that makes the query unique after the bar read the history ahead: every block is judged
// again for the longer query (the shorter one matched on the bottom line), and the view jumps.
// One bar for all rounds, as in a pane: each round takes the query back to its first two keys.
void JumpKeyAfterReadAhead(benchmark::State& state)
{
    auto& term = terminal();
    PaneSearch search;
    search.bar = SearchBar {};
    static_cast<void>(search.bar->index.build_ahead(term.grid(), std::chrono::steady_clock::time_point::max()));
    for (auto _ : state) {
        state.PauseTiming();
        search.bar->query.clear();
        type(search, term, query.substr(0, 2));
        term.scroll_display(vt::Scroll::bottom());
        state.ResumeTiming();
        type(search, term, query.substr(2, 1));
        benchmark::DoNotOptimize(search.bar->current);
        if (!search.bar->current || search.bar->current->start.line.value > -99'000)
            state.SkipWithError("the jump key did not reach the needle");
    }
}

// The cells' memory alone, summed: what reading the history's text cannot go below.
void ReadCells(benchmark::State& state)
{
    auto& term = terminal();
    auto const& grid = term.grid();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (int l = -static_cast<int>(grid.history_size()); l < 0; ++l)
            for (auto const& c : grid[vt::Line { l }].written_cells())
                sum += c.bits();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(ReadCells)->Unit(benchmark::kMillisecond);

// First, while no search has run in this process: its memory has never been touched.
BENCHMARK(FirstKey)->Name("FirstKeyInAFreshProcess")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TypeQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(TypeQueryAfterReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(JumpKeyAfterReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstKey)->Unit(benchmark::kMillisecond);
BENCHMARK(PastedQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(Growth)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
