/*
 * Runs an App deterministically by pumping its tasks and timers by hand on a clock that moves only
 * on request. The input helpers hand events to the native window's handler and then call
 * run_until_parked, which repeats passes over tasks, due timers, frames and background work until
 * one finds nothing to do. advance_clock builds on that, stopping at each timer deadline on its
 * way. TestWindow holds plain pointers, so it shares the native window's open flag, which that
 * window's destructor clears, and input() drops events once it is false.
 */
#include "ui/test/test_platform.hpp"

#include "sys/verify.hpp"

#include <cctype>

namespace ui::test {

// --- Dispatcher --------------------------------------------------------------------------------

TestDispatcher::TestDispatcher()
    // The manual clock starts at an arbitrary fixed point so tests are reproducible.
    : m_now(Clock::time_point(std::chrono::hours(1000)).time_since_epoch().count())
    , m_main(std::this_thread::get_id())
{
}

void TestDispatcher::post(Runnable task)
{
    {
        sys::MutexLocker locker(m_lock);
        m_tasks.push_back(std::move(task));
    }
    // Notified after the lock is released, so a thread woken in wait_for_post can take it at once.
    m_posted.notify_all();
}

void TestDispatcher::post_at(Clock::time_point deadline, Runnable task)
{
    // The sequence number orders timers with equal deadlines by posting: (t, 1) runs before (t,
    // 2). Unlike the task queue, the timers have no lock, so they belong to the thread that pumps
    // run_one.
    m_timers.emplace(std::make_pair(deadline, ++m_timer_sequence), std::move(task));
}

Clock::time_point TestDispatcher::now() const
{
    // The clock is stored as a bare tick count so that it can be atomic and read from other
    // threads.
    return Clock::time_point(Clock::duration(m_now.load()));
}

bool TestDispatcher::is_main_thread() const
{
    // The main thread is whichever one constructed the dispatcher.
    return std::this_thread::get_id() == m_main;
}

bool TestDispatcher::run_one()
{
    Runnable task;
    {
        // Held only while dequeuing: the task runs unlocked, so it can post more tasks without
        // deadlocking.
        sys::MutexLocker locker(m_lock);
        if (!m_tasks.empty()) {
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
    }
    // Timers get a turn only when the queue was empty. The map is sorted by deadline, so checking
    // the first is enough, and one due exactly now counts.
    if (!task && !m_timers.empty() && m_timers.begin()->first.first <= now()) {
        task = std::move(m_timers.begin()->second);
        // Erased before it runs, so a callback that pumps the dispatcher again can't run it twice.
        m_timers.erase(m_timers.begin());
    }
    if (!task) return false;
    task();
    return true;
}

void TestDispatcher::advance(Clock::duration by)
{
    // Only moves the time; timers that became due wait for run_one.
    m_now.fetch_add(by.count());
}

bool TestDispatcher::wait_for_post(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock.native());
    // The predicate is tested before waiting, so a task already queued returns at once and a zero
    // timeout is just a poll. It runs with the lock held, which the thread-safety analysis can't
    // see.
    return m_posted.wait_for(lock, timeout, [this]() QV_NO_THREAD_SAFETY_ANALYSIS { return !m_tasks.empty(); });
}

std::size_t TestDispatcher::timer_count() const
{
    return m_timers.size();
}

std::optional<Clock::time_point> TestDispatcher::next_deadline() const
{
    if (m_timers.empty()) return std::nullopt;
    return m_timers.begin()->first.first;
}

// --- Atlas -------------------------------------------------------------------------------------

std::optional<AtlasTile> TestAtlas::get_or_insert(AtlasKey const& key,
                                                  std::function<std::optional<RasterizedGlyph>()> const& rasterize)
{
    // A stored nullopt is a hit too, so a glyph that gave no pixels is not rasterised again.
    if (auto it = m_tiles.find(key); it != m_tiles.end()) return it->second;
    std::optional<AtlasTile> tile;
    if (auto glyph = rasterize()) {
        AtlasTile t;
        t.texture_id = key.kind == AtlasKey::Kind::Monochrome ? 0 : 1;
        // The id is the index into m_pixels, so entries there must not be removed or reordered.
        t.tile_id = std::uint32_t(m_pixels.size());
        t.width = glyph->width;
        t.height = glyph->height;
        m_pixels.push_back(std::move(*glyph));
        tile = t;
    }
    m_tiles.emplace(key, tile);
    return tile;
}

RasterizedGlyph const* TestAtlas::tile_pixels(AtlasTile const& tile) const
{
    // The pointer goes into a vector, so it lasts only until another tile is added.
    return tile.tile_id < m_pixels.size() ? &m_pixels[tile.tile_id] : nullptr;
}

// --- Windows and platform ----------------------------------------------------------------------

TestPlatformWindow::TestPlatformWindow(PlatformWindowHandler& h, WindowOptions const& options, Size content, float scale)
    : handler(h)
    , m_bounds(options.bounds.value_or(Bounds { { 0, 0 }, content }))
    , m_content(content)
    , m_scale(scale)
{
    // Explicit bounds override the size passed in, keeping the content size equal to that of the
    // bounds.
    if (options.bounds) m_content = options.bounds->size;
    app_id = options.app_id;
}

void TestPlatform::run(Runnable on_launched)
{
    on_launched();
    // Returns when nothing is ready instead of blocking, so timers not yet due are left unrun.
    while (!quit_requested && m_dispatcher.run_one()) { }
}

sys::Result<std::unique_ptr<PlatformWindow>> TestPlatform::open_window(WindowOptions const& options, PlatformWindowHandler& handler)
{
    // The next_window_* settings are not reset, so they also apply to later windows until changed.
    auto window = std::make_unique<TestPlatformWindow>(handler, options, next_window_size, next_window_scale);
    window->m_modifiers = next_window_modifiers.value_or(Modifiers {});
    window->m_knows_modifiers = next_window_modifiers.has_value();
    windows.push_back(window.get());
    return window;
}

void TestPlatform::set_appearance(WindowAppearance appearance)
{
    m_appearance = appearance;
    for (auto* w : windows)
        w->m_appearance = appearance;
    // Called last, so a callback that asks for the appearance gets the new one.
    if (m_appearance_changed) m_appearance_changed();
}

// --- Context -----------------------------------------------------------------------------------

TestAppContext::TestAppContext()
{
    auto platform = std::make_unique<TestPlatform>();
    // Kept before ownership moves to the App; it is valid only as long as m_app is.
    m_platform = platform.get();
    m_app = std::make_unique<App>(std::move(platform));
}

TestAppContext::~TestAppContext()
{
    m_app.reset();
}

void TestAppContext::run_until_parked()
{
    auto& dispatcher = m_platform->test_dispatcher();
    // A pass that did work leads to another, so the cap turns an app that asks for frames for ever
    // into a failed test, not a hang.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        bool worked = false;
        while (dispatcher.run_one())
            worked = true;
        for (auto* window : m_app->windows()) {
            auto& native = static_cast<TestPlatformWindow&>(window->platform_window());
            if (native.frame_requested || window->needs_frame()) {
                // Cleared before drawing, so a request made during the frame is kept for the next
                // pass.
                native.frame_requested = false;
                if (window->needs_frame()) {
                    native.handler.on_request_frame();
                    worked = true;
                }
            }
        }
        // A frame or task may have posted more work, so start again before looking at the
        // background pool.
        if (worked) continue;
        // Work on the background pool ends with a post to the main thread; wait for it.
        if (m_app->background_executor().pending() > 0) {
            m_app->background_executor().wait_idle();
            continue;
        }
        // A job may post its result after the queue was drained yet before pending() was read as
        // 0; this poll catches it.
        if (dispatcher.wait_for_post(std::chrono::milliseconds(0))) continue;
        return;
    }
    QV_VERIFY_MSG(false, "the app never parked (a task keeps re-posting itself)");
}

