#pragma once
// Window: one open window of the App. It renders its root view into an element tree each time
// something it shows changed, lays the tree out, paints it into a Scene for its PlatformWindow,
// and dispatches the platform's input to the listeners, focus handles and key bindings that the
// last frame registered.
//
// Dispatch rules:
// - Mouse events go to the listeners of the last frame in two phases: capture (in paint order,
//   back to front) then bubble (front to back). A listener that calls stop_propagation ends it.
//   Element listeners act in the bubble phase and only while their hitbox is hovered, so a press
//   is offered to every hitbox under the pointer from the top until one stops it.
// - A hitbox marked `occlude` hides everything painted below it from hover, presses and cursors.
// - Keys: the keystroke (plus any pending ones) is matched against the App's key bindings with
//   the key contexts on the path from the root element to the focused element. A bound action is
//   dispatched along that path (capture root-first, then bubble focused-first; the first handler
//   consumes it) and the key never reaches key listeners. A prefix of a longer binding waits; when
//   the sequence fails (or after 1 s) the waiting keys are replayed as single keys.
// All of it runs on the main thread.

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/input.hpp"
#include "ui/layout.hpp"
#include "ui/platform.hpp"
#include "ui/scene.hpp"
#include "ui/shared_value.hpp"
#include "ui/style.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ui {

class TextSystem;

enum class DispatchPhase { Capture, Bubble };

using HitboxId = std::uint32_t;

enum class HitboxBehavior {
    Normal,
    // Blocks hover, presses and cursor styles of everything painted below it.
    Occlude,
};

// A view handle with its render function, type-erased. `V` must have
// `AnyElement render(Window&, Context<V>&)`.
struct AnyView {
    AnyEntity entity;
    std::function<AnyElement(Window&, App&)> render;
};

template<typename V>
AnyView make_view(Entity<V> const& entity)
{
    WeakEntity<V> weak = entity.downgrade();
    return AnyView { entity, [weak](Window& window, App& app) -> AnyElement {
                        auto strong = weak.upgrade();
                        if (!strong) return empty_element();
                        return app.update(*strong, [&](V& v, Context<V>& cx) { return v.render(window, cx); });
                    } };
}

// What a drag carries, shared by the window and the listeners that accept it.
struct ActiveDrag {
    std::type_index type { typeid(void) };
    std::shared_ptr<void const> value;
    std::optional<AnyView> preview;
    Point grab_offset; // pointer minus the dragged element's origin when the drag began
    Point position;    // current pointer position
    bool external { false };

    template<typename T>
    [[nodiscard]] T const* get() const
    {
        return type == std::type_index(typeid(T)) ? static_cast<T const*>(value.get()) : nullptr;
    }
};

// Given to drag-move listeners: the pointer event, the listening element's bounds and the value.
template<typename T>
struct DragMoveEvent {
    MouseMoveEvent event;
    Bounds bounds;
    T const& value;
};

// Where a stretch of a window's painting lies in its frame's scene and texts (the window's own
// records of kept stretches and layers).
struct PaintedRange {
    std::size_t scene_begin[6] {};
    std::size_t scene_end[6] {};
    DrawOrder order_begin { 0 }, order_end { 0 };
    std::size_t texts_begin { 0 }, texts_end { 0 };
    // The range once the last frame's stretch that holds it, from `scene_from`, `from` and
    // `texts_from` on, is copied to `scene_at`, `order_at` and `texts_at`.
    void move(std::size_t const (&scene_from)[6], DrawOrder from, std::size_t texts_from,
              std::size_t const (&scene_at)[6], DrawOrder order_at, std::size_t texts_at);
};

