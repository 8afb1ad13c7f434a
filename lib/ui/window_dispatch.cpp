// Hitboxes, hover and the cursor they choose, and the dispatch tree: focus, key contexts, actions
// and the key bindings matched against pending keystrokes.

#include "ui/window.hpp"

#include <algorithm>

namespace ui {

namespace {
// How long an unfinished key sequence waits for its next key before flush_pending_keys settles it.
constexpr auto pending_key_timeout = std::chrono::seconds(1);
}

// --- Hitboxes and hover ------------------------------------------------------------------------

HitboxId Window::insert_hitbox(Bounds bounds, HitboxBehavior behavior, std::optional<CursorStyle> cursor)
{
    // Clipped to the content mask, so the parts of an element that are cut off do not react to the
    // mouse.
    m_next.hitboxes.push_back({ bounds.intersect(content_mask().bounds), behavior, cursor, false });
    // The id is the plain index, valid for this frame's list. Later hitboxes have higher ids and
    // count as lying in front.
    return HitboxId(m_next.hitboxes.size() - 1);
}

// While drawing, ids refer to the frame being built, otherwise to the last finished one. An id
// beyond that list is ignored.
void Window::set_hitbox_cursor(HitboxId id, CursorStyle cursor)
{
    auto& frame = m_drawing ? m_next : m_rendered;
    if (id < frame.hitboxes.size()) frame.hitboxes[id].cursor = cursor;
}

void Window::mark_hover_sensitive(HitboxId id)
{
    auto& frame = m_drawing ? m_next : m_rendered;
    if (id < frame.hitboxes.size()) frame.hitboxes[id].hover_sensitive = true;
}

Bounds Window::hitbox_bounds(HitboxId id) const
{
    auto const& frame = m_drawing ? m_next : m_rendered;
    return id < frame.hitboxes.size() ? frame.hitboxes[id].bounds : Bounds {};
}

// Works from the hitbox list and not from m_hovered, so it also answers during drawing. At that
// time only the hitboxes inserted so far can cover this one.
bool Window::is_hovered(HitboxId id) const
{
    auto const& frame = m_drawing ? m_next : m_rendered;
    if (id >= frame.hitboxes.size() || !m_mouse_inside) return false;
    if (!frame.hitboxes[id].bounds.contains(m_mouse_position)) return false;
    // Looks at the hitboxes in front only: with three hitboxes and id 0, i takes the values 2 and
    // 1. The one asked about never hides itself.
    for (std::size_t i = frame.hitboxes.size(); i-- > id + 1;) {
        auto const& h = frame.hitboxes[i];
        if (h.behavior == HitboxBehavior::Occlude && h.bounds.contains(m_mouse_position)) return false;
    }
    return true;
}

// Lists the hitboxes under the point from front to back. An occluding one is still listed, but
// ends the search. With the mouse outside the window the result is empty, whatever the point.
std::vector<HitboxId> Window::hit_test(Point point) const
{
    std::vector<HitboxId> out;
    if (!m_mouse_inside) return out;
    for (std::size_t i = m_rendered.hitboxes.size(); i-- > 0;) {
        auto const& h = m_rendered.hitboxes[i];
        if (!h.bounds.contains(point)) continue;
        out.push_back(HitboxId(i));
        if (h.behavior == HitboxBehavior::Occlude) break;
    }
    return out;
}

void Window::on_hover_change(HitboxId hitbox, std::function<void(bool, Window&, App&)> f)
{
    // The current state is stored with the listener, so its first call comes with the first change
    // and not at registration.
    m_next.hover_listeners.push_back({ hitbox, is_hovered(hitbox), std::move(f) });
}

// Expects the mouse position and m_mouse_inside to be up to date, since the hit test reads both. A
// caller that passes false still gets the listener calls and the cursor, but no refresh from here.
void Window::update_hover_and_cursor(bool allow_refresh)
{
    auto hovered = hit_test(m_mouse_position);
    if (hovered != m_hovered) {
        // Only elements that paint a hover state need a frame when it changes.
        bool repaint = false;
        auto sensitive = [&](std::vector<HitboxId> const& ids, std::vector<HitboxId> const& other) {
            for (HitboxId id : ids)
                if (id < m_rendered.hitboxes.size() && m_rendered.hitboxes[id].hover_sensitive
                    && std::find(other.begin(), other.end(), id) == other.end())
                    return true;
            return false;
        };
        // Checks both directions, for what was entered and what was left. Going from hitboxes 4
        // and 1 to 1 alone, only 4 matters: a frame is needed just if 4 is hover sensitive.
        repaint = sensitive(hovered, m_hovered) || sensitive(m_hovered, hovered);
        m_hovered = hovered;
        for (auto& listener : m_rendered.hover_listeners) {
            // The listener's own flag is compared and not the old m_hovered, so the state noted at
            // registration counts.
            bool now = std::find(hovered.begin(), hovered.end(), listener.hitbox) != hovered.end();
            if (now != listener.hovered) {
                listener.hovered = now;
                listener.call(now, *this, m_app);
            }
        }
        if (allow_refresh && repaint) refresh();
    }
    // The list runs from front to back, so the frontmost hitbox that names a cursor wins; one
    // without a cursor lets the next behind it choose. The arrow is left when none does.
    CursorStyle cursor = CursorStyle::Arrow;
    for (HitboxId id : hovered) {
        if (m_rendered.hitboxes[id].cursor) {
            cursor = *m_rendered.hitboxes[id].cursor;
            break;
        }
    }
    if (cursor != m_cursor) {
        m_cursor = cursor;
        m_platform_window->set_cursor_style(cursor);
    }
}

// --- Dispatch tree, focus, actions -------------------------------------------------------------

void Window::push_dispatch_node(KeyContext context, std::optional<FocusId> focus)
{
    DispatchNode node;
    // The parent is the innermost open node, or -1 for a root. It was added earlier, so a parent
    // index is smaller than that of its child.
    node.parent = m_dispatch_stack.empty() ? -1 : m_dispatch_stack.back();
    node.context = std::move(context);
    node.focus = focus;
    m_next.dispatch_nodes.push_back(std::move(node));
    // Indices are kept instead of pointers, because the vector may move its nodes when it grows.
    m_dispatch_stack.push_back(int(m_next.dispatch_nodes.size() - 1));
}

// Closes the node for further listeners; it remains in the frame's list for dispatch.
void Window::pop_dispatch_node()
{
    if (!m_dispatch_stack.empty()) m_dispatch_stack.pop_back();
}

void Window::on_key_down(std::function<void(KeyDownEvent const&, DispatchPhase, Window&, App&)> f)
{
    // A listener added outside any node gets one with an empty context. It stays open, so later
    // listeners and nodes attach to it.
    if (m_dispatch_stack.empty()) push_dispatch_node({}, std::nullopt);
    m_next.dispatch_nodes[std::size_t(m_dispatch_stack.back())].key_down.push_back(std::move(f));
}

void Window::on_key_up(std::function<void(KeyUpEvent const&, DispatchPhase, Window&, App&)> f)
{
    if (m_dispatch_stack.empty()) push_dispatch_node({}, std::nullopt);
    m_next.dispatch_nodes[std::size_t(m_dispatch_stack.back())].key_up.push_back(std::move(f));
}

void Window::on_action(ActionHandler handler)
{
    if (m_dispatch_stack.empty()) push_dispatch_node({}, std::nullopt);
    m_next.dispatch_nodes[std::size_t(m_dispatch_stack.back())].actions.push_back({ std::move(handler), nullptr });
}

void Window::on_actions(std::shared_ptr<ActionGroup const> group)
{
    if (!group || group->empty()) return;
    if (m_dispatch_stack.empty()) push_dispatch_node({}, std::nullopt);
    // The handler here is a mere filler without a call. dispatch_action looks at the group first,
    // so the filler is not consulted.
    m_next.dispatch_nodes[std::size_t(m_dispatch_stack.back())].actions.push_back(
        { ActionHandler { typeid(void), DispatchPhase::Bubble, nullptr }, std::move(group) });
}

void Window::focus(FocusHandle const& handle)
{
    if (!handle) return;
    if (m_focus == handle.id()) return;
    m_focus = handle.id();
    // dispatch_mouse notes this count before it runs its listeners. A different count afterwards
    // means the focus moved, even if it came back to the same handle.
    ++m_focus_moves;
    refresh();
    tell_focus_observers();
}

void Window::blur()
{
    if (!m_focus) return;
    m_focus.reset();
    ++m_focus_moves;
    refresh();
    tell_focus_observers();
}

void Window::tell_focus_observers()
{
    if (m_focus_observers.empty()) return;
    // Observers run later, when the window may be gone, hence the weak pointer. The list is read
    // only then, so one removed in the meantime is not called, and it is copied so that an
    // observer may change the subscriptions.
    m_app.defer([self = std::weak_ptr<Window*>(m_self)](App& app) {
        auto w = self.lock();
        if (!w) return;
        auto observers = (*w)->m_focus_observers;
        for (auto& [key, f] : observers)
            f(**w, app);
    });
}

// Returns node indices of the last frame from the root to the focused node. It falls back to node
// 0 when nothing is focused or the focused id was not painted, so keys and actions still reach
// that node. An empty frame gives an empty path.
std::vector<int> Window::focus_path() const
{
    auto const& nodes = m_rendered.dispatch_nodes;
    if (nodes.empty()) return {};
    int leaf = 0;
    if (m_focus) {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].focus == m_focus) {
                leaf = int(i);
                break;
            }
    }
    std::vector<int> path;
    // Climbs from the leaf: with 2 under 1 under 0, this collects 2, 1, 0, and the reversal below
    // puts the root first.
    for (int n = leaf; n >= 0; n = nodes[std::size_t(n)].parent)
        path.push_back(n);
    std::reverse(path.begin(), path.end());
    return path;
}

