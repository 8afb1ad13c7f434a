#pragma once
// App: the root of the framework. It owns the platform, every entity, the windows, the executors,
// the key bindings and action handlers, and the text system. Everything here runs on the main
// thread.
//
// Effects: notify, emit, observers and deferred calls are queued and run when the outermost update
// (or event dispatch, or task) ends, so a subscriber never sees its emitter half-changed and an
// entity is never updated while it is already being updated (that would be a broken invariant).

#include "ui/channel.hpp"
#include "ui/entity.hpp"
#include "ui/executor.hpp"
#include "ui/frame_timing.hpp"
#include "ui/platform.hpp"

#include "sys/verify.hpp"

#include <any>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ui {

template<typename T>
class Context;
class Window;
class Keymap;
class ActionRegistry;
class TextSystem;
struct KeyBinding;
class Action;
struct AnyView;

using WindowId = std::uint64_t;

// An entity whose construction is pending: handles to it exist (so its constructor can hand out
// weak handles), but it cannot be read or updated until `App::insert_entity`.
template<typename T>
struct Reservation {
    Entity<T> entity;
};

class App {
public:
    explicit App(std::unique_ptr<Platform> platform);
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    [[nodiscard]] Platform& platform() { return *m_platform; }

    // Runs the event loop; `on_launched` runs first, on the main thread.
    void run(std::move_only_function<void(App&)> on_launched);
    void quit();

    // --- Entities -------------------------------------------------------------------------------

    template<typename T>
    Reservation<T> reserve_entity()
    {
        return { Entity<T>(make_slot(typeid(T))) };
    }

    // Builds the value with a context of the reserved entity, then stores it.
    template<typename T, typename F>
    Entity<T> insert_entity(Reservation<T> reservation, F&& build)
    {
        auto entity = std::move(reservation.entity);
        T* value = nullptr;
        {
            Context<T> cx(*this, entity.downgrade());
            value = new T(build(cx));
        }
        store_value(entity.id(), value, [](void* p) { delete static_cast<T*>(p); });
        return entity;
    }

    // `build(Context<T>&) -> T`.
    template<typename T, typename F>
    Entity<T> new_entity(F&& build)
    {
        return insert_entity(reserve_entity<T>(), std::forward<F>(build));
    }

    // Runs `f(T&, Context<T>&)` with exclusive access to the entity, then (when this is the
    // outermost update) delivers the queued effects.
    template<typename T, typename F>
    decltype(auto) update(Entity<T> const& entity, F&& f)
    {
        Lease lease(*this, entity.id(), typeid(T));
        Context<T> cx(*this, entity.downgrade());
        return f(*static_cast<T*>(lease.value), cx);
    }

    template<typename T>
    [[nodiscard]] T const& read(Entity<T> const& entity)
    {
        return *static_cast<T const*>(peek(entity.id(), typeid(T)));
    }

    // Whether the entity still exists (not yet released).
    [[nodiscard]] bool entity_exists(EntityId id) const { return m_entities.contains(id); }
    [[nodiscard]] std::size_t entity_count() const { return m_entities.size(); }

    // Marks the entity changed: its observers run and windows that drew it repaint.
    void notify(EntityId id);
    // For a change that only the entity's own painting shows (a cursor's blink phase), and that
    // neither its observers nor the views around it read: windows that drew it as a cached view
    // draw it again alone, keeping everything else of their last frame; elsewhere a notify.
    void repaint(EntityId id);
    // For a change that only the view's layer shows (see `Window::paint_layer`): windows that
    // painted that layer in their last frame paint it again alone; elsewhere a `repaint`.
    void repaint_layer(EntityId id);

    // Queues `event` from `emitter`; subscribers get it after the current update ends.
    template<typename E>
    void emit(EntityId emitter, E event)
    {
        m_effects.push_back(Effect { Effect::Kind::Emit, emitter, typeid(E),
                                     std::make_shared<E>(std::move(event)), nullptr });
    }

