// Input from the platform window (mouse with click counting and drags, keys, frames, activation,
// resize, close), the observers of the window's state, and focus handles.

#include "ui/window.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// Measured from the press before, not from the first of the run: three presses 400 ms apart count
// up to 3, although 800 ms have passed.
constexpr auto double_click_interval = std::chrono::milliseconds(500);
// Also measured from the press before. An offset of 2 and 3 is about 3.6 and still counts; 3 and 3
// is about 4.2 and starts a new run.
constexpr float double_click_distance = 4;
}

// --- Input -------------------------------------------------------------------------------------

int Window::count_clicks(MouseDownEvent const& event)
{
    auto now = m_app.now();
    float dx = event.position.x - m_last_click.position.x;
    float dy = event.position.y - m_last_click.position.y;
    // A count of 0 means there was no press yet, so the other fields are not to be compared.
    bool same = m_last_click.count > 0 && event.button == m_last_click.button
        && now - m_last_click.time <= double_click_interval
        && std::sqrt(dx * dx + dy * dy) <= double_click_distance;
    m_last_click.count = same ? m_last_click.count + 1 : 1;
    m_last_click.time = now;
    m_last_click.position = event.position;
    m_last_click.button = event.button;
    return m_last_click.count;
}

// Listeners hear only the event type they registered for: first in order of registration, then in
// reverse, so the last one registered is the first to bubble. Stopping the event in the capture
// phase skips the bubble phase too.
void Window::dispatch_mouse(PlatformInput const& input)
{
    std::type_index type = std::visit([](auto const& e) { return std::type_index(typeid(e)); }, input);
    m_propagate = true;
    m_focus_moves_at_dispatch = m_focus_moves;
    // Listeners are those of the last frame; a refresh during dispatch builds a new frame later.
    auto listeners = m_rendered.mouse_listeners;
    for (auto& l : listeners) {
        if (l.type != type) continue;
        l.call(input, DispatchPhase::Capture, *this, m_app);
        if (!m_propagate) return;
    }
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        if (it->type != type) continue;
        it->call(input, DispatchPhase::Bubble, *this, m_app);
        if (!m_propagate) return;
    }
}

// Replaces a drag already under way.
void Window::start_drag(ActiveDrag drag)
{
    m_drag = std::move(drag);
    refresh();
}

// Does nothing without a drag, so callers need not check and no needless frame is drawn.
void Window::cancel_drag()
{
    if (!m_drag) return;
    m_drag.reset();
    refresh();
}