// True for the focused element and for the elements around it, as the last frame had them.
bool Window::is_focus_in(FocusId id) const
{
    for (int n : focus_path())
        if (m_rendered.dispatch_nodes[std::size_t(n)].focus == id) return true;
    return false;
}

// Runs from the outermost context to the innermost. Nodes without a context are left out, so a
// position here is not a depth in the tree.
std::vector<KeyContext> Window::context_stack() const
{
    std::vector<KeyContext> out;
    for (int n : focus_path()) {
        auto const& context = m_rendered.dispatch_nodes[std::size_t(n)].context;
        if (!context.empty()) out.push_back(context);
    }
    return out;
}

// Looks up the bindings as the present focus sees them. The pointers belong to the keymap and may
// dangle once it is rebound.
std::vector<KeyBinding const*> Window::bindings_for_action(Action const& action) const
{
    auto stack = context_stack();
    return m_app.keymap().bindings_for(action, stack);
}

// Goes down the focus path in the capture phase, back up in the bubble phase, and last to the
// global handlers. The first handler that consumes the action ends the walk with true.
bool Window::dispatch_action(Action const& action)
{
    return m_app.batch([&] {
        auto path = focus_path();
        // Handlers are matched by exact type; one registered for a base class is not called.
        std::type_index type(typeid(action));
        auto run = [&](int n, DispatchPhase phase) {
            // Listeners may add nodes in a later frame, never in this one: indexing stays valid.
            auto const& listeners = m_rendered.dispatch_nodes[std::size_t(n)].actions;
            auto consumed = [&](ActionHandler const& handler) {
                // A handler of the other phase lets the action go on.
                if (handler.type != type || handler.phase != phase || !handler.call) return false;
                // Running a handler consumes the action by default: it must turn propagation back
                // on to let the action continue. For key and mouse listeners the default is the
                // other way round.
                m_propagate = false;
                auto const call = handler.call;
                (*call)(action, *this, m_app);
                return !m_propagate;
            };
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                // Held here: a handler may rebind what registered the group.
                if (auto const group = listeners[i].group) {
                    for (auto const& handler : *group)
                        if (consumed(handler)) return true;
                } else if (consumed(listeners[i].handler)) {
                    return true;
                }
            }
            return false;
        };
        for (int n : path)
            if (run(n, DispatchPhase::Capture)) return true;
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (run(*it, DispatchPhase::Bubble)) return true;
        return m_app.dispatch_global_action(action);
    });
}

