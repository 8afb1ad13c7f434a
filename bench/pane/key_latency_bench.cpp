// Key press to bytes on the pseudo-terminal, in process: a key event dispatched through a window
// (under the ui test back end) to a pane whose child never reads, timed until the bytes can be
// read on the terminal's slave side. That covers the key context, the pane's encoder, the channel
// to the writer thread, its wake-up and the write.
#include "config/theme.hpp"
#include "terminal/pane.hpp"
#include "ui/test/test_platform.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace quorvex;
using Clock = std::chrono::steady_clock;

void key_press_to_pty(benchmark::State& state)
{
    auto settings = std::make_shared<config::Config>();
    // A child that never reads its terminal: every byte the pane writes waits on the slave side.
    settings->shell.program = "/bin/sleep";
    settings->shell.args = { "100000" };
    settings->shell.integration = false;
    settings->cursor.blink = false;
    std::shared_ptr<config::Config const> config = settings;
    auto theme = std::make_shared<config::Theme const>(config::theme::build_theme(settings->colors, std::nullopt));

    ui::test::TestAppContext cx;
    auto pane = terminal::TerminalPane::create(cx.app(), { config, theme, "/tmp", std::nullopt, nullptr });
    auto window = cx.open_window({ 1700, 950 }, 1, [&](ui::Window& w, ui::App&) {
        pane.read(cx.app()).focus_handle().focus(w);
        return ui::make_view(pane);
    });
    cx.run_until_parked();
    auto const* session = pane.read(cx.app()).session();
    if (!session) {
        state.SkipWithError("the pane has no session");
        return;
    }
    int const slave = ::open(::ptsname(session->master_fd()), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        state.SkipWithError("cannot open the terminal's slave side");
        return;
    }
    termios mode {};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::tcflush(slave, TCIFLUSH);

    // The reader stamps the moment the bytes arrive, while the main thread is still inside the
    // dispatch (which goes on to lay out and paint the next frame).
    std::atomic<Clock::rep> arrived { 0 };
    std::atomic<bool> stop { false };
    std::thread reader([&] {
        char buffer[256];
        while (!stop.load()) {
            pollfd p { slave, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            if (::read(slave, buffer, sizeof buffer) > 0)
                arrived.store(Clock::now().time_since_epoch().count());
        }
    });

    for (auto _ : state) {
        arrived.store(0);
        auto const start = Clock::now();
        window.simulate_keystrokes("a");
        while (arrived.load() == 0)
            std::this_thread::yield();
        auto const end = Clock::time_point(Clock::duration(arrived.load()));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    stop.store(true);
    reader.join();
    ::close(slave);
}
BENCHMARK(key_press_to_pty)->UseManualTime()->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
