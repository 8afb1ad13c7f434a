// A small application built with the framework, driven end to end through the test back end:
// a model entity emitting events, a view with a key context, bindings, a text input fed by key
// listeners, a list, a toast that a timer removes, and work loaded on the background pool.

#include "harness.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

struct Confirm : ActionBase<Confirm> {
    static constexpr std::string_view action_name = "demo::confirm";
    bool operator==(Confirm const&) const = default;
};
struct ClearAll : ActionBase<ClearAll> {
    static constexpr std::string_view action_name = "demo::clear_all";
    bool operator==(ClearAll const&) const = default;
};

struct ItemAdded {
    std::string text;
};

// The model: a list of items; emits ItemAdded.
struct TodoStore {
    std::vector<std::string> items;
    void add(std::string text, Context<TodoStore>& cx)
    {
        // Copies the text into the list, so the string is still intact when it is moved into the
        // event on the next line.
        items.push_back(text);
        cx.emit(ItemAdded { std::move(text) });
        cx.notify();
    }
};

struct TodoView {
    Entity<TodoStore> store;
    FocusHandle focus = FocusHandle::create();
    std::string input;
    std::optional<std::string> toast;
    Task toast_timer;
    Subscription added;
    Subscription observed;

    // The view is built as a local and returned by value, so the callbacks must not capture it.
    // They get the live view as `self`, or look it up through a weak entity.
    static TodoView create(Entity<TodoStore> store, Context<TodoView>& cx)
    {
        TodoView view;
        view.store = store;
        view.added = cx.subscribe<ItemAdded>(store, [](TodoView& self, Entity<TodoStore> const&, ItemAdded const& e, Context<TodoView>& c) {
            self.show_toast("added " + e.text, c);
        });
        // Store updates from a click or the background job notify only the store; without this
        // observer they would not cause the view to render again.
        view.observed = cx.observe(store, [](TodoView&, Entity<TodoStore> const&, Context<TodoView>& c) { c.notify(); });
        // Suggestions arrive from a background job.
        cx.app()
            .background<std::vector<std::string>>([] { return std::vector<std::string> { "bread" }; },
                                                  [weak = cx.weak_entity()](std::vector<std::string> items, App& app) {
                                                      // The job itself touches no application state; its
                                                      // result is applied here, where an App is at hand.
                                                      // The weak handle keeps the pending job from holding
                                                      // the view alive.
                                                      weak.update(app, [&](TodoView& self, Context<TodoView>& c) {
                                                          self.store.update(c, [&](TodoStore& s, Context<TodoStore>& sc) {
                                                              // Appends directly instead of calling add, so no
                                                              // ItemAdded is emitted and loaded items raise no
                                                              // toast.
                                                              for (auto& i : items)
                                                                  s.items.push_back(i);
                                                              sc.notify();
                                                          });
                                                      });
                                                  })
            .detach();
        return view;
    }

    void show_toast(std::string text, Context<TodoView>& cx)
    {
        toast = std::move(text);
        // The view keeps the timer's handle in toast_timer, so a further toast replaces the handle
        // of the one before.
        toast_timer = cx.timer(4s, [](WeakEntity<TodoView> weak, App& app) {
            weak.update(app, [](TodoView& self, Context<TodoView>& c) {
                self.toast.reset();
                c.notify();
            });
        });
        cx.notify();
    }