void TestAppContext::advance_clock(Clock::duration by)
{
    auto& dispatcher = m_platform->test_dispatcher();
    // Settles first, so that timers set by work already waiting are counted from the old time.
    run_until_parked();
    auto target = dispatcher.now() + by;
    // Step from deadline to deadline so timers see the time they were due.
    while (auto next = dispatcher.next_deadline()) {
        // The next deadline is read afresh each turn. Advancing 100 ms with a timer that re-arms
        // every 30 ms runs it at 30, 60 and 90, then leaves the one due at 120.
        if (*next > target) break;
        if (*next > dispatcher.now()) dispatcher.advance(*next - dispatcher.now());
        run_until_parked();
    }
    if (target > dispatcher.now()) dispatcher.advance(target - dispatcher.now());
    run_until_parked();
}

TestWindow TestAppContext::open_window(Size size, float scale, std::move_only_function<AnyView(Window&, App&)> build)
{
    // Must be set before the App opens the window, because the platform reads them at that moment.
    m_platform->next_window_size = size;
    m_platform->next_window_scale = scale;
    WindowOptions options;
    auto window = m_app->open_window(options, std::move(build));
    QV_VERIFY_MSG(window.has_value(), "the test platform cannot fail to open a window");
    // Taken before pumping, since a task run there could open another window and change the last
    // entry.
    auto* native = m_platform->windows.back();
    run_until_parked();
    return TestWindow(*this, **window, *native);
}

