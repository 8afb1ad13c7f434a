#pragma once
// The headless test back end: a Platform with no display, a manual clock, in-memory clipboards
// and glyph atlas, and a record of every platform call, plus helpers that drive an App the way a
// user would (keys by name, clicks on element ids, drags, wheel, file drops).
//
// Layout and text are real (fontconfig, FreeType, HarfBuzz); only the screen is missing. Time
// moves only when a test advances it.

#include "ui/app.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"

#include "sys/thread_safety.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ui::test {

class TestDispatcher final : public PlatformDispatcher {
public:
    TestDispatcher();
    void post(Runnable task) override;
    void post_at(Clock::time_point deadline, Runnable task) override;
    [[nodiscard]] Clock::time_point now() const override;
    [[nodiscard]] bool is_main_thread() const override;

    // Runs one posted task, or else one timer that is due; false when there is none.
    bool run_one();
    void advance(Clock::duration by);
    // Blocks until a task is posted from another thread (or `timeout` passes).
    bool wait_for_post(std::chrono::milliseconds timeout);
    [[nodiscard]] std::size_t timer_count() const;
    [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;

private:
    mutable sys::Mutex m_lock;
    std::condition_variable m_posted;
    std::deque<Runnable> m_tasks QV_GUARDED_BY(m_lock);
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, Runnable> m_timers;
    std::uint64_t m_timer_sequence { 0 };
    std::atomic<Clock::rep> m_now;
    std::thread::id m_main;
};

// Glyph tiles kept in memory; `tile_pixels` returns what was rasterised.
class TestAtlas final : public SpriteAtlas {
public:
    std::optional<AtlasTile> get_or_insert(AtlasKey const& key,
                                           std::function<std::optional<RasterizedGlyph>()> const& rasterize) override;
    [[nodiscard]] RasterizedGlyph const* tile_pixels(AtlasTile const& tile) const;

private:
    std::unordered_map<AtlasKey, std::optional<AtlasTile>, AtlasKeyHash> m_tiles;
    std::vector<RasterizedGlyph> m_pixels;
};

class TestPlatformWindow final : public PlatformWindow {
public:
    TestPlatformWindow(PlatformWindowHandler& handler, WindowOptions const& options, Size content, float scale);
    ~TestPlatformWindow() override { *open = false; }
    TestPlatformWindow(TestPlatformWindow const&) = delete;
    TestPlatformWindow& operator=(TestPlatformWindow const&) = delete;

    // Cleared when the framework destroys the window, so input simulated after a key that
    // closed it (the release of that very key) goes nowhere instead of to freed memory.
    std::shared_ptr<bool> open = std::make_shared<bool>(true);

    Bounds bounds() const override { return m_bounds; }
    Size content_size() const override { return m_content; }
    float scale_factor() const override { return m_scale; }
    WindowAppearance appearance() const override { return m_appearance; }
    bool is_active() const override { return m_active; }
    bool is_hovered() const override { return m_hovered; }
    bool is_fullscreen() const override { return m_fullscreen; }
    bool is_maximized() const override { return m_maximized; }
    Point mouse_position() const override { return m_mouse; }
    Modifiers modifiers() const override { return m_modifiers; }
    bool knows_modifiers() const override { return m_knows_modifiers; }
    std::optional<DisplayInfo> display() const override { return DisplayInfo { 1, { {}, { 1920, 1080 } } }; }
    void set_title(std::string_view title) override { titles.emplace_back(title); }
    void set_app_id(std::string_view id) override { app_id = std::string(id); }
    void set_background_appearance(WindowBackgroundAppearance a) override { background = a; }
    void set_cursor_style(CursorStyle style) override { cursor = style; }
    void activate() override { ++activations; }
    void minimize() override { ++minimizations; }
    void zoom() override { m_maximized = !m_maximized; }
    void toggle_fullscreen() override { m_fullscreen = !m_fullscreen; }
    void request_frame() override { frame_requested = true; }
    void draw(Scene const& scene) override
    {
        last_scene = &scene;
        ++frames_drawn;
        released_images.insert(released_images.end(), scene.released_images.begin(), scene.released_images.end());
    }
    // Like an X server's window when `reports_shown`: the test then says when the display shows
    // the frames drawn (handler.on_frames_shown()).
    bool report_when_shown() override { return reports_shown; }
    SpriteAtlas& sprite_atlas() override { return *atlas; }
    // Swaps in an empty atlas, as a renderer does when its device is lost: every glyph painted
    // after is rasterised again, whatever a line remembers of the old one.
    void replace_atlas() { atlas = std::make_unique<TestAtlas>(); }
    void set_text_input_area(Bounds area) override { text_input_area = area; }