    // `f(E const&, App&)` for each event of type E that `emitter` emits, until the subscription
    // drops or `f` returns false. Prefer Context::subscribe, which targets an entity.
    template<typename E>
    Subscription subscribe_raw(EntityId emitter, std::function<bool(E const&, App&)> f)
    {
        return add_event_handler(emitter, typeid(E),
                                 [f = std::move(f)](void const* event, App& app) {
                                     return f(*static_cast<E const*>(event), app);
                                 });
    }
    // `f(App&)` after each notify of `entity`; return false to unregister.
    Subscription observe_raw(EntityId entity, std::function<bool(App&)> f);
    // `f(App&)` once when `entity` is released.
    Subscription on_release_raw(EntityId entity, std::move_only_function<void(App&)> f);

    // Runs `f` once the current update and the effects queued before it are done.
    void defer(std::move_only_function<void(App&)> f);

    // Groups work so effects are delivered once at its end (used by dispatch, tasks, tests).
    template<typename F>
    decltype(auto) batch(F&& f)
    {
        Batch b(*this);
        return f();
    }

    // --- Executors ------------------------------------------------------------------------------

    [[nodiscard]] Clock::time_point now() const;
    // The last drawn frame of any window (all zero before the first). Views that repaint while
    // output streams pace themselves by it, so that drawing cannot take the time the work
    // producing the output needs.
    [[nodiscard]] FrameTiming const& last_frame() const { return m_last_frame; }
    // A key the user typed whose answer is still to be drawn: a terminal's echo comes from its
    // program a moment after the key. Views that draw costly frames on their own schedule (a
    // pane's flood) keep them out of the way of that answer, so that a key never waits behind
    // another view's frame. `expect_answer` at the key; `answer_requested` when the view that
    // got it asks for the frame that shows the answer. The answer is drawn once the display
    // shows that frame: a display server copies a frame when it gets to it, and a costly frame
    // begun meanwhile takes the cores it needs for that. Times on the steady clock, as frames'.
    void expect_answer();
    void answer_requested();
    // Whether a key typed within `patience` still waits for its answer to be drawn.
    [[nodiscard]] bool answer_owed(std::chrono::steady_clock::duration patience) const;
    // When the last key was typed, and when the last answer was drawn.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> last_key_typed() const { return m_key_typed; }
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> last_answer_drawn() const { return m_answer_drawn; }
    // Runs `f` once each time the windows come to rest: when no window has drawn a frame for
    // `quiet` since the last one. The wait starts with a frame, so windows that stay still arm
    // no timer at all; a later frame starts the next wait. Frames that only painted layers again
    // (a cursor's blink) do not count: they allocate next to nothing, and a blinking cursor would
    // otherwise keep the windows from ever resting. Replaces any earlier handler.
    void on_rest(Clock::duration quiet, std::function<void(App&)> f);
    // Runs `f` on the main thread at the next turn of the loop.
    Task spawn(std::move_only_function<void(App&)> f);
    // Runs `f` on the main thread after `delay`.
    Task timer(Clock::duration delay, std::move_only_function<void(App&)> f);
    // Runs `job` on the background pool, then `done(result, App&)` on the main thread.
    template<typename R>
    Task background(std::move_only_function<R()> job, std::move_only_function<void(R, App&)> done)
    {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_background->spawn([job = std::move(job), done = std::move(done), cancelled,
                             waker = m_waker, self = std::weak_ptr<App*>(m_self)]() mutable {
            if (cancelled->load()) return;
            auto result = std::make_shared<R>(job());
            waker->post([done = std::move(done), cancelled, result, self]() mutable {
                auto app = self.lock();
                if (!app || cancelled->load()) return;
                (*app)->batch([&] { done(std::move(*result), **app); });
            });
        });
        return Task(std::move(cancelled));
    }
    // As `background`, for a job that often has nothing to report (a poll that found no change):
    // when it returns nothing, `done` does not run and the main thread is not woken.
    template<typename R>
    Task background_unless_empty(std::move_only_function<std::optional<R>()> job,
                                 std::move_only_function<void(R, App&)> done)
    {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_background->spawn([job = std::move(job), done = std::move(done), cancelled,
                             waker = m_waker, self = std::weak_ptr<App*>(m_self)]() mutable {
            if (cancelled->load()) return;
            auto answer = job();
            if (!answer) return;
            auto result = std::make_shared<R>(std::move(*answer));
            waker->post([done = std::move(done), cancelled, result, self]() mutable {
                auto app = self.lock();
                if (!app || cancelled->load()) return;
                (*app)->batch([&] { done(std::move(*result), **app); });
            });
        });
        return Task(std::move(cancelled));
    }
    // Runs `handler(Receiver<T>&, App&)` on the main thread whenever items arrive on `rx` or it
    // closes. The listener ends when the handler returns false, the channel is closed (after a
    // last call) or the task is dropped.
    template<typename T>
    Task listen(Receiver<T> rx, std::move_only_function<bool(Receiver<T>&, App&)> handler)
    {
        struct Listener {
            Receiver<T> rx;
            std::move_only_function<bool(Receiver<T>&, App&)> handler;
        };
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto listener = std::make_shared<Listener>(Listener { std::move(rx), std::move(handler) });
        auto key = next_key();
        std::weak_ptr<Listener> weak = listener;
        m_listeners.emplace(key, listener);
        Receiver<T>& receiver = listener->rx;
        receiver.on_ready(m_waker, [this, weak, key, cancelled] {
            auto l = weak.lock();
            if (!l) return;
            bool keep = !cancelled->load() && batch([&] { return l->handler(l->rx, *this); });
            if (!keep || cancelled->load() || l->rx.is_closed()) m_listeners.erase(key);
        });
        return Task(std::move(cancelled));
    }
    [[nodiscard]] std::shared_ptr<LoopWaker> const& waker() const { return m_waker; }
    [[nodiscard]] BackgroundExecutor& background_executor() { return *m_background; }

