#include "keymap/resolve.hpp"

#include "keymap/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::keymap {
namespace {

using enum KeyContext;

struct UserKey {
    KeyContext context;
    std::string keystroke, action;
};

// A [keymap] section from (context, keystroke, action) triples.
KeymapInput keys(std::initializer_list<UserKey> user_keys, bool replace_defaults = false)
{
    KeymapInput config;
    config.replace_defaults = replace_defaults;
    for (auto const& key : user_keys) {
        auto* section = key.context == Root ? &config.root
            : key.context == Terminal       ? &config.terminal
            : key.context == TerminalVi     ? &config.terminal_vi
            : key.context == FileTree       ? &config.file_tree
            : key.context == Workspaces     ? &config.workspaces
                                            : &config.overlay;
        (*section)[key.keystroke] = key.action;
    }
    return config;
}

std::vector<KeymapEntry> default_entries()
{
    std::vector<KeymapEntry> entries;
    for (auto const* table : { resolve::DEFAULT_KEYS.data(), resolve::PLATFORM_KEYS.data() }) {
        auto const count = table == resolve::DEFAULT_KEYS.data() ? resolve::DEFAULT_KEYS.size()
                                                                 : resolve::PLATFORM_KEYS.size();
        for (std::size_t i = 0; i < count; ++i) {
            entries.push_back({ resolve::parse_keystrokes(table[i].keystroke)->canonical,
                table[i].action, false, table[i].context });
        }
    }
    return entries;
}

// Entries bound to `keystroke` in `context`, as (action, user) pairs.
std::vector<std::pair<std::string_view, bool>> bound(
    ResolvedKeymap const& keymap, KeyContext context, std::string_view keystroke)
{
    std::vector<std::pair<std::string_view, bool>> found;
    for (auto const& entry : keymap.entries) {
        if (entry.context == context && entry.keystroke == keystroke)
            found.emplace_back(entry.action, entry.user);
    }
    return found;
}

TEST(KeymapResolution, WithoutUserKeysIsExactlyTheDefaults)
{
    auto const keymap = resolve::resolve_keymap({});
    EXPECT_EQ(keymap.entries, default_entries());
    EXPECT_EQ(keymap.entries.size(), 128u);
    EXPECT_TRUE(keymap.warnings.empty());
    ASSERT_NE(keymap.first_binding("tab::next"), nullptr);
    EXPECT_EQ(keymap.first_binding("tab::next")->keystroke, "ctrl-tab");
    EXPECT_EQ(resolve::display_keystrokes(keymap.first_binding("tab::next")->keystroke), "Ctrl+⇥");
    EXPECT_EQ(keymap.first_binding("drawer::focus_tree")->keystroke, "ctrl-w t");
    EXPECT_EQ(keymap.first_binding("app::about"), nullptr);
    EXPECT_EQ(keymap.first_binding("no::such"), nullptr);
    EXPECT_EQ(keymap.by_action.at("overlay::next").size(), 3u);
}

TEST(KeymapResolution, ReplaceDefaultsLeavesOnlyUserKeys)
{
    auto const empty = resolve::resolve_keymap(keys({}, true));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.first_binding("tab::next"), nullptr);

    auto const own = resolve::resolve_keymap(keys({ { Root, "ctrl-t", "tab::new" } }, true));
    ASSERT_EQ(own.entries.size(), 1u);
    EXPECT_EQ(own.entries[0], (KeymapEntry { "ctrl-t", "tab::new", true, Root }));
}

