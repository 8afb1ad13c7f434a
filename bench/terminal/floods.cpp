// Memory under the two floods a program can aim at the terminal, reported as the process's peak
// resident set (run one flood per process, since the peak only grows):
//
//   floods replies [megabytes, default 200]
//       A real session whose child, in raw mode, prints DA1 queries and never reads its input
//       (stty raw -echo; yes ESC[c | head -c N). This program plays the pane and passes every
//       reply on, as the pane does. Replies past the session's reply budget are dropped, so the
//       peak stays flat however long the flood runs.
//   floods output COMMAND [columns rows]
//       A real session (80x24 unless given) whose child is `sh -c COMMAND`, for any flood written
//       as a shell command: endless strings (OSC, DCS, APC), image transfers that never end, wide
//       rows of combining marks, sixel. Replies are passed on as the pane does; the peak covers
//       the reader thread's parsing, the terminal model and the image decoding it does.
//       rare_cells.py beside this file writes the floods of rare cell data (combining marks,
//       links, underline colours) and the sixel at the decoder's caps.
//   floods stalled COMMAND
//       As output at 80x24, but nothing takes the session's events until the child has ended, as
//       when the main thread is busy: the peak holds what the session queues for it meanwhile.
//   floods links [megabytes, default 2300]
//       A terminal of 80x24 with 10,000 lines of history fed OSC 8 output with a new link for
//       every cell. The link store's budget bounds the link text.

#include "config/schema.hpp"
#include "terminal/session.hpp"
#include "vt/vt.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace quorvex::terminal;

double peak_rss_mb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int replies(std::size_t megabytes)
{
    quorvex::config::Config config;
    SpawnOptions options;
    options.config = &config;
    options.working_directory = "/";
    options.launch_command = std::vector<std::string> { "sh", "-c",
        "stty raw -echo; yes \"$(printf '\\033[c')\" | head -c " + std::to_string(megabytes * 1'000'000)
            + "; stty sane" };
    auto session = spawn_session(options);
    if (!session) {
        std::fprintf(stderr, "cannot start the session: %s\n", session.error().message().c_str());
        return 1;
    }
    auto const start = std::chrono::steady_clock::now();
    std::size_t passed_on = 0;
    bool ended = false;
    while (!ended) {
        auto event = session->events.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        if (!event)
            break;
        auto const* term = std::get_if<TermEvent>(&*event);
        if (!term)
            continue;
        if (auto const* write = std::get_if<vt::event::PtyWrite>(term)) {
            passed_on += write->text.size();
            session->handle->write_reply(write->text, write->text.size());
        }
        ended = std::holds_alternative<vt::event::Exit>(*term);
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("reply flood: %zu MB of DA1 queries in %.1f s, %.2f MB of replies passed on, peak RSS %.1f MB\n",
                megabytes, seconds, static_cast<double>(passed_on) / 1e6, peak_rss_mb());
    return ended ? 0 : 1;
}

// `stalled`: the events are not taken until the child has ended, as when the main thread is busy
// elsewhere: the peak then holds whatever the session queued for it meanwhile.
int output(std::string const& command, std::uint64_t columns, std::uint64_t rows, bool stalled = false)
{
    quorvex::config::Config config;
    SpawnOptions options;
    options.config = &config;
    options.working_directory = "/";
    options.columns = columns;
    options.rows = rows;
    auto const marker = std::filesystem::temp_directory_path() / ("qv-flood-" + std::to_string(::getpid()) + "-sent");
    std::filesystem::remove(marker);
    options.launch_command = std::vector<std::string> { "sh", "-c",
        "stty raw -echo; " + command + "; stty sane" + (stalled ? "; : > " + marker.string() : std::string()) };
    auto session = spawn_session(options);
    if (!session) {
        std::fprintf(stderr, "cannot start the session: %s\n", session.error().message().c_str());
        return 1;
    }
    auto const start = std::chrono::steady_clock::now();
    if (stalled) {
        while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The reader may still be working through the last reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::filesystem::remove(marker);
    }
    bool ended = false;
    while (!ended) {
        auto event = session->events.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(120));
        if (!event)
            break;
        auto const* term = std::get_if<TermEvent>(&*event);
        if (!term)
            continue;
        if (auto const* write = std::get_if<vt::event::PtyWrite>(term))
            session->handle->write_reply(write->text, write->text.size());
        ended = std::holds_alternative<vt::event::Exit>(*term);
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("output flood at %llux%llu: %.1f s, peak RSS %.1f MB\n", static_cast<unsigned long long>(columns),
                static_cast<unsigned long long>(rows), seconds, peak_rss_mb());
    return ended ? 0 : 1;
}

int links(std::size_t megabytes)
{
    vt::Options options;
    options.scrollback_lines = 10'000;
    vt::Terminal terminal(options, vt::Size { 80, 24 });
    vt::Processor processor;
    std::size_t const total = megabytes * 1'000'000;
    std::size_t fed = 0;
    std::uint64_t counter = 0;
    std::string chunk;
    auto const start = std::chrono::steady_clock::now();
    while (fed < total) {
        chunk.clear();
        while (chunk.size() < 65'536) {
            chunk += "\x1b]8;;https://example.com/a/fairly/long/path/to/item/";
            chunk += std::to_string(counter++);
            chunk += "\x1b\\x";
        }
        processor.advance(terminal, chunk);
        fed += chunk.size();
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("link flood: %zu MB with %llu distinct links in %.1f s, %zu links (%.2f MB) held, peak RSS %.1f MB\n",
                megabytes, static_cast<unsigned long long>(counter), seconds, terminal.hyperlinks().size(),
                static_cast<double>(terminal.hyperlinks().bytes()) / 1e6, peak_rss_mb());
    return 0;
}

}

int main(int argc, char** argv)
{
    std::string const which = argc > 1 ? argv[1] : "";
    auto const megabytes = [&](std::size_t fallback) {
        return argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : fallback;
    };
    if (which == "replies")
        return replies(megabytes(200));
    if (which == "output" && argc > 2)
        return output(argv[2], argc > 4 ? std::strtoull(argv[3], nullptr, 10) : 80,
                      argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 24);
    if (which == "stalled" && argc > 2)
        return output(argv[2], 80, 24, true);
    if (which == "links")
        return links(megabytes(2300));
    std::fprintf(stderr, "usage: floods replies|links [megabytes] | output COMMAND [columns rows] | stalled COMMAND\n");
    return 2;
}