    // --- Windows --------------------------------------------------------------------------------

    // Opens a window whose root view is built by `build_root(Window&, App&)`.
    sys::Result<Window*> open_window(WindowOptions const& options,
                                     std::move_only_function<AnyView(Window&, App&)> build_root);
    // Open windows in opening order.
    [[nodiscard]] std::vector<Window*> windows() const;
    [[nodiscard]] Window* window(WindowId id) const;
    [[nodiscard]] std::optional<DisplayInfo> primary_display() const { return m_platform->primary_display(); }
    // Every display, the primary first.
    [[nodiscard]] std::vector<DisplayInfo> displays() const { return m_platform->displays(); }
    [[nodiscard]] WindowAppearance appearance() const { return m_platform->appearance(); }
    // `f(WindowId, App&)` after a window closed.
    Subscription on_window_closed(std::function<void(WindowId, App&)> f);
    void close_window(WindowId id);

    // --- Keys and actions -----------------------------------------------------------------------

    [[nodiscard]] Keymap& keymap() { return *m_keymap; }
    void bind_keys(std::vector<KeyBinding> bindings);
    void clear_key_bindings();
    // An application-level handler for actions of type A, run when no element on the focus path
    // handles the action. `f(A const&, App&)`.
    template<typename A>
    void on_action(std::function<void(A const&, App&)> f)
    {
        add_global_action_handler(typeid(A), [f = std::move(f)](Action const& action, App& app) {
            f(static_cast<A const&>(action), app);
        });
    }
    [[nodiscard]] bool has_global_action_handler(std::type_index type) const;
    // Runs the app-level handler for `action`; returns false when there is none.
    bool dispatch_global_action(Action const& action);

    // --- Services -------------------------------------------------------------------------------

    [[nodiscard]] TextSystem& text_system() { return *m_text_system; }
    void write_to_clipboard(std::string text) { m_platform->write_to_clipboard(std::move(text)); }
    [[nodiscard]] std::optional<std::string> read_from_clipboard() { return m_platform->read_from_clipboard(); }
    void write_to_primary(std::string text) { m_platform->write_to_primary(std::move(text)); }
    [[nodiscard]] std::optional<std::string> read_from_primary() { return m_platform->read_from_primary(); }
    void open_url(std::string_view url) { m_platform->open_url(url); }
    void reveal_path(std::filesystem::path const& path) { m_platform->reveal_path(path); }
    void activate(bool ignoring_other_apps) { m_platform->activate(ignoring_other_apps); }
    void hide() { m_platform->hide(); }
    void hide_other_apps() { m_platform->hide_other_apps(); }
    // Frees the GPU copies of `image` in every window at their next frame.
    void release_image(ImageId id);

    // Delivers queued effects now (no-op inside an update; they run when it ends).
    void flush_effects();

private:
    friend struct detail::EntityToken;
    template<typename>
    friend class Context;
    friend class Window;

