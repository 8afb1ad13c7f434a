// The cost of a resize that rewraps a long history, on the terminal library alone: 10,000 lines of
// 300 to 800 characters in a 200x50 grid, the width set to 120 columns (x 0.6) and back, six
// times each way; prints the median and the slowest of each direction. Beside it, the time of one
// pass that copies the same cells (a memcpy of every row), the machine's floor for any reflow
// that writes the history anew. Workloads: `plain` (printable ASCII), `colour` (runs of 256
// colours and truecolour between the words, which give each row a palette), `marks` (a combining
// mark and a link here and there, which give rows their rare data).
// A second row per workload makes the resizes as a pane does, the older history left for later:
// the time the resize itself takes, then that of the slices that take the rest in.
// bench/terminals/reflow measures the same in the real program beside other terminals.
//
// Usage: vt_reflow [only this workload]

#include "vt/vt.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

constexpr std::size_t columns = 200;
constexpr std::size_t narrow = 120;
constexpr std::size_t lines = 50;
constexpr std::size_t history_lines = 10'000;
constexpr int rounds = 6;

std::mt19937 rng(4242);

std::size_t pick(std::size_t low, std::size_t high) { return std::uniform_int_distribution<std::size_t>(low, high)(rng); }

enum class Kind { Plain, Colour, Marks };

std::string workload(Kind kind)
{
    std::string out;
    for (std::size_t i = 0; i < history_lines; ++i) {
        std::size_t const length = pick(300, 800);
        std::size_t written = 0;
        while (written < length) {
            if (kind == Kind::Colour && pick(0, 7) == 0) {
                if (pick(0, 1))
                    out += "\x1b[38;5;" + std::to_string(pick(0, 255)) + "m";
                else
                    out += "\x1b[38;2;" + std::to_string(pick(0, 255)) + ";" + std::to_string(pick(0, 255)) + ";"
                        + std::to_string(pick(0, 255)) + "m";
            }
            if (kind == Kind::Marks && pick(0, 60) == 0) {
                out += "e\xcc\x81"; // e and a combining acute accent
                ++written;
                continue;
            }
            if (kind == Kind::Marks && pick(0, 200) == 0) {
                out += "\x1b]8;;https://example.com/x\x1b\\link\x1b]8;;\x1b\\";
                written += 4;
                continue;
            }
            std::size_t const word = std::min(pick(1, 9), length - written);
            for (std::size_t c = 0; c < word; ++c)
                out += static_cast<char>(pick(0x21, 0x7e));
            written += word;
            if (written < length) {
                out += ' ';
                ++written;
            }
        }
        out += kind == Kind::Colour ? "\x1b[m\r\n" : "\r\n";
    }
    return out;
}

double cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One pass over the history that copies every row's written cells, the least any rewrite of it costs.
double copy_floor(vt::Terminal const& terminal)
{
    auto const& grid = terminal.grid();
    std::vector<vt::Cell> out(columns);
    double const start = cpu_ms();
    for (auto line = grid.topmost_line().value; line <= grid.bottommost_line().value; ++line) {
        auto const cells = grid[vt::Line { line }].written_cells();
        std::memcpy(static_cast<void*>(out.data()), cells.data(), cells.size_bytes());
        asm volatile("" : : "r"(out.data()) : "memory");
    }
    return cpu_ms() - start;
}

}

int main(int argc, char** argv)
{
    std::string_view const only = argc > 1 ? argv[1] : "";
    double load[3] {};
    getloadavg(load, 3);
    std::printf("reflow of %zu lines of 300-800 characters, %zux%zu <-> %zux%zu, %d rounds, load %.2f %.2f %.2f\n",
                history_lines, columns, lines, narrow, lines, rounds, load[0], load[1], load[2]);
    std::printf("%-8s %8s %14s %14s %14s %14s %12s\n", "workload", "rows", "shrink median", "shrink max",
                "widen median", "widen max", "copy floor");
    struct Named {
        char const* name;
        Kind kind;
    };
    for (auto [name, kind] : { Named { "plain", Kind::Plain }, Named { "colour", Kind::Colour }, Named { "marks", Kind::Marks } }) {
        if (!only.empty() && only != name)
            continue;
        vt::Options options;
        options.scrollback_lines = 100'000;
        vt::Terminal terminal(options, vt::Size { columns, lines });
        vt::Processor processor;
        processor.advance(terminal, workload(kind));
        std::size_t const rows = terminal.grid().total_lines();
        std::vector<double> shrink, widen;
        for (int round = 0; round < rounds; ++round) {
            double start = cpu_ms();
            terminal.resize({ narrow, lines });
            shrink.push_back(cpu_ms() - start);
            start = cpu_ms();
            terminal.resize({ columns, lines });
            widen.push_back(cpu_ms() - start);
        }
        if (terminal.grid().total_lines() != rows)
            std::printf("%-8s the history changed its length over the rounds: %zu rows, then %zu\n", name, rows,
                        terminal.grid().total_lines());
        std::printf("%-8s %8zu %11.1f ms %11.1f ms %11.1f ms %11.1f ms %9.2f ms\n", name, rows, median(shrink),
                    *std::max_element(shrink.begin(), shrink.end()), median(widen),
                    *std::max_element(widen.begin(), widen.end()), copy_floor(terminal));
        // The same resizes with the older history left for later, as a pane makes them: what
        // the resize itself takes (the wait before the frame of the new size), and beside it
        // the slices that take the rest in afterwards, all of them, per direction.
        std::vector<double> slices_shrink, slices_widen;
        shrink.clear();
        widen.clear();
        for (int round = 0; round < rounds; ++round) {
            for (auto [width, first, rest] : { std::tuple { narrow, &shrink, &slices_shrink }, std::tuple { columns, &widen, &slices_widen } }) {
                double start = cpu_ms();
                terminal.resize({ width, lines }, vt::Terminal::HistoryRewrap::Later);
                first->push_back(cpu_ms() - start);
                start = cpu_ms();
                while (terminal.rewrap_deferred_history(512)) { }
                rest->push_back(cpu_ms() - start);
            }
        }
        std::printf("%-8s %8s %11.1f ms %11.1f ms %11.1f ms %11.1f ms   (then slices: %.1f ms shrink, %.1f ms widen)\n",
                    (std::string(name) + "/later").c_str(), "", median(shrink),
                    *std::max_element(shrink.begin(), shrink.end()), median(widen),
                    *std::max_element(widen.begin(), widen.end()), median(slices_shrink), median(slices_widen));
    }
}
