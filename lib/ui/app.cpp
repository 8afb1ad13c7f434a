/*
 * Keeps each entity in a slot whose life hangs on a shared token, lends it out for one update at a
 * time, and runs tasks, timers and windows around that. Updates, batches and deliveries raise
 * m_update_depth; notify, emit and deferred calls queue in m_effects, which is drained once the
 * depth is back at zero. Posted tasks and timers hold only a weak handle to m_self, so they do
 * nothing once the App is gone. Frames reported by windows drive two more pieces of state: the
 * wait for rest and the answer owed to a typed key.
 */
#include "ui/app.hpp"

#include "ui/action.hpp"
#include "ui/text_system.hpp"
#include "ui/window.hpp"

#include <algorithm>
#include <thread>

namespace ui {

// Runs when the last strong handle goes. The slot holds the token only weakly, so it never keeps
// its own entity alive.
detail::EntityToken::~EntityToken()
{
    if (app) app->release_entity(id);
}

// The pool size is clamped because hardware_concurrency may return 0: 0 gives 2 workers, 6 gives
// 6, 32 gives 8.
App::App(std::unique_ptr<Platform> platform)
    : m_platform(std::move(platform))
    , m_self(std::make_shared<App*>(this))
    , m_waker(std::make_shared<LoopWaker>(&m_platform->dispatcher()))
    , m_background(std::make_unique<BackgroundExecutor>(
          std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8)))
    , m_keymap(std::make_unique<Keymap>())
    , m_text_system(std::make_unique<TextSystem>())
{
    m_platform->on_appearance_changed([self = std::weak_ptr<App*>(m_self)] {
        auto app = self.lock();
        if (!app) return;
        for (auto* window : (*app)->windows())
            window->appearance_changed();
    });
}

App::~App()
{
    // Clearing listeners and windows below may drop last handles. With this set, release_entity
    // returns at once and the slots stay in place for the loops that follow.
    m_shutting_down = true;
    // Nothing may reach back into a half-destroyed App: weak handles to it die first, then the
    // loop stops accepting posts, then the workers stop.
    m_self.reset();
    m_waker->disconnect();
    m_background.reset();
    m_listeners.clear();
    m_windows.clear();
    // Handles kept elsewhere can outlive the App; clearing the back pointer stops their tokens
    // from calling into it later.
    for (auto& [id, slot] : m_entities)
        if (auto token = slot.token.lock()) token->app = nullptr;
    // Destroying a value may drop further handles; with the tokens detached they do nothing.
    auto entities = std::move(m_entities);
    // A moved-from map is valid but not guaranteed empty. Clearing it makes lookups from the
    // destructors below find nothing.
    m_entities.clear();
    for (auto& [id, slot] : entities)
        if (slot.value) slot.destroy(slot.value);
    m_effects.clear();
}

void App::run(std::move_only_function<void(App&)> on_launched)
{
    // The batch holds back effects from the launch callback until it returns, then delivers them
    // together.
    m_platform->run([this, f = std::move(on_launched)]() mutable { batch([&] { f(*this); }); });
}

void App::quit()
{
    m_platform->quit();
}

// Ids start at 1 and are not reused. The value stays null until store_value, and meanwhile peek
// and Lease refuse the entity.
std::shared_ptr<detail::EntityToken> App::make_slot(std::type_info const& type)
{
    EntityId id = ++m_next_entity_id;
    auto token = std::make_shared<detail::EntityToken>(this, id);
    m_entities.emplace(id, Slot { std::type_index(type), nullptr, nullptr, false, false, token });
    return token;
}

void App::store_value(EntityId id, void* value, void (*destroy)(void*))
{
    auto it = m_entities.find(id);
    if (it == m_entities.end()) {
        // Every handle was dropped during construction.
        destroy(value);
        return;
    }
    it->second.value = value;
    it->second.destroy = destroy;
    // A release that came while the value was null was only marked; it is carried out now that
    // there is something to destroy.
    if (it->second.release_pending) destroy_slot(id);
}