// Each kind of event first updates the window's state, then goes to the listeners, which therefore
// read the new position and modifiers. Only a key press can return false; the other kinds are
// reported as handled.
bool Window::on_input(PlatformInput const& input)
{
    bool handled = true;
    // Keep this alive-check: a listener may close the window; nothing here touches it afterwards.
    m_app.batch([&] {
        std::visit(
            [&](auto const& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, KeyDownEvent>) {
                    m_modifiers = e.keystroke.modifiers;
                    handled = dispatch_key_down(e, true);
                } else if constexpr (std::is_same_v<E, KeyUpEvent>) {
                    m_propagate = true;
                    // Releases take no part in key bindings and go straight to the listeners on
                    // the focus path. Once one stops the event, the test below skips the remaining
                    // ones on every node.
                    for (int n : focus_path()) {
                        auto listeners = m_rendered.dispatch_nodes[std::size_t(n)].key_up;
                        for (auto& l : listeners)
                            if (m_propagate) l(e, DispatchPhase::Bubble, *this, m_app);
                    }
                } else if constexpr (std::is_same_v<E, ModifiersChangedEvent>) {
                    m_modifiers = e.modifiers;
                    m_knows_modifiers = m_platform_window->knows_modifiers();
                    // Copied, because an observer may add or drop subscriptions while the loop
                    // runs.
                    auto observers = m_modifiers_observers;
                    for (auto& [key, f] : observers)
                        f(*this, m_app);
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, MouseDownEvent>) {
                    // The input is const, so the click count worked out here is put into a copy,
                    // and that copy is dispatched.
                    MouseDownEvent event = e;
                    event.click_count = count_clicks(e);
                    m_mouse_position = e.position;
                    m_mouse_inside = true;
                    m_modifiers = e.modifiers;
                    m_pressed_button = e.button;
                    // Hover is settled before the dispatch, so listeners of the press see the
                    // state at its position.
                    update_hover_and_cursor(true);
                    dispatch_mouse(PlatformInput(event));
                } else if constexpr (std::is_same_v<E, MouseUpEvent>) {
                    MouseUpEvent event = e;
                    // A release repeats the count of the press before it, and is at least 1 when
                    // no press was seen.
                    event.click_count = std::max(1, m_last_click.count);
                    m_mouse_position = e.position;
                    m_modifiers = e.modifiers;
                    dispatch_mouse(PlatformInput(event));
                    // Button and drag are cleared only after the dispatch: the listeners of the
                    // release still need to see what was held and what is being dropped.
                    m_pressed_button.reset();
                    // A drag ends with the release, whether a target took it or not.
                    if (m_drag && !m_drag->external) cancel_drag();
                } else if constexpr (std::is_same_v<E, MouseMoveEvent>) {
                    m_mouse_position = e.position;
                    m_mouse_inside = true;
                    m_modifiers = e.modifiers;
                    if (m_drag) {
                        m_drag->position = e.position;
                        // Only a drag with a preview has something on screen that must follow the
                        // mouse.
                        if (m_drag->preview) refresh();
                    }
                    update_hover_and_cursor(true);
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, MouseExitEvent>) {
                    // With the mouse outside, the hit test comes back empty: hover listeners hear
                    // that they were left and the cursor returns to the arrow.
                    m_mouse_inside = false;
                    update_hover_and_cursor(true);
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, ScrollWheelEvent>) {
                    m_mouse_position = e.position;
                    m_mouse_inside = true;
                    dispatch_mouse(input);
                } else if constexpr (std::is_same_v<E, FileDropEvent>) {
                    // Files dragged in from outside are turned into a drag of type ExternalPaths
                    // plus mouse events made up here, so listeners for moves and releases serve
                    // them as well.
                    switch (e.kind) {
                    case FileDropEvent::Kind::Entered: {
                        ActiveDrag drag;
                        drag.type = typeid(ExternalPaths);
                        // The paths are copied into the drag, which lives on after this event.
                        drag.value = std::make_shared<ExternalPaths const>(ExternalPaths { e.paths });
                        drag.position = e.position;
                        // Keeps an ordinary mouse release from ending the drag; it ends with
                        // Submit or Exited.
                        drag.external = true;
                        start_drag(std::move(drag));
                        m_mouse_position = e.position;
                        m_mouse_inside = true;
                        update_hover_and_cursor(true);
                        break;
                    }
                    case FileDropEvent::Kind::Pending: {
                        m_mouse_position = e.position;
                        m_mouse_inside = true;
                        if (m_drag) m_drag->position = e.position;
                        update_hover_and_cursor(true);
                        dispatch_mouse(PlatformInput(MouseMoveEvent { e.position, MouseButton::Left, m_modifiers }));
                        break;
                    }
                    case FileDropEvent::Kind::Submit: {
                        m_mouse_position = e.position;
                        m_mouse_inside = true;
                        // No refresh from here, because cancel_drag below asks for one if there is
                        // a drag.
                        update_hover_and_cursor(false);
                        // Goes directly to the listeners while the drag still exists, so a target
                        // can take its value. The release branch above is not run for it, hence
                        // the explicit cancel.
                        dispatch_mouse(PlatformInput(MouseUpEvent { MouseButton::Left, e.position, m_modifiers, 1 }));
                        cancel_drag();
                        break;
                    }
                    case FileDropEvent::Kind::Exited: cancel_drag(); break;
                    }
                }
            },
            input);
    });
    return handled;
}

void Window::on_request_frame()
{
    // The flag is cleared before drawing, so one set during the drawing is kept for the next call.
    bool const asked = std::exchange(m_frame_asked, false);
    if (m_dirty) {
        draw_if_needed();
        return;
    }
    // A frame the window did not ask for: the platform's own need (its window was exposed after
    // being covered, its surface was rebuilt). Frames that look the same are not presented, so
    // nothing else would put the picture back.
    if (!asked) present_again();
}

