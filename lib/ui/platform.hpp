#pragma once
// The platform interface: what a windowing back end (x11/, wayland/, test/) gives the framework.
// The framework owns the event loop's contents (tasks, timers, layout, dispatch, painting); a back
// end owns the connection to the display, the loop itself, the windows and the renderer.
//
// Threads: every member is called on the main thread (the one that called `run`) unless it says
// otherwise. Callbacks into the framework (PlatformWindowHandler, the dispatcher's runnables) are
// always made on the main thread, never re-entrantly from inside another callback of the same
// window except where noted.

#include "ui/geometry.hpp"
#include "ui/input.hpp"
#include "ui/scene.hpp"

#include "sys/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class TextSystem;

using Runnable = std::move_only_function<void()>;
using Clock = std::chrono::steady_clock;

// The loop's wake-up and timer service. A back end implements it with an eventfd (or pipe) and a
// poll timeout; the test back end with a queue and a manual clock.
class PlatformDispatcher {
public:
    virtual ~PlatformDispatcher() = default;
    // Any thread: run `task` on the main thread soon, waking the loop if it sleeps. Tasks run in
    // the order they were posted. After the loop ended, tasks are dropped without running.
    virtual void post(Runnable task) = 0;
    // Main thread: run `task` on the main thread once `now() >= deadline`. Equal deadlines run in
    // posting order.
    virtual void post_at(Clock::time_point deadline, Runnable task) = 0;
    // Any thread: the loop's notion of the current time (the manual clock in tests).
    [[nodiscard]] virtual Clock::time_point now() const = 0;
    // Any thread: whether the caller is the main thread.
    [[nodiscard]] virtual bool is_main_thread() const = 0;
};

enum class CursorStyle {
    Arrow,
    IBeam,
    PointingHand,
    Crosshair,
    ClosedHand,
    OpenHand,
    ResizeLeftRight,
    ResizeUpDown,
    ResizeColumn,
    ResizeRow,
    OperationNotAllowed,
    DragLink,
    DragCopy,
    None, // hidden
};

// The desktop's light/dark appearance. The numeric values are part of the contract: 2 and above
// mean dark.
enum class WindowAppearance : std::uint8_t { Light = 0, VibrantLight = 1, Dark = 2, VibrantDark = 3 };

[[nodiscard]] inline bool is_dark(WindowAppearance a) { return std::uint8_t(a) >= 2; }

// How the window's own background is composed with what lies behind it.
enum class WindowBackgroundAppearance { Opaque, Transparent, Blurred };

struct DisplayInfo {
    std::uint32_t id { 0 };
    Bounds bounds; // in the desktop's logical coordinates
    // The part of `bounds` that panels and docks leave to windows, when the desktop says.
    std::optional<Bounds> work_area {};
};

enum class WindowKind { Normal, PopUp };

struct WindowOptions {
    // The frame's top-left corner (where a window manager places the window it frames) and the
    // content size; nullopt lets the back end choose (centred on the primary display).
    std::optional<Bounds> bounds;
    std::string title;
    std::string app_id; // X11 WM_CLASS / Wayland app_id
    bool focus { true };
    bool show { true };
    WindowKind kind { WindowKind::Normal };
    bool is_movable { true };
    std::optional<Size> min_size;
    WindowBackgroundAppearance background { WindowBackgroundAppearance::Opaque };
    // What an opaque window shows from the moment it is on screen until its first frame is drawn
    // (the colour most of that frame will have), so it is never an empty hole while the graphics
    // device starts. nullopt: nothing is drawn before the first frame. Alpha is ignored.
    std::optional<Rgba> first_fill;
    // An icon (BGRA, square) for window managers that show one; may be null.
    std::shared_ptr<RenderImage const> icon;
};

// What a platform window tells the framework. Implemented by the framework's Window.
class PlatformWindowHandler {
public:
    virtual ~PlatformWindowHandler() = default;
    // Input from the user. Returns true when the framework handled it (the back end then skips
    // its own default, e.g. an input-method commit).
    virtual bool on_input(PlatformInput const& input) = 0;
    // The back end is ready for a new frame (after `request_frame` or an expose/resize): the
    // framework lays out if needed and calls `PlatformWindow::draw`.
    virtual void on_request_frame() = 0;
    virtual void on_active_status_change(bool active) = 0;
    virtual void on_hover_status_change(bool hovered) = 0;
    // New content size (logical px) and scale factor.
    virtual void on_resize(Size content_size, float scale_factor) = 0;
    virtual void on_moved() = 0;
    virtual void on_appearance_changed() = 0;
    // The user asked to close the window (title-bar button, WM_DELETE_WINDOW); return false to
    // keep it open.
    virtual bool on_should_close() = 0;
    // The window is gone; the handler must not call the PlatformWindow again.
    virtual void on_close() = 0;
    // The last scene given to `PlatformWindow::draw` was not shown (the device was still being
    // made): the framework gives it again, to be drawn whole.
    virtual void on_show_again() { }
    // The display shows every frame drawn so far, as asked for by
    // `PlatformWindow::report_when_shown`.
    virtual void on_frames_shown() { }
    // The text system for what a back end draws itself around the content (a title bar where the
    // desktop draws none); nullptr where there is none.
    [[nodiscard]] virtual TextSystem* decoration_text_system() { return nullptr; }
};