// The type check is what makes the static_cast in App::read valid. The leased check keeps a reader
// from seeing a value that an update is changing.
void const* App::peek(EntityId id, std::type_info const& type) const
{
    auto it = m_entities.find(id);
    QV_VERIFY_MSG(it != m_entities.end(), "reading an entity that was released");
    QV_VERIFY_MSG(it->second.type == std::type_index(type), "entity read with the wrong type");
    QV_VERIFY_MSG(!it->second.leased, "reading an entity while it is being updated");
    QV_VERIFY_MSG(it->second.value, "reading an entity before its construction finished");
    return it->second.value;
}

// Takes exclusive access by setting the leased flag, so a nested update of the same entity fails
// while updates of other entities may nest freely. The value lives on the heap, so the pointer
// stays good even if new entities make the map rehash.
App::Lease::Lease(App& a, EntityId i, std::type_info const& type)
    : app(a)
    , id(i)
{
    auto it = app.m_entities.find(id);
    QV_VERIFY_MSG(it != app.m_entities.end(), "updating an entity that was released");
    Slot& slot = it->second;
    QV_VERIFY_MSG(slot.type == std::type_index(type), "entity updated with the wrong type");
    QV_VERIFY_MSG(!slot.leased, "entity updated again from inside its own update");
    QV_VERIFY_MSG(slot.value, "updating an entity before its construction finished");
    slot.leased = true;
    value = slot.value;
    ++app.m_update_depth;
}

// Ends the update in a fixed order: the flag is cleared, a release asked for meanwhile is carried
// out, and only then does the depth drop. Effects queued by release callbacks therefore wait for
// the flush below rather than starting one of their own.
App::Lease::~Lease()
{
    auto it = app.m_entities.find(id);
    if (it != app.m_entities.end()) {
        it->second.leased = false;
        if (it->second.release_pending) app.destroy_slot(id);
    }
    if (--app.m_update_depth == 0) app.flush_effects();
}

void App::release_entity(EntityId id)
{
    if (m_shutting_down) return;
    auto it = m_entities.find(id);
    if (it == m_entities.end()) return;
    if (it->second.leased || !it->second.value) {
        // Still being updated or built: release when that ends.
        it->second.release_pending = true;
        return;
    }
    destroy_slot(id);
}

// Called only for a slot that is not leased, or from the end of its lease or construction.
// Handlers and slot are taken out of the maps before the value is destroyed, since its destructor
// can re-enter here for other entities.
void App::destroy_slot(EntityId id)
{
    auto it = m_entities.find(id);
    if (it == m_entities.end()) return;
    // The release callbacks see the value one last time.
    auto callbacks = std::move(m_release_handlers[id]);
    m_release_handlers.erase(id);
    if (!callbacks.empty()) {
        // Marks the slot busy, so a callback that takes and drops a handle cannot destroy it a
        // second time, and read or update of this entity is refused.
        it->second.leased = true;
        for (auto& [key, f] : callbacks)
            f(*this);
        // Callbacks may create entities, and a rehash would invalidate the old iterator.
        it = m_entities.find(id);
    }
    Slot slot = std::move(it->second);
    m_entities.erase(it);
    m_event_handlers.erase(id);
    m_observers.erase(id);
    // Destroying the value last: it may drop handles to other entities, releasing them in turn.
    if (slot.value) slot.destroy(slot.value);
}

// The scan covers the whole queue, not just its tail: notifying A, B, A leaves two effects. An
// effect being delivered has already left the queue, so a notify from its own observer queues a
// new one.
void App::notify(EntityId id)
{
    // Consecutive notifies of one entity coalesce; the windows repaint once.
    for (auto const& effect : m_effects)
        if (effect.kind == Effect::Kind::Notify && effect.id == id) return;
    m_effects.push_back(Effect { Effect::Kind::Notify, id, typeid(void), nullptr, nullptr });
    if (m_update_depth == 0) flush_effects();
}

void App::repaint(EntityId id)
{
    // Nothing else hears of it, so it needs no place among the queued effects.
    for (auto& window : m_windows)
        window->entity_repainted(id);
}

void App::repaint_layer(EntityId id)
{
    for (auto& window : m_windows)
        window->layer_repainted(id);
}

