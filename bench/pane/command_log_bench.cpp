// The command log at its largest use: 10,000 entries over a 100,000-line scrollback that has
// dropped lines. A prompt jump and a copy of the last output each read the terminal once; hovering
// runs the link detection over a 200-column row of paths on every pointer move.
#include "terminal/click.hpp"
#include "terminal/command_log.hpp"
#include "terminal/prompt_jump.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace quorvex;

constexpr std::size_t history = 100'000;
constexpr std::size_t entries = 10'000;

struct Fixture {
    std::unique_ptr<vt::Terminal> terminal;
    terminal::CommandLog log { entries };
    terminal::PromptLines prompts;

    Fixture()
    {
        vt::Options options;
        options.scrollback_lines = history;
        terminal = std::make_unique<vt::Terminal>(options, vt::Size { 200, 50 });
        vt::Processor processor;
        // 12 lines per command, 10,000 commands: 120,000 lines, so 20,000 are dropped.
        terminal::Clock::time_point const now {};
        std::uint64_t line = 0;
        std::string output;
        for (int i = 0; i < 10; ++i)
            output += "output line " + std::to_string(i) + "\r\n";
        for (std::size_t i = 0; i < entries; ++i) {
            prompts.push(line);
            log.prompt_start(line, now);
            processor.advance(*terminal, "$ make\r\n");
            log.command_executed(line + 1, "make", std::nullopt, now);
            processor.advance(*terminal, output);
            line += 11;
            log.command_finished(line, 0, now);
            processor.advance(*terminal, "\r\n");
            line += 1;
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void prompt_jump(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto const target = terminal::prompt_up_offset(f.prompts.lines(), f.terminal->history_size(), 0,
                                                       f.terminal->dropped_lines());
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(prompt_jump);

void copy_last_output(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto const* entry = f.log.newest_finished();
        auto const rows = terminal::output_rows(*entry, f.terminal->dropped_lines(), f.terminal->history_size(),
                                                f.terminal->screen_lines());
        auto text = f.terminal->bounds_to_string({ vt::Line { static_cast<std::int32_t>(rows->first) }, vt::Column { 0 } },
                                                 { vt::Line { static_cast<std::int32_t>(rows->last) }, f.terminal->last_column() });
        benchmark::DoNotOptimize(text);
    }
    state.counters["entry_bytes"] = sizeof(terminal::CommandEntry) + 8; // plus the short command text, inline
}
BENCHMARK(copy_last_output);

// One pointer move over a row full of relative paths: word, position suffix and the cached
// existence check.
void hover_detection(benchmark::State& state)
{
    std::u32string row;
    while (row.size() < 200) {
        for (char c : std::string_view("src/main.cpp:12:3 "))
            row.push_back(static_cast<char32_t>(c));
    }
    row.resize(200);
    terminal::click::PathExistenceCache cache;
    terminal::click::Bases const bases { "/tmp", std::nullopt, std::nullopt, "/root" };
    auto const now = terminal::Clock::now();
    std::uint64_t column = 0;
    for (auto _ : state) {
        auto hit = terminal::click::detect_in_text(row, column, bases, [&](std::filesystem::path const& p) {
            auto facts = cache.find(p, now);
            if (!facts) {
                // The pane's look runs on the pool; here the first move pays for it.
                facts = terminal::click::look_at({ p }).front().second;
                cache.remember(p, *facts, now);
            }
            return facts->exists;
        });
        benchmark::DoNotOptimize(hit);
        column = (column + 7) % 200;
    }
}
BENCHMARK(hover_detection);

}

BENCHMARK_MAIN();