// --- Synthetic input ---------------------------------------------------------------------------

void TestWindow::input(PlatformInput const& event)
{
    if (!*m_open)
        return;
    m_native->handler.on_input(event);
    m_cx->run_until_parked();
}

namespace {
// Shift changes only letters: "shift-a" gives "A" but "shift-1" gives "1". Named keys such as
// "enter" are longer than one byte and give no text.
std::optional<std::string> produced_text(Keystroke const& k)
{
    if (k.modifiers.control || k.modifiers.alt || k.modifiers.super) return std::nullopt;
    if (k.key == "space") return " ";
    if (k.key.size() != 1) return std::nullopt;
    char c = k.key[0];
    if (k.modifiers.shift && std::isalpha(static_cast<unsigned char>(c))) c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::string(1, c);
}
}

void TestWindow::simulate_keystrokes(std::string_view keystrokes)
{
    auto parsed = Keystroke::parse_sequence(keystrokes);
    QV_VERIFY_MSG(parsed.has_value(), "bad keystroke in a test");
    for (auto& k : *parsed) {
        k.key_char = produced_text(k);
        // Each event settles before the next, so the release sees whatever the press changed.
        input(KeyDownEvent { k, false });
        input(KeyUpEvent { k });
    }
}

void TestWindow::simulate_keystroke(Keystroke const& keystroke)
{
    input(KeyDownEvent { keystroke, false });
    input(KeyUpEvent { keystroke });
}

void TestWindow::simulate_input(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 character tells its length: "é" starts with 0xC3, so two bytes
        // are taken. substr stops at the end of the text if a character is cut short.
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        std::string ch(text.substr(i, len));
        i += len;
        Keystroke k;
        k.key = ch == " " ? "space" : ch;
        // "A" is sent as key "a" with shift, while key_char stays "A". Only presses are sent here,
        // no releases.
        if (ch.size() == 1 && std::isupper(static_cast<unsigned char>(ch[0]))) {
            k.key = std::string(1, char(std::tolower(static_cast<unsigned char>(ch[0]))));
            k.modifiers.shift = true;
        }
        k.key_char = ch;
        input(KeyDownEvent { k, false });
    }
}

void TestWindow::simulate_mouse_down(Point at, MouseButton button, Modifiers modifiers)
{
    m_native->m_mouse = at;
    input(MouseDownEvent { button, at, modifiers, 1, false });
}

void TestWindow::simulate_mouse_up(Point at, MouseButton button, Modifiers modifiers)
{
    m_native->m_mouse = at;
    input(MouseUpEvent { button, at, modifiers, 1 });
}

void TestWindow::simulate_instant_click(Point at, MouseButton button)
{
    if (!*m_open)
        return;
    m_native->m_mouse = at;
    // Goes straight to the handler, because input() would run until parked, and perhaps draw,
    // between the events.
    m_native->handler.on_input(MouseMoveEvent { at, std::nullopt, {} });
    m_native->handler.on_input(MouseDownEvent { button, at, {}, 1, false });
    m_native->handler.on_input(MouseUpEvent { button, at, {}, 1 });
    m_cx->run_until_parked();
}