    struct Slot {
        std::type_index type;
        void* value { nullptr };
        void (*destroy)(void*) { nullptr };
        bool leased { false };
        bool release_pending { false };
        std::weak_ptr<detail::EntityToken> token;
    };

    struct Effect {
        enum class Kind { Notify, Emit, Defer };
        Kind kind;
        EntityId id;
        std::type_index type;
        std::shared_ptr<void> payload;
        std::move_only_function<void()> deferred; // binds the App itself: App is incomplete here
    };

    struct Handler {
        std::uint64_t key;
        std::type_index type;
        std::function<bool(void const*, App&)> call;
        bool active { true };
    };

    struct Lease {
        Lease(App& app, EntityId id, std::type_info const& type);
        ~Lease();
        App& app;
        EntityId id;
        void* value;
    };

    struct Batch {
        explicit Batch(App& a)
            : app(a)
        {
            ++app.m_update_depth;
        }
        ~Batch()
        {
            if (--app.m_update_depth == 0) app.flush_effects();
        }
        App& app;
    };

    std::shared_ptr<detail::EntityToken> make_slot(std::type_info const& type);
    void store_value(EntityId id, void* value, void (*destroy)(void*));
    void const* peek(EntityId id, std::type_info const& type) const;
    void release_entity(EntityId id);
    void destroy_slot(EntityId id);
    Subscription add_event_handler(EntityId emitter, std::type_index type,
                                   std::function<bool(void const*, App&)> call);
    void add_global_action_handler(std::type_index type,
                                   std::function<void(Action const&, App&)> f);
    std::uint64_t next_key() { return ++m_next_key; }
    void deliver(Effect& effect);
    Subscription make_subscription(std::move_only_function<void(App&)> unsubscribe);
    void window_closed(WindowId id);
    // What a drawn frame did, for the rest handler's wait.
    enum class FrameWork { LayersOnly, Rendered };
    // `window` drew a frame: unless it only painted layers, the rest handler's wait starts
    // (again) from now. A frame that shows the answer a key waits for settles it, once the
    // display shows it (see `frames_shown`).
    void frame_drawn(Window& window, FrameWork work);
    // The display shows every frame `window` drew so far (PlatformWindow::report_when_shown).
    void frames_shown(WindowId window);
    void wait_for_rest(Clock::duration delay);

    std::unique_ptr<Platform> m_platform;
    FrameTiming m_last_frame {};
    // See `on_rest`. The timer is armed only between a frame and the rest after it.
    Clock::duration m_rest_quiet {};
    std::function<void(App&)> m_on_rest;
    Clock::time_point m_last_drawn_at {};
    bool m_rest_armed { false };
    // See `expect_answer`.
    std::optional<std::chrono::steady_clock::time_point> m_key_typed;
    std::optional<std::chrono::steady_clock::time_point> m_answer_asked;
    std::optional<std::chrono::steady_clock::time_point> m_answer_drawn;
    bool m_answer_owed { false };
    // The window whose frame showing the answer was drawn and is not on the display yet.
    std::optional<WindowId> m_answer_shown_by;
    Task m_rest_timer;
    std::shared_ptr<App*> m_self;
    std::shared_ptr<LoopWaker> m_waker;
    std::unique_ptr<BackgroundExecutor> m_background;
    std::unique_ptr<Keymap> m_keymap;
    std::unique_ptr<TextSystem> m_text_system;

    std::unordered_map<EntityId, Slot> m_entities;
    EntityId m_next_entity_id { 0 };
    std::uint64_t m_next_key { 0 };
    int m_update_depth { 0 };
    bool m_flushing { false };
    bool m_shutting_down { false };
    std::deque<Effect> m_effects;

    std::unordered_map<EntityId, std::vector<std::shared_ptr<Handler>>> m_event_handlers;
    std::unordered_map<EntityId, std::vector<std::shared_ptr<Handler>>> m_observers;
    std::unordered_map<EntityId, std::vector<std::pair<std::uint64_t, std::move_only_function<void(App&)>>>>
        m_release_handlers;
    std::unordered_map<std::uint64_t, std::shared_ptr<void>> m_listeners;

    std::vector<std::unique_ptr<Window>> m_windows;
    WindowId m_next_window_id { 0 };
    std::vector<std::pair<std::uint64_t, std::function<void(WindowId, App&)>>> m_window_closed;
    std::unordered_map<std::type_index, std::function<void(Action const&, App&)>> m_global_actions;
    std::vector<ImageId> m_released_images;
};