class Window final : public PlatformWindowHandler {
public:
    ~Window() override;
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    [[nodiscard]] WindowId id() const { return m_id; }
    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] AnyView const& root_view() const { return m_root; }
    [[nodiscard]] bool is_closed() const { return m_closed; }
    [[nodiscard]] PlatformWindow& platform_window() { return *m_platform_window; }

    // --- The native window ----------------------------------------------------------------------
    [[nodiscard]] Bounds bounds() const;
    [[nodiscard]] Size content_size() const { return m_content_size; }
    [[nodiscard]] float scale_factor() const { return m_scale_factor; }
    [[nodiscard]] WindowAppearance appearance() const;
    [[nodiscard]] bool is_active() const { return m_active; }
    [[nodiscard]] Point mouse_position() const { return m_mouse_position; }
    // The keyboard's modifiers: the native window's when it opened, then those of the latest input.
    [[nodiscard]] Modifiers modifiers() const { return m_modifiers; }
    // False while the native window has not learnt the keyboard's state (see
    // PlatformWindow::knows_modifiers): `modifiers()` is then empty whatever is held.
    [[nodiscard]] bool knows_modifiers() const { return m_knows_modifiers; }
    [[nodiscard]] std::string const& title() const { return m_title; }
    // Setting the title it already has does nothing.
    void set_title(std::string_view title);
    void set_background_appearance(WindowBackgroundAppearance);
    void activate();
    void minimize();
    void zoom();
    void toggle_fullscreen();
    [[nodiscard]] bool is_fullscreen() const;
    [[nodiscard]] bool is_maximized() const;
    // Closes the window after the current dispatch; observers learn of it through the App.
    void close();

    // --- Frames ---------------------------------------------------------------------------------
    // Marks the window for a new frame.
    void refresh();
    [[nodiscard]] bool needs_frame() const { return m_dirty; }
    // Builds and presents a frame now if anything changed (the platform's frame callback does this).
    void draw_if_needed();
    [[nodiscard]] Scene const& scene() const { return m_scene; }
    [[nodiscard]] std::uint64_t frame_count() const { return m_frame_count; }
    // Frames handed to the platform to draw: built frames that looked like the last one are not.
    [[nodiscard]] std::uint64_t presented_frame_count() const { return m_presented_frame_count; }
    // Whether frames reach the screen yet: false while the platform's device is still being made
    // (the window shows its first fill, and the last frame is shown once the device is ready).
    [[nodiscard]] bool shows_frames() const;
    [[nodiscard]] float rem_size() const { return m_rem_size; }
    void set_rem_size(float px);

    // --- Focus and actions ----------------------------------------------------------------------
    void focus(FocusHandle const& handle);
    void blur();
    [[nodiscard]] std::optional<FocusId> focused() const { return m_focus; }
    [[nodiscard]] bool is_focus_in(FocusId id) const;
    // Dispatches `action` along the focus path, then to the App's handler; true when handled.
    bool dispatch_action(Action const& action);
    // The key contexts from the root element to the focused element (last frame).
    [[nodiscard]] std::vector<KeyContext> context_stack() const;
    // Bindings of `action` usable from the focused element, best first.
    [[nodiscard]] std::vector<KeyBinding const*> bindings_for_action(Action const& action) const;
    // Keystrokes waiting for the rest of a multi-key binding.
    [[nodiscard]] std::vector<Keystroke> const& pending_keystrokes() const { return m_pending_keys; }

    // --- Inside dispatch ------------------------------------------------------------------------
    void stop_propagation() { m_propagate = false; }
    // For action handlers: let the action continue to the next handler.
    void propagate() { m_propagate = true; }
    // Whether a listener of the pointer event being dispatched moved the keyboard focus.
    [[nodiscard]] bool focus_moved_in_dispatch() const { return m_focus_moves != m_focus_moves_at_dispatch; }
    [[nodiscard]] ActiveDrag const* active_drag() const { return m_drag ? &*m_drag : nullptr; }
    [[nodiscard]] bool has_active_drag() const { return m_drag.has_value(); }
    // Starts a drag programmatically (the div's on_drag does this after the gesture threshold).
    void start_drag(ActiveDrag drag);
    void cancel_drag();

    // --- Test and inspection --------------------------------------------------------------------
    // Bounds (window coordinates) of the first element with this id in the last frame.
    [[nodiscard]] std::optional<Bounds> element_bounds(ElementId const& id) const;
    // Text painted inside the first element with this id (lines joined by "\n").
    [[nodiscard]] std::optional<std::string> painted_text(ElementId const& id) const;
    // Every text line painted in the last frame, in paint order. The text is shared, not copied,
    // by the frames that keep its painting (a kept terminal row carries its line every frame).
    struct PaintedText {
        SharedValue<std::string> text;
        Bounds bounds;
        Rgba color;
    };
    [[nodiscard]] std::vector<PaintedText> const& painted_texts() const { return m_rendered.texts; }
    [[nodiscard]] CursorStyle cursor_style() const { return m_cursor; }

    // --- For elements (used during the frame passes) ---------------------------------------------
    [[nodiscard]] LayoutEngine& layout_engine() { return m_layout; }
    [[nodiscard]] TextSystem& text_system();
    [[nodiscard]] TextStyle const& text_style() const { return m_text_styles.back(); }
    void push_text_style(TextStyleRefinement const& refinement);
    // Pushes a whole style as it is (one inherited elsewhere in the tree).
    void push_text_style(TextStyle style) { m_text_styles.push_back(std::move(style)); }
    void pop_text_style();
    [[nodiscard]] ContentMask content_mask() const { return m_content_masks.back(); }
    void push_content_mask(Bounds bounds);
    void pop_content_mask();
    [[nodiscard]] float opacity() const { return m_opacities.back(); }
    void push_opacity(float opacity);
    void pop_opacity();
    void push_element_id(ElementId const& id);
    void pop_element_id();
    // A key for per-element state: the path of ids from the root to the current element.
    [[nodiscard]] std::uint64_t current_global_id() const { return m_global_ids.empty() ? 0 : m_global_ids.back(); }
    // State kept across frames under the current global id; dropped when a frame does not use it.
    template<typename T>
    T& element_state()
    {
        if (m_drawing) m_next.state_keys.push_back(current_global_id());
        auto& slot = m_element_states[current_global_id()];
        slot.used_in_frame = m_frame_count + 1;
        if (!slot.value.has_value() || slot.value.type() != typeid(T)) slot.value = T {};
        return *std::any_cast<T>(&slot.value);
    }
    void record_element_bounds(ElementId const& id, Bounds bounds);
    void begin_element_text(ElementId const& id);
    void end_element_text(ElementId const& id);

    HitboxId insert_hitbox(Bounds bounds, HitboxBehavior behavior, std::optional<CursorStyle> cursor = std::nullopt);
    [[nodiscard]] bool is_hovered(HitboxId id) const;
    void set_hitbox_cursor(HitboxId id, CursorStyle cursor);
    // The element paints differently while hovered: a change of its hover state needs a frame.
    void mark_hover_sensitive(HitboxId id);
    [[nodiscard]] Bounds hitbox_bounds(HitboxId id) const;

    // Mouse-ish listeners for this frame (MouseDownEvent, MouseUpEvent, MouseMoveEvent,
    // ScrollWheelEvent, ModifiersChangedEvent, MouseExitEvent).
    template<typename E>
    void on_mouse_event(std::function<void(E const&, DispatchPhase, Window&, App&)> f)
    {
        m_next.mouse_listeners.push_back({ typeid(E), [f = std::move(f)](PlatformInput const& input, DispatchPhase phase, Window& w, App& a) {
                                              if (auto const* e = std::get_if<E>(&input)) f(*e, phase, w, a);
                                          } });
    }
    // Called after each mouse move with whether `hitbox` is hovered, when that changed.
    void on_hover_change(HitboxId hitbox, std::function<void(bool, Window&, App&)> f);

    // Key dispatch tree: elements with a key context, a focus handle, key or action listeners.
    void push_dispatch_node(KeyContext context, std::optional<FocusId> focus);
    void pop_dispatch_node();
    void on_key_down(std::function<void(KeyDownEvent const&, DispatchPhase, Window&, App&)> f);
    void on_key_up(std::function<void(KeyUpEvent const&, DispatchPhase, Window&, App&)> f);
    // An action handler acting in one phase. Shared, not copied: a root view registers dozens
    // each frame, and a replayed view's handlers are carried into every frame it is replayed in.
    using ActionCall = std::function<void(Action const&, Window&, App&)>;
    struct ActionHandler {
        std::type_index type;
        DispatchPhase phase;
        std::shared_ptr<ActionCall const> call;
    };
    // Handlers made once and registered as one, in their order, by every frame that has them.
    using ActionGroup = std::vector<ActionHandler>;
    void on_action(ActionHandler handler);
    void on_actions(std::shared_ptr<ActionGroup const> group);

    // Paints `element` after the whole tree, at `origin`, outside every ancestor's clip and above
    // everything else; later calls paint above earlier ones.
    void defer_draw(AnyElement element, Point origin);

    void paint_quad(Quad quad);
    // During paint: what this element painted in `area` is what it painted there last frame,
    // moved by `distance` logical px vertically (scrolled output), apart from a few changes.
    // The frame then tries to show it by copying pixels (see ContentMove); it falls back to
    // drawing whatever differs when the scenes say the copy would be wrong. One per frame.
    void report_content_move(Bounds area, float distance);
    void paint_shadows(Bounds bounds, Corners<float> radii, std::span<BoxShadow const> shadows);
    void paint_underline(Underline underline);
    void paint_monochrome_sprite(MonochromeSprite sprite);
    void paint_polychrome_sprite(PolychromeSprite sprite);
    void paint_image(Bounds bounds, Corners<float> radii, std::shared_ptr<RenderImage const> image);
    void record_painted_text(std::string text, Bounds bounds, Rgba color);
    [[nodiscard]] SpriteAtlas& sprite_atlas() { return m_platform_window->sprite_atlas(); }

    // Painting kept from the last frame (a terminal row that did not change). `key` names what
    // `paint` draws: the caller promises that one key always paints the same primitives and texts
    // under the same content mask, opacity, scale and atlas, which the window checks. When the
    // last frame painted `key` under those, its primitives and texts are copied from it and
    // `paint` is not called. Either way the stretch is kept for the next frame, and a frame that
    // redraws one view compares a kept stretch with the last frame's by key, not primitive by
    // primitive. A key used twice in one frame is painted the second time and not kept.
    template<typename Paint>
    void paint_kept(std::uint64_t key, Paint&& paint)
    {
        switch (begin_kept(key)) {
        case KeptPaint::Copied: return;
        case KeptPaint::Record:
            paint();
            end_kept();
            return;
        case KeptPaint::Plain: paint(); return;
        }
    }
    // A view's layer: painting that reads nothing the view's layout, listeners or hitboxes
    // depend on (a text cursor's blink phase). `paint` paints it now, and again, alone, in a
    // frame asked for by `App::repaint_layer(view)`: that frame copies the rest of the last one
    // as it is, with no view rendered and no layout, under the content mask and opacity in
    // force now. `paint` may paint primitives and texts only; a layer that registers anything
    // else (listeners, hitboxes, element ids, kept stretches) or is painted inside a kept
    // stretch or another layer is painted but not kept, and its repaint renders the view. One
    // layer per view and frame.
    using LayerPaint = std::function<void(Window&)>;
    void paint_layer(EntityId view, std::shared_ptr<LayerPaint const> paint);
    // Frames built by painting only layers into the last frame.
    [[nodiscard]] std::uint64_t layer_frame_count() const { return m_layer_frame_count; }

    // Kept stretches copied from the last frame rather than painted, in the last frame.
    [[nodiscard]] std::size_t kept_copied_count() const { return m_kept_copied; }
    // Of those, the ones whose primitives were already in place and were not copied.
    [[nodiscard]] std::size_t kept_reused_count() const { return m_kept_reused; }

    // Entities rendered into this frame through views; their notify repaints the window. A view
    // is rendered inside the innermost view being rendered around it (its parent), so that its
    // notify also makes every view holding it draw afresh.
    void mark_view_rendered(EntityId id);
    void push_rendering_view(EntityId id) { m_view_stack.push_back(id); }
    void pop_rendering_view()
    {
        if (!m_view_stack.empty()) m_view_stack.pop_back();
    }

    // Reuse of a cached view's last painting (see `cached_view`). `begin_cached_view` tells
    // whether the view at `bounds` may replay what it painted in the last frame: it was painted
    // then under the same conditions (bounds, clip, opacity, text style, element id path, the
    // same hitboxes before it), and neither it nor a view inside it was notified since, nor was
    // the whole window refreshed. When it may, `replay_cached_view_prepaint` and
    // `replay_cached_view_paint` stand for its two passes; otherwise the view renders and the
    // `record_*` calls around its passes keep what it painted for the next frame.
    [[nodiscard]] bool begin_cached_view(EntityId id, Bounds bounds);
    void replay_cached_view_prepaint(EntityId id);
    void replay_cached_view_paint(EntityId id);
    void record_cached_view_prepaint_begin(EntityId id, Bounds bounds, AnyView const& view);
    void record_cached_view_prepaint_end(EntityId id);
    void record_cached_view_paint_begin(EntityId id);
    void record_cached_view_paint_end(EntityId id);
    // Views whose painting was replayed rather than rendered, in the last frame.
    [[nodiscard]] std::size_t replayed_view_count() const { return m_replayed_views; }
    // Frames built by redrawing only repainted views into the last frame (see `App::repaint`),
    // without rendering the root view or laying out the window.
    [[nodiscard]] std::uint64_t spliced_frame_count() const { return m_spliced_frame_count; }

    // --- PlatformWindowHandler --------------------------------------------------------------------
    bool on_input(PlatformInput const& input) override;
    void on_request_frame() override;
    void on_active_status_change(bool active) override;
    void on_hover_status_change(bool hovered) override;
    void on_resize(Size content_size, float scale_factor) override;
    void on_moved() override;
    void on_appearance_changed() override;
    bool on_should_close() override;
    void on_close() override;
    void on_show_again() override { present_again(); }
    void on_frames_shown() override;
    // Where typed text goes: the focused text cursor, painted by whoever holds the focus.
    void set_text_input_area(Bounds area);
    TextSystem* decoration_text_system() override { return &text_system(); }

    // `f(Window&, App&)` when the window's activation, bounds or appearance change.
    Subscription observe_activation(std::function<void(Window&, App&)> f);
    Subscription observe_bounds(std::function<void(Window&, App&)> f);
    Subscription observe_appearance(std::function<void(Window&, App&)> f);
    // `f(Window&, App&)` after keyboard focus moved to another handle or off every handle, once
    // the update that moved it is done (so `f` may update the views that moved it).
    Subscription observe_focus(std::function<void(Window&, App&)> f);
    // `f(Window&, App&)` after each ModifiersChangedEvent has set `modifiers()`, before listeners
    // of the elements hear it: also before the first frame, when no element listens yet.
    Subscription observe_modifiers(std::function<void(Window&, App&)> f);
    // `f(Window&, App&) -> bool`: false keeps the window open.
    void set_should_close_handler(std::function<bool(Window&, App&)> f) { m_should_close = std::move(f); }