// Outside any update or flush, f runs before this returns. Otherwise it takes its place behind the
// effects already queued.
void App::defer(std::move_only_function<void(App&)> f)
{
    m_effects.push_back(Effect { Effect::Kind::Defer, 0, typeid(void), nullptr, [this, f = std::move(f)]() mutable { f(*this); } });
    if (m_update_depth == 0) flush_effects();
}

void App::flush_effects()
{
    // The depth alone is not enough: between deliveries it is 0, and pruning a handler there can
    // release entities whose callbacks notify. The flag leaves such effects to the loop already
    // running.
    if (m_update_depth > 0 || m_flushing) return;
    m_flushing = true;
    while (!m_effects.empty()) {
        // Taken off the queue before delivery, because handlers append to it. The loop goes on
        // until those are delivered too.
        Effect effect = std::move(m_effects.front());
        m_effects.pop_front();
        deliver(effect);
    }
    m_flushing = false;
}

void App::deliver(Effect& effect)
{
    // Each handler may update entities; its own effects are appended and delivered in turn.
    ++m_update_depth;
    switch (effect.kind) {
    case Effect::Kind::Notify: {
        for (auto& window : m_windows)
            window->entity_notified(effect.id);
        auto it = m_observers.find(effect.id);
        if (it != m_observers.end()) {
            // Handlers may subscribe or unsubscribe while this runs, so it walks a copy. The
            // shared pointers keep each handler alive, the active flag skips those unsubscribed
            // midway, and new ones first hear the next notify.
            auto handlers = it->second;
            for (auto& h : handlers)
                if (h->active && !h->call(nullptr, *this)) h->active = false;
        }
        break;
    }
    case Effect::Kind::Emit: {
        auto it = m_event_handlers.find(effect.id);
        if (it != m_event_handlers.end()) {
            // Copied for the same reason as the observers. The list mixes event types, hence the
            // type check before the payload is handed over as a bare pointer.
            auto handlers = it->second;
            for (auto& h : handlers)
                if (h->active && h->type == effect.type && !h->call(effect.payload.get(), *this))
                    h->active = false;
        }
        break;
    }
    case Effect::Kind::Defer:
        effect.deferred();
        break;
    }
    --m_update_depth;
    // Drop handlers that ended (returned false or were unsubscribed while running).
    auto prune = [](auto& map, EntityId id) {
        // Looked up afresh, since a handler may have released the entity and its list with it.
        auto it = map.find(id);
        if (it == map.end()) return;
        std::erase_if(it->second, [](auto const& h) { return !h->active; });
        if (it->second.empty()) map.erase(it);
    };
    if (effect.kind == Effect::Kind::Notify) prune(m_observers, effect.id);
    if (effect.kind == Effect::Kind::Emit) prune(m_event_handlers, effect.id);
}

// The weak handle lets a Subscription outlive the App: its unsubscribe then does nothing.
Subscription App::make_subscription(std::move_only_function<void(App&)> unsubscribe)
{
    return Subscription([self = std::weak_ptr<App*>(m_self), f = std::move(unsubscribe)]() mutable {
        if (auto app = self.lock()) f(**app);
    });
}

Subscription App::add_event_handler(EntityId emitter, std::type_index type,
                                    std::function<bool(void const*, App&)> call)
{
    auto handler = std::make_shared<Handler>(Handler { next_key(), type, std::move(call) });
    m_event_handlers[emitter].push_back(handler);
    std::weak_ptr<Handler> weak = handler;
    return make_subscription([weak, emitter](App& app) {
        auto h = weak.lock();
        if (!h) return;
        // Erasing from the list does not reach the copy a running delivery walks; the flag does.
        h->active = false;
        auto it = app.m_event_handlers.find(emitter);
        if (it != app.m_event_handlers.end()) std::erase(it->second, h);
    });
}

// Wraps f in the shape event handlers have, so both kinds share Handler; deliver passes a null
// payload here.
Subscription App::observe_raw(EntityId entity, std::function<bool(App&)> f)
{
    auto handler = std::make_shared<Handler>(Handler {
        next_key(), typeid(void), [f = std::move(f)](void const*, App& app) { return f(app); } });
    m_observers[entity].push_back(handler);
    std::weak_ptr<Handler> weak = handler;
    return make_subscription([weak, entity](App& app) {
        auto h = weak.lock();
        if (!h) return;
        h->active = false;
        auto it = app.m_observers.find(entity);
        if (it != app.m_observers.end()) std::erase(it->second, h);
    });
}

