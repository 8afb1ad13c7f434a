// Drawing on the real back end: the time from process start to the first presented frame, and
// the time per frame of a full window (the ui core benchmark's frame) with the layout, paint and
// Vulkan work of every frame. A program, not a test; run it on an X server with a Vulkan device,
// for example with Mesa's software driver:
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
//   xvfb-run -s "-screen 0 2560x1600x24" build/default/bench/render/render_bench [frames [width height]]
//
// With a software device the window presents through shared memory; QV_X11_PRESENT=driver runs
// the same frames through the driver's swapchain, for comparison in one sitting.

#include "../ui/frame_scene.hpp"
#include "timing_platform.hpp"

#include "ui/window.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

using namespace render_bench;

struct Phase {
    std::vector<double> draw_ms;
    std::vector<double> interval_ms;
};
Phase g_full;
Phase g_one_row;
bool g_every_line = true;

void print_summary(char const* name, std::vector<double> values)
{
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    std::printf("%-34s mean %7.2f ms  median %7.2f ms  p95 %7.2f ms  (%zu frames)\n", name, sum / double(values.size()),
                values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)], values.size());
}

}

int main(int argc, char** argv)
{
    g_timings.main_entered = Clock::now();
    int const frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    float const width = argc > 3 ? float(std::max(100, std::atoi(argv[2]))) : 2300;
    float const height = argc > 3 ? float(std::max(100, std::atoi(argv[3]))) : 1450;
    auto platform = ui::current_platform();
    g_timings.platform_ms = Milliseconds(Clock::now() - g_timings.main_entered).count();
    if (!platform) {
        std::fprintf(stderr, "render_bench: %s\n", platform.error().message().c_str());
        return 1;
    }
    ui::App app(std::make_unique<render_bench::TimingPlatform>(std::move(*platform)));
    auto const fonts_start = Clock::now();
    resources::register_embedded_fonts(app.text_system());
    g_timings.fonts_ms = Milliseconds(Clock::now() - fonts_start).count();

    std::optional<ui::Entity<render_bench::Root>> root;
    app.run([&](ui::App& app) {
        ui::WindowOptions options;
        options.title = "render_bench";
        options.app_id = "quorvex-render-bench";
        options.bounds = ui::Bounds { { 0, 0 }, { width, height } };
        auto window = app.open_window(options, [&](ui::Window&, ui::App& app) {
            root = render_bench::make_root(app);
            return ui::make_view(*root);
        });
        if (!window) {
            std::fprintf(stderr, "render_bench: %s\n", window.error().message().c_str());
            app.quit();
            return;
        }
        // Every frame asks for the next by changing what the panes show, as a busy terminal
        // would: first every line of every pane (the whole window is drawn again), then one line
        // of one pane (only its row is). A frame that changes nothing is not drawn at all.
        g_timings.after_frame = [&app, &root, frames] {
            if (int(g_timings.draw_ms.size()) >= frames) {
                auto& phase = g_every_line ? g_full : g_one_row;
                phase.draw_ms = std::exchange(g_timings.draw_ms, {});
                phase.interval_ms = std::exchange(g_timings.interval_ms, {});
                if (!g_every_line) {
                    app.quit();
                    return;
                }
                g_every_line = false;
            }
            bool const every_line = g_every_line;
            app.platform().dispatcher().post([&app, &root, every_line] {
                if (!root) return;
                static int step = 0;
                ++step;
                for (auto& pane : root->read(app).panes)
                    app.update(pane, [&](render_bench::Pane& p, ui::Context<render_bench::Pane>& cx) {
                        if (every_line) {
                            for (auto& line : p.lines) std::rotate(line.begin(), line.begin() + 1, line.end());
                        } else if (p.index == 0) {
                            p.lines[0][0] = char('a' + step % 26);
                        } else {
                            return;
                        }
                        cx.notify();
                    });
            });
        };
    });
    auto const& t = g_timings;
    if (!t.first_frame_since_main_ms) {
        std::fprintf(stderr, "render_bench: no frame was presented\n");
        return 1;
    }
    std::printf("window %.0f x %.0f logical px, 4 panes of %d x %d cells\n", width, height, render_bench::columns,
                render_bench::rows);
    std::printf("first frame: %.1f ms after main, %.0f ms after exec (10 ms resolution)\n", *t.first_frame_since_main_ms,
                *t.first_frame_since_exec_ms);
    std::printf("  of which: display %.1f ms, fonts %.1f ms, window %.1f ms, first layout and paint %.1f ms,\n"
                "  first draw %.1f ms (waits for the device begun at start, makes the renderer, draws)\n",
                t.platform_ms, t.fonts_ms, t.open_window_ms, t.until_first_draw_ms, t.first_draw_ms);
    std::printf("every line changes (the whole window is drawn):\n");
    print_summary("  draw (scene to present):", g_full.draw_ms);
    print_summary("  whole frame (notify to present):", g_full.interval_ms);
    std::printf("one line of one pane changes:\n");
    print_summary("  draw (scene to present):", g_one_row.draw_ms);
    print_summary("  whole frame (notify to present):", g_one_row.interval_ms);
    return 0;
}
