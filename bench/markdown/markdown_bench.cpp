// Rendering and highlighting speed: a generated 1 MB markdown document (prose, lists, tables and
// 200 fenced code blocks in several languages) at 100 columns, and 10,000 lines each of C++ and
// Python through the highlighter. The reference runs the same document through cmark-gfm's own
// man-page renderer when that program is installed (apt-get install cmark-gfm).
//
// The hostile rows render documents written to be slow or large (deep nesting, thousands of
// unclosed image brackets, tables of thousands of columns, the densest and the largest documents a preview reads) in a child
// process each, and report the wall time and the child's peak resident memory, so that one row's
// allocations do not hide another's. The slowest of them is the worst a preview can take.

#include "markdown/highlight.hpp"
#include "markdown/input_bounds.hpp"
#include "markdown/preview.hpp"
#include "markdown/render.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvex::markdown;

std::string const cpp_block = "#include <vector>\n// Sums the values.\nint sum(std::vector<int> const& v)\n{\n    int total = 0;\n    for (int x : v)\n        total += x * 2; /* doubled */\n    return total;\n}\n";
std::string const python_block = "def sum(values):\n    \"\"\"Sums the values.\"\"\"\n    total = 0\n    for x in values:\n        total += x * 2  # doubled\n    return total\n";
std::string const yaml_block = "name: quorvex\nversion: 0.9.0\nitems:\n  - one\n  - two: 'x'\n";
std::string const shell_block = "for f in *.md; do\n  echo \"$f\" | wc -c > /dev/null\ndone\n";

std::string const& document()
{
    static std::string const text = [] {
        std::string out;
        std::size_t blocks = 0;
        std::string const languages[] = { "cpp", "python", "yaml", "sh" };
        std::string const* bodies[] = { &cpp_block, &python_block, &yaml_block, &shell_block };
        for (std::size_t section = 0; out.size() < 1'000'000; ++section) {
            out += "## Section " + std::to_string(section) + "\n\n";
            out += "Some *prose* with **strong** words, `inline code` and a [link](https://example.org/page) that "
                   "goes on for a while so the paragraph wraps over several lines at a hundred columns, "
                   "repeated to give the renderer something to do.\n\n";
            out += "- first item\n- second item with more words\n  - nested item\n1. one\n2. two\n\n";
            out += "| name | value | note |\n|:-----|------:|:----:|\n| alpha | 1 | first |\n| beta | 22 | second row |\n\n";
            if (blocks < 200 && section % 2 == 0) {
                auto const k = blocks % 4;
                out += "```" + languages[k] + "\n" + *bodies[k] + "```\n\n";
                ++blocks;
            }
        }
        return out;
    }();
    return text;
}

