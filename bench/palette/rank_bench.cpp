// The file finder re-ranks its whole index on every keystroke, on the main thread: 100,000 paths
// (the index's cap) against a short query must finish inside a frame (goal: 16 ms).
// The finder ranks an index folded once when it was built (the Folded passes); the passes over
// the plain paths fold every path on every keystroke, and building the folded index is timed
// on its own.
#include "palette/ranking.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvex::palette;

// Paths shaped like a large source tree: one to six directories, mixed-case names with
// separators, and one word in 24 not ASCII (about a fifth of the paths take the decoding path,
// more than real trees); ordered shallowest first like the index.
std::vector<std::string> make_paths(std::size_t count)
{
    static constexpr std::array<std::string_view, 24> words = {
        "src",
        "lib",
        "tests",
        "include",
        "docs",
        "core",
        "render",
        "platform",
        "x11",
        "wayland",
        "terminal",
        "grid",
        "parser",
        "config",
        "utils",
        "vendor",
        "shaders",
        "assets",
        "Build",
        "fonts",
        "NetworkManager",
        "caf\xC3\xA9",
        "widgets",
        "examples",
    };
    static constexpr std::array<std::string_view, 8> extensions
        = { ".cpp", ".hpp", ".rs", ".md", ".txt", ".json", ".glsl", "" };
    std::mt19937 random(2026);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string path;
        std::size_t const depth = 1 + random() % 6;
        for (std::size_t d = 0; d < depth; ++d) {
            path += words[random() % words.size()];
            path += '/';
        }
        path += words[random() % words.size()];
        path += random() % 2 ? "_" : "-";
        path += words[random() % words.size()];
        path += std::to_string(i % 97);
        path += extensions[random() % extensions.size()];
        paths.push_back(std::move(path));
    }
    std::stable_sort(paths.begin(), paths.end(), [](std::string const& a, std::string const& b) {
        auto const depth_a = std::count(a.begin(), a.end(), '/');
        auto const depth_b = std::count(b.begin(), b.end(), '/');
        return depth_a != depth_b ? depth_a < depth_b : a < b;
    });
    return paths;
}

std::vector<std::string> const& paths()
{
    static std::vector<std::string> const all = make_paths(100'000);
    return all;
}

// One filtering pass of the finder: prepare the query, rank every path, keep the best 500.
void finder_pass(benchmark::State& state, std::string_view query)
{
    RecencyMap const recency = { { paths()[17], 0 }, { paths()[4242], 3 } };
    for (auto _ : state) {
        Matcher matcher(query);
        auto hits = best_files(paths(), matcher, recency, finder_result_limit);
        benchmark::DoNotOptimize(hits.data());
    }
    Matcher matcher(query);
    state.counters["matched"] = static_cast<double>(rank_files(paths(), matcher, recency).size());
}

FoldedPaths const& folded_paths()
{
    static FoldedPaths const all(paths());
    return all;
}

void folded_finder_pass(benchmark::State& state, std::string_view query)
{
    RecencyMap const recency = { { paths()[17], 0 }, { paths()[4242], 3 } };
    auto const& index = folded_paths();
    for (auto _ : state) {
        Matcher matcher(query);
        auto hits = best_files(index, matcher, recency, finder_result_limit);
        benchmark::DoNotOptimize(hits.data());
    }
}

// The same through the general functions: every hit with its positions, then sorted and cut.
void rank_then_order(benchmark::State& state, std::string_view query)
{
    RecencyMap const recency = { { paths()[17], 0 }, { paths()[4242], 3 } };
    for (auto _ : state) {
        Matcher matcher(query);
        auto hits = rank_files(paths(), matcher, recency);
        order_hits(hits, finder_result_limit);
        benchmark::DoNotOptimize(hits.data());
    }
}

// "rnd" matches over half of the paths (the costly case), "xqz" none, "s/r" nearly all.
void BM_FinderPassCommonQuery(benchmark::State& state) { finder_pass(state, "rnd"); }
void BM_FinderPassRareQuery(benchmark::State& state) { finder_pass(state, "xqz"); }
void BM_FinderPassMostPathsMatch(benchmark::State& state) { finder_pass(state, "s/r"); }
void BM_RankFilesThenOrderCommonQuery(benchmark::State& state) { rank_then_order(state, "rnd"); }

void BM_FoldedFinderPassCommonQuery(benchmark::State& state) { folded_finder_pass(state, "rnd"); }
void BM_FoldedFinderPassRareQuery(benchmark::State& state) { folded_finder_pass(state, "xqz"); }
void BM_FoldedFinderPassMostPathsMatch(benchmark::State& state) { folded_finder_pass(state, "s/r"); }
// The same in a given number of parts (1: on this thread alone, as before the index was ranked
// in parts).
void BM_FoldedFinderPassCommonQueryInParts(benchmark::State& state)
{
    RecencyMap const recency = { { paths()[17], 0 }, { paths()[4242], 3 } };
    auto const& index = folded_paths();
    for (auto _ : state) {
        Matcher matcher("rnd");
        auto hits = best_files(
            index, matcher, recency, finder_result_limit, static_cast<std::size_t>(state.range(0)));
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["default_parts"] = static_cast<double>(ranking_parts(index.size()));
}
void BM_FoldIndex(benchmark::State& state)
{
    for (auto _ : state) {
        FoldedPaths index(paths());
        benchmark::DoNotOptimize(&index);
    }
}

BENCHMARK(BM_FoldedFinderPassCommonQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedFinderPassRareQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedFinderPassMostPathsMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedFinderPassCommonQueryInParts)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinderPassCommonQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinderPassRareQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinderPassMostPathsMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankFilesThenOrderCommonQuery)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
