// Resolution runs on the main thread at start, for every new window and on each reload that
// changed [keymap]; these measure the common case and the two large inputs its shortcuts are for:
// many user keys (removal scans only the defaults) and long unknown action names (the suggestion
// search skips identifiers whose length alone rules them out).

#include "keymap/resolve.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quorvex;

void defaults_only(benchmark::State& state)
{
    config::KeymapConfig const config;
    for (auto _ : state)
        benchmark::DoNotOptimize(keymap::resolve::resolve_keymap(config));
}
BENCHMARK(defaults_only);

void many_user_keys(benchmark::State& state)
{
    config::KeymapConfig config;
    for (int i = 0; i < state.range(0); ++i)
        config.root["ctrl-w f" + std::to_string(i)] = "tab::new";
    for (auto _ : state)
        benchmark::DoNotOptimize(keymap::resolve::resolve_keymap(config));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(many_user_keys)->Arg(100)->Arg(10000);

void unknown_actions(benchmark::State& state)
{
    config::KeymapConfig config;
    for (int i = 0; i < 100; ++i)
        config.terminal["ctrl-" + std::to_string(i)]
            = std::string(state.range(0), 'x') + std::to_string(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(keymap::resolve::resolve_keymap(config));
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(unknown_actions)->Arg(10)->Arg(100000);

void display(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(keymap::resolve::display_keystrokes("ctrl-w shift-v"));
}
BENCHMARK(display);

}

BENCHMARK_MAIN();