void TestWindow::simulate_mouse_move(Point to, std::optional<MouseButton> pressed, Modifiers modifiers)
{
    m_native->m_mouse = to;
    input(MouseMoveEvent { to, pressed, modifiers });
}

void TestWindow::simulate_click(Point at, MouseButton button, Modifiers modifiers)
{
    // Each of the three steps settles separately, so hover effects and a frame can come before the
    // press.
    simulate_mouse_move(at, std::nullopt, modifiers);
    simulate_mouse_down(at, button, modifiers);
    simulate_mouse_up(at, button, modifiers);
}

Point TestWindow::center_of(ElementId const& id) const
{
    auto bounds = bounds_of(id);
    QV_VERIFY_MSG(bounds.has_value(), "a test addressed an element that was not painted");
    return bounds->center();
}

void TestWindow::simulate_click(ElementId const& id, MouseButton button, Modifiers modifiers)
{
    // The centre is worked out once from the painted bounds; if hovering moves the element, the
    // press still lands on the old point.
    simulate_click(center_of(id), button, modifiers);
}

void TestWindow::simulate_drag(ElementId const& from, ElementId const& to)
{
    simulate_drag(center_of(from), center_of(to));
}

void TestWindow::simulate_scroll(ElementId const& over, ScrollDelta delta, Modifiers modifiers)
{
    simulate_scroll(center_of(over), delta, modifiers);
}

void TestWindow::simulate_file_drop(std::vector<std::filesystem::path> paths, ElementId const& on)
{
    simulate_file_drop(std::move(paths), center_of(on));
}

void TestWindow::simulate_drag(Point from, Point to)
{
    simulate_mouse_move(from);
    simulate_mouse_down(from);
    constexpr int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        float t = float(i) / steps;
        // From x = 0 to 100 the moves land on 25, 50, 75 and 100, so the last is exactly at the
        // release point.
        simulate_mouse_move({ from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t }, MouseButton::Left);
    }
    simulate_mouse_up(to);
}

void TestWindow::simulate_scroll(Point at, ScrollDelta delta, Modifiers modifiers)
{
    input(ScrollWheelEvent { at, delta, modifiers, TouchPhase::Moved });
}

void TestWindow::simulate_file_drop(std::vector<std::filesystem::path> paths, Point at)
{
    // Only the first event carries the paths, so the receiver has to keep them until Submit.
    input(FileDropEvent { FileDropEvent::Kind::Entered, at, std::move(paths) });
    input(FileDropEvent { FileDropEvent::Kind::Pending, at, {} });
    input(FileDropEvent { FileDropEvent::Kind::Submit, at, {} });
}

void TestWindow::simulate_modifiers(Modifiers modifiers)
{
    // As a back end: its own state first, then the event.
    m_native->m_modifiers = modifiers;
    // Set even for a window opened without known modifiers, since this event tells it what they
    // are.
    m_native->m_knows_modifiers = true;
    input(ModifiersChangedEvent { modifiers });
}

void TestWindow::simulate_activation(bool active)
{
    // Updated before the handler is called, so is_active() already agrees with the event.
    m_native->m_active = active;
    m_native->handler.on_active_status_change(active);
    m_cx->run_until_parked();
}

void TestWindow::simulate_resize(Size content, float scale)
{
    m_native->m_content = content;
    m_native->m_scale = scale;
    // Only the size changes; the window keeps its origin.
    m_native->m_bounds.size = content;
    m_native->handler.on_resize(content, scale);
    m_cx->run_until_parked();
}

void TestWindow::simulate_appearance(WindowAppearance appearance)
{
    // Goes through the platform, so the change is not limited to this window.
    m_cx->platform().set_appearance(appearance);
    m_cx->run_until_parked();
}

bool TestWindow::simulate_close_request()
{
    bool close = m_native->handler.on_should_close();
    // Closing may destroy the native window, so the answer is kept in a local and only the context
    // is used afterwards.
    if (close) m_native->handler.on_close();
    m_cx->run_until_parked();
    return close;
}

}
