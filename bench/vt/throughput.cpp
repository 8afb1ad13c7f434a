// Throughput of the terminal library (parser + terminal state + grid) over generated workloads
// shaped like the usual terminal benchmarks, on a 200x50 grid with 10,000 lines of history. Each
// figure stands beside a memchr pass over the same bytes, measured in the same run, as the
// machine's ceiling. Also reports the memory of 10,000 history lines of 200 plain columns.
//
// The costly sequences (a REP, IL, DL, SU or SD of 65,535, RIS, DECALN, over and over) cost far
// more per byte than text; they run over a thirty-second of the size, and beside their throughput
// stand the worst CPU time of one 128-byte slice and that of one slice as the PTY reader cuts
// them between looks at whether the painter waits (`SliceSize`: sized by the time their bytes
// have cost, and ended early once the terminal has done a slice's work). The kitty graphics rows
// (a placement of 297 × 297 cells that moves the cursor or not, numbered placements, a delete of
// all placements, a placement and a delete in turn, a picture sent and placed at once, numbered
// virtual placements) go through the pane's output scanner and image registry too, after one
// 1 × 1 image is stored, as the PTY reader applies them. Their goal: each costs at most ten
// times what REP (`x ESC[65535b`) costs per byte, measured in the same run.
//
// The rows marked "256" are twins of the row above them: the same runs at the same places in the
// same colours, each written as the nearest of the 256 indexed colours rather than as RGB. Their
// bytes are fewer, so beside them stands the time the RGB row took for the same output, as a
// multiple of theirs: what truecolour costs over the indexed colours.
//
// Usage: vt_throughput [megabytes per workload, default 32] [only this workload, and its twin]

#include "terminal/scanner.hpp"
#include "terminal/slice_size.hpp"
#include "workloads.hpp"

#include "vt/vt.hpp"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t columns = 200;
constexpr std::size_t lines = 50;
constexpr std::size_t history = 10'000;
constexpr std::size_t chunk = 65'536;

std::mt19937 rng(12345);

std::size_t pick(std::size_t low, std::size_t high) { return std::uniform_int_distribution<std::size_t>(low, high)(rng); }

char printable() { return static_cast<char>(pick(0x21, 0x7e)); }

std::string generate(std::size_t size, std::function<void(std::string&)> const& step)
{
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size)
        step(out);
    return out;
}

std::string plain_ascii(std::size_t size)
{
    return generate(size, [](std::string& out) {
        std::size_t length = pick(1, 2 * columns);
        for (std::size_t i = 0; i < length; ++i)
            out += pick(0, 6) == 0 ? ' ' : printable();
        out += "\r\n";
    });
}

std::string dense_cells(std::size_t size)
{
    return generate(size, [](std::string& out) {
        out += "\x1b[H";
        for (std::size_t i = 0; i < columns * lines; ++i) {
            out += "\x1b[38;5;" + std::to_string(pick(0, 255)) + ";48;5;" + std::to_string(pick(0, 255)) + ";1;3;4m";
            out += printable();
        }
    });
}

std::string cursor_motion(std::size_t size)
{
    return generate(size, [](std::string& out) {
        out += "\x1b[" + std::to_string(pick(1, lines)) + ";" + std::to_string(pick(1, columns)) + "H";
        out += printable();
    });
}

std::string scrolling(std::size_t size)
{
    return generate(size, [](std::string& out) {
        std::size_t length = pick(40, 120);
        for (std::size_t i = 0; i < length; ++i)
            out += printable();
        out += '\n';
        out += '\r';
    });
}

std::string scrolling_region(std::size_t size)
{
    std::string prefix = "\x1b[5;45r\x1b[45;1H";
    std::string body = scrolling(size);
    return prefix + body;
}

std::string unicode(std::size_t size)
{
    static char const* const samples[] = { "\xe4\xb8\xad", "\xe6\x96\x87", "\xe5\xad\x97", "\xe3\x81\x82", "\xed\x95\x9c",
        "\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80", "\xf0\x9f\x8e\x89", "\xc3\xa9", "\xce\xbb" };
    return generate(size, [](std::string& out) {
        std::size_t length = pick(10, 150);
        for (std::size_t i = 0; i < length; ++i)
            out += samples[pick(0, 9)];
        out += "\r\n";
    });
}

