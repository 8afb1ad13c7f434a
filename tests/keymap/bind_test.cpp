/*
 * Checks that catalogue actions survive the trip into the UI library's own action and binding
 * types and back, and that key presses in a test window then reach the right handler. The first
 * two tests work on plain data: names, ids and converted bindings. The others share a fixture that
 * registers the actions, binds the default keymap, opens a window and focuses the pane, after
 * which handlers append to one log. A test presses keys, takes the log and compares it, so the
 * order of entries is the order in which handlers ran.
 */
#include "keymap/bind.hpp"

#include "config/keymap_config.hpp"
#include "keymap/registration.hpp"
#include "keymap/registry.hpp"
#include "ui/test/test_platform.hpp"
#include "ui/ui.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::keymap {
namespace {

using Log = std::vector<std::string>;

// Shares its action name with a catalogue action but is a different C++ type, so a conversion that
// compared names alone would wrongly accept it.
struct Impostor : ui::ActionBase<Impostor> {
    static constexpr std::string_view action_name = "quorvex::NewTab";
    bool operator==(Impostor const&) const = default;
};

TEST(ActionRegistration, EveryTypeIsKnownByNameAndComparesByType)
{
    auto& registry = ui::ActionRegistry::global();
    register_actions(registry);
    register_actions(registry); // a second call changes nothing

    // The same index selects the action type and the row of registry::ACTIONS below, so the loop
    // also holds the two to one order: a row out of place fails the comparison by id.
    for (std::size_t i = 0; i < action_type_count; ++i) {
        auto const action = *Action::from_type_index(i);
        auto const name = std::string(action.name());
        auto built = registry.build(name);
        ASSERT_TRUE(built.has_value()) << name;
        EXPECT_EQ((*built)->name(), name);
        EXPECT_TRUE((*built)->equals(*make_ui_action(action))) << name;
        // The way back: the UI action built from a name must convert to the catalogue value the
        // loop started from.
        EXPECT_EQ(catalogue_action(**built), action) << name;

        // The neighbouring type stands for "some other action"; the modulo pairs the last index
        // with the first, so the index stays in range.
        auto const other = *Action::from_type_index((i + 1) % action_type_count);
        EXPECT_FALSE((*built)->equals(*make_ui_action(other))) << name;

        // Ids and names are separate keys: the id is the keymap's spelling, such as "tab::new",
        // while the registry builds from the type's name, such as "quorvex::NewTab". Both must
        // give equal actions.
        auto from_id = make_ui_action(registry::ACTIONS[i].id);
        ASSERT_TRUE(from_id.has_value()) << registry::ACTIONS[i].id;
        EXPECT_TRUE((*from_id)->equals(**built)) << registry::ACTIONS[i].id;
    }
    // A lower bound, not an equality, because the registry is global to the process and may hold
    // actions from elsewhere.
    EXPECT_GE(registry.names().size(), action_type_count);

    auto unknown = make_ui_action("tab::nope");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "unknown action \"tab::nope\"");

    // A foreign action that borrows one of our names is not ours.
    EXPECT_FALSE(catalogue_action(Impostor {}).has_value());
}

TEST(UiBindings, DefaultsConvertWithTheirKeystrokesAndContexts)
{
    auto const keymap = resolve::resolve_keymap({});
    auto const bindings = ui_bindings(keymap);
    // One binding per entry in the same order, which lets the loop pair them by index.
    ASSERT_EQ(bindings.size(), keymap.entries.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        auto const& entry = keymap.entries[i];
        auto const& binding = bindings[i];
        ASSERT_TRUE(binding.context.has_value());
        EXPECT_EQ(binding.context->source(), context_name(entry.context)) << entry.keystroke;
        auto const* row = registry::find_action(entry.action);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(catalogue_action(*binding.action), row->make()) << entry.keystroke;
        // Joins the converted keystrokes with single spaces, so "ctrl-w" followed by "v" becomes
        // "ctrl-w v", then parses that text again. Comparing canonical forms avoids depending on
        // how either side orders modifiers.
        std::string text;
        for (auto const& k : binding.keystrokes)
            text += (text.empty() ? "" : " ") + k.to_string();
        // Both spell the modifiers in a fixed order; only alt/shift/super differ between them.
        auto const parsed = resolve::parse_keystrokes(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->canonical, entry.keystroke);
    }
}

// The root view's element (context "Root") logs every catalogue action it receives; inside it a
// pane ("Terminal") and a file tree ("FileTree") handle a few actions themselves and log every
// key that reaches their listeners.
struct Scenario : ::testing::Test {
    // Holds only a pointer to the fixture and builds its elements through it, so the fixture must
    // outlive the window.
    struct View {
        Scenario* test;
        ui::AnyElement render(ui::Window&, ui::Context<View>&) { return test->build(); }
    };

    ui::test::TestAppContext cx;
    Log log;
    ui::FocusHandle pane_focus = ui::FocusHandle::create();
    ui::FocusHandle tree_focus = ui::FocusHandle::create();
    // Optional because the window is opened only in SetUp, after the bindings exist. Declared
    // last, so it is destroyed before the focus handles, the log and the application context that
    // its elements refer to.
    std::optional<ui::test::TestWindow> w;

