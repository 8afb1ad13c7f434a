// The program's own start on the real back end: the time from process start to the first
// presented frame of the first window, with the user's settings, the shell started in its pane and
// the same steps as the program takes. A program, not a test; run it on an X server with a Vulkan
// device, for example with Mesa's software driver:
//
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
//   HOME=$(mktemp -d) SHELL=/bin/sh xvfb-run -s "-screen 0 1920x1080x24" build/default/bench/render/startup_bench
//
// It quits after that frame. Run it a few times, a second apart (the X server is still busy with
// the last client for a while after it leaves), and take the best.

#include "timing_platform.hpp"

#include "app/start.hpp"
#include "cli.hpp"
#include "config/load.hpp"
#include "resources/fonts.hpp"
#include "terminal/environment.hpp"

#include "ui/text_system.hpp"

#include <cstdio>

int main()
{
    using namespace render_bench;
    g_timings.main_entered = Clock::now();
    quorvex::terminal::set_program_terminal_variables();
    auto parsed = quorvex::cli::parse({});
    quorvex::cli::set_options(std::move(std::get<quorvex::cli::parsed::Run>(parsed).options));
    // In the program's order: the display (which begins the Vulkan device) before the settings.
    auto const options_set = Clock::now();
    auto platform = ui::current_platform();
    auto const platform_made = Clock::now();
    g_timings.platform_ms = Milliseconds(platform_made - options_set).count();
    if (!platform) {
        std::fprintf(stderr, "startup_bench: %s\n", platform.error().message().c_str());
        return 1;
    }
    auto loaded = quorvex::config::load();
    auto const settings_loaded = Clock::now();
    ui::App app(std::make_unique<TimingPlatform>(std::move(*platform)));
    Clock::time_point launched;
    g_timings.after_frame = [&app] { app.quit(); };
    app.run([&](ui::App& app) {
        launched = Clock::now();
        auto register_fonts = [](ui::App& a) {
            auto const start = Clock::now();
            resources::register_embedded_fonts(a.text_system());
            g_timings.fonts_ms = Milliseconds(Clock::now() - start).count();
        };
        quorvex::app::start_application(app, std::move(loaded), std::nullopt, register_fonts);
    });
    auto const& t = g_timings;
    if (!t.first_frame_since_main_ms) {
        std::fprintf(stderr, "startup_bench: no frame was presented\n");
        return 1;
    }
    std::printf("first frame: %.1f ms after main, %.0f ms after exec (10 ms resolution)\n", *t.first_frame_since_main_ms,
                *t.first_frame_since_exec_ms);
    std::printf("  settings %.1f ms, display %.1f ms, launched at %.1f ms, fonts %.1f ms,\n"
                "  window %.1f ms (of which the X window %.1f ms), window to first draw (layout, paint, shell) %.1f ms,\n"
                "  first draw %.1f ms (waits for the device begun at start, makes the renderer, draws)\n",
                Milliseconds(settings_loaded - platform_made).count(), t.platform_ms,
                Milliseconds(launched - t.main_entered).count(), t.fonts_ms,
                Milliseconds(t.window_opened - launched).count() - t.fonts_ms, t.open_window_ms, t.until_first_draw_ms,
                t.first_draw_ms);
    return 0;
}
