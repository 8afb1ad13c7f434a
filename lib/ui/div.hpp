#pragma once
// Div: the general box element: flex container, painted box, event listeners, focus and key
// context, drag source and drop target, optional scrolling.
//
// Listeners receive (event, Window&, App&). Element listeners act in the bubble phase while the
// pointer is over the element (a hover test that respects occluding hitboxes above it); the
// capture_* variants act in the capture phase wherever the pointer is. Keys reach key listeners
// along the focus path only when no key binding consumed them.

#include "ui/action.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/styled.hpp"
#include "ui/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

namespace ui {

struct ScrollState {
    Point offset;
    Bounds viewport;
    Size content;
    float item_height { 0 };
    std::optional<std::size_t> pending_item;
};

// Scroll position of a scrolling div or a uniform list, shared between a view and its element.
class ScrollHandle {
public:
    ScrollHandle();
    explicit ScrollHandle(std::shared_ptr<struct ScrollState> state);
    [[nodiscard]] Point offset() const { return m_state->offset; }
    // Sets the offset (positive: content moved up/left), clamped at the next layout.
    void set_offset(Point offset) { m_state->offset = offset; }
    // Last frame's viewport and content sizes.
    [[nodiscard]] Bounds viewport() const { return m_state->viewport; }
    [[nodiscard]] Size content_size() const { return m_state->content; }
    // Uniform lists: bring item `index` into view at the next layout.
    void scroll_to_item(std::size_t index) { m_state->pending_item = index; }
    [[nodiscard]] float item_height() const { return m_state->item_height; }

    using State = ScrollState;
    [[nodiscard]] std::shared_ptr<State> const& state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

template<typename E>
using Listener = std::function<void(E const&, Window&, App&)>;

class Div : public Element, public Styled<Div> {
public:
    Div() = default;
    Div(Div&&) noexcept = default;
    // Safe for `d = std::move(d).occlude();`, which chaining invites.
    Div& operator=(Div&& other) noexcept
    {
        if (this != &other) {
            this->~Div();
            new (this) Div(std::move(other));
        }
        return *this;
    }

    Div&& id(ElementId id) &&;
    Div&& key_context(std::string_view context) &&;
    Div&& track_focus(FocusHandle const& handle) &&;
    // Hides everything painted below this box from hover, presses and cursor styles.
    Div&& occlude() &&;
    // Paint-time style changes while hovered (colours, borders, opacity, cursor).
    Div&& hover(std::function<void(Style&)> refine) &&;
    Div&& overflow_y_scroll() &&;
    Div&& overflow_x_scroll() &&;
    Div&& track_scroll(ScrollHandle const& handle) &&;

    template<typename E>
    Div&& child(E&& element) &&
    {
        m_children.push_back(into_element(std::forward<E>(element)));
        return std::move(*this);
    }
    Div&& children(std::vector<AnyElement> elements) &&;
    // Adds the child only when present (for optional parts of a view).
    Div&& child_if(bool condition, std::function<AnyElement()> make) &&;

    // Mouse
    Div&& on_mouse_down(MouseButton button, Listener<MouseDownEvent> f) &&;
    Div&& on_mouse_up(MouseButton button, Listener<MouseUpEvent> f) &&;
    Div&& on_any_mouse_down(Listener<MouseDownEvent> f) &&;
    Div&& capture_any_mouse_down(Listener<MouseDownEvent> f) &&;
    Div&& capture_mouse_up(MouseButton button, Listener<MouseUpEvent> f) &&;
    // A press elsewhere than this element.
    Div&& on_mouse_down_out(Listener<MouseDownEvent> f) &&;
    // A press and release of the left button both over this element (needs an id).
    Div&& on_click(Listener<MouseUpEvent> f) &&;
    Div&& on_mouse_move(Listener<MouseMoveEvent> f) &&;
    Div&& capture_mouse_move(Listener<MouseMoveEvent> f) &&;
    Div&& on_scroll_wheel(Listener<ScrollWheelEvent> f) &&;
    Div&& on_modifiers_changed(Listener<ModifiersChangedEvent> f) &&;
    Div&& on_hover(std::function<void(bool hovered, Window&, App&)> f) &&;

    // Keys (bubble phase unless capture_)
    Div&& on_key_down(Listener<KeyDownEvent> f) &&;
    Div&& capture_key_down(Listener<KeyDownEvent> f) &&;
    Div&& on_key_up(Listener<KeyUpEvent> f) &&;

    // Actions of type A dispatched along the focus path; the handler consumes the action unless
    // it calls window.propagate().
    template<typename A>
    Div&& on_action(std::function<void(A const&, Window&, App&)> f) &&
    {
        m_actions.push_back({ action_handler<A>(std::move(f)), nullptr });
        return std::move(*this);
    }
    template<typename A>
    Div&& capture_action(std::function<void(A const&, Window&, App&)> f) &&
    {
        m_actions.push_back({ action_handler<A>(std::move(f), DispatchPhase::Capture), nullptr });
        return std::move(*this);
    }
    // Action handlers made once and attached to the elements of many frames: a view whose
    // handlers never change (a root view's dozens) keeps them rather than making them each frame.
    using ActionHandler = Window::ActionHandler;
    using ActionGroup = Window::ActionGroup;
    template<typename A>
    static ActionHandler action_handler(std::function<void(A const&, Window&, App&)> f,
                                        DispatchPhase phase = DispatchPhase::Bubble)
    {
        return { typeid(A), phase, std::make_shared<Window::ActionCall const>([f = std::move(f)](Action const& a, Window& w, App& app) {
                     f(static_cast<A const&>(a), w, app);
                 }) };
    }
    // Attached as one, in their order, at this point among the element's other handlers.
    Div&& on_actions(std::shared_ptr<ActionGroup const> group) &&
    {
        m_actions.push_back({ ActionHandler { typeid(void), DispatchPhase::Bubble, nullptr }, std::move(group) });
        return std::move(*this);
    }