// The context handed to code running inside an update of entity T (and to its constructor).
// It reaches the App (it converts to App&) and acts on behalf of the entity.
template<typename T>
class Context {
public:
    Context(App& app, WeakEntity<T> self)
        : m_app(app)
        , m_self(std::move(self))
    {
    }
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    operator App&() { return m_app; }
    [[nodiscard]] WeakEntity<T> weak_entity() const { return m_self; }
    // A strong handle; the entity must not have been released.
    [[nodiscard]] Entity<T> entity() const
    {
        auto e = m_self.upgrade();
        QV_VERIFY_MSG(e.has_value(), "entity released while its context is in use");
        return *e;
    }

    // Requests a repaint of the windows that show this entity, and runs its observers.
    void notify() { m_app.notify(m_self.id()); }
    // Redraws this view alone where it is a cached view (see `App::repaint`).
    void repaint() { m_app.repaint(m_self.id()); }
    // Paints this view's layer again alone (see `App::repaint_layer`).
    void repaint_layer() { m_app.repaint_layer(m_self.id()); }

    template<typename E>
    void emit(E event)
    {
        m_app.emit(m_self.id(), std::move(event));
    }

    // `f(T&, Entity<U> const& emitter, E const&, Context<T>&)` runs inside an update of this
    // entity for every E the emitter emits, until the subscription drops or either entity goes.
    template<typename E, typename U, typename F>
    Subscription subscribe(Entity<U> const& emitter, F f)
    {
        WeakEntity<U> weak_emitter = emitter.downgrade();
        return m_app.subscribe_raw<E>(
            emitter.id(),
            [self = m_self, weak_emitter, f = std::move(f)](E const& event, App& app) mutable {
                auto me = self.upgrade();
                auto them = weak_emitter.upgrade();
                if (!me || !them) return false;
                app.update(*me, [&](T& value, Context<T>& cx) { f(value, *them, event, cx); });
                return true;
            });
    }

    // `f(T&, Entity<U> const&, Context<T>&)` after each notify of `entity`.
    template<typename U, typename F>
    Subscription observe(Entity<U> const& entity, F f)
    {
        WeakEntity<U> weak = entity.downgrade();
        return m_app.observe_raw(entity.id(), [self = m_self, weak, f = std::move(f)](App& app) mutable {
            auto me = self.upgrade();
            auto them = weak.upgrade();
            if (!me || !them) return false;
            app.update(*me, [&](T& value, Context<T>& cx) { f(value, *them, cx); });
            return true;
        });
    }

    // `f(T&, App&)` when this entity is released (the value is about to be destroyed).
    Subscription on_release(std::move_only_function<void(T&, App&)> f)
    {
        EntityId id = m_self.id();
        return m_app.on_release_raw(id, [id, f = std::move(f)](App& app) mutable {
            auto it = app.m_entities.find(id);
            if (it != app.m_entities.end() && it->second.value) f(*static_cast<T*>(it->second.value), app);
        });
    }

    // `f(T&, Context<T>&)` once the current update ends, if the entity still lives.
    void defer(std::move_only_function<void(T&, Context<T>&)> f)
    {
        m_app.defer([self = m_self, f = std::move(f)](App& app) mutable {
            if (auto me = self.upgrade()) app.update(*me, std::move(f));
        });
    }

    // `f(WeakEntity<T>, App&)` on the main thread after `delay`.
    Task timer(Clock::duration delay, std::move_only_function<void(WeakEntity<T>, App&)> f)
    {
        return m_app.timer(delay, [self = m_self, f = std::move(f)](App& app) mutable { f(self, app); });
    }
    Task spawn(std::move_only_function<void(WeakEntity<T>, App&)> f)
    {
        return m_app.spawn([self = m_self, f = std::move(f)](App& app) mutable { f(self, app); });
    }

private:
    App& m_app;
    WeakEntity<T> m_self;
};

template<typename T>
template<typename F>
decltype(auto) Entity<T>::update(App& app, F&& f) const
{
    return app.update(*this, std::forward<F>(f));
}

template<typename T>
T const& Entity<T>::read(App& app) const
{
    return app.read(*this);
}

}