// One native window. Owned by the framework's Window; destroying it closes the native window.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;

    [[nodiscard]] virtual Bounds bounds() const = 0;        // outer bounds on the desktop
    [[nodiscard]] virtual Size content_size() const = 0;    // logical px
    [[nodiscard]] virtual float scale_factor() const = 0;
    [[nodiscard]] virtual WindowAppearance appearance() const = 0;
    [[nodiscard]] virtual bool is_active() const = 0;
    [[nodiscard]] virtual bool is_hovered() const = 0;
    [[nodiscard]] virtual bool is_fullscreen() const = 0;
    [[nodiscard]] virtual bool is_maximized() const = 0;
    [[nodiscard]] virtual Point mouse_position() const = 0;
    [[nodiscard]] virtual Modifiers modifiers() const = 0;
    // Whether `modifiers()` tells the keyboard's state. A back end that learns it only with the
    // keyboard's focus (Wayland) says false until the compositor first gave it; then a
    // ModifiersChangedEvent follows, changed or not.
    [[nodiscard]] virtual bool knows_modifiers() const { return true; }
    [[nodiscard]] virtual std::optional<DisplayInfo> display() const = 0;

    virtual void set_title(std::string_view title) = 0;
    virtual void set_app_id(std::string_view app_id) = 0;
    virtual void set_background_appearance(WindowBackgroundAppearance) = 0;
    virtual void set_cursor_style(CursorStyle) = 0;
    virtual void activate() = 0;
    virtual void minimize() = 0;
    virtual void zoom() = 0; // toggle maximised
    virtual void toggle_fullscreen() = 0;
    // Ask for `on_request_frame` at the next good moment (next vblank); repeated calls before
    // the frame coalesce.
    virtual void request_frame() = 0;
    // Present `scene`. Called from inside `on_request_frame` (or right after a resize).
    virtual void draw(Scene const& scene) = 0;
    // Whether `draw` shows the scene now. A back end whose device is still being made keeps
    // the window as it is (its first fill), and calls `on_show_again` once it can draw.
    [[nodiscard]] virtual bool shows_frames() const { return true; }
    // Asks to be told (`on_frames_shown`) once the display shows the frames drawn so far, where
    // it may show them later than `draw` returns: an X server copies a put when it comes to it,
    // after the other clients' requests before it. Returns whether that will be told; false
    // where a drawn frame is shown by the time `draw` returns, and nothing is told then.
    [[nodiscard]] virtual bool report_when_shown() { return false; }
    // The glyph atlas the text system fills for this window's renderer.
    [[nodiscard]] virtual SpriteAtlas& sprite_atlas() = 0;
    // Where typed text goes (the focused text cursor, logical px in the content area), for an
    // input method to place its candidates beside; back ends without one ignore it.
    virtual void set_text_input_area(Bounds) { }
};

// The windowing back end as a whole. Created by `ui::current_platform()` (x11 / wayland) or by the
// test back end; owned by the App.
class Platform {
public:
    virtual ~Platform() = default;

    [[nodiscard]] virtual PlatformDispatcher& dispatcher() = 0;

    // Runs the event loop on the calling thread (which becomes the main thread): calls
    // `on_launched` once, then waits for and dispatches events and posted tasks until `quit`.
    virtual void run(Runnable on_launched) = 0;
    // Ends `run` after the current callback returns.
    virtual void quit() = 0;

    [[nodiscard]] virtual sys::Result<std::unique_ptr<PlatformWindow>>
    open_window(WindowOptions const&, PlatformWindowHandler&) = 0;

    [[nodiscard]] virtual std::vector<DisplayInfo> displays() const = 0;
    [[nodiscard]] virtual std::optional<DisplayInfo> primary_display() const = 0;
    [[nodiscard]] virtual WindowAppearance appearance() const = 0;

    // Raise the application (and take focus from other applications when asked).
    virtual void activate(bool ignoring_other_apps) = 0;
    virtual void hide() = 0;
    virtual void hide_other_apps() = 0;

    // The desktop changed its light/dark appearance.
    virtual void on_appearance_changed(std::function<void()> callback) = 0;

    // Text clipboards. Reads may block briefly while another client answers; they return nullopt
    // when nothing usable is offered.
    virtual void write_to_clipboard(std::string text) = 0;
    [[nodiscard]] virtual std::optional<std::string> read_from_clipboard() = 0;
    virtual void write_to_primary(std::string text) = 0;
    [[nodiscard]] virtual std::optional<std::string> read_from_primary() = 0;

    // Hand a URL to the desktop's default handler (xdg-open); never blocks the loop.
    virtual void open_url(std::string_view url) = 0;
    // Show `path` selected in the desktop's file manager.
    virtual void reveal_path(std::filesystem::path const& path) = 0;
};

// The platform for the running desktop: Wayland when WAYLAND_DISPLAY is set, else X11 when
// DISPLAY is set. Defined by the back-end library, not by qv_ui.
[[nodiscard]] sys::Result<std::unique_ptr<Platform>> current_platform();

}