Subscription App::on_release_raw(EntityId entity, std::move_only_function<void(App&)> f)
{
    auto key = next_key();
    m_release_handlers[entity].emplace_back(key, std::move(f));
    // Removal goes by key, as move-only functions cannot be compared. Once destroy_slot has taken
    // the list, there is nothing left to remove.
    return make_subscription([entity, key](App& app) {
        auto it = app.m_release_handlers.find(entity);
        if (it == app.m_release_handlers.end()) return;
        std::erase_if(it->second, [key](auto const& entry) { return entry.first == key; });
    });
}

Clock::time_point App::now() const
{
    return m_platform->dispatcher().now();
}

// The flag is shared with the returned Task and read only when the post runs, so cancelling works
// up to that moment.
Task App::spawn(std::move_only_function<void(App&)> f)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_platform->dispatcher().post([self = std::weak_ptr<App*>(m_self), cancelled, f = std::move(f)]() mutable {
        auto app = self.lock();
        if (!app || cancelled->load()) return;
        (*app)->batch([&] { f(**app); });
    });
    return Task(std::move(cancelled));
}

// Arms nothing itself; the next rendered frame does. A timer already waiting reads these members
// when it fires, so it picks up the new values.
void App::on_rest(Clock::duration quiet, std::function<void(App&)> f)
{
    m_rest_quiet = quiet;
    m_on_rest = std::move(f);
}

// A new key starts the tracking over, dropping any request or pending display report of the key
// before it.
void App::expect_answer()
{
    m_key_typed = std::chrono::steady_clock::now();
    m_answer_asked.reset();
    m_answer_shown_by.reset();
    m_answer_owed = true;
}

void App::answer_requested()
{
    // The first request counts; later ones must not move the time, or a frame that already shows
    // the answer would be passed over.
    if (m_answer_owed && !m_answer_asked) m_answer_asked = std::chrono::steady_clock::now();
}

bool App::answer_owed(std::chrono::steady_clock::duration patience) const
{
    return m_answer_owed && m_key_typed && std::chrono::steady_clock::now() - *m_key_typed < patience;
}

// Reads m_last_frame, so the caller must have stored this frame's timing first. End minus wall is
// the frame's start: ending at 110 ms after 8 ms of work it began at 102, which settles a request
// made at 100 but not one made at 105.
void App::frame_drawn(Window& window, FrameWork work)
{
    // Only a frame begun after the answer was asked for can show it.
    if (m_answer_asked && m_last_frame.end - m_last_frame.wall >= *m_answer_asked) {
        m_answer_asked.reset();
        // If the window will report the display, the answer stays owed until frames_shown;
        // otherwise the end of drawing counts as the answer.
        if (!window.is_closed() && window.platform_window().report_when_shown()) {
            m_answer_shown_by = window.id();
        } else {
            m_answer_drawn = m_last_frame.end;
            m_answer_owed = false;
        }
    }
    // Placed after the answer check, so a frame of layers alone can still settle an answer without
    // putting off the rest.
    if (work == FrameWork::LayersOnly) return;
    m_last_drawn_at = now();
    // One timer per stretch of frames, not one per frame: when it comes early it waits again
    // for what is left of the quiet time.
    if (m_on_rest && !m_rest_armed) wait_for_rest(m_rest_quiet);
}

void App::frames_shown(WindowId window)
{
    // An empty optional differs from any id, so reports with no answer pending end here.
    if (m_answer_shown_by != window) return;
    m_answer_shown_by.reset();
    m_answer_drawn = std::chrono::steady_clock::now();
    m_answer_owed = false;
}

void App::wait_for_rest(Clock::duration delay)
{
    m_rest_armed = true;
    m_rest_timer = timer(delay, [](App& app) {
        auto const since = app.now() - app.m_last_drawn_at;
        // With a quiet time of 5 s and a last frame 3 s ago, it waits 2 s more. The armed flag
        // stays set, so frames in between start no second timer.
        if (since < app.m_rest_quiet) {
            app.wait_for_rest(app.m_rest_quiet - since);
            return;
        }
        // Cleared before the handler runs, so a frame drawn from then on can start the next wait.
        app.m_rest_armed = false;
        if (app.m_on_rest) app.m_on_rest(app);
    });
}