private:
    friend class App;
    Window(App& app, WindowId id);
    void attach(std::unique_ptr<PlatformWindow> native, WindowOptions const& options);
    void set_root(AnyView root);
    void entity_notified(EntityId id);
    void entity_repainted(EntityId id);
    void layer_repainted(EntityId id);
    void mark_notified(EntityId id);
    void appearance_changed();
    void release_image(ImageId id);
    void draw_frame();
    void reset_frame_state();
    void build_frame();
    enum class FrameKind { Built, Spliced, Layered };
    void finish_frame(FrameKind kind);
    [[nodiscard]] bool splice_frame(std::unordered_set<EntityId> const& repainted);
    [[nodiscard]] bool redraw_layers(std::unordered_set<EntityId> const& layers);
    void present_again();

    struct Hitbox {
        Bounds bounds;
        HitboxBehavior behavior;
        std::optional<CursorStyle> cursor;
        bool hover_sensitive { false };
    };
    struct MouseListener {
        std::type_index type;
        std::function<void(PlatformInput const&, DispatchPhase, Window&, App&)> call;
    };
    struct HoverListener {
        HitboxId hitbox;
        bool hovered;
        std::function<void(bool, Window&, App&)> call;
    };
    // One handler, or a group standing in its place (`handler.call` empty).
    struct ActionListener {
        ActionHandler handler;
        std::shared_ptr<ActionGroup const> group;
    };
    struct DispatchNode {
        int parent { -1 };
        KeyContext context;
        std::optional<FocusId> focus;
        std::vector<std::function<void(KeyDownEvent const&, DispatchPhase, Window&, App&)>> key_down;
        std::vector<std::function<void(KeyUpEvent const&, DispatchPhase, Window&, App&)>> key_up;
        std::vector<ActionListener> actions;
    };
    struct TextRange {
        std::size_t begin;
        std::size_t end;
    };
    struct Frame {
        std::vector<Hitbox> hitboxes;
        std::vector<MouseListener> mouse_listeners;
        std::vector<HoverListener> hover_listeners;
        std::vector<DispatchNode> dispatch_nodes;
        std::unordered_map<ElementId, Bounds, ElementIdHash> element_bounds;
        std::unordered_map<ElementId, TextRange, ElementIdHash> element_text;
        std::vector<PaintedText> texts;
        std::unordered_set<EntityId> views;
        std::unordered_map<EntityId, EntityId> view_parents;
        // In call order: per-element state keys and bounds records (a cached view keeps the
        // ranges it made).
        std::vector<std::uint64_t> state_keys;
        std::vector<std::pair<ElementId, Bounds>> bounds_log;
        std::vector<ElementId> text_log;
        std::vector<EntityId> view_log;
        void clear();
    };
    // What a cached view painted in the frame it was drawn in: ranges of that frame's scene and
    // records (they stay in the previous scene and `m_rendered` until the next frame is built).
    struct LogMarks {
        std::size_t states { 0 }, bounds { 0 }, text_ids { 0 }, views { 0 };
    };
    // Sizes of the frame's listener, dispatch and text lists, where a view's share begins or ends.
    struct ListMarks {
        std::size_t mouse { 0 }, hover { 0 }, dispatch { 0 }, texts { 0 };
        bool operator==(ListMarks const&) const = default;
    };
    struct ViewRecord {
        std::uint64_t frame { 0 };
        bool complete { false };
        AnyView view;
        int dispatch_outer { -1 }; // the dispatch node around the view's, while painting
        Bounds bounds;
        ContentMask mask;
        float opacity { 1 };
        TextStyle text_style;
        std::uint64_t global_id { 0 };
        std::size_t deferred { 0 };
        std::size_t paint_hitboxes { 0 };
        std::size_t hitboxes_begin { 0 }, hitboxes_end { 0 };
        // Paint-pass ranges.
        std::size_t scene_begin[6] {};
        std::size_t scene_end[6] {};
        DrawOrder order_begin { 0 }, order_end { 0 };
        ListMarks lists_begin, lists_end;
        // Log ranges of the first pass (render, layout, prepaint) and of the paint pass.
        LogMarks first_begin, first_end, paint_begin, paint_end;
        // Where the view's painting began and ended among the cached views' in the frame, in
        // paint order: unlike the indices, never shared with a neighbour, so a view that painted
        // nothing into a list still lies on one side of another.
        std::uint64_t place_begin { 0 }, place_end { 0 };
    };
    void request_frame();
    struct ElementStateSlot {
        std::any value;
        std::uint64_t used_in_frame { 0 };
    };
    struct Deferred {
        AnyElement element;
        Point origin;
        LayoutId layout { 0 };
    };

    // Hitboxes under `point` from the top down to and including the first occluding one.
    [[nodiscard]] std::vector<HitboxId> hit_test(Point point) const;
    void update_hover_and_cursor(bool allow_refresh);
    [[nodiscard]] std::vector<int> focus_path() const; // dispatch node indices, root first
    void tell_focus_observers();
    void dispatch_mouse(PlatformInput const& input);
    bool dispatch_key_down(KeyDownEvent const& event, bool allow_pending);
    void dispatch_key_listeners(KeyDownEvent const& event);
    void flush_pending_keys(bool timed_out);
    bool try_bindings(std::span<KeyBinding const* const> bindings);
    int count_clicks(MouseDownEvent const& event);

    App& m_app;
    WindowId m_id;
    std::unique_ptr<PlatformWindow> m_platform_window;
    AnyView m_root;
    bool m_closed { false };
    bool m_dirty { true };
    bool m_drawing { false };
    Size m_content_size;
    float m_scale_factor { 1 };
    bool m_active { false };
    std::string m_title;
    float m_rem_size { 16 };
    Point m_mouse_position;
    bool m_mouse_inside { false };
    Modifiers m_modifiers;
    bool m_knows_modifiers { true };
    std::optional<MouseButton> m_pressed_button;
    std::uint64_t m_frame_count { 0 };

    LayoutEngine m_layout;
    Scene m_scene;
    Scene m_previous_scene;
    bool m_has_previous_scene { false };
    Size m_previous_content_size;
    std::uint64_t m_presented_frame_count { 0 };
    bool m_frame_asked { false }; // a frame request of this window is still to be answered
    Frame m_rendered;
    Frame m_next;
    std::vector<TextStyle> m_text_styles;
    std::vector<ContentMask> m_content_masks;
    std::vector<float> m_opacities;
    std::vector<std::uint64_t> m_global_ids;
    std::vector<int> m_dispatch_stack;
    std::vector<Deferred> m_deferred;
    std::unordered_map<std::uint64_t, ElementStateSlot> m_element_states;
    std::vector<ImageId> m_released_images;
    std::vector<EntityId> m_view_stack;
    // Cached views notified (with the views holding them) since the last frame; a refresh of the
    // whole window makes every cached view draw afresh.
    std::unordered_set<EntityId> m_notified_views;
    std::unordered_set<EntityId> m_notified_this_frame;
    bool m_refreshed { true };
    bool m_refreshed_this_frame { true };
    std::unordered_map<EntityId, ViewRecord> m_view_records;
    std::unordered_map<EntityId, ViewRecord> m_replaying; // last frame's records being replayed
    [[nodiscard]] LogMarks log_marks() const;
    [[nodiscard]] ListMarks list_marks() const;
    // Whether copying a stretch of last frame's logs leaves the records of the cached views in it
    // as they are (a spliced frame moves them) or makes them draw afresh (a replay inside a view).
    enum class InnerRecords { Keep, Invalidate };
    void replay_logs(LogMarks const& begin, LogMarks const& end, InnerRecords inner = InnerRecords::Invalidate);
    std::size_t m_replayed_views { 0 };
    std::uint64_t m_next_place { 0 }; // of cached views in this frame's paint pass
    // Cached views to redraw alone, their surroundings kept (`App::repaint`).
    std::unordered_set<EntityId> m_repainted_views;
    std::uint64_t m_spliced_frame_count { 0 };
    // The damage of a spliced frame, known from its redrawn stretches alone (nullopt: compare
    // the whole scenes).
    std::optional<std::vector<Bounds>> m_spliced_damage;
    // Reported by a view during this frame's paint.
    std::optional<ContentMove> m_content_move;
    Scene m_shifted_scene; // the last scene with that move applied, kept for its memory
    Scene m_splice_scratch[2]; // a redrawn stretch before and after, kept for their capacity

    // Kept stretches (`paint_kept`): what one key painted, as ranges of its frame's scene and
    // texts. `look` stands for everything that decides its pixels (the key, mask, opacity,
    // scale, atlas): two stretches of one look paint the same.
    struct KeptStretch : PaintedRange {
        std::uint64_t look { 0 };
        Bounds extent; // where its primitives may paint
        // Which painting this is: set when it is recorded, carried when it is copied, so that
        // two frames' stretches of one painting hold the same primitives.
        std::uint64_t painting { 0 };
    };
    enum class KeptPaint { Copied, Record, Plain };
    KeptPaint begin_kept(std::uint64_t key);
    void end_kept();
    [[nodiscard]] std::uint64_t kept_look(std::uint64_t key);
    // Carries the last frame's stretches of orders [begin, end) into this frame, where that
    // stretch of the last scene was copied to `scene_at`/`order_at`/`texts_at`.
    void carry_kept(DrawOrder begin, DrawOrder end, std::size_t const (&scene_from)[6],
                    std::size_t const (&scene_at)[6], DrawOrder order_at, std::size_t texts_from, std::size_t texts_at);
    // Appends the stretch [begin, end) of `from` to `to` with each kept stretch in it that
    // `other` holds too standing as one quad that looks like its look, so comparing two of them
    // compares those stretches whole. A stretch only one side holds (a row drawn afresh) is
    // appended as it is painted, so that only the primitives that differ from what stood there
    // count as damage, not its whole extent.
    static void append_with_kept(Scene& to, Scene const& from, std::unordered_map<std::uint64_t, KeptStretch> const& kept,
                                 std::unordered_map<std::uint64_t, KeptStretch> const& other,
                                 std::size_t const (&begin)[6], std::size_t const (&end)[6], DrawOrder order_begin,
                                 DrawOrder order_end);
    // Adds `stretch` under `key` to this frame's unless it holds the key already, in a node of
    // the spares when there is one.
    void add_kept(std::uint64_t key, KeptStretch const& stretch);
    // Empties this frame's stretches into the spares.
    void drop_kept_next();
    std::unordered_map<std::uint64_t, KeptStretch> m_kept_rendered; // by key, in the last scene
    std::unordered_map<std::uint64_t, KeptStretch> m_kept_next;     // by key, in the scene being built
    // By key, in the scene before the last: the one whose storage the scene being built reuses.
    std::unordered_map<std::uint64_t, KeptStretch> m_kept_older;
    std::uint64_t m_last_painting { 0 };
    // Nodes of dropped stretches: a frame keeps about as many stretches as the last (one per row
    // of each pane), which would otherwise allocate and free a node for each one every frame.
    std::vector<std::unordered_map<std::uint64_t, KeptStretch>::node_type> m_kept_spare;
    std::optional<std::pair<std::uint64_t, KeptStretch>> m_kept_open;
    std::size_t m_kept_copied { 0 };
    std::size_t m_kept_reused { 0 };

    // Layers (`paint_layer`): where each painted in its frame's scene and texts, and the place
    // among the cached views' when it was painted (views that took a place before it began
    // before it).
    struct LayerRecord : PaintedRange {
        std::shared_ptr<LayerPaint const> paint;
        ContentMask mask;
        float opacity { 1 };
        std::uint64_t place { 0 };
    };
    // Carries the last frame's layers of orders [begin, end) into this frame, as `carry_kept`
    // does kept stretches; their places move by `place_shift`. `Closed`: the stretch is all
    // there is up to `end` (a view's painting, the scene's end), so a layer that painted nothing
    // at `end` is its. `skip`: layers drawn afresh.
    enum class LayerEnds { Open, Closed };
    void carry_layers(DrawOrder begin, DrawOrder end, std::size_t const (&scene_from)[6],
                      std::size_t const (&scene_at)[6], DrawOrder order_at, std::size_t texts_from,
                      std::size_t texts_at, std::int64_t place_shift, LayerEnds ends,
                      std::unordered_set<EntityId> const* skip = nullptr);
    std::unordered_map<EntityId, LayerRecord> m_layers_rendered; // by view, in the last scene
    std::unordered_map<EntityId, LayerRecord> m_layers_next;     // by view, in the scene being built
    std::unordered_set<EntityId> m_repainted_layers;
    bool m_layer_open { false };
    std::uint64_t m_layer_frame_count { 0 };

    std::optional<FocusId> m_focus;
    std::uint64_t m_focus_moves { 0 };
    std::uint64_t m_focus_moves_at_dispatch { 0 };
    bool m_propagate { true };
    std::vector<Keystroke> m_pending_keys;
    Task m_pending_timer;
    std::optional<Bounds> m_text_input_area;
    std::vector<HitboxId> m_hovered; // last hit test, for hover-change detection
    CursorStyle m_cursor { CursorStyle::Arrow };

    struct ClickState {
        Clock::time_point time;
        Point position;
        MouseButton button { MouseButton::Left };
        int count { 0 };
    } m_last_click;

    std::optional<ActiveDrag> m_drag;

    std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>> m_activation_observers;
    std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>> m_bounds_observers;
    std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>> m_modifiers_observers;
    std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>> m_appearance_observers;
    std::vector<std::pair<std::uint64_t, std::function<void(Window&, App&)>>> m_focus_observers;
    std::function<bool(Window&, App&)> m_should_close;
    std::shared_ptr<Window*> m_self;
};

}
