// The real program on the real back end, timed from an input to the first presented frame that
// shows its answer: the key that opens the command palette (ctrl-shift-p) and a press on the
// application-menu button. The input is handed to the window exactly where the back end hands
// it over, so the key context, the dispatch, the overlay or panel, layout, paint and the Vulkan
// draw are all on the way. Goal: within one frame (16 ms) on software Vulkan. A program, not a
// test; run it on an X server with a Vulkan device, for example with Mesa's software driver:
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
//   HOME=$(mktemp -d) SHELL=/bin/sh xvfb-run -s "-screen 0 1920x1080x24" build/default/bench/app/window_latency_bench [rounds]

#include "../render/timing_platform.hpp"

#include "app/start.hpp"
#include "cli.hpp"
#include "config/load.hpp"
#include "resources/fonts.hpp"
#include "terminal/environment.hpp"
#include "ui/text_system.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace render_bench;
using namespace std::chrono_literals;

// One kind of input timed `rounds` times: `open` starts it, `shown` tells whether a frame shows
// the answer, `close` puts the window back for the next round.
struct Probe {
    char const* name;
    std::function<void(ui::Window&)> open;
    std::function<bool(ui::Window const&)> shown;
    std::function<void(ui::Window&)> close;
    std::vector<double> latency_ms {};
    std::vector<double> draw_ms {}; // of that, the Vulkan draw and present
    int missed { 0 };
};

void print_summary(Probe& probe)
{
    auto& values = probe.latency_ms;
    if (values.empty()) {
        std::printf("%-26s no frame answered\n", probe.name);
        return;
    }
    std::sort(values.begin(), values.end());
    std::sort(probe.draw_ms.begin(), probe.draw_ms.end());
    std::printf("%-26s min %6.2f ms  median %6.2f ms  max %6.2f ms  (%zu rounds, %d frames without it)\n", probe.name,
                values.front(), values[values.size() / 2], values.back(), values.size(), probe.missed);
    std::printf("%-26s of which the draw: min %6.2f ms  median %6.2f ms\n", "", probe.draw_ms.front(),
                probe.draw_ms[probe.draw_ms.size() / 2]);
}

void key(std::string_view keystroke)
{
    if (auto parsed = ui::Keystroke::parse(keystroke))
        g_timings.handler->on_input(ui::KeyDownEvent { *parsed, false });
}

void press(ui::Window const& window, char const* id)
{
    auto const bounds = window.element_bounds(ui::ElementId(id));
    if (!bounds)
        return;
    ui::Point const centre { bounds->origin.x + bounds->size.width / 2, bounds->origin.y + bounds->size.height / 2 };
    g_timings.handler->on_input(ui::MouseDownEvent { ui::MouseButton::Left, centre, {}, 1, false });
    g_timings.handler->on_input(ui::MouseUpEvent { ui::MouseButton::Left, centre, {}, 1 });
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    g_timings.main_entered = Clock::now();
    quorvex::terminal::set_program_terminal_variables();
    auto parsed = quorvex::cli::parse({});
    quorvex::cli::set_options(std::move(std::get<quorvex::cli::parsed::Run>(parsed).options));
    auto loaded = quorvex::config::load();
    auto platform = ui::current_platform();
    if (!platform) {
        std::fprintf(stderr, "window_latency_bench: %s\n", platform.error().message().c_str());
        return 1;
    }
    ui::App app(std::make_unique<TimingPlatform>(std::move(*platform)));

    std::vector<Probe> probes;
    probes.push_back({ "palette (ctrl-shift-p)", [](ui::Window&) { key("ctrl-shift-p"); },
                       [](ui::Window const& w) { return w.element_bounds(ui::ElementId("overlay")).has_value(); },
                       [](ui::Window&) { key("escape"); } });
    probes.push_back({ "application menu (press)", [](ui::Window& w) { press(w, "app-menu-button"); },
                       [](ui::Window const& w) { return w.element_bounds(ui::ElementId("app-menu-panel")).has_value(); },
                       [](ui::Window& w) {
                           // A press on the backdrop, away from the panel, closes the menu.
                           auto const size = w.content_size();
                           ui::Point const corner { size.width - 20, size.height - 20 };
                           g_timings.handler->on_input(ui::MouseDownEvent { ui::MouseButton::Left, corner, {}, 1, false });
                           g_timings.handler->on_input(ui::MouseUpEvent { ui::MouseButton::Left, corner, {}, 1 });
                       } });

    // The rounds run from timers: each waits for the window to settle, sends the input, and the
    // next presented frame stops the clock.
    std::size_t probe = 0;
    int round = 0;
    std::optional<Clock::time_point> sent;
    std::function<void(ui::App&)> next;
    next = [&](ui::App& a) {
        if (probe >= probes.size()) {
            a.quit();
            return;
        }
        auto windows = a.windows();
        if (windows.empty()) {
            a.quit();
            return;
        }
        sent = Clock::now();
        probes[probe].open(*windows.front());
    };
    g_timings.after_frame = [&] {
        if (!sent)
            return;
        auto const end = Clock::now();
        auto windows = app.windows();
        auto& current = probes[probe];
        if (windows.empty() || !current.shown(*windows.front())) {
            ++current.missed;
            return;
        }
        current.latency_ms.push_back(Milliseconds(end - *sent).count());
        current.draw_ms.push_back(g_timings.draw_ms.empty() ? 0 : g_timings.draw_ms.back());
        sent.reset();
        app.defer([&](ui::App& a) {
            auto ws = a.windows();
            if (!ws.empty())
                probes[probe].close(*ws.front());
            if (++round >= rounds) {
                round = 0;
                ++probe;
            }
            a.timer(700ms, [&](ui::App& a2) { next(a2); }).detach();
        });
    };

    bool started = false;
    app.run([&](ui::App& app) {
        auto register_fonts = [](ui::App& a) { resources::register_embedded_fonts(a.text_system()); };
        quorvex::app::start_application(app, std::move(loaded), std::nullopt, register_fonts);
        // The shell starts and draws its prompt first.
        app.timer(2s, [&](ui::App& a) {
            started = true;
            next(a);
        }).detach();
    });
    if (!started) {
        std::fprintf(stderr, "window_latency_bench: the window did not start\n");
        return 1;
    }
    std::printf("input to the first frame that shows its answer:\n");
    for (auto& p : probes)
        print_summary(p);
    // The same window's draws of every other frame (cursor blinks, the prompt) for reference.
    auto draws = g_timings.draw_ms;
    if (!draws.empty()) {
        std::sort(draws.begin(), draws.end());
        std::printf("%-26s min %6.2f ms  median %6.2f ms  (%zu frames)\n", "every draw of the window", draws.front(),
                    draws[draws.size() / 2], draws.size());
    }
    return 0;
}