// Words in 256 colours, some on a background, some bold or underlined, each followed by a reset:
// the shape of the colour file of bench/terminals/run.
std::string colour_words(std::size_t size)
{
    return generate(size, [](std::string& out) {
        for (std::size_t i = 0, n = pick(0, 40); i < n; ++i) {
            out += "\x1b[38;5;" + std::to_string(pick(0, 255));
            if (pick(0, 7) == 0)
                out += ";48;5;" + std::to_string(pick(0, 255));
            if (std::size_t r = pick(0, 9); r < 2)
                out += r == 0 ? ";1" : ";4";
            out += 'm';
            for (std::size_t k = 0, m = pick(1, 10); k < m; ++k)
                out += static_cast<char>(pick('a', 'z'));
            out += "\x1b[0m ";
        }
        out += "\r\n";
    });
}

// Accented Latin, Greek, Cyrillic, CJK, emoji (some with a variation selector), combining marks,
// arrows and box drawing between spaces: the shape of the unicode file of bench/terminals/run.
std::string unicode_mix(std::size_t size)
{
    static char const* const samples[] = { "\xc3\xa9", "\xc3\xbc", "\xc3\x9f", "\xce\xb1", "\xce\xa9", "\xd0\xb6",
        "\xd1\x8f", "\xe6\xbc\xa2", "\xe5\xad\x97", "\xed\x95\x9c", "\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80",
        "\xe2\x9d\xa4\xef\xb8\x8f", "\xe2\x9c\x85", "a\xcc\x81", "o\xcc\x83", "\xe2\x86\x92", "\xe2\x88\x91",
        "\xe2\x96\x91", "\xe2\x94\x80" };
    constexpr std::size_t count = sizeof samples / sizeof samples[0];
    return generate(size, [](std::string& out) {
        for (std::size_t i = 0, n = pick(0, 60); i < n; ++i)
            out += pick(0, 99) < 15 ? " " : samples[pick(0, count - 1)];
        out += "\r\n";
    });
}

std::string mixed(std::size_t size)
{
    return generate(size, [](std::string& out) {
        switch (pick(0, 5)) {
        case 0: // a coloured listing line
            for (std::size_t i = 0, n = pick(2, 8); i < n; ++i) {
                out += "\x1b[0" + std::string(pick(0, 1) ? ";1" : "") + ";3" + std::to_string(pick(1, 7)) + "m";
                for (std::size_t k = 0, m = pick(3, 16); k < m; ++k)
                    out += printable();
                out += "\x1b[0m  ";
            }
            out += "\r\n";
            break;
        case 1: // a compiler diagnostic
            out += "\x1b[1msrc/file.cpp:" + std::to_string(pick(1, 999)) + ":" + std::to_string(pick(1, 80))
                + ": \x1b[31merror:\x1b[0m expected ';' before '}' token\r\n";
            break;
        case 2: // a status line redrawn in place
            out += "\r\x1b[K" + std::to_string(pick(0, 100)) + "% [";
            out += std::string(pick(0, 60), '=');
            out += ">]";
            break;
        case 3: // prose
            for (std::size_t i = 0, n = pick(20, 160); i < n; ++i)
                out += pick(0, 5) == 0 ? ' ' : static_cast<char>(pick('a', 'z'));
            out += "\r\n";
            break;
        case 4: // some unicode
            out += "\xe2\x94\x82 \xe2\x9c\x93 caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x93\x81 dir\r\n";
            break;
        default: // a full-screen app repaint fragment
            out += "\x1b[" + std::to_string(pick(1, lines)) + ";1H\x1b[2K\x1b[7m";
            for (std::size_t k = 0; k < 40; ++k)
                out += printable();
            out += "\x1b[27m";
            break;
        }
    });
}

std::string redraw(std::size_t size) { return bench::redraw_workload(size, columns, lines); }
std::string redraw_stream(std::size_t size) { return bench::redraw_stream_workload(size, columns, lines); }
std::string redraw_stream_indexed(std::size_t size)
{
    return bench::redraw_stream_workload(size, columns, lines, 41, bench::Colours::Indexed);
}
std::string colour_runs(std::size_t size) { return bench::colour_runs_workload(size, bench::Colours::Truecolour, columns); }
std::string colour_runs_indexed(std::size_t size) { return bench::colour_runs_workload(size, bench::Colours::Indexed, columns); }
std::string dense_sgr(std::size_t size) { return bench::dense_sgr_workload(size, columns); }

// The same lines, only as many as fill a new terminal's history and screen (about 6 MB), so that
// all of it lands in rows made for it.
std::string dense_sgr_first_fill(std::size_t)
{
    std::string out = bench::dense_sgr_workload(8'000'000, columns);
    std::size_t end = 0;
    for (std::size_t line = 0; line < history + lines && end != std::string::npos; ++line)
        end = out.find('\n', end + 1);
    if (end != std::string::npos)
        out.resize(end + 1);
    return out;
}