    // Called once per action type to add a logging handler for it to the root. on_action consumes
    // the element and returns it, hence the move out of *root and back. The handler captures the
    // fixture pointer by value, because this functor is gone by the time a key is pressed.
    struct HandleAll {
        Scenario* test;
        ui::Div* root;
        template<typename T>
        void operator()()
        {
            *root = std::move(*root).on_action<UiAction<T>>([t = test](UiAction<T> const&, ui::Window&, ui::App&) {
                t->log.push_back(std::string(registry::row_of(T {}).id));
            });
        }
    };

    ui::AnyElement build()
    {
        // Makes a key listener that logs under the given name; the name is captured by value
        // because the listener outlives this call.
        auto keys = [this](std::string who) {
            return [this, who](ui::KeyDownEvent const& e, ui::Window&, ui::App&) {
                log.push_back(who + " key " + e.keystroke.to_string());
            };
        };
        auto pane = ui::div()
                        .id("pane")
                        .key_context("Terminal")
                        .track_focus(pane_focus)
                        .size(ui::px(100))
                        .on_key_down(keys("pane"))
                        .on_action<UiAction<Copy>>([this](auto const&, ui::Window&, ui::App&) { log.push_back("pane copy"); });
        auto tree = ui::div()
                        .id("tree")
                        .key_context("FileTree")
                        .track_focus(tree_focus)
                        .size(ui::px(100))
                        .on_key_down(keys("tree"))
                        .on_action<UiAction<TreeCopyPath>>([this](auto const&, ui::Window&, ui::App&) { log.push_back("tree copy_path"); })
                        .on_action<UiAction<TreeTop>>([this](auto const&, ui::Window&, ui::App&) { log.push_back("tree top"); });
        auto root = ui::div().key_context("Root").size_full();
        for_each_action_type(HandleAll { this, &root });
        return ui::into_element(std::move(root).child(std::move(pane)).child(std::move(tree)));
    }

    void SetUp() override
    {
        register_actions();
        bind_keymap(cx.app(), resolve::resolve_keymap({}));
        w.emplace(cx.open_window({ 300, 200 }, 1, [this](ui::Window&, ui::App& app) {
            return ui::make_view(app.new_entity<View>([&](ui::Context<View>&) { return View { this }; }));
        }));
        focus(pane_focus);
    }

    // Runs the pending work before returning, so that the next key press is dispatched with the
    // new focus in place.
    void focus(ui::FocusHandle const& handle)
    {
        w->window().focus(handle);
        cx.run_until_parked();
    }

    // A key press as a back end delivers it, with the text the layout produced.
    void press(std::string_view keystroke, std::optional<std::string> produced)
    {
        auto k = ui::Keystroke::parse(keystroke);
        ASSERT_TRUE(k.has_value());
        k->key_char = std::move(produced);
        w->window().on_input(ui::KeyDownEvent { *k, false });
        cx.run_until_parked();
    }

    // Empties the log as it returns it, so each expectation sees only what happened since the
    // previous take.
    Log take() { return std::exchange(log, {}); }
};

TEST_F(Scenario, DefaultKeysReachTheirActions)
{
    struct Case {
        char const* keys;
        Log expected;
    };
    for (auto const& [keys, expected] : std::initializer_list<Case> {
             { "ctrl-shift-t", { "tab::new" } },
             { "ctrl-w v", { "pane::split_right" } },
             { "ctrl-w shift-v", { "pane::split_left" } },
             { "ctrl-w h", { "pane::focus_left" } },
             { "alt-1", { "tab::select_1" } },
             { "ctrl-alt-shift-c", { "terminal::copy_last_output" } }, // stored shift before alt
             { "ctrl--", { "terminal::font_decrease" } },
             { "ctrl-=", { "terminal::font_increase" } },
             { "ctrl-tab", { "tab::next" } },
             { "ctrl-shift-c", { "pane copy" } }, // the pane's own handler, nearest the focus
             { "j", { "pane key j", } }, // a tree key does not apply in a pane
         }) {
        w->simulate_keystrokes(keys);
        EXPECT_EQ(take(), expected) << keys;
        // The cases share one window, so a prefix left waiting here would join the first key of
        // the next case.
        EXPECT_TRUE(w->window().pending_keystrokes().empty()) << keys;
    }
}

TEST_F(Scenario, AFailedPrefixReachesTheShell)
{
    // No binding starts with "ctrl-w y", so the held ctrl-w is released to the pane's key listener
    // first and y follows, in the order typed.
    w->simulate_keystrokes("ctrl-w");
    EXPECT_EQ(take(), Log {}) << "the prefix waits for the rest";
    w->simulate_keystrokes("y");
    EXPECT_EQ(take(), (Log { "pane key ctrl-w", "pane key y" }));

    w->simulate_keystrokes("ctrl-w ctrl-shift-t");
    EXPECT_EQ(take(), (Log { "pane key ctrl-w", "tab::new" })) << "the breaking key is matched afresh";

    // The second ctrl-w breaks the first sequence, which sends one ctrl-w to the pane, and becomes
    // a new prefix itself; v then completes "ctrl-w v".
    w->simulate_keystrokes("ctrl-w ctrl-w v");
    EXPECT_EQ(take(), (Log { "pane key ctrl-w", "pane::split_right" })) << "a repeated prefix starts over";
}

