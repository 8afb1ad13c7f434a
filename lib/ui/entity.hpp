#pragma once
// Entity handles. An App owns every entity (view or model); code holds handles:
// - Entity<T>: a strong handle; the entity lives while one exists.
// - WeakEntity<T>: does not keep it alive; `upgrade` fails once it is released. Listeners and
//   tasks hold these, never strong handles, so a closed view never lingers because of a callback.
// Handles are main-thread only (except that a WeakEntity may be moved to and dropped on another
// thread). Reading or updating goes through the App (`entity.update(app, ...)`).

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ui {

class App;

using EntityId = std::uint64_t;

namespace detail {

// One per live entity, shared by its strong handles; its destruction releases the entity.
struct EntityToken {
    App* app;
    EntityId id;
    EntityToken(App* a, EntityId i)
        : app(a)
        , id(i)
    {
    }
    ~EntityToken();
    EntityToken(EntityToken const&) = delete;
    EntityToken& operator=(EntityToken const&) = delete;
};

}

// A strong handle of unknown type.
class AnyEntity {
public:
    AnyEntity() = default;
    explicit AnyEntity(std::shared_ptr<detail::EntityToken> token)
        : m_token(std::move(token))
    {
    }
    [[nodiscard]] EntityId id() const { return m_token ? m_token->id : 0; }
    [[nodiscard]] explicit operator bool() const { return m_token != nullptr; }
    friend bool operator==(AnyEntity const& a, AnyEntity const& b) { return a.id() == b.id(); }

protected:
    std::shared_ptr<detail::EntityToken> m_token;
    template<typename>
    friend class WeakEntity;
    friend class App;
};

template<typename T>
class WeakEntity;

template<typename T>
class Entity : public AnyEntity {
public:
    Entity() = default;
    explicit Entity(std::shared_ptr<detail::EntityToken> token)
        : AnyEntity(std::move(token))
    {
    }
    [[nodiscard]] WeakEntity<T> downgrade() const;

    // Runs `f(T&, Context<T>&)` inside an update of this entity; see App::update.
    template<typename F>
    decltype(auto) update(App& app, F&& f) const;
    // The entity's value for reading; must not be held across updates.
    [[nodiscard]] T const& read(App& app) const;
};

template<typename T>
class WeakEntity {
public:
    WeakEntity() = default;
    explicit WeakEntity(std::weak_ptr<detail::EntityToken> token, EntityId id)
        : m_token(std::move(token))
        , m_id(id)
    {
    }
    [[nodiscard]] std::optional<Entity<T>> upgrade() const
    {
        auto strong = m_token.lock();
        if (!strong || !strong->app) return std::nullopt;
        return Entity<T>(std::move(strong));
    }
    [[nodiscard]] EntityId id() const { return m_id; }

    // Runs `f` inside an update when the entity still lives; returns whether it did.
    template<typename F>
    bool update(App& app, F&& f) const
    {
        auto strong = upgrade();
        if (!strong) return false;
        strong->update(app, std::forward<F>(f));
        return true;
    }

    friend bool operator==(WeakEntity const& a, WeakEntity const& b) { return a.m_id == b.m_id; }

private:
    std::weak_ptr<detail::EntityToken> m_token;
    EntityId m_id { 0 };
};

template<typename T>
WeakEntity<T> Entity<T>::downgrade() const
{
    return WeakEntity<T>(m_token, id());
}

// Keeps a subscription, observer or listener registered; dropping it unregisters. `detach` keeps
// the registration for as long as both parties live.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::move_only_function<void()> unsubscribe)
        : m_unsubscribe(std::move(unsubscribe))
    {
    }
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept
    {
        reset();
        m_unsubscribe = std::move(other.m_unsubscribe);
        return *this;
    }
    ~Subscription() { reset(); }
    void detach() { m_unsubscribe = nullptr; }
    void reset()
    {
        if (m_unsubscribe) {
            auto f = std::move(m_unsubscribe);
            m_unsubscribe = nullptr;
            f();
        }
    }

private:
    std::move_only_function<void()> m_unsubscribe;
};

}