void Window::on_frames_shown()
{
    m_app.frames_shown(m_id);
}

void Window::on_active_status_change(bool active)
{
    // A repeated report of the same state causes neither a frame nor observer calls.
    if (active == m_active) return;
    m_active = active;
    refresh();
    m_app.batch([&] {
        auto observers = m_activation_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

void Window::on_hover_status_change(bool hovered)
{
    // Only leaving is handled here. Entering needs a position, which the next mouse event brings
    // along.
    if (!hovered) {
        m_mouse_inside = false;
        update_hover_and_cursor(true);
    }
}

void Window::on_resize(Size content_size, float scale_factor)
{
    // Size and scale are stored before the observers run, so they read the new values.
    m_content_size = content_size;
    m_scale_factor = scale_factor;
    refresh();
    m_app.batch([&] {
        auto observers = m_bounds_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

// Tells the same observers as a resize, but asks for no new frame.
void Window::on_moved()
{
    m_app.batch([&] {
        auto observers = m_bounds_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

void Window::on_appearance_changed()
{
    refresh();
    m_app.batch([&] {
        auto observers = m_appearance_observers;
        for (auto& [key, f] : observers)
            f(*this, m_app);
    });
}

// Without a callback the window may close; otherwise the callback's answer decides.
bool Window::on_should_close()
{
    if (!m_should_close) return true;
    return m_app.batch([&] { return m_should_close(*this, m_app); });
}

void Window::on_close()
{
    close();
}

namespace {
// The subscription may outlive the window, so it holds no reference to the list. It keeps a weak
// pointer and the member, and finds the list again only if the window still exists.
Subscription add_observer(std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>>& list,
                          std::weak_ptr<Window*> self, std::function<void(Window&, App&)> f,
                          std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>> Window::*member)
{
    // One counter serves all lists and windows, so a key identifies a single observer.
    static std::uint64_t next_key = 0;
    auto key = ++next_key;
    list.emplace_back(key, std::move(f));
    return Subscription([self, key, member] {
        // Erases from the live list only. The loops run over copies, so an observer removed by
        // another during a pass is still called that one time.
        if (auto w = self.lock()) std::erase_if((*w)->*member, [key](auto const& e) { return e.first == key; });
    });
}
}

Subscription Window::observe_activation(std::function<void(Window&, App&)> f)
{
    return add_observer(m_activation_observers, m_self, std::move(f), &Window::m_activation_observers);
}

Subscription Window::observe_bounds(std::function<void(Window&, App&)> f)
{
    return add_observer(m_bounds_observers, m_self, std::move(f), &Window::m_bounds_observers);
}

Subscription Window::observe_appearance(std::function<void(Window&, App&)> f)
{
    return add_observer(m_appearance_observers, m_self, std::move(f), &Window::m_appearance_observers);
}

Subscription Window::observe_modifiers(std::function<void(Window&, App&)> f)
{
    return add_observer(m_modifiers_observers, m_self, std::move(f), &Window::m_modifiers_observers);
}

Subscription Window::observe_focus(std::function<void(Window&, App&)> f)
{
    return add_observer(m_focus_observers, m_self, std::move(f), &Window::m_focus_observers);
}

// --- Focus handles -----------------------------------------------------------------------------

FocusHandle FocusHandle::create()
{
    // Counting starts at 1, so the first ids handed out do not include 0. Being atomic, it gives
    // distinct ids to handles created on different threads.
    static std::atomic<FocusId> next { 0 };
    FocusHandle h;
    // The id sits behind a shared pointer, so copies of a handle stand for the same focus.
    h.m_id = std::make_shared<FocusId const>(++next);
    return h;
}

bool FocusHandle::is_focused(Window const& window) const
{
    // An empty handle has no id to compare, so it is tested first and counts as not focused.
    return m_id && window.focused() == *m_id;
}

// Answers from the tree of the last frame: true if the focus is on this handle's element or on one
// inside it.
bool FocusHandle::contains_focused(Window const& window) const
{
    return m_id && window.is_focus_in(*m_id);
}

void FocusHandle::focus(Window& window) const
{
    // An empty handle is ignored there and leaves the focus where it is.
    window.focus(*this);
}

}
