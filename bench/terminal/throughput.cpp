// Pushes the same output through lib/vt in process and through a real session (cat of a file in
// the child, read by the reader/writer thread into the terminal model) and reports both rates.
//
//   bench_terminal_throughput [megabytes]     (default 50)
//   bench_terminal_throughput 0 FILE          (FILE's bytes instead, such as sixel pictures)
//
// The goal for the session path is at least 60 % of the in-process figure.

#include "terminal/session.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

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
    auto const start = Clock::now();
    auto session = terminal::spawn_session(options);
    if (!session) {
        std::fprintf(stderr, "spawn failed: %s\n", session.error().message().c_str());
        return 1;
    }
    std::size_t wakeups = 0;
    while (auto event = session->events.receive_until(Clock::now() + std::chrono::seconds(120))) {
        auto const* term = std::get_if<terminal::TermEvent>(&*event);
        if (!term)
            continue;
        wakeups += std::holds_alternative<vt::event::Wakeup>(*term);
        if (std::holds_alternative<vt::event::Exit>(*term))
            break;
    }
    double const through_session = megabytes_per_second(data.size(), Clock::now() - start);
    std::filesystem::remove(file);

    if (argc > 2)
        std::printf("data: %s, %zu bytes, grid %zux%zu\n", argv[2], data.size(), size.columns, size.lines);
    else
        std::printf("data: %zu MB of coloured text, grid %zux%zu\n", megabytes, size.columns, size.lines);
    std::printf("lib/vt in process:      %8.1f MB/s\n", in_process);
    std::printf("through a pseudo-terminal: %5.1f MB/s (%.0f %% of in process, %zu wake-ups)\n",
                through_session, 100.0 * through_session / in_process, wakeups);
    return 0;
}