// One sequence over and over.
template<std::size_t N>
std::string repeated(std::size_t size, char const (&sequence)[N])
{
    return generate(size, [&](std::string& out) { out.append(sequence, N - 1); });
}

std::string repeat_character(std::size_t size) { return repeated(size, "x\x1b[65535b"); }
std::string insert_lines(std::size_t size) { return repeated(size, "\x1b[65535L"); }
std::string delete_lines(std::size_t size) { return repeated(size, "\x1b[65535M"); }
std::string scroll_up(std::size_t size) { return repeated(size, "\x1b[65535S"); }
std::string scroll_down(std::size_t size) { return repeated(size, "\x1b[65535T"); }
std::string full_reset(std::size_t size) { return repeated(size, "\x1b" "c"); }
std::string alignment(std::size_t size) { return repeated(size, "\x1b#8"); }
std::string kitty_place(std::size_t size) { return repeated(size, "\x1b_Ga=p,i=7,c=297,r=297,q=2\x1b\\"); }
std::string kitty_place_still(std::size_t size) { return repeated(size, "\x1b_Ga=p,i=7,c=297,r=297,C=1,q=2\x1b\\"); }
std::string kitty_place_numbered(std::size_t size)
{
    std::uint32_t number = 0;
    return generate(size, [&](std::string& out) {
        out += "\x1b_Ga=p,i=7,p=" + std::to_string(++number % 100000 + 1) + ",c=4,r=2,C=1,q=2\x1b\\";
    });
}
std::string kitty_delete(std::size_t size) { return repeated(size, "\x1b_Ga=d,d=a\x1b\\"); }
std::string kitty_transmit_place(std::size_t size)
{
    std::uint32_t number = 0;
    return generate(size, [&](std::string& out) {
        out += "\x1b_Ga=T,f=32,s=1,v=1,i=" + std::to_string(++number % 100000 + 10) + ",c=297,r=297,q=2;AAAAAA==\x1b\\";
    });
}
std::string kitty_virtual(std::size_t size)
{
    std::uint32_t number = 0;
    return generate(size, [&](std::string& out) {
        out += "\x1b_Ga=p,U=1,i=7,p=" + std::to_string(++number % 100000 + 1) + ",c=297,r=297,q=2\x1b\\";
    });
}
std::string kitty_delete_one(std::size_t size)
{
    std::uint32_t number = 0;
    return generate(size, [&](std::string& out) {
        out += "\x1b_Ga=p,i=7,p=" + std::to_string(++number % 100000 + 1) + ",c=4,r=2,C=1,q=2\x1b\\\x1b_Ga=d,d=a\x1b\\";
    });
}

// Stores image 7 (one RGBA pixel) before the kitty graphics rows.
constexpr std::string_view kitty_image = "\x1b_Ga=t,f=32,s=1,v=1,i=7,q=2;AAAAAA==\x1b\\";