    // Drag and drop. A left press on this element followed by a move past the threshold starts
    // a drag carrying `value`; `preview` builds the view drawn at the pointer minus the grab
    // offset (the press position relative to this element).
    template<typename T>
    Div&& on_drag(T value, std::function<AnyView(T const&, Point grab_offset, Window&, App&)> preview) &&
    {
        auto shared = std::make_shared<T const>(std::move(value));
        m_drag_source = DragSource { typeid(T), shared,
                                     [shared, preview = std::move(preview)](Point offset, Window& w, App& app) -> std::optional<AnyView> {
                                         if (!preview) return std::nullopt;
                                         return preview(*shared, offset, w, app);
                                     } };
        m_needs_hitbox = true;
        return std::move(*this);
    }
    // Style while a drag of type T is over this element.
    template<typename T>
    Div&& drag_over(std::function<void(Style&, T const&)> refine) &&
    {
        m_drag_over.push_back({ typeid(T), [refine = std::move(refine)](Style& s, void const* v) {
                                   refine(s, *static_cast<T const*>(v));
                               } });
        m_needs_hitbox = true;
        return std::move(*this);
    }
    // A drag of type T released over this element.
    template<typename T>
    Div&& on_drop(std::function<void(T const&, Window&, App&)> f) &&
    {
        m_needs_hitbox = true;
        m_registrars.push_back([f = std::move(f)](Bounds, HitboxId hitbox, Window& window) {
            window.on_mouse_event<MouseUpEvent>([f, hitbox](MouseUpEvent const&, DispatchPhase phase, Window& w, App& app) {
                if (phase != DispatchPhase::Bubble || !w.is_hovered(hitbox)) return;
                auto const* drag = w.active_drag();
                if (!drag) return;
                auto const* value = drag->get<T>();
                if (!value) return;
                auto keep = drag->value; // the listener may end the drag
                w.stop_propagation();
                f(*value, w, app);
            });
        });
        return std::move(*this);
    }
    // Pointer moves during a drag of type T, wherever the pointer is (capture phase).
    template<typename T>
    Div&& on_drag_move(std::function<void(DragMoveEvent<T> const&, Window&, App&)> f) &&
    {
        m_registrars.push_back([f = std::move(f)](Bounds bounds, HitboxId, Window& window) {
            window.on_mouse_event<MouseMoveEvent>([f, bounds](MouseMoveEvent const& e, DispatchPhase phase, Window& w, App& app) {
                if (phase != DispatchPhase::Capture) return;
                auto const* drag = w.active_drag();
                if (!drag) return;
                auto const* value = drag->get<T>();
                if (!value) return;
                auto keep = drag->value;
                f(DragMoveEvent<T> { e, bounds, *value }, w, app);
            });
        });
        return std::move(*this);
    }

    LayoutId request_layout(Window& window, App& app) override;
    void prepaint(Bounds bounds, Window& window, App& app) override;
    void paint(Bounds bounds, Window& window, App& app) override;

private:
    using Registrar = std::function<void(Bounds, HitboxId, Window&)>;
    struct DragSource {
        std::type_index type;
        std::shared_ptr<void const> value;
        std::function<std::optional<AnyView>(Point, Window&, App&)> preview;
    };
    struct DragOver {
        std::type_index type;
        std::function<void(Style&, void const*)> refine;
    };

    void add_mouse(Registrar r)
    {
        m_needs_hitbox = true;
        m_registrars.push_back(std::move(r));
    }
    [[nodiscard]] bool scrolls() const;

    ElementId m_id;
    std::optional<KeyContext> m_key_context;
    FocusHandle m_focus;
    bool m_occlude { false };
    bool m_needs_hitbox { false };
    std::function<void(Style&)> m_hover;
    std::optional<ScrollHandle> m_scroll;
    std::vector<AnyElement> m_children;
    std::vector<LayoutId> m_child_layouts;
    std::vector<Registrar> m_registrars;
    std::vector<std::function<void(KeyDownEvent const&, DispatchPhase, Window&, App&)>> m_key_down;
    std::vector<std::function<void(KeyUpEvent const&, DispatchPhase, Window&, App&)>> m_key_up;
    struct ActionEntry {
        ActionHandler handler;
        std::shared_ptr<ActionGroup const> group; // set: stands for these instead
    };
    std::vector<ActionEntry> m_actions;
    std::optional<DragSource> m_drag_source;
    std::vector<DragOver> m_drag_over;
    std::vector<std::function<void(bool, Window&, App&)>> m_hover_listeners;
    HitboxId m_hitbox { 0 };
    bool m_has_hitbox { false };
    Point m_scroll_offset;
};

[[nodiscard]] inline Div div() { return Div(); }

}
