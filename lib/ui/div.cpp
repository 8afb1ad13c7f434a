/*
 * Builds a box element and carries it through a frame. The builder calls only record style,
 * children and closures; the work happens in request_layout, prepaint and paint, which must run in
 * that order. request_layout stores one layout id per child, and the two later passes pair ids and
 * children by index. prepaint inserts the hitbox and settles the scroll offset, then paint draws
 * the box, registers its listeners with the window and paints the children. Listeners capture the
 * hitbox id and shared state by value, so a gesture that spans frames keeps its state in the
 * window's element state or in a ScrollHandle.
 */
#include "ui/div.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// Straight-line distance from the press at which a drag starts: a move of (2, 2) is about 2.83 and
// does not start one, a move of (3, 0) does.
constexpr float drag_threshold = 3;
constexpr float scroll_line_height = 20;

// Lengths resolve against the shorter side, and one that does not resolve gives 0. Each radius is
// capped at half that side so that two corners never overlap: a 100 by 40 box allows at most 20.
Corners<float> resolve_radii(Corners<Length> const& radii, Size size, float rem)
{
    float limit = std::min(size.width, size.height) / 2;
    auto r = [&](Length l) { return std::clamp(l.resolve(std::min(size.width, size.height), rem).value_or(0), 0.f, limit); };
    return { r(radii.top_left), r(radii.top_right), r(radii.bottom_right), r(radii.bottom_left) };
}

// A press that may still become a drag. It is armed by the press and disarmed by the start of the
// drag or by a release. The difference between press and origin, both in window coordinates,
// becomes the grab offset.
struct PendingDrag {
    bool active { false };
    Point press;
    Point origin;
};
}

// Creates a fresh state; copies of the handle share it, which is how a view and its element see
// the same offset.
ScrollHandle::ScrollHandle()
    : m_state(std::make_shared<State>())
{
}

// Wraps an existing state, as prepaint does with the one kept under the element's id. It must not
// be null, because the accessors dereference it unchecked.
ScrollHandle::ScrollHandle(std::shared_ptr<ScrollState> state)
    : m_state(std::move(state))
{
}

Div&& Div::id(ElementId id) &&
{
    m_id = std::move(id);
    return std::move(*this);
}

// A context alone is enough to give the element its own dispatch node in paint, even without
// handlers.
Div&& Div::key_context(std::string_view context) &&
{
    m_key_context = KeyContext::parse(context);
    return std::move(*this);
}

// The hitbox is needed because paint adds a listener that focuses the handle when a press lands on
// the element.
Div&& Div::track_focus(FocusHandle const& handle) &&
{
    m_focus = handle;
    m_needs_hitbox = true;
    return std::move(*this);
}

Div&& Div::occlude() &&
{
    m_occlude = true;
    m_needs_hitbox = true;
    return std::move(*this);
}

// Holds one function, so a second call replaces the first. It is applied to a copy of the style
// during paint, after layout, so size and position do not react to it.
Div&& Div::hover(std::function<void(Style&)> refine) &&
{
    m_hover = std::move(refine);
    m_needs_hitbox = true;
    return std::move(*this);
}

// The wheel listener that paint adds tests for hover, hence the hitbox.
Div&& Div::overflow_y_scroll() &&
{
    m_style.overflow_y = Overflow::Scroll;
    m_needs_hitbox = true;
    return std::move(*this);
}

Div&& Div::overflow_x_scroll() &&
{
    m_style.overflow_x = Overflow::Scroll;
    m_needs_hitbox = true;
    return std::move(*this);
}

// Only shares the position; the element scrolls when one of the overflow calls asks for it.
Div&& Div::track_scroll(ScrollHandle const& handle) &&
{
    m_scroll = handle;
    return std::move(*this);
}

// Null elements are dropped here because the layout and paint loops dereference each child
// unchecked.
Div&& Div::children(std::vector<AnyElement> elements) &&
{
    for (auto& e : elements)
        if (e) m_children.push_back(std::move(e));
    return std::move(*this);
}