Task App::timer(Clock::duration delay, std::move_only_function<void(App&)> f)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto& dispatcher = m_platform->dispatcher();
    dispatcher.post_at(dispatcher.now() + delay,
                       [self = std::weak_ptr<App*>(m_self), cancelled, f = std::move(f)]() mutable {
                           auto app = self.lock();
                           if (!app || cancelled->load()) return;
                           (*app)->batch([&] { f(**app); });
                       });
    return Task(std::move(cancelled));
}

sys::Result<Window*> App::open_window(WindowOptions const& options,
                                      std::move_only_function<AnyView(Window&, App&)> build_root)
{
    // Created first because the platform needs the Window to open the native one. On failure it is
    // destroyed unlisted, and its id is not used again.
    auto window = std::unique_ptr<Window>(new Window(*this, ++m_next_window_id));
    auto native = m_platform->open_window(options, *window);
    if (!native) return std::unexpected(native.error());
    Window* raw = window.get();
    raw->attach(std::move(*native), options);
    // Listed before the root is built, so build_root can already find the window through the App.
    // The App keeps ownership; the returned pointer is good until the task in window_closed erases
    // the window.
    m_windows.push_back(std::move(window));
    batch([&] { raw->set_root(build_root(*raw, *this)); });
    return raw;
}

// A closed window stays in m_windows until its removal task runs, so it is filtered out here.
std::vector<Window*> App::windows() const
{
    std::vector<Window*> out;
    for (auto const& w : m_windows)
        if (!w->is_closed()) out.push_back(w.get());
    return out;
}

Window* App::window(WindowId id) const
{
    for (auto const& w : m_windows)
        if (w->id() == id && !w->is_closed()) return w.get();
    return nullptr;
}

Subscription App::on_window_closed(std::function<void(WindowId, App&)> f)
{
    auto key = next_key();
    m_window_closed.emplace_back(key, std::move(f));
    return make_subscription([key](App& app) {
        std::erase_if(app.m_window_closed, [key](auto const& e) { return e.first == key; });
    });
}

void App::close_window(WindowId id)
{
    if (auto* w = window(id)) w->close();
}

void App::window_closed(WindowId id)
{
    // A closed window shows nothing more: an answer it drew waits for nothing else.
    frames_shown(id);
    // The Window object goes away at the next turn of the loop, never under its own dispatch;
    // its root view goes with it.
    spawn([id](App& app) {
        auto it = std::find_if(app.m_windows.begin(), app.m_windows.end(),
                               [id](auto const& w) { return w->id() == id; });
        if (it == app.m_windows.end()) return;
        // Taken out of the list before it is destroyed, so code run by its destruction never meets
        // a half-destroyed window there.
        auto window = std::move(*it);
        app.m_windows.erase(it);
        window.reset();
        // Copied because an observer may add or remove observers. One removed during this loop
        // still gets this call.
        auto observers = app.m_window_closed;
        for (auto& [key, f] : observers)
            f(id, app);
    }).detach();
}

void App::bind_keys(std::vector<KeyBinding> bindings)
{
    m_keymap->add_bindings(std::move(bindings));
}

void App::clear_key_bindings()
{
    m_keymap->clear();
}

// One handler per action type; a later one replaces the earlier.
void App::add_global_action_handler(std::type_index type, std::function<void(Action const&, App&)> f)
{
    m_global_actions[type] = std::move(f);
}

bool App::has_global_action_handler(std::type_index type) const
{
    return m_global_actions.contains(type);
}

bool App::dispatch_global_action(Action const& action)
{
    auto it = m_global_actions.find(std::type_index(typeid(action)));
    if (it == m_global_actions.end()) return false;
    // Copied so that a handler which replaces its own registration does not destroy the function
    // it is running in.
    auto f = it->second;
    batch([&] { f(action, *this); });
    return true;
}

void App::release_image(ImageId id)
{
    for (auto& window : m_windows)
        window->release_image(id);
}

}
