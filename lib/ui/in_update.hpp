#pragma once
// Element listeners that act on a view. The view is held weakly, so a listener never keeps a
// closed view alive, and the work runs inside the view's update, so it may change the view, emit
// and notify like any other update.

#include "ui/app.hpp"
#include "ui/window.hpp"

#include <type_traits>
#include <utility>

namespace ui {

// A listener of any event or action (the event itself is not passed on) that runs `f` inside an
// update of the entity behind `view`, and does nothing once that entity is gone. `f` takes
// `(T&, Context<T>&)`, or `(T&, Window&, Context<T>&)` when it needs the window the event came to.
template<typename T, typename F>
auto in_update(WeakEntity<T> view, F f)
{
    return [view = std::move(view), f = std::move(f)](auto const&, Window& window, App& app) {
        view.update(app, [&](T& value, Context<T>& cx) {
            if constexpr (std::is_invocable_v<F const&, T&, Window&, Context<T>&>)
                f(value, window, cx);
            else
                f(value, cx);
        });
    };
}

}