// Tries the actions in the given order until one is consumed. Bindings to no action are skipped.
bool Window::try_bindings(std::span<KeyBinding const* const> bindings)
{
    // Copy the actions: a handler may rebind the keymap, freeing the bindings.
    std::vector<std::shared_ptr<Action const>> actions;
    for (auto const* b : bindings)
        actions.push_back(b->action);
    for (auto const& action : actions)
        if (action && dispatch_action(*action)) return true;
    return false;
}

// The outcome is left in m_propagate, which dispatch_key_down reads: false means a listener
// stopped the key.
void Window::dispatch_key_listeners(KeyDownEvent const& event)
{
    auto path = focus_path();
    m_propagate = true;
    auto run = [&](int n, DispatchPhase phase) {
        auto listeners = m_rendered.dispatch_nodes[std::size_t(n)].key_down;
        for (auto& l : listeners) {
            l(event, phase, *this, m_app);
            if (!m_propagate) return true;
        }
        return false;
    };
    for (int n : path)
        if (run(n, DispatchPhase::Capture)) return;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (run(*it, DispatchPhase::Bubble)) return;
}

// Returns true when the key is used up. The order of the cases matters: a sequence that may go on
// waits, then a complete binding runs, then a failed sequence is released, and only a key none of
// these claims reaches the listeners.
bool Window::dispatch_key_down(KeyDownEvent const& event, bool allow_pending)
{
    std::vector<Keystroke> typed;
    if (allow_pending) typed = m_pending_keys;
    typed.push_back(event.keystroke);
    auto stack = context_stack();
    KeyMatch match = m_app.keymap().match(typed, stack);

    // Waiting wins over a complete match. If both "g" and "g d" are bound, "g" waits; a "d" in
    // time runs the longer binding, otherwise the timer runs the shorter one.
    if (allow_pending && match.pending) {
        m_pending_keys = typed;
        std::weak_ptr<Window*> self = m_self;
        m_pending_timer = m_app.timer(pending_key_timeout, [self](App&) {
            if (auto w = self.lock()) (*w)->flush_pending_keys(true);
        });
        return true;
    }
    // A keystroke bound to an action belongs to the binding whether or not a handler acted on
    // it: handing it on would type a control key into whatever runs in a pane. Only a binding
    // to no action (a default the user unbound) lets the key through.
    bool const bound = std::ranges::any_of(match.complete, [](KeyBinding const* b) { return b->action != nullptr; });
    if (bound) {
        (void)try_bindings(match.complete);
        m_pending_keys.clear();
        m_pending_timer.cancel();
        return true;
    }
    if (allow_pending && typed.size() > 1) {
        // The sequence went nowhere: the waiting keys go out on their own (so a pane still gets
        // them), then this key starts afresh.
        flush_pending_keys(false);
        // The flush emptied the pending keys, so the second pass sees a single keystroke and does
        // not come back to this branch.
        return dispatch_key_down(event, true);
    }
    dispatch_key_listeners(event);
    return !m_propagate;
}

// After a timeout the waiting keys are first tried as one whole sequence. If that is not bound, or
// another key broke the sequence, they go out one by one.
void Window::flush_pending_keys(bool timed_out)
{
    // Moved out first, so that nothing dispatched below finds these keys still waiting.
    auto waiting = std::move(m_pending_keys);
    m_pending_keys.clear();
    m_pending_timer.cancel();
    if (waiting.empty()) return;
    m_app.batch([&] {
        if (timed_out) {
            auto stack = context_stack();
            KeyMatch match = m_app.keymap().match(waiting, stack);
            if (std::ranges::any_of(match.complete, [](KeyBinding const* b) { return b->action != nullptr; })) {
                (void)try_bindings(match.complete);
                return;
            }
        }
        // Pending is switched off for these keys, so none can start to wait again; a binding of
        // the single key may still run.
        for (auto const& k : waiting)
            dispatch_key_down(KeyDownEvent { k, false }, false);
    });
}

}