// CPU time of this thread: the figures then hold on a machine busy with other work too (on an
// idle machine they equal wall-clock figures, as the feeding never waits).
struct CpuClock {
    using time_point = double;
    static double now()
    {
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
};

double seconds_since(double start) { return CpuClock::now() - start; }

// A small slice of fixed size, for figures comparable across changes to the reader's slicing.
constexpr std::size_t slice = 128;

// What the kernel hands the PTY reader per read() of a streaming pseudo-terminal.
constexpr std::size_t pty_read = 4096;

// How the bytes are cut: large chunks (throughput), small slices of fixed size, as the PTY
// reader cuts them, or as it receives them from the kernel (pieces of one read each).
enum class Cut : std::uint8_t { Chunks, Small, Reader, Reads };

struct Figures {
    double mb_per_second = 0;
    double worst_slice_ms = 0;
};

// Feeds `data` the way the PTY reader does: through the output scanner, which hands image
// commands to the session's image registry, and the parser.
struct Feeder {
    explicit Feeder(bool graphics)
        : graphics(graphics)
    {
        state.cell_size = { 10, 20 };
    }
    // Returns the bytes applied: fewer than given once the terminal's work reaches `work_limit`.
    std::size_t advance(vt::Terminal& terminal, std::string_view bytes,
                        std::uint64_t work_limit = vt::Processor::no_work_limit)
    {
        if (!graphics)
            return processor.advance(terminal, bytes, work_limit);
        auto output = scanner.scan(terminal, processor, state,
                                   { reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() },
                                   work_limit);
        events += output.events.size();
        return output.consumed;
    }
    bool graphics;
    vt::Processor processor;
    quorvex::terminal::OutputScanner scanner;
    quorvex::terminal::GraphicsState state;
    std::size_t events { 0 };
};

enum class History : std::uint8_t { Full, Empty };

Figures feed(std::string const& data, Cut cut, bool graphics, History history_at_start = History::Full)
{
    Figures figures;
    double& best = figures.mb_per_second;
    for (int run = 0; run < 5; ++run) {
        vt::Options options;
        options.scrollback_lines = history;
        vt::Terminal terminal(options, vt::Size { columns, lines });
        Feeder processor(graphics);
        // Measure the steady state of a terminal that has run for a while: history full, rows
        // allocated; or, for the rows marked "new terminal", what a fresh terminal pays while its
        // 10,000 history rows are first made (the first 10,050 lines of its output).
        if (history_at_start == History::Full) {
            std::string warm_up(history + lines, '\n');
            processor.advance(terminal, warm_up);
        } else {
            // The last run's rows went back to the allocator, which would hand their pages, long
            // made, to this run: a new terminal's rows take pages the kernel has yet to make, and
            // making them is a large part of a first fill. Give the free memory back first.
            malloc_trim(0);
        }
        if (graphics)
            processor.advance(terminal, kitty_image);
        quorvex::terminal::SliceSize reader_size;
        bool const sliced = cut == Cut::Small || cut == Cut::Reader;
        auto start = CpuClock::now();
        for (std::size_t offset = 0; offset < data.size();) {
            std::size_t const step = cut == Cut::Chunks ? chunk
                : cut == Cut::Small                     ? slice
                : cut == Cut::Reads                     ? pty_read
                                                        : reader_size.bytes();
            auto const bytes = std::string_view(data).substr(offset, step);
            auto const slice_start = sliced ? CpuClock::now() : 0.0;
            // The reader also ends a slice once the terminal has done `SliceSize::work`.
            auto const work_limit
                = cut == Cut::Reader ? terminal.work() + quorvex::terminal::SliceSize::work : vt::Processor::no_work_limit;
            auto const applied = processor.advance(terminal, bytes, work_limit);
            offset += applied;
            if (!sliced)
                continue;
            auto const took = seconds_since(slice_start);
            figures.worst_slice_ms = std::max(figures.worst_slice_ms, took * 1e3);
            reader_size.record(applied, std::chrono::nanoseconds(static_cast<std::int64_t>(took * 1e9)));
        }
        best = std::max(best, static_cast<double>(data.size()) / 1e6 / seconds_since(start));
    }
    return figures;
}

double memchr_mb_per_second(std::string const& data)
{
    double best = 0;
    volatile std::size_t sink = 0;
    for (int run = 0; run < 5; ++run) {
        auto start = CpuClock::now();
        std::size_t count = 0;
        char const* p = data.data();
        char const* end = data.data() + data.size();
        while ((p = static_cast<char const*>(std::memchr(p, 0x1b, static_cast<std::size_t>(end - p)))) != nullptr) {
            ++count;
            ++p;
        }
        sink = sink + count;
        best = std::max(best, static_cast<double>(data.size()) / 1e6 / seconds_since(start));
    }
    return best;
}

double load_average()
{
    double load[1] = { 0 };
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

void report_memory()
{
    auto before = mallinfo2().uordblks;
    {
        vt::Options options;
        options.scrollback_lines = history;
        auto terminal = std::make_unique<vt::Terminal>(options, vt::Size { columns, lines });
        vt::Processor processor;
        std::string line(columns, 'x');
        for (std::size_t i = 0; i < history + lines; ++i) {
            processor.advance(*terminal, line);
            processor.advance(*terminal, "\r\n");
        }
        auto after = mallinfo2().uordblks;
        std::printf("memory: %zu history lines x %zu columns: %.1f MB (%zu lines held)\n", history, columns,
            static_cast<double>(after - before) / 1e6, terminal->total_lines());
    }
}

}

int main(int argc, char** argv)
{
    std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 32;
    std::size_t size = megabytes * 1'000'000;
    struct Workload {
        char const* name;
        std::string (*make)(std::size_t);
        double goal;
        bool costly = false;
        bool graphics = false;
        History history = History::Full;
        // Also fed as the PTY reader receives it: 4 KiB reads, each through the output scanner.
        bool as_read = false;
        // The indexed twin of the row before it.
        bool twin = false;
    };
    Workload const workloads[] = {
        { "plain ascii", plain_ascii, 500 },
        { "dense cells", dense_cells, 150 },
        { "cursor motion", cursor_motion, 150 },
        { "scrolling", scrolling, 300 },
        { "scrolling in region", scrolling_region, 0 },
        { "unicode", unicode, 150 },
        { "mixed", mixed, 0 },
        { "colour words", colour_words, 0 },
        { "unicode mix", unicode_mix, 0 },
        { "redraw", redraw, 0, false, false, History::Full, true },
        { "redraw stream", redraw_stream, 0, false, false, History::Full, true },
        { "redraw stream 256", redraw_stream_indexed, 0, false, false, History::Full, true, true },
        { "colour runs", colour_runs, 0 },
        { "colour runs 256", colour_runs_indexed, 0, false, false, History::Full, false, true },
        { "dense sgr", dense_sgr, 0, false, false, History::Full, true },
        { "dense sgr, new term", dense_sgr_first_fill, 0, false, false, History::Empty },
        { "x ESC[65535b", repeat_character, 0, true },
        { "ESC[65535L", insert_lines, 0, true },
        { "ESC[65535M", delete_lines, 0, true },
        { "ESC[65535S", scroll_up, 0, true },
        { "ESC[65535T", scroll_down, 0, true },
        { "ESC c", full_reset, 0, true },
        { "ESC #8", alignment, 0, true },
        { "kitty a=p c,r=297", kitty_place, 0, true, true },
        { "kitty a=p C=1", kitty_place_still, 0, true, true },
        { "kitty a=p p=N", kitty_place_numbered, 0, true, true },
        { "kitty a=d d=a", kitty_delete, 0, true, true },
        { "kitty a=T c,r=297", kitty_transmit_place, 0, true, true },
        { "kitty a=p U=1 p=N", kitty_virtual, 0, true, true },
        { "kitty a=p,a=d", kitty_delete_one, 0, true, true },
    };
    double rep_mb_per_second = 0;
    // The CPU seconds the last row took, for its twin.
    double last_seconds = 0;
    std::printf("MB per CPU second, best of 5 runs of %zu MB each (load average %.2f)\n", megabytes, load_average());
    std::printf("%-20s %12s %12s %8s %16s %16s %16s %12s\n", "workload", "vt MB/s", "memchr MB/s", "goal",
                "worst 128 B ms", "worst reader ms", "as read MB/s", "RGB / 256");
    for (auto const& workload : workloads) {
        // A row named alone brings its indexed twin.
        if (argc > 2 && std::string(argv[2]) != workload.name
            && !(workload.twin && std::string(argv[2]) + " 256" == workload.name))
            continue;
        std::string data = workload.make(workload.costly ? std::max<std::size_t>(size / 32, 1) : size);
        auto const vt = feed(data, workload.costly ? Cut::Small : Cut::Chunks, workload.graphics, workload.history);
        double memchr = memchr_mb_per_second(data);
        char const* verdict = workload.goal > 0 ? (vt.mb_per_second >= workload.goal ? "met" : "MISSED") : "-";
        if (workload.make == repeat_character) {
            rep_mb_per_second = vt.mb_per_second;
        } else if (workload.costly && workload.graphics) {
            // Named alone, the graphics row still has REP's figure of this run beside it.
            if (rep_mb_per_second == 0)
                rep_mb_per_second
                    = feed(repeat_character(std::max<std::size_t>(size / 32, 1)), Cut::Small, false).mb_per_second;
            verdict = vt.mb_per_second * 10 >= rep_mb_per_second ? "met" : "MISSED";
        }
        std::printf("%-20s %12.3f %12.1f %8s", workload.name, vt.mb_per_second, memchr, verdict);
        if (workload.costly)
            std::printf(" %16.2f %16.2f", vt.worst_slice_ms, feed(data, Cut::Reader, workload.graphics).worst_slice_ms);
        else if (workload.as_read)
            std::printf(" %16s %16s %16.1f", "-", "-", feed(data, Cut::Reads, true).mb_per_second);
        else if (workload.twin)
            std::printf(" %16s %16s %16s", "-", "-", "-");
        double const seconds = static_cast<double>(data.size()) / 1e6 / vt.mb_per_second;
        if (workload.twin && last_seconds > 0)
            std::printf(" %12.2f", last_seconds / seconds);
        last_seconds = seconds;
        std::printf("\n");
    }
    report_memory();
    std::printf("load average after: %.2f\n", load_average());
}
