// Pushes the same output through lib/vt in process, through a real session (cat of a file in
// the child, read by the reader/writer thread into the terminal model), and through a bare
// pseudo-terminal reader that reads the same `cat` and throws the bytes away; reports all three.
//
//   bench_terminal_throughput [megabytes]     (default 50)
//   bench_terminal_throughput 0 FILE          (FILE's bytes instead, such as sixel pictures)
//
// The kernel's pseudo-terminal, not the parser, sets the pace a session can reach: the bare reader
// is that ceiling, measured in the same run. The goal: the session takes at most 1.1 times the
// bare reader's time (in-process parsing is several times faster than either and is shown only
// to tell a slow parser from a slow pipe). Beside each way's time stands the CPU this process
// spent on it (the reader thread's, for a session; `cat` is a child and not counted): on a loaded
// machine the times wander with the other work, the CPU much less, and it is the reader's CPU
// that a window's frames compete with on few cores.
//
//   RUNS=5 bench_terminal_throughput ...      (each way RUNS times, alternating; default 2)

#include "terminal/session.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include "../terminals/bare_pty.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace quorvex;
using Clock = std::chrono::steady_clock;

namespace {

// Text like a build log or `ls --color`: words, some SGR colours, line ends.
std::string make_output(std::size_t bytes)
{
    std::mt19937 random(7);
    std::string out;
    out.reserve(bytes + 256);
    static char const* const words[] = { "compile", "src/terminal/event_loop.cpp", "warning:", "0x7ffd",
                                         "ok", "[100%]", "linking", "CXX", "quorvex", "-O2" };
    while (out.size() < bytes) {
        int const count = 4 + static_cast<int>(random() % 10);
        for (int index = 0; index < count; ++index) {
            if (random() % 5 == 0)
                out += "\x1b[" + std::to_string(31 + random() % 6) + "m";
            out += words[random() % 10];
            if (random() % 5 == 0)
                out += "\x1b[0m";
            out += ' ';
        }
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

// `cat file` on a fresh pseudo-terminal of the same size, its output read in 1 MiB steps and
// dropped, until the child has exited and everything is read. Nullopt when the pty cannot be had.
std::optional<Clock::duration> bare_reader(std::filesystem::path const& file, vt::Size size)
{
    auto const start = Clock::now();
    std::string path = file.string();
    char cat[] = "cat";
    char* command[] = { cat, path.data(), nullptr };
    auto const child = probe::spawn_on_pty(command, static_cast<unsigned short>(size.columns),
                                           static_cast<unsigned short>(size.lines), probe::ChildOutput::Terminal);
    if (!child)
        return std::nullopt;
    probe::drain(child->leader);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    ::close(child->leader);
    return Clock::now() - start;
}

// This process's CPU time, all threads, user and system.
Clock::duration process_cpu()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const micro = [](timeval t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return std::chrono::duration_cast<Clock::duration>(micro(usage.ru_utime) + micro(usage.ru_stime));
}

double milliseconds(Clock::duration took) { return std::chrono::duration<double, std::milli>(took).count(); }

double megabytes_per_second(std::size_t bytes, Clock::duration took)
{
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

}

int main(int argc, char** argv)
{
    std::size_t const megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50;
    std::string data;
    if (argc > 2) {
        std::ifstream input(argv[2], std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(input), {});
    } else {
        data = make_output(megabytes * 1'000'000);
    }
    config::Config settings;
    vt::Size const size { 120, 40 };

    // In process: the same chunking the reader uses at most; the better of two runs, so the
    // first run's page faults for the history do not count against lib/vt.
    double in_process = 0;
    for (int run = 0; run < 2; ++run) {
        vt::Terminal terminal(terminal::terminal_options(settings), size);
        vt::Processor processor;
        auto const start = Clock::now();
        for (std::size_t offset = 0; offset < data.size(); offset += 65536)
            processor.advance(terminal, std::string_view(data).substr(offset, 65536));
        in_process = std::max(in_process, megabytes_per_second(data.size(), Clock::now() - start));
    }

    auto const file = std::filesystem::temp_directory_path() / "qv-throughput.txt";
    std::ofstream(file, std::ios::binary) << data;

    terminal::SpawnOptions options;
    options.config = &settings;
    options.launch_command = std::vector<std::string> { "cat", file.string() };
    options.working_directory = "/";
    options.columns = size.columns;
    options.rows = size.lines;
    // Each way RUNS times, alternating, the least time and the least CPU of each (not always of
    // one run): the page cache and the machine's other work treat both alike.
    std::optional<Clock::duration> bare, through, bare_cpu, through_cpu;
    std::size_t wakeups = 0;
    auto keep_least = [](std::optional<Clock::duration>& least, Clock::duration value) {
        if (!least || value < *least)
            least = value;
    };
    char const* const runs_text = std::getenv("RUNS");
    int const runs = runs_text ? std::max(1, std::atoi(runs_text)) : 2;
    for (int run = 0; run < runs; ++run) {
        auto const bare_cpu_start = process_cpu();
        if (auto took = bare_reader(file, size)) {
            keep_least(bare, *took);
            keep_least(bare_cpu, process_cpu() - bare_cpu_start);
        }
        auto const cpu_start = process_cpu();
        auto const start = Clock::now();
        auto session = terminal::spawn_session(options);
        if (!session) {
            std::fprintf(stderr, "spawn failed: %s\n", session.error().message().c_str());
            return 1;
        }
        wakeups = 0;
        while (auto event = session->events.receive_until(Clock::now() + std::chrono::seconds(120))) {
            auto const* term = std::get_if<terminal::TermEvent>(&*event);
            if (!term)
                continue;
            wakeups += std::holds_alternative<vt::event::Wakeup>(*term);
            if (std::holds_alternative<vt::event::Exit>(*term))
                break;
        }
        keep_least(through, Clock::now() - start);
        keep_least(through_cpu, process_cpu() - cpu_start);
    }
    std::filesystem::remove(file);
    if (!bare) {
        std::fprintf(stderr, "no pseudo-terminal for the bare reader\n");
        return 1;
    }
    double const through_session = megabytes_per_second(data.size(), *through);
    double const through_bare = megabytes_per_second(data.size(), *bare);

    if (argc > 2)
        std::printf("data: %s, %zu bytes, grid %zux%zu\n", argv[2], data.size(), size.columns, size.lines);
    else
        std::printf("data: %zu MB of coloured text, grid %zux%zu\n", megabytes, size.columns, size.lines);
    std::printf("lib/vt in process:      %8.1f MB/s\n", in_process);
    std::printf("bare pseudo-terminal reader: %6.1f MB/s, %6.1f ms of CPU\n", through_bare, milliseconds(*bare_cpu));
    std::printf("through a session:      %8.1f MB/s, %6.1f ms of CPU (%zu wake-ups)\n", through_session,
                milliseconds(*through_cpu), wakeups);
    std::printf("session time / bare reader time: %.2f (goal: at most 1.10)\n",
                std::chrono::duration<double>(*through).count() / std::chrono::duration<double>(*bare).count());
    return 0;
}