    AnyElement render(Window&, Context<TodoView>& cx)
    {
        auto weak = cx.weak_entity();
        auto const& items = store.read(cx).items;
        std::vector<AnyElement> rows;
        for (std::size_t i = 0; i < items.size(); ++i) {
            rows.push_back(into_element(div()
                                            .id(ElementId("item", std::int64_t(i)))
                                            .h(px(20))
                                            .hover([](Style& s) { s.background = Rgba::rgb(0xeeeeee); })
                                            .on_click([weak, i](MouseUpEvent const&, Window&, App& app) {
                                                weak.update(app, [&](TodoView& self, Context<TodoView>& c) {
                                                    self.store.update(c, [&](TodoStore& s, Context<TodoStore>& sc) {
                                                        // The index is the row's position when it was
                                                        // rendered. The notify that follows leads to a new
                                                        // render, which gives the remaining rows fresh
                                                        // indices and handlers.
                                                        s.items.erase(s.items.begin() + std::ptrdiff_t(i));
                                                        sc.notify();
                                                    });
                                                });
                                            })
                                            .child(items[i])));
        }
        return into_element(
            div()
                .key_context("Todo")
                .track_focus(focus)
                .size_full()
                .flex_col()
                .on_action<Confirm>([weak](Confirm const&, Window&, App& app) {
                    weak.update(app, [](TodoView& self, Context<TodoView>& c) {
                        // Enter on an empty input does nothing: no blank item and no toast.
                        if (self.input.empty()) return;
                        auto text = std::move(self.input);
                        // A moved-from string has an unspecified value, so it is cleared
                        // explicitly to leave the input empty.
                        self.input.clear();
                        self.store.update(c, [&](TodoStore& s, Context<TodoStore>& sc) { s.add(text, sc); });
                    });
                })
                .on_action<ClearAll>([weak](ClearAll const&, Window&, App& app) {
                    weak.update(app, [](TodoView& self, Context<TodoView>& c) {
                        self.store.update(c, [](TodoStore& s, Context<TodoStore>& sc) {
                            s.items.clear();
                            sc.notify();
                        });
                    });
                })
                .on_key_down([weak](KeyDownEvent const& e, Window& w, App& app) {
                    // Keys that produce no character are left to propagate; the others are
                    // consumed here and added to the input.
                    if (!e.keystroke.key_char) return;
                    w.stop_propagation();
                    weak.update(app, [&](TodoView& self, Context<TodoView>& c) {
                        self.input += *e.keystroke.key_char;
                        c.notify();
                    });
                })
                .child(div().id("input").h(px(20)).child("> " + input))
                .child(div().id("list").flex_col().children(std::move(rows)))
                .child_if(toast.has_value(), [&] { return into_element(div().id("toast").child(*toast)); }));
    }
};

TEST(Demo, TodoScenario)
{
    test::TestAppContext cx;
    App& app = cx.app();
    ActionRegistry::global().register_action<Confirm>();
    // The context name must match the key_context set in render. ClearAll needs both strokes in
    // sequence.
    app.bind_keys({ make_binding<Confirm>("enter", "Todo"), make_binding<ClearAll>("ctrl-k ctrl-x", "Todo") });
    auto store = app.new_entity<TodoStore>([](Context<TodoStore>&) { return TodoStore {}; });
    auto w = cx.open_window({ 300, 300 }, 1, [&](Window& window, App& a) {
        auto view = a.new_entity<TodoView>([&](Context<TodoView>& c) { return TodoView::create(store, c); });
        // Key events follow the focus, so without this the bindings and the key listener would not
        // receive the simulated keys.
        window.focus(view.read(a).focus);
        return make_view(view);
    });

    EXPECT_EQ(w.text_of("list"), "bread") << "the background job's result was applied";

    w.simulate_input("milk");
    EXPECT_EQ(w.text_of("input"), "> milk");
    w.simulate_keystrokes("enter");
    EXPECT_EQ(w.text_of("input"), "> ");
    EXPECT_EQ(w.text_of("list"), "bread\nmilk");
    EXPECT_EQ(w.text_of("toast"), "added milk");

    // Three seconds leave the 4 s timer pending, and one more reaches it exactly.
    cx.advance_clock(3s);
    EXPECT_TRUE(w.text_of("toast").has_value());
    cx.advance_clock(1s);
    EXPECT_FALSE(w.text_of("toast").has_value()) << "the toast leaves after 4 s";

    // Row ids are positions, so item 0 is "bread" here and removing it leaves "milk".
    w.simulate_click(ElementId("item", 0));
    EXPECT_EQ(w.text_of("list"), "milk");

    w.simulate_keystrokes("ctrl-k ctrl-x");
    EXPECT_EQ(w.text_of("list"), "");
    // ClearAll does not touch the input, so any character let through by the two strokes would
    // still show here.
    EXPECT_EQ(w.text_of("input"), "> ") << "the keys of the sequence never reached the input";
}

}
}