TEST(KeymapResolution, UserKeysRemoveDefaultsOfTheirOwnContextOnly)
{
    using Bound = std::vector<std::pair<std::string_view, bool>>;
    struct Case {
        std::string_view name;
        KeymapInput config;
        KeyContext context;
        std::string_view keystroke;
        Bound expected;
    };
    Case const cases[] = {
        { "unbind", keys({ { Root, "ctrl-shift-k", "" } }), Root, "ctrl-shift-k", {} },
        { "unbind shift before alt", keys({ { Root, "ctrl-shift-alt-c", "" } }), Root,
            "ctrl-alt-shift-c", {} },
        { "unbind alt before shift", keys({ { Root, "ctrl-alt-shift-c", " " } }), Root,
            "ctrl-alt-shift-c", {} },
        { "another context keeps the root default", keys({ { Terminal, "ctrl-shift-c", "" } }),
            Root, "ctrl-shift-c", { { "terminal::copy", false } } },
        { "terminal binding sits beside root",
            keys({ { Terminal, "ctrl-shift-f", "terminal::copy" } }), Terminal, "ctrl-shift-f",
            { { "terminal::copy", true } } },
        { "...and leaves the root default",
            keys({ { Terminal, "ctrl-shift-f", "terminal::copy" } }), Root, "ctrl-shift-f",
            { { "terminal::search", false } } },
        { "value is trimmed", keys({ { Root, "ctrl-shift-k", " \tterminal::search\u3000" } }), Root,
            "ctrl-shift-k", { { "terminal::search", true } } },
        { "unknown action still removes", keys({ { Root, "ctrl-shift-q", "app:quit" } }), Root,
            "ctrl-shift-q", {} },
        { "two spellings both bind",
            keys({ { Root, "ctrl-P", "tab::new" }, { Root, "ctrl-shift-p", "tab::next" } }), Root,
            "ctrl-shift-p", { { "tab::new", true }, { "tab::next", true } } },
        { "refused bare key removes nothing", keys({ { Terminal, "j", "" } }), FileTree, "j",
            { { "tree::down", false } } },
        { "overlay list cannot be rebound alone", keys({ { Overlay, "j", "" } }), OverlayList, "j",
            { { "overlay::next", false } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bound(resolve::resolve_keymap(c.config), c.context, c.keystroke), c.expected)
            << c.name;
}

TEST(KeymapResolution, UserBindingsComeFirstInHintsAndLastInEntries)
{
    auto const keymap = resolve::resolve_keymap(keys({
        { Overlay, "ctrl-j", "overlay::next" },
        { FileTree, "ctrl-j", "tree::down" },
        { Root, "ctrl-shift-k", "terminal::search" },
    }));
    EXPECT_TRUE(keymap.warnings.empty());
    ASSERT_EQ(keymap.entries.size(), 128u - 1 + 3);
    // Surviving defaults first, then user entries in context order.
    EXPECT_EQ(
        keymap.entries[127], (KeymapEntry { "ctrl-shift-k", "terminal::search", true, Root }));
    EXPECT_EQ(keymap.entries[128], (KeymapEntry { "ctrl-j", "tree::down", true, FileTree }));
    EXPECT_EQ(keymap.entries[129], (KeymapEntry { "ctrl-j", "overlay::next", true, Overlay }));

    auto const& search = keymap.by_action.at("terminal::search");
    ASSERT_EQ(search.size(), 2u);
    EXPECT_EQ(search[0].keystroke, "ctrl-shift-k");
    EXPECT_EQ(search[1].keystroke, "ctrl-shift-f");
    EXPECT_EQ(keymap.first_binding("terminal::search")->keystroke, "ctrl-shift-k");
    EXPECT_EQ(keymap.first_binding("tree::down")->keystroke, "ctrl-j");
    EXPECT_EQ(keymap.first_binding("overlay::next")->keystroke, "ctrl-j");
    // The entry keeps the catalogue's own text, not the user's copy.
    EXPECT_EQ(keymap.entries[128].action.data(), registry::find_action("tree::down")->id.data());
}

TEST(KeymapResolution, WarnsInTheSystemsWords)
{
    std::string const hides = " would hide that key from your shell — ";
    std::string const needs = " bindings need a modifier (ctrl/alt/cmd) or a ctrl-w prefix";
    struct Case {
        std::string_view name;
        KeymapInput config;
        std::vector<std::string> warnings;
    };
    Case const cases[] = {
        { "bare key in root", keys({ { Root, "j", "tree::down" } }),
            { "\"j\" in [keymap]" + hides + "root" + needs } },
        { "bare key in terminal", keys({ { Terminal, "j", "tree::down" } }),
            { "\"j\" in [keymap.terminal]" + hides + "terminal" + needs } },
        { "bare keys are fine elsewhere",
            keys({ { TerminalVi, "j", "tree::down" }, { FileTree, "j", "tree::down" },
                { Workspaces, "x", "workspace::up" }, { Overlay, "x", "overlay::next" } }),
            {} },
        { "shift is no modifier; only the first keystroke counts",
            keys({ { Root, "fn-a", "tab::new" }, { Root, "shift-a", "tab::new" },
                { Root, "super-a", "tab::new" }, { Root, "ctrl-w x", "tab::new" },
                { Root, "x ctrl-w", "tab::new" } }),
            { "\"shift-a\" in [keymap]" + hides + "root" + needs,
                "\"x ctrl-w\" in [keymap]" + hides + "root" + needs } },
        { "unknown action with a suggestion", keys({ { Root, "ctrl-shift-q", "app:quit" } }),
            { "unknown action \"app:quit\" for \"ctrl-shift-q\" in [keymap] — did you mean "
              "\"app::quit\"?" } },
        { "the warning names the trimmed value", keys({ { TerminalVi, "ctrl-q", "  app:quit\t" } }),
            { "unknown action \"app:quit\" for \"ctrl-q\" in [keymap.terminal_vi] — did you "
              "mean \"app::quit\"?" } },
        { "nothing within five edits", keys({ { Workspaces, "q", "completely::different" } }),
            { "unknown action \"completely::different\" for \"q\" in [keymap.workspaces]" } },
        { "a tie goes to the earlier row", keys({ { FileTree, "q", "tab::select_0" } }),
            { "unknown action \"tab::select_0\" for \"q\" in [keymap.file_tree] — did you mean "
              "\"tab::select_1\"?" } },
        { "letter case matters", keys({ { Overlay, "ctrl-q", "App::Quit" } }),
            { "unknown action \"App::Quit\" for \"ctrl-q\" in [keymap.overlay] — did you mean "
              "\"app::quit\"?" } },
        { "keystroke that does not parse", keys({ { Terminal, "ctrl-w foo-bar", "tab::new" } }),
            { "can't parse keystroke \"ctrl-w foo-bar\" in [keymap.terminal]" } },
        { "empty keystroke", keys({ { Root, "", "tab::new" } }),
            { "empty keystroke in [keymap]" } },
        { "context order, then key order",
            keys({ { Overlay, "ctrl-q", "nope" }, { Root, "b", "" }, { Terminal, " ", "" },
                { Root, "a", "" } }),
            { "\"a\" in [keymap]" + hides + "root" + needs,
                "\"b\" in [keymap]" + hides + "root" + needs,
                "empty keystroke in [keymap.terminal]",
                "unknown action \"nope\" for \"ctrl-q\" in [keymap.overlay]" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(resolve::resolve_keymap(c.config).warnings, c.warnings) << c.name;
}

TEST(KeymapResolution, HugeUnknownTargetIsNotCompared)
{
    std::string const target(1 << 20, 'x');
    auto const keymap = resolve::resolve_keymap(keys({ { Root, "ctrl-a", target } }));
    ASSERT_EQ(keymap.warnings.size(), 1u);
    EXPECT_TRUE(keymap.warnings[0].ends_with("for \"ctrl-a\" in [keymap]"));
}

TEST(KeyBindings, OneBindingPerUsableEntryInOrder)
{
    auto keymap
        = resolve::resolve_keymap(keys({ { Workspaces, "ctrl-w shift-v", "pane::split_left" } }));
    keymap.entries.push_back({ "ctrl-x", "no::such", true, Root });
    keymap.entries.push_back({ "ctrl-a-b", "tab::new", true, Root });
    auto const bindings = resolve::key_bindings(keymap.entries);
    ASSERT_EQ(bindings.size(), 129u);

    EXPECT_EQ(bindings[0].action, Action(FocusPaneLeft {}));
    EXPECT_EQ(bindings[0].context, Root);
    ASSERT_EQ(bindings[0].keystrokes.size(), 2u);
    EXPECT_TRUE(bindings[0].keystrokes[0].modifiers.control);
    EXPECT_EQ(bindings[0].keystrokes[0].key, "w");
    EXPECT_EQ(bindings[0].keystrokes[1].key, "h");

    auto const& user = bindings.back();
    EXPECT_EQ(user.action, Action(SplitLeft {}));
    EXPECT_EQ(user.context, Workspaces);
    ASSERT_EQ(user.keystrokes.size(), 2u);
    EXPECT_TRUE(user.keystrokes[1].modifiers.shift);
    EXPECT_EQ(user.keystrokes[1].key, "v");
}

}
}