    // Recorded calls.
    std::vector<std::string> titles;
    std::string app_id;
    WindowBackgroundAppearance background { WindowBackgroundAppearance::Opaque };
    CursorStyle cursor { CursorStyle::Arrow };
    int activations { 0 };
    int minimizations { 0 };
    std::optional<Bounds> text_input_area;
    bool frame_requested { false };
    bool reports_shown { false };
    std::size_t frames_drawn { 0 };
    Scene const* last_scene { nullptr };
    // Every image released by any frame drawn: a later frame no longer lists an earlier one's.
    std::vector<ImageId> released_images;
    std::unique_ptr<TestAtlas> atlas { std::make_unique<TestAtlas>() };

    PlatformWindowHandler& handler;
    Bounds m_bounds;
    Size m_content;
    float m_scale;
    WindowAppearance m_appearance { WindowAppearance::Light };
    bool m_active { true };
    bool m_hovered { false };
    bool m_fullscreen { false };
    bool m_maximized { false };
    Point m_mouse;
    Modifiers m_modifiers;
    bool m_knows_modifiers { true };
};

class TestPlatform final : public Platform {
public:
    TestPlatform() = default;
    PlatformDispatcher& dispatcher() override { return m_dispatcher; }
    TestDispatcher& test_dispatcher() { return m_dispatcher; }
    void run(Runnable on_launched) override;
    void quit() override { quit_requested = true; }
    sys::Result<std::unique_ptr<PlatformWindow>> open_window(WindowOptions const&, PlatformWindowHandler&) override;
    std::vector<DisplayInfo> displays() const override { return { DisplayInfo { 1, { {}, { 1920, 1080 } } } }; }
    std::optional<DisplayInfo> primary_display() const override { return displays().front(); }
    WindowAppearance appearance() const override { return m_appearance; }
    void activate(bool ignoring_other_apps) override { app_activations.push_back(ignoring_other_apps); }
    void hide() override { ++hides; }
    void hide_other_apps() override { ++hide_others; }
    void on_appearance_changed(std::function<void()> callback) override { m_appearance_changed = std::move(callback); }
    void write_to_clipboard(std::string text) override { clipboard = std::move(text); }
    std::optional<std::string> read_from_clipboard() override { return clipboard; }
    void write_to_primary(std::string text) override { primary = std::move(text); }
    std::optional<std::string> read_from_primary() override { return primary; }
    void open_url(std::string_view url) override { opened_urls.emplace_back(url); }
    void reveal_path(std::filesystem::path const& path) override { revealed_paths.push_back(path); }

    // Simulated desktop events.
    void set_appearance(WindowAppearance appearance);

    // Size and scale of the next window opened.
    Size next_window_size { 1200, 800 };
    float next_window_scale { 1 };
    // The keyboard's modifiers the next window opens knowing; none: it learns them only from its
    // first ModifiersChangedEvent, as a Wayland window does with the keyboard's focus.
    std::optional<Modifiers> next_window_modifiers { Modifiers {} };

    // Recorded calls.
    std::optional<std::string> clipboard;
    std::optional<std::string> primary;
    std::vector<std::string> opened_urls;
    std::vector<std::filesystem::path> revealed_paths;
    std::vector<bool> app_activations;
    int hides { 0 };
    int hide_others { 0 };
    bool quit_requested { false };
    std::vector<TestPlatformWindow*> windows; // in opening order; entries stay valid while open

private:
    TestDispatcher m_dispatcher;
    WindowAppearance m_appearance { WindowAppearance::Light };
    std::function<void()> m_appearance_changed;
};

class TestWindow;

// Owns an App on a TestPlatform and drives it.
class TestAppContext {
public:
    TestAppContext();
    ~TestAppContext();