// The factory runs only when the condition holds, so it may use values that exist only then. It
// must return an element.
Div&& Div::child_if(bool condition, std::function<AnyElement()> make) &&
{
    if (condition) m_children.push_back(make());
    return std::move(*this);
}

// Works in two stages, like the mouse methods below. The outer closure runs at each paint and
// receives that frame's hitbox; the inner one is the listener, which filters by phase, button and
// hover before it calls the handler.
Div&& Div::on_mouse_down(MouseButton button, Listener<MouseDownEvent> f) &&
{
    add_mouse([button, f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        window.on_mouse_event<MouseDownEvent>([button, f, hitbox](MouseDownEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Bubble && e.button == button && w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

Div&& Div::on_any_mouse_down(Listener<MouseDownEvent> f) &&
{
    add_mouse([f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        window.on_mouse_event<MouseDownEvent>([f, hitbox](MouseDownEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Bubble && w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

// Acts in the capture phase but still requires the pointer to be over the element, unlike
// capture_mouse_up and capture_mouse_move.
Div&& Div::capture_any_mouse_down(Listener<MouseDownEvent> f) &&
{
    add_mouse([f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        window.on_mouse_event<MouseDownEvent>([f, hitbox](MouseDownEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Capture && w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

Div&& Div::on_mouse_up(MouseButton button, Listener<MouseUpEvent> f) &&
{
    add_mouse([button, f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        window.on_mouse_event<MouseUpEvent>([button, f, hitbox](MouseUpEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Bubble && e.button == button && w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

// Has no hover test, so a gesture begun on this element can end wherever the button is released.
Div&& Div::capture_mouse_up(MouseButton button, Listener<MouseUpEvent> f) &&
{
    add_mouse([button, f = std::move(f)](Bounds, HitboxId, Window& window) {
        window.on_mouse_event<MouseUpEvent>([button, f](MouseUpEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Capture && e.button == button) f(e, w, app);
        });
    });
    return std::move(*this);
}

// The exact opposite of the hover test. A press on an occluding box above this element therefore
// counts as outside, even within its bounds.
Div&& Div::on_mouse_down_out(Listener<MouseDownEvent> f) &&
{
    add_mouse([f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        window.on_mouse_event<MouseDownEvent>([f, hitbox](MouseDownEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Capture && !w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

// The pressed flag lives in the window's element state, so a press heard by one frame's listener
// is known to the listener of a later frame that hears the release.
Div&& Div::on_click(Listener<MouseUpEvent> f) &&
{
    add_mouse([f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        auto& pressed = window.element_state<std::shared_ptr<bool>>();
        if (!pressed) pressed = std::make_shared<bool>(false);
        auto state = pressed;
        // Each left press writes the flag, true or false, so a press elsewhere clears one left
        // over from a press whose release never arrived.
        window.on_mouse_event<MouseDownEvent>([state, hitbox](MouseDownEvent const& e, DispatchPhase phase, Window& w, App&) {
            if (phase == DispatchPhase::Capture && e.button == MouseButton::Left) *state = w.is_hovered(hitbox);
        });
        window.on_mouse_event<MouseUpEvent>([state, f, hitbox](MouseUpEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase != DispatchPhase::Bubble || e.button != MouseButton::Left) return;
            // Read and cleared before the hover test, so a release outside also ends the gesture
            // and cannot pair with a later release inside.
            bool was_pressed = *state;
            *state = false;
            if (was_pressed && w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

Div&& Div::on_mouse_move(Listener<MouseMoveEvent> f) &&
{
    add_mouse([f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        window.on_mouse_event<MouseMoveEvent>([f, hitbox](MouseMoveEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Bubble && w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

Div&& Div::capture_mouse_move(Listener<MouseMoveEvent> f) &&
{
    add_mouse([f = std::move(f)](Bounds, HitboxId, Window& window) {
        window.on_mouse_event<MouseMoveEvent>([f](MouseMoveEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Capture) f(e, w, app);
        });
    });
    return std::move(*this);
}

Div&& Div::on_scroll_wheel(Listener<ScrollWheelEvent> f) &&
{
    add_mouse([f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
        window.on_mouse_event<ScrollWheelEvent>([f, hitbox](ScrollWheelEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Bubble && w.is_hovered(hitbox)) f(e, w, app);
        });
    });
    return std::move(*this);
}

// Bypasses add_mouse because no hover test is made, so this listener alone does not cause a
// hitbox.
Div&& Div::on_modifiers_changed(Listener<ModifiersChangedEvent> f) &&
{
    m_registrars.push_back([f = std::move(f)](Bounds, HitboxId, Window& window) {
        window.on_mouse_event<ModifiersChangedEvent>([f](ModifiersChangedEvent const& e, DispatchPhase phase, Window& w, App& app) {
            if (phase == DispatchPhase::Bubble) f(e, w, app);
        });
    });
    return std::move(*this);
}

Div&& Div::on_hover(std::function<void(bool, Window&, App&)> f) &&
{
    m_hover_listeners.push_back(std::move(f));
    m_needs_hitbox = true;
    return std::move(*this);
}

// The phase filter is wrapped in here because bubble and capture handlers share one list, which
// paint hands to the window as it is.
Div&& Div::on_key_down(Listener<KeyDownEvent> f) &&
{
    m_key_down.push_back([f = std::move(f)](KeyDownEvent const& e, DispatchPhase phase, Window& w, App& app) {
        if (phase == DispatchPhase::Bubble) f(e, w, app);
    });
    return std::move(*this);
}

Div&& Div::capture_key_down(Listener<KeyDownEvent> f) &&
{
    m_key_down.push_back([f = std::move(f)](KeyDownEvent const& e, DispatchPhase phase, Window& w, App& app) {
        if (phase == DispatchPhase::Capture) f(e, w, app);
    });
    return std::move(*this);
}

Div&& Div::on_key_up(Listener<KeyUpEvent> f) &&
{
    m_key_up.push_back([f = std::move(f)](KeyUpEvent const& e, DispatchPhase phase, Window& w, App& app) {
        if (phase == DispatchPhase::Bubble) f(e, w, app);
    });
    return std::move(*this);
}

bool Div::scrolls() const
{
    return m_style.overflow_x == Overflow::Scroll || m_style.overflow_y == Overflow::Scroll;
}

// Children are laid out first because the node needs their ids. The text style is pushed around
// them so that it is in force while they request their layout.
LayoutId Div::request_layout(Window& window, App& app)
{
    if (!m_id.empty()) window.push_element_id(m_id);
    bool text = !m_style.text.empty();
    if (text) window.push_text_style(m_style.text);
    // Starts afresh so that entry i belongs to child i; ids left from an earlier layout would
    // shift that pairing.
    m_child_layouts.clear();
    m_child_layouts.reserve(m_children.size());
    for (auto& child : m_children)
        m_child_layouts.push_back(child->request_layout(window, app));
    if (text) window.pop_text_style();
    if (!m_id.empty()) window.pop_element_id();
    return window.layout_engine().add_node(m_style, m_child_layouts);
}

// Settles what must be known before painting: the hitbox, the scroll range and offset, and the
// same for the children. The mask and id pushed here are popped in reverse order.
void Div::prepaint(Bounds bounds, Window& window, App& app)
{
    if (!m_id.empty()) window.push_element_id(m_id);
    // The hitbox spans the whole box, borders included, and is inserted before those of the
    // children.
    if (m_needs_hitbox || m_style.cursor || m_occlude) {
        m_hitbox = window.insert_hitbox(bounds, m_occlude ? HitboxBehavior::Occlude : HitboxBehavior::Normal, m_style.cursor);
        m_has_hitbox = true;
        if (m_hover || !m_drag_over.empty()) window.mark_hover_sensitive(m_hitbox);
    }
    // Either axis being non-visible clips both. The mask is the box inside its borders: with
    // borders of 1, a box 100 wide leaves 98 for the children.
    bool clip = m_style.overflow_x != Overflow::Visible || m_style.overflow_y != Overflow::Visible;
    Bounds inner { { bounds.origin.x + m_style.border_widths.left, bounds.origin.y + m_style.border_widths.top },
                   { bounds.size.width - m_style.border_widths.left - m_style.border_widths.right,
                     bounds.size.height - m_style.border_widths.top - m_style.border_widths.bottom } };
    if (clip) window.push_content_mask(inner);

    auto& engine = window.layout_engine();
    if (scrolls()) {
        // The scroll range is the children's extent beyond the box.
        float right = 0, bottom = 0;
        // Layout bounds are relative to this box, so right and bottom are distances from its top
        // left corner. Starting from 0 means that children lying wholly above or left of it add no
        // range.
        for (LayoutId id : m_child_layouts) {
            Bounds b = engine.bounds(id);
            right = std::max(right, b.right());
            bottom = std::max(bottom, b.bottom());
        }
        auto state = m_scroll ? m_scroll->state() : window.element_state<std::shared_ptr<ScrollHandle::State>>();
        // The pointer above is a copy, so a new state must also be written to the slot, or the
        // next frame would not find it and the position would be lost.
        if (!state) {
            state = std::make_shared<ScrollHandle::State>();
            window.element_state<std::shared_ptr<ScrollHandle::State>>() = state;
        }
        // A child's position already includes the left and top padding; the other two must be
        // added so that the end of the content can scroll clear of the edge. Both resolve against
        // the width.
        float pad_b = m_style.padding.bottom.resolve_or_zero(bounds.size.width, window.rem_size());
        float pad_r = m_style.padding.right.resolve_or_zero(bounds.size.width, window.rem_size());
        state->content = { right + pad_r, bottom + pad_b };
        state->viewport = bounds;
        // Content 500 high in a box 200 high gives a maximum of 300, so an offset of 450 becomes
        // 300. Content that fits, or an axis that does not scroll, forces the offset to 0. Offsets
        // set through the handle are limited here too.
        float max_x = m_style.overflow_x == Overflow::Scroll ? std::max(0.f, state->content.width - bounds.size.width) : 0;
        float max_y = m_style.overflow_y == Overflow::Scroll ? std::max(0.f, state->content.height - bounds.size.height) : 0;
        state->offset = { std::clamp(state->offset.x, 0.f, max_x), std::clamp(state->offset.y, 0.f, max_y) };
        // Kept for paint, so that both passes place the children alike; a later change to the
        // shared offset takes effect at the next prepaint.
        m_scroll_offset = state->offset;
        // Without a handle from the view the state lives with the element, under its id.
        if (!m_scroll) m_scroll = ScrollHandle(state);
    }
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        // Moves the child from box to window coordinates: with the box at y 10, an offset of 30
        // and a child at y 40, it lands at y 20. Paint must use the same formula, or hitboxes and
        // pixels would part.
        Bounds child = engine.bounds(m_child_layouts[i]).offset(bounds.origin - m_scroll_offset);
        m_children[i]->prepaint(child, window, app);
    }
    if (clip) window.pop_content_mask();
    if (!m_id.empty()) window.pop_element_id();
}

void Div::paint(Bounds bounds, Window& window, App& app)
{
    // Returns before the first push, so nothing is left to pop, and neither listeners nor children
    // are registered.
    if (m_style.display == Display::None) return;
    if (!m_id.empty()) {
        window.push_element_id(m_id);
        window.record_element_bounds(m_id, bounds);
        window.begin_element_text(m_id);
    }
    bool hovered = m_has_hitbox && window.is_hovered(m_hitbox);
    Style const* style = &m_style;
    Style refined;
    ActiveDrag const* drag = window.active_drag();
    bool drag_over = hovered && drag && std::any_of(m_drag_over.begin(), m_drag_over.end(), [&](auto const& d) { return d.type == drag->type; });
    // The style is copied only when something refines it. Hover is applied first and the matching
    // drag styles after it, so the drag wins where both set the same property.
    if ((m_hover && hovered) || drag_over) {
        refined = m_style;
        if (m_hover && hovered) m_hover(refined);
        if (drag_over)
            for (auto const& d : m_drag_over)
                if (d.type == drag->type) d.refine(refined, drag->value.get());
        style = &refined;
        // The hitbox was inserted with the unrefined cursor, so a refined one has to be set on it
        // now.
        if (m_has_hitbox && refined.cursor) window.set_hitbox_cursor(m_hitbox, *refined.cursor);
    }
    Style const& s = *style;

    // Pushed before the shadows and popped after the children, so the opacity covers the whole
    // subtree.
    bool faded = s.opacity < 1;
    if (faded) window.push_opacity(s.opacity);
    Corners<float> radii = resolve_radii(s.corner_radii, bounds.size, window.rem_size());
    if (!s.box_shadows.empty()) window.paint_shadows(bounds, radii, s.box_shadows);
    // A box with borders but no background still needs the quad, with a transparent fill.
    if (s.background || s.border_widths != Edges<float> {}) {
        Quad quad;
        quad.bounds = bounds;
        quad.background = s.background.value_or(Rgba::transparent());
        quad.border_color = s.border_color;
        quad.border_widths = s.border_widths;
        quad.corner_radii = radii;
        window.paint_quad(quad);
    }
    bool text = !s.text.empty();
    if (text) window.push_text_style(s.text);
    // Elements that take no part in keys, focus or actions add no dispatch node.
    bool dispatch = m_key_context || m_focus || !m_key_down.empty() || !m_key_up.empty() || !m_actions.empty();
    if (dispatch) {
        // Pushed before the handlers are registered and popped after the children are painted, so
        // that the children's nodes nest inside this one.
        window.push_dispatch_node(m_key_context.value_or(KeyContext {}), m_focus ? std::optional<FocusId>(m_focus.id()) : std::nullopt);
        for (auto& f : m_key_down)
            window.on_key_down(f);
        for (auto& f : m_key_up)
            window.on_key_up(f);
        // In an entry with a group, the handler is an empty placeholder and must not be
        // registered.
        for (auto const& a : m_actions) {
            if (a.group)
                window.on_actions(a.group);
            else
                window.on_action(a.handler);
        }
    }

    // Runs in the order of the builder calls, and while the element's id is still pushed, which
    // on_click needs to find its state.
    for (auto& r : m_registrars)
        r(bounds, m_hitbox, window);
    for (auto& f : m_hover_listeners)
        window.on_hover_change(m_hitbox, f);
    if (m_focus) {
        // A press on a focusable element focuses it, unless a listener nearer the pointer already
        // moved the focus: a nested focusable element, or a list row whose choice closed its
        // overlay and gave the keys to a pane, keeps what it did.
        FocusHandle handle = m_focus;
        HitboxId hitbox = m_hitbox;
        window.on_mouse_event<MouseDownEvent>([handle, hitbox](MouseDownEvent const&, DispatchPhase phase, Window& w, App&) {
            if (phase == DispatchPhase::Bubble && w.is_hovered(hitbox) && !w.focus_moved_in_dispatch()) w.focus(handle);
        });
    }
    if (m_drag_source) {
        // Shared with the listeners of later frames, so a press and the moves that follow it meet
        // in the same object even when a repaint falls between them.
        auto& slot = window.element_state<std::shared_ptr<PendingDrag>>();
        if (!slot) slot = std::make_shared<PendingDrag>();
        auto pending = slot;
        HitboxId hitbox = m_hitbox;
        DragSource source = *m_drag_source;
        window.on_mouse_event<MouseDownEvent>([pending, hitbox, bounds](MouseDownEvent const& e, DispatchPhase phase, Window& w, App&) {
            // Only arms the drag, so a press without enough movement stays a plain click.
            if (phase == DispatchPhase::Bubble && e.button == MouseButton::Left && w.is_hovered(hitbox)) {
                pending->active = true;
                pending->press = e.position;
                pending->origin = bounds.origin;
            }
        });
        window.on_mouse_event<MouseMoveEvent>([pending, source](MouseMoveEvent const& e, DispatchPhase phase, Window& w, App& app) {
            // Neither the phase nor the missing hover test ties this to the element, so a quick
            // move that has already left it still starts the drag.
            if (phase != DispatchPhase::Capture || !pending->active) return;
            // The left button is no longer held, so the release went unheard; the pending press is
            // dropped.
            if (e.pressed_button != MouseButton::Left) {
                pending->active = false;
                return;
            }
            float dx = e.position.x - pending->press.x, dy = e.position.y - pending->press.y;
            if (std::sqrt(dx * dx + dy * dy) < drag_threshold) return;
            // Disarmed before the drag starts, so that the next move does not start a second one.
            pending->active = false;
            ActiveDrag drag;
            drag.type = source.type;
            drag.value = source.value;
            // A press at (110, 55) on a box at (100, 50) gives (10, 5). The origin was saved at
            // the press, so a box that has moved since does not alter it.
            drag.grab_offset = pending->press - pending->origin;
            drag.position = e.position;
            drag.preview = source.preview(drag.grab_offset, w, app);
            w.start_drag(std::move(drag));
        });
        window.on_mouse_event<MouseUpEvent>([pending](MouseUpEvent const&, DispatchPhase phase, Window&, App&) {
            if (phase == DispatchPhase::Capture) pending->active = false;
        });
    }
    if (scrolls() && m_scroll) {
        auto state = m_scroll->state();
        HitboxId hitbox = m_hitbox;
        bool scroll_x = s.overflow_x == Overflow::Scroll, scroll_y = s.overflow_y == Overflow::Scroll;
        window.on_mouse_event<ScrollWheelEvent>([state, hitbox, scroll_x, scroll_y](ScrollWheelEvent const& e, DispatchPhase phase, Window& w, App&) {
            if (phase != DispatchPhase::Bubble || !w.is_hovered(hitbox)) return;
            Point d = e.delta.pixels(scroll_line_height);
            Point before = state->offset;
            // The range comes from the sizes the latest prepaint stored in the shared state, not
            // from values captured at paint.
            float max_x = std::max(0.f, state->content.width - state->viewport.size.width);
            float max_y = std::max(0.f, state->content.height - state->viewport.size.height);
            // A positive delta lowers the offset: from 100, a delta of 20 gives 80, which moves
            // the content down.
            if (scroll_x) state->offset.x = std::clamp(state->offset.x - d.x, 0.f, max_x);
            if (scroll_y) state->offset.y = std::clamp(state->offset.y - d.y, 0.f, max_y);
            // The event is consumed only if the offset really changed. At the end of the range it
            // travels on, so an enclosing scroller can take it.
            if (state->offset != before) {
                w.refresh();
                w.stop_propagation();
            }
        });
    }

    // Pushed after the quad so that the borders are not clipped, and computed from the refined
    // style, so borders changed on hover also change the children's mask.
    bool clip = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
    Bounds inner { { bounds.origin.x + s.border_widths.left, bounds.origin.y + s.border_widths.top },
                   { bounds.size.width - s.border_widths.left - s.border_widths.right,
                     bounds.size.height - s.border_widths.top - s.border_widths.bottom } };
    if (clip) window.push_content_mask(inner);
    auto& engine = window.layout_engine();
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        Bounds child = engine.bounds(m_child_layouts[i]).offset(bounds.origin - m_scroll_offset);
        m_children[i]->paint(child, window, app);
    }
    // The pops mirror the pushes in reverse order; each is guarded by the same flag as its push,
    // and a new pair must keep to this nesting.
    if (clip) window.pop_content_mask();
    if (dispatch) window.pop_dispatch_node();
    if (text) window.pop_text_style();
    if (faded) window.pop_opacity();
    if (!m_id.empty()) {
        window.end_element_text(m_id);
        window.pop_element_id();
    }
}

}
