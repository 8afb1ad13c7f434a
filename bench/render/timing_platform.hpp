/*
 * Decorates a ui::Platform so that a benchmark can run the application unchanged while its start
 * and its frames are measured. TimingPlatform hands the framework a TimingWindow in place of each
 * window it opens, and that window measures around the real draw. Both write into the shared
 * g_timings, which the benchmark also fills with the stages it measures itself and reads once the
 * run is over. main_entered has to be set before the first draw, and a window has to be opened
 * through TimingPlatform, or the first-frame figures count from the clock's epoch.
 */
#pragma once
// Wrappers around the real platform and its windows that time the way to the first presented
// frame and every draw after it, for the benchmarks that run on a display.

#include "ui/app.hpp"
#include "ui/window.hpp"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace render_bench {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Seconds between the process's start and now, from /proc (clock ticks since boot).
inline double seconds_since_process_start()
{
    // The second field, the program's name in parentheses, may itself hold spaces and parentheses,
    // so splitting the whole line on blanks could miscount. Searching for the last ')' finds the
    // real end of the name, and skipping two characters passes it and the blank after it.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    // The caller multiplies by 1000, so this failure shows up as -1000 ms.
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    // Field 22 of the whole line is the start time; fields here begin at field 3.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) start_ticks = std::stoull(field);
    // CLOCK_BOOTTIME also counts time spent suspended, as the start time in /proc does;
    // CLOCK_MONOTONIC would come out too small after a suspend. At 100 ticks a second, a start at
    // tick 123456 is 1234.56 s, so a reading of 1234.75 s gives 0.19 s, exact only to one tick.
    timespec boot {};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return double(boot.tv_sec) + double(boot.tv_nsec) / 1e9 - double(start_ticks) / double(sysconf(_SC_CLK_TCK));
}

struct Timings {
    Clock::time_point main_entered;
    double platform_ms { 0 };    // connection, keyboard, settings; the Vulkan device is begun on a thread
    double fonts_ms { 0 };
    double open_window_ms { 0 }; // the X window
    Clock::time_point window_opened;
    double until_first_draw_ms { 0 }; // layout and paint of the first frame, glyphs rasterised
    double first_draw_ms { 0 };       // waits for the device, makes surface, swapchain, pipelines, draws
    // Empty until a draw has returned, which is also how TimingWindow::draw recognises the first
    // frame and how a benchmark can tell that none came.
    std::optional<double> first_frame_since_main_ms;
    std::optional<double> first_frame_since_exec_ms;
    // Filled from the second draw on, together with interval_ms, so n draws leave n - 1 entries in
    // both.
    std::vector<double> draw_ms;      // scene to present
    std::vector<double> interval_ms;  // one whole frame: notify, layout, paint, draw
    Clock::time_point last_frame_end;
    // Called at the end of every draw, the first included, if set. Whatever it captures must live
    // as long as windows can still draw.
    std::function<void()> after_frame;
    // The framework's side of the last window opened, for benchmarks that feed it input.
    ui::PlatformWindowHandler* handler { nullptr };
};

// Being inline, it is one object for the whole program. Nothing locks it, so reads must not
// overlap with a draw or an open_window on another thread.
inline Timings g_timings;

