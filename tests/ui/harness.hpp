/*
 * Lets a test supply its element tree as a closure, which open_harness wraps in a Harness view and
 * opens in a test window. The small action types and make_binding give the dispatch tests
 * something to bind, handle and compare.
 */
#pragma once
// A view whose render is a closure, so each test builds the tree it needs inline.

#include "ui/ui.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ui::testing_support {

struct Harness {
    // Called on every render, so it must be repeatable and whatever it captures by reference must
    // outlive the window.
    std::function<AnyElement(Window&, Context<Harness>&)> build;
    AnyElement render(Window& window, Context<Harness>& cx) { return build(window, cx); }
};

inline test::TestWindow open_harness(test::TestAppContext& cx, Size size,
                                     std::function<AnyElement(Window&, Context<Harness>&)> build)
{
    // Mutable because build is moved on into the view, so this closure can create only one.
    return cx.open_window(size, 1, [build = std::move(build)](Window&, App& app) mutable {
        return make_view(app.new_entity<Harness>([&](Context<Harness>&) { return Harness { std::move(build) }; }));
    });
}

// Actions used by the dispatch tests.
struct Copy : ActionBase<Copy> {
    static constexpr std::string_view action_name = "test::copy";
    bool operator==(Copy const&) const = default;
};
struct NewTab : ActionBase<NewTab> {
    static constexpr std::string_view action_name = "test::new_tab";
    bool operator==(NewTab const&) const = default;
};
struct Top : ActionBase<Top> {
    static constexpr std::string_view action_name = "test::top";
    bool operator==(Top const&) const = default;
};
struct SelectTab : ActionBase<SelectTab> {
    static constexpr std::string_view action_name = "test::select_tab";
    int index { 0 };
    bool operator==(SelectTab const&) const = default;
};

// The binding carries a default-constructed A, so SelectTab is bound with index 0.
template<typename A>
KeyBinding make_binding(std::string_view keys, std::optional<std::string_view> context)
{
    auto binding = KeyBinding::create(keys, std::make_unique<A>(), context);
    EXPECT_TRUE(binding.has_value());
    return std::move(*binding);
}

}