void render_document(benchmark::State& state)
{
    auto const& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(render(text, 100));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK(render_document)->Unit(benchmark::kMillisecond);

// The same document rendered in pieces on one thread, and whole (one parse of the whole
// document, as before pieces), to tell what the cache and the threads each give.
void render_document_with(benchmark::State& state, PieceOptions options)
{
    auto const& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(render(text, 100, options));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(render_document_with, one_thread, PieceOptions { .threads = 1 })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_document_with, whole, PieceOptions { .piece_size = 0, .threads = 1 })->Unit(benchmark::kMillisecond);

// The scan that bounds nesting and image openers before every parse, over the same document.
void bound_document_scan(benchmark::State& state)
{
    auto const& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(bound_document(text));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK(bound_document_scan)->Unit(benchmark::kMillisecond);

void cmark_gfm_man_reference(benchmark::State& state)
{
    char path[] = "/tmp/qv-markdown-bench-XXXXXX";
    int const fd = ::mkstemp(path);
    if (fd < 0 || std::system("command -v cmark-gfm >/dev/null 2>&1") != 0) {
        state.SkipWithError("cmark-gfm is not installed");
        return;
    }
    std::ofstream(path) << document();
    ::close(fd);
    auto const command = std::string("cmark-gfm -e table -e strikethrough -t man ") + path + " > /dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
    ::unlink(path);
}
BENCHMARK(cmark_gfm_man_reference)->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Renders `text` in a forked child and reports the child's peak resident size: the pages of this
// process that the child only shares are not counted, so it is what the render itself touched
// (a few MiB for a small document).
void hostile(benchmark::State& state, std::string const& text)
{
    long peak_kib = 0;
    for (auto _ : state) {
        pid_t const child = ::fork();
        if (child == 0) {
            benchmark::DoNotOptimize(render(text, 100));
            ::_exit(0);
        }
        int status = 0;
        rusage usage {};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the render failed");
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    state.counters["input_KiB"] = double(text.size()) / 1024;
    state.counters["peak_MiB"] = double(peak_kib) / 1024;
}
// A table row costs cmark-gfm more than its length: rows are padded to the header's width, and a
// row of many cells takes time growing faster than its cells.
std::string wide_table(std::size_t header_cells, std::size_t row_cells, std::size_t rows)
{
    return repeated("|a", header_cells) + "|\n" + repeated("|-", header_cells) + "|\n"
        + repeated(repeated("|b", row_cells) + "|\n", rows);
}

// The generated document repeated up to the preview's source limit: the largest a preview reads.
std::string const& largest_previewed()
{
    static std::string const text = [] {
        std::string out;
        while (out.size() + document().size() <= preview_source_limit)
            out += document();
        return out;
    }();
    return text;
}

BENCHMARK_CAPTURE(hostile, image_brackets, repeated("![[]()", 40000))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile, deep_quotes, repeated(">", 50000) + " a\n" + repeated("b\n", 2000))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile, deep_lists, repeated("- ", 50000) + "a\n")->Unit(benchmark::kMillisecond)->Iterations(1);
// The most nodes per byte a preview accepts: one paragraph of empty links, which stays whole.
BENCHMARK_CAPTURE(hostile, links_at_the_source_limit, repeated("[]()", preview_source_limit / 4))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile, wide_table_header, wide_table(20000, 1, 200))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile, wide_table_rows, wide_table(3, 20000, 200))->Unit(benchmark::kMillisecond)->Iterations(1);
// The widest table that stays one, with as many one-cell rows as 64 KiB holds: each is padded.
BENCHMARK_CAPTURE(hostile, widest_table_short_rows, wide_table(max_table_cells, 1, 16000))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile, document_at_the_source_limit, largest_previewed())->Unit(benchmark::kMillisecond)->Iterations(1);
// Nesting that no single line shows: each list item indented under the one before (about 1,400
// levels in 2 MiB), emphasis opened half a million times, and one paragraph line of 2 MiB.
std::string indented_lists(std::size_t levels)
{
    std::string out;
    for (std::size_t level = 0; level < levels; ++level)
        out += repeated("  ", level) + "- a\n";
    return out;
}
BENCHMARK_CAPTURE(hostile, indented_lists, indented_lists(1400))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile, deep_emphasis, repeated("*", 500000) + "a" + repeated("*", 500000))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(hostile, one_line_at_the_source_limit, repeated("word ", preview_source_limit / 5))->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<std::string> lines_of(std::string const& block, std::size_t count)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (lines.size() < count) {
        auto const end = block.find('\n', start);
        lines.push_back(block.substr(start, end - start));
        start = end + 1 >= block.size() ? 0 : end + 1;
    }
    return lines;
}

// 10,000 lines as 100 blocks of 100: one block may take at most a quarter of a second before it
// is shown uncoloured, and a document's code comes in blocks.
void highlight_lines(benchmark::State& state, char const* language, std::string const& block)
{
    auto const lines = lines_of(block, 100);
    build_code_theme();
    (void)highlight_code(language, { "x" });
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            auto highlighted = highlight_code(language, lines);
            if (!highlighted)
                state.SkipWithError("highlighting gave up");
            benchmark::DoNotOptimize(highlighted);
        }
    }
}
BENCHMARK_CAPTURE(highlight_lines, cpp, "cpp", cpp_block)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlight_lines, python, "python", python_block)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