// Forwards to the real window and times each draw.
class TimingWindow final : public ui::PlatformWindow {
public:
    // Takes ownership of the real window, which must not be null: the forwarding methods use it
    // unchecked.
    explicit TimingWindow(std::unique_ptr<ui::PlatformWindow> inner)
        : m_inner(std::move(inner))
    {
    }
    ui::Bounds bounds() const override { return m_inner->bounds(); }
    ui::Size content_size() const override { return m_inner->content_size(); }
    float scale_factor() const override { return m_inner->scale_factor(); }
    ui::WindowAppearance appearance() const override { return m_inner->appearance(); }
    bool is_active() const override { return m_inner->is_active(); }
    bool is_hovered() const override { return m_inner->is_hovered(); }
    bool is_fullscreen() const override { return m_inner->is_fullscreen(); }
    bool is_maximized() const override { return m_inner->is_maximized(); }
    ui::Point mouse_position() const override { return m_inner->mouse_position(); }
    ui::Modifiers modifiers() const override { return m_inner->modifiers(); }
    std::optional<ui::DisplayInfo> display() const override { return m_inner->display(); }
    void set_title(std::string_view t) override { m_inner->set_title(t); }
    void set_app_id(std::string_view a) override { m_inner->set_app_id(a); }
    void set_background_appearance(ui::WindowBackgroundAppearance b) override { m_inner->set_background_appearance(b); }
    void set_cursor_style(ui::CursorStyle c) override { m_inner->set_cursor_style(c); }
    void activate() override { m_inner->activate(); }
    void minimize() override { m_inner->minimize(); }
    void zoom() override { m_inner->zoom(); }
    void toggle_fullscreen() override { m_inner->toggle_fullscreen(); }
    void request_frame() override { m_inner->request_frame(); }
    ui::SpriteAtlas& sprite_atlas() override { return m_inner->sprite_atlas(); }
    void draw(ui::Scene const& scene) override
    {
        auto const start = Clock::now();
        m_inner->draw(scene);
        auto const end = Clock::now();
        auto& t = g_timings;
        // With the window opened 40 ms after main, a draw running from 55 to 90 ms gives 15 ms
        // until the first draw, 35 ms for it and 90 ms since main.
        if (!t.first_frame_since_main_ms) {
            t.until_first_draw_ms = Milliseconds(start - t.window_opened).count();
            t.first_draw_ms = Milliseconds(end - start).count();
            t.first_frame_since_main_ms = Milliseconds(end - t.main_entered).count();
            // Read after `end` was taken, so opening /proc adds nothing to first_draw_ms; it falls
            // into the second frame's interval instead.
            t.first_frame_since_exec_ms = seconds_since_process_start() * 1000;
        } else {
            t.draw_ms.push_back(Milliseconds(end - start).count());
            // Measured from end to end, so idle time between frames counts too. If the last frame
            // ended at 100 ms and this draw runs from 112 to 116 ms, the draw is 4 ms and the
            // interval 16 ms.
            t.interval_ms.push_back(Milliseconds(end - t.last_frame_end).count());
        }
        t.last_frame_end = end;
        // Comes last so that the callback sees this frame's figures complete. Its own running time
        // goes into the next interval.
        if (t.after_frame) t.after_frame();
    }

private:
    std::unique_ptr<ui::PlatformWindow> m_inner;
};

// Passes everything through except open_window, where the timing window is slipped in.
class TimingPlatform final : public ui::Platform {
public:
    explicit TimingPlatform(std::unique_ptr<ui::Platform> inner)
        : m_inner(std::move(inner))
    {
    }
    ui::PlatformDispatcher& dispatcher() override { return m_inner->dispatcher(); }
    void run(ui::Runnable on_launched) override { m_inner->run(std::move(on_launched)); }
    void quit() override { m_inner->quit(); }
    sys::Result<std::unique_ptr<ui::PlatformWindow>> open_window(ui::WindowOptions const& o,
                                                                 ui::PlatformWindowHandler& h) override
    {
        auto const start = Clock::now();
        auto window = m_inner->open_window(o, h);
        g_timings.window_opened = Clock::now();
        // Only the address is kept, which does not prolong the handler's life.
        g_timings.handler = &h;
        g_timings.open_window_ms = Milliseconds(g_timings.window_opened - start).count();
        // An error goes back to the framework as the real platform gave it, and must do so before
        // the result is dereferenced below.
        if (!window) return window;
        return std::unique_ptr<ui::PlatformWindow>(std::make_unique<TimingWindow>(std::move(*window)));
    }
    std::vector<ui::DisplayInfo> displays() const override { return m_inner->displays(); }
    std::optional<ui::DisplayInfo> primary_display() const override { return m_inner->primary_display(); }
    ui::WindowAppearance appearance() const override { return m_inner->appearance(); }
    void activate(bool i) override { m_inner->activate(i); }
    void hide() override { m_inner->hide(); }
    void hide_other_apps() override { m_inner->hide_other_apps(); }
    void on_appearance_changed(std::function<void()> f) override { m_inner->on_appearance_changed(std::move(f)); }
    void write_to_clipboard(std::string t) override { m_inner->write_to_clipboard(std::move(t)); }
    std::optional<std::string> read_from_clipboard() override { return m_inner->read_from_clipboard(); }
    void write_to_primary(std::string t) override { m_inner->write_to_primary(std::move(t)); }
    std::optional<std::string> read_from_primary() override { return m_inner->read_from_primary(); }
    void open_url(std::string_view u) override { m_inner->open_url(u); }
    void reveal_path(std::filesystem::path const& p) override { m_inner->reveal_path(p); }

private:
    std::unique_ptr<ui::Platform> m_inner;
};

}