    [[nodiscard]] App& app() { return *m_app; }
    [[nodiscard]] TestPlatform& platform() { return *m_platform; }

    // Runs every ready task, every due timer, pending frames and background jobs' results until
    // nothing is left to do at the current time.
    void run_until_parked();
    // Moves the manual clock forward, running what falls due on the way.
    void advance_clock(Clock::duration by);

    // Opens a window of `size` at `scale` whose root view `build` makes, and draws its first frame.
    TestWindow open_window(Size size, float scale, std::move_only_function<AnyView(Window&, App&)> build);

private:
    TestPlatform* m_platform;
    std::unique_ptr<App> m_app;
};

// A handle on one open window for synthetic input and inspection. Every simulate_* call ends by
// running until parked, so the effects (and the next frame) are visible at once.
class TestWindow {
public:
    TestWindow(TestAppContext& cx, Window& window, TestPlatformWindow& native)
        : m_cx(&cx)
        , m_window(&window)
        , m_native(&native)
        , m_open(native.open)
    {
    }
    [[nodiscard]] bool is_open() const { return *m_open; }
    [[nodiscard]] Window& window() { return *m_window; }
    [[nodiscard]] TestPlatformWindow& native() { return *m_native; }

    // Space-separated keystrokes: "ctrl-t", "g g", "shift-a". A printable key without ctrl, alt
    // or super produces its text ("shift-a" gives "A", "space" gives " ").
    void simulate_keystrokes(std::string_view keystrokes);
    // Types `text` one character at a time.
    void simulate_input(std::string_view text);
    // One press and release of a keystroke as a back end makes it (a keypad key, say), text and
    // all.
    void simulate_keystroke(Keystroke const& keystroke);
    void simulate_mouse_down(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    void simulate_mouse_up(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    void simulate_mouse_move(Point to, std::optional<MouseButton> pressed = std::nullopt, Modifiers modifiers = {});
    void simulate_click(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    // A press and its release delivered together, with no frame drawn between them, as the
    // events of a click made by a tool arrive in one read.
    void simulate_instant_click(Point at, MouseButton button = MouseButton::Left);
    // Clicks the centre of the element with this id (fails the test if it is not painted).
    void simulate_click(ElementId const& id, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
    // Press at `from`, move in steps to `to`, release there.
    void simulate_drag(Point from, Point to);
    // Drags from the centre of the element with id `from` to the centre of `to`.
    void simulate_drag(ElementId const& from, ElementId const& to);
    void simulate_scroll(Point at, ScrollDelta delta, Modifiers modifiers = {});
    void simulate_scroll(ElementId const& over, ScrollDelta delta, Modifiers modifiers = {});
    void simulate_file_drop(std::vector<std::filesystem::path> paths, Point at);
    void simulate_file_drop(std::vector<std::filesystem::path> paths, ElementId const& on);
    void simulate_modifiers(Modifiers modifiers);
    void simulate_activation(bool active);
    void simulate_resize(Size content, float scale = 1);
    void simulate_appearance(WindowAppearance appearance);
    // Returns what the window's close request decided.
    bool simulate_close_request();

    [[nodiscard]] std::optional<Bounds> bounds_of(ElementId const& id) const { return m_window->element_bounds(id); }
    [[nodiscard]] std::optional<std::string> text_of(ElementId const& id) const { return m_window->painted_text(id); }
    [[nodiscard]] Scene const& scene() const { return m_window->scene(); }

private:
    void input(PlatformInput const& event);
    [[nodiscard]] Point center_of(ElementId const& id) const;
    TestAppContext* m_cx;
    Window* m_window;
    TestPlatformWindow* m_native;
    std::shared_ptr<bool> m_open;
};

}
