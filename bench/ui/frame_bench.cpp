// Time to lay out and paint one frame of a window shaped like the product's: a tab bar, a drawer
// listing 200 entries in a virtualised list, a status bar, and four panes of 120 x 40 cells
// painted through canvases (background runs, one shaped line per row, a cursor): drawn whole,
// after one pane's notify, after one pane's repaint (drawn alone into the last frame), and after
// the root's. Also the cost of asking for a frame when
// nothing changed, which must be next to nothing.

#include "ui/ui.hpp"
#include "ui/test/test_platform.hpp"

#include "frame_scene.hpp"

#include "resources/fonts.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace ui;

using render_bench::Pane;
using render_bench::Root;

struct Fixture {
    test::TestAppContext cx;
    std::optional<test::TestWindow> window;
    Entity<Root> root;

    Fixture()
    {
        resources::register_embedded_fonts(cx.app().text_system());
        window.emplace(cx.open_window({ 2300, 1450 }, 1, [this](Window&, App& app) {
            root = render_bench::make_root(app);
            return make_view(root);
        }));
    }
};

enum class Tell { Notify, Repaint };

// Changes one character of the first pane and tells the window in the given way.
void change_first_pane(Fixture& f, int n, Tell tell)
{
    f.root.read(f.cx.app()).panes[0].update(f.cx.app(), [&](Pane& p, Context<Pane>& c) {
        p.lines[0][0] = char('a' + (n % 26));
        if (tell == Tell::Notify)
            c.notify();
        else
            c.repaint();
    });
}

void BM_FullFrame(benchmark::State& state)
{
    Fixture f;
    Window& w = f.window->window();
    auto frames = w.frame_count();
    for (auto _ : state) {
        // A refresh of the whole window: no view replays its last painting.
        w.refresh();
        w.draw_if_needed();
    }
    state.counters["primitives"] = double(w.scene().primitive_count());
    state.counters["frames"] = double(w.frame_count() - frames);
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond);

void BM_OnePaneChanged(benchmark::State& state)
{
    // A pane's notify repaints the window: the root renders again, the other three panes replay
    // what they painted last frame.
    Fixture f;
    Window& w = f.window->window();
    int n = 0;
    for (auto _ : state) {
        change_first_pane(f, n++, Tell::Notify);
        w.draw_if_needed();
    }
    state.counters["replayed"] = double(w.replayed_view_count());
}
BENCHMARK(BM_OnePaneChanged)->Unit(benchmark::kMillisecond);

void BM_OnePaneRepainted(benchmark::State& state)
{
    // A change only the pane's own painting shows (a blink, output that leaves the chrome as it
    // was): the pane alone is drawn into the last frame; the root neither renders nor lays out.
    Fixture f;
    Window& w = f.window->window();
    auto const spliced = w.spliced_frame_count();
    int n = 0;
    for (auto _ : state) {
        change_first_pane(f, n++, Tell::Repaint);
        w.draw_if_needed();
    }
    if (w.spliced_frame_count() == spliced) state.SkipWithError("the pane's repaint rendered the whole window");
    state.counters["kept"] = double(w.replayed_view_count());
}
BENCHMARK(BM_OnePaneRepainted)->Unit(benchmark::kMillisecond);

void BM_ChromeChanged(benchmark::State& state)
{
    // The root's notify (a tab title, the status bar): the chrome renders again, the four panes
    // replay what they painted last frame.
    Fixture f;
    Window& w = f.window->window();
    for (auto _ : state) {
        f.cx.app().notify(f.root.id());
        w.draw_if_needed();
    }
    state.counters["replayed"] = double(w.replayed_view_count());
}
BENCHMARK(BM_ChromeChanged)->Unit(benchmark::kMillisecond);

void BM_NothingChanged(benchmark::State& state)
{
    Fixture f;
    Window& w = f.window->window();
    auto frames = w.frame_count();
    for (auto _ : state)
        w.draw_if_needed();
    if (w.frame_count() != frames) state.SkipWithError("a frame was drawn although nothing changed");
}
BENCHMARK(BM_NothingChanged);

}

BENCHMARK_MAIN();