TEST_F(Scenario, ShiftedPunctuationMatchesTheKeyThatTypesIt)
{
    // The second key of a ctrl-w sequence is typed without ctrl, so the layout's text is known.
    w->simulate_keystrokes("ctrl-w");
    press("shift-,", "<");
    w->simulate_keystrokes("ctrl-w");
    press("shift-.", ">");
    w->simulate_keystrokes("ctrl-w");
    press("shift-=", "+");
    w->simulate_keystrokes("ctrl-w =");
    EXPECT_EQ(take(), (Log { "pane::narrower", "pane::wider", "pane::taller", "pane::equalize" }));

    // A ctrl chord produces no text: ctrl-shift-= is still the "ctrl-+" key.
    w->simulate_keystrokes("ctrl-shift-=");
    EXPECT_EQ(take(), (Log { "terminal::font_increase" }));

    // Shift stays significant where no shifted binding exists.
    w->simulate_keystrokes("ctrl-shift-0");
    // The default "ctrl--" lowers the font size, so a match that dropped shift would log
    // terminal::font_decrease instead of the key.
    w->simulate_keystrokes("ctrl-shift--");
    EXPECT_EQ(take(), (Log { "pane key ctrl-shift-0", "pane key ctrl-shift--" }));

    // A layout whose shift-, types something else is taken at its word.
    w->simulate_keystrokes("ctrl-w");
    press("shift-,", ";");
    EXPECT_EQ(take(), (Log { "pane key ctrl-w", "pane key shift-," }));
}

TEST_F(Scenario, TheContextNearestTheFocusWins)
{
    focus(tree_focus);
    w->simulate_keystrokes("ctrl-shift-c");
    // The pair is one sequence in the tree but two ordinary keys in the pane, as the second half
    // of the test shows.
    w->simulate_keystrokes("g g");
    w->simulate_keystrokes("ctrl-shift-o");
    EXPECT_EQ(take(), (Log { "tree copy_path", "tree top", "tree::reveal_in_finder" }));

    focus(pane_focus);
    w->simulate_keystrokes("ctrl-shift-o");
    w->simulate_keystrokes("g g");
    EXPECT_EQ(take(), (Log { "app::file_finder", "pane key g", "pane key g" }));

    // A user binding of the terminal section shadows the Root default only inside the pane.
    config::KeymapConfig config;
    // The same chord is terminal::search by default at the root, so the tree still gets that while
    // the pane, whose context is nearer, gets the copy.
    config.terminal["ctrl-shift-f"] = "terminal::copy";
    rebind_keymap(cx.app(), resolve::resolve_keymap(config));
    w->simulate_keystrokes("ctrl-shift-f");
    focus(tree_focus);
    w->simulate_keystrokes("ctrl-shift-f");
    EXPECT_EQ(take(), (Log { "pane copy", "terminal::search" }));
}

TEST_F(Scenario, ReloadReplacesTheBindings)
{
    config::KeymapConfig config;
    config.root["ctrl-shift-t"] = "";
    config.root["Ctrl-G"] = "tab::new"; // a spelling only this module's parser reads
    config.root["ctrl-w y"] = "pane::zoom";
    auto const reloaded = resolve::resolve_keymap(config);
    rebind_keymap(cx.app(), reloaded);
    EXPECT_EQ(cx.app().keymap().bindings().size(), reloaded.entries.size()) << "nothing of the old set is left";

    w->simulate_keystrokes("ctrl-shift-t");
    // The capital in "Ctrl-G" stands for shift, so the key to press is ctrl-shift-g.
    w->simulate_keystrokes("ctrl-shift-g");
    w->simulate_keystrokes("ctrl-w y");
    // A default sequence that shares its prefix with the added "ctrl-w y" must still work, since
    // user entries are laid over the defaults.
    w->simulate_keystrokes("ctrl-w v");
    EXPECT_EQ(take(), (Log { "pane key ctrl-shift-t", "tab::new", "pane::zoom", "pane::split_right" }));

    // Back to the defaults: the user's keys are gone again.
    rebind_keymap(cx.app(), resolve::resolve_keymap({}));
    w->simulate_keystrokes("ctrl-shift-g");
    w->simulate_keystrokes("ctrl-shift-t");
    EXPECT_EQ(take(), (Log { "pane key ctrl-shift-g", "tab::new" }));

    config::KeymapConfig none;
    // With the defaults dropped and no entries of its own, this configuration resolves to an empty
    // keymap, so ctrl-w begins no sequence and reaches the pane at once.
    none.replace_defaults = true;
    rebind_keymap(cx.app(), resolve::resolve_keymap(none));
    w->simulate_keystrokes("ctrl-w");
    EXPECT_EQ(take(), (Log { "pane key ctrl-w" })) << "with no bindings nothing waits";
}

}
}
