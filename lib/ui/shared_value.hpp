#pragma once
// An immutable value whose copies share one allocation, for values copied far more often than
// made: a font's family name and features travel in every styled run of text, and a terminal
// row of many colours has hundreds of runs, each of which copied both (two allocations and two
// frees a run, every time a changed row was shaped). Invariant: the shared value never changes,
// so copies on any thread read it without a lock; an empty holder reads as a default `T`.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace ui {

template<typename T>
class SharedValue {
public:
    SharedValue() = default;
    SharedValue(T value)
        : m_value(std::make_shared<T const>(std::move(value)))
    {
    }
    template<typename U>
        requires(!std::same_as<std::remove_cvref_t<U>, SharedValue> && !std::same_as<std::remove_cvref_t<U>, T>
                 && std::constructible_from<T, U &&>)
    SharedValue(U&& value)
        : SharedValue(T(std::forward<U>(value)))
    {
    }

    [[nodiscard]] T const& get() const { return m_value ? *m_value : default_value(); }
    operator T const&() const { return get(); }
    T const& operator*() const { return get(); }
    T const* operator->() const { return &get(); }

    // Copies of one value are equal without looking at it.
    friend bool operator==(SharedValue const& a, SharedValue const& b)
    {
        return a.m_value == b.m_value || a.get() == b.get();
    }

private:
    static T const& default_value()
    {
        static T const value {};
        return value;
    }

    std::shared_ptr<T const> m_value;
};

}
