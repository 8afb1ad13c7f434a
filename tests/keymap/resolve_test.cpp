/*
 * Checks how user key settings and the built-in key tables merge into one keymap, which warnings
 * that gives, and how the result becomes key bindings. Helpers build a config from literals or
 * from settings text, list the expected defaults and look up one keystroke. The tests pass the
 * config through resolve_keymap and compare its entries, its by_action index and its warnings; the
 * last one hands the entries on to key_bindings. Several counts and indexes rest on the two
 * default tables holding 128 rows together, so adding or removing a row means changing them too.
 */
#include "keymap/resolve.hpp"

#include "config/schema.hpp"
#include "keymap/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::keymap {
namespace {

using enum KeyContext;

// Both strings go into the config as a user would type them. Nothing is parsed, trimmed or checked
// here, so bad spellings reach resolve_keymap intact.
struct UserKey {
    KeyContext context;
    std::string keystroke, action;
};

// A [keymap] section from (context, keystroke, action) triples.
config::KeymapConfig keys(std::initializer_list<UserKey> user_keys, bool replace_defaults = false)
{
    config::KeymapConfig config;
    config.replace_defaults = replace_defaults;
    for (auto const& key : user_keys) {
        // A context not named in this chain falls through to the overlay section, OverlayList
        // included. A keystroke given twice for one context keeps its last action, while two
        // spellings of one keystroke stay separate keys.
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
    // The order matters: the result is compared element by element with the resolved entries, so
    // the general table must come before the platform table. Only data pointers are looped over,
    // and the pointer then selects the matching row count.
    for (auto const* table : { resolve::DEFAULT_KEYS.data(), resolve::PLATFORM_KEYS.data() }) {
        auto const count = table == resolve::DEFAULT_KEYS.data() ? resolve::DEFAULT_KEYS.size()
                                                                 : resolve::PLATFORM_KEYS.size();
        for (std::size_t i = 0; i < count; ++i) {
            // Keystrokes are stored in canonical form, because that is how resolved entries spell
            // them. Each table row must parse, since the result is dereferenced unchecked.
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
    // The comparison is on plain text, so the keystroke must be given in canonical spelling:
    // "ctrl-alt-shift-c" finds an entry, "ctrl-shift-alt-c" does not. Matches keep the order they
    // have in the keymap.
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
    // Stops the test here on a null result, which the next lines would dereference.
    ASSERT_NE(keymap.first_binding("tab::next"), nullptr);
    EXPECT_EQ(keymap.first_binding("tab::next")->keystroke, "ctrl-tab");
    EXPECT_EQ(resolve::display_keystrokes(keymap.first_binding("tab::next")->keystroke), "Ctrl+⇥");
    EXPECT_EQ(keymap.first_binding("drawer::focus_tree")->keystroke, "ctrl-w t");
    // A name with no binding gives null instead of failing, so callers have to test the pointer
    // before using it.
    EXPECT_EQ(keymap.first_binding("app::about"), nullptr);
    EXPECT_EQ(keymap.first_binding("no::such"), nullptr);
    // The index keeps every entry of an action, not just the one first_binding returns.
    EXPECT_EQ(keymap.by_action.at("overlay::next").size(), 3u);
}

TEST(KeymapResolution, ReplaceDefaultsLeavesOnlyUserKeys)
{
    // With the defaults dropped and no user keys, nothing is left to index, and the lookup must
    // still answer with null.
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
    // Each case looks at one keystroke in one context after resolving. An empty expected list
    // means nothing is bound there any more.
    struct Case {
        std::string_view name;
        config::KeymapConfig config;
        KeyContext context;
        std::string_view keystroke;
        Bound expected;
    };
    // An empty or blank action unbinds the default. Matching is done on the canonical keystroke,
    // so either order of shift and alt hits the same default and "ctrl-P" equals "ctrl-shift-p".
    // Trimming covers Unicode spaces such as U+3000 as well as tabs. A misspelt action binds
    // nothing but still removes the default, whereas a refused keystroke leaves the defaults
    // alone.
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
    // Only the root key replaces a default, which leaves 127 of them at indexes 0 to 126. The
    // three user entries follow at 127 to 129, root first although it was listed last.
    ASSERT_EQ(keymap.entries.size(), 128u - 1 + 3);
    // Surviving defaults first, then user entries in context order.
    EXPECT_EQ(
        keymap.entries[127], (KeymapEntry { "ctrl-shift-k", "terminal::search", true, Root }));
    EXPECT_EQ(keymap.entries[128], (KeymapEntry { "ctrl-j", "tree::down", true, FileTree }));
    EXPECT_EQ(keymap.entries[129], (KeymapEntry { "ctrl-j", "overlay::next", true, Overlay }));

    // The index runs opposite to the entries: the user's key comes before the surviving default,
    // so a hint built from first_binding shows the key the user chose.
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

// The [keymap] section of a settings text, read as the settings reader reads it.
config::KeymapConfig keymap_section(std::string_view text)
{
    // A text that does not parse is reported along with the parser's error, and an empty section
    // is returned so that the remaining cases still run.
    auto const config = config::Config::deserialize(text);
    EXPECT_TRUE(config.has_value()) << text << "\n" << (config ? "" : config.error());
    return config ? config->keymap : config::KeymapConfig {};
}

TEST(KeymapResolution, WarnsInTheSystemsWords)
{
    // The two halves of the refusal message, with the section's name placed between them.
    std::string const hides = " would hide that key from your shell — ";
    std::string const needs = " bindings need a modifier (ctrl/alt/cmd) or a ctrl-w prefix";
    struct Case {
        std::string_view settings;
        std::vector<std::string> warnings;
    };
    // Each list must match completely and in order, so an extra warning fails too. Both [keymap]
    // and [keymap.root] are reported as [keymap]. Keystrokes are quoted as written, "J" staying a
    // capital, but actions are quoted after trimming. A refused bare key is reported even when its
    // action is empty, as "a" and "b" in the last case show.
    Case const cases[] = {
        { "[keymap]\nj = 'tree::down'", { "\"j\" in [keymap]" + hides + "root" + needs } },
        { "[keymap.root]\nJ = 'tree::down'", { "\"J\" in [keymap]" + hides + "root" + needs } },
        { "[keymap.terminal]\nj = 'tree::down'",
            { "\"j\" in [keymap.terminal]" + hides + "terminal" + needs } },
        // Bare keys are fine outside the root and terminal sections.
        { "[keymap.terminal_vi]\nj = 'tree::down'\n[keymap.file_tree]\nj = 'tree::down'\n"
          "[keymap.workspaces]\nx = 'workspace::up'\n[keymap.overlay]\nx = 'overlay::next'",
            {} },
        // Shift does not count and only the first keystroke is looked at.
        { "[keymap]\n'fn-a' = 'tab::new'\n'shift-a' = 'tab::new'\n'super-a' = 'tab::new'\n"
          "'ctrl-w x' = 'tab::new'\n'x ctrl-w' = 'tab::new'",
            { "\"shift-a\" in [keymap]" + hides + "root" + needs,
                "\"x ctrl-w\" in [keymap]" + hides + "root" + needs } },
        { "[keymap]\nctrl-shift-q = 'app:quit'",
            { "unknown action \"app:quit\" for \"ctrl-shift-q\" in [keymap] — did you mean "
              "\"app::quit\"?" } },
        { "[keymap.terminal_vi]\nctrl-q = '  app:quit\t'",
            { "unknown action \"app:quit\" for \"ctrl-q\" in [keymap.terminal_vi] — did you mean "
              "\"app::quit\"?" } },
        { "[keymap.workspaces]\nq = 'completely::different'",
            { "unknown action \"completely::different\" for \"q\" in [keymap.workspaces]" } },
        // tab::select_1 to _9 are all one edit away; the earliest row is suggested.
        { "[keymap.file_tree]\nq = 'tab::select_0'",
            { "unknown action \"tab::select_0\" for \"q\" in [keymap.file_tree] — did you mean "
              "\"tab::select_1\"?" } },
        { "[keymap.overlay]\nctrl-q = 'App::Quit'",
            { "unknown action \"App::Quit\" for \"ctrl-q\" in [keymap.overlay] — did you mean "
              "\"app::quit\"?" } },
        { "[keymap.terminal]\n'ctrl-w foo-bar' = 'tab::new'",
            { "can't parse keystroke \"ctrl-w foo-bar\" in [keymap.terminal]" } },
        { "[keymap]\n'' = 'tab::new'", { "empty keystroke in [keymap]" } },
        // Context order first, then key order, wherever the entries stand in the file.
        { "[keymap.overlay]\nctrl-q = 'nope'\n[keymap.terminal]\n' ' = ''\n[keymap]\nb = ''\na = "
          "''",
            { "\"a\" in [keymap]" + hides + "root" + needs,
                "\"b\" in [keymap]" + hides + "root" + needs,
                "empty keystroke in [keymap.terminal]",
                "unknown action \"nope\" for \"ctrl-q\" in [keymap.overlay]" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(resolve::resolve_keymap(keymap_section(c.settings)).warnings, c.warnings)
            << c.settings;
}

TEST(KeymapResolution, HugeUnknownTargetIsNotCompared)
{
    // About a million characters. An edit distance takes time in proportion to the product of both
    // lengths, so measuring this against the action names would be very slow.
    std::string const target(1 << 20, 'x');
    auto const keymap = resolve::resolve_keymap(keys({ { Root, "ctrl-a", target } }));
    ASSERT_EQ(keymap.warnings.size(), 1u);
    // A suggestion would follow the section name, so this ending shows that none was made.
    // Checking just the end also leaves open how the target itself is quoted.
    EXPECT_TRUE(keymap.warnings[0].ends_with("for \"ctrl-a\" in [keymap]"));
}

TEST(KeyBindings, OneBindingPerUsableEntryInOrder)
{
    // This keystroke displaces no default, so the keymap holds 128 + 1 entries before the two
    // below are added.
    auto keymap
        = resolve::resolve_keymap(keys({ { Workspaces, "ctrl-w shift-v", "pane::split_left" } }));
    // Added by hand to get past the checks in resolve_keymap: this entry has an unknown action,
    // and the next a keystroke that does not parse. key_bindings has to skip both, giving 129
    // bindings from 131 entries.
    keymap.entries.push_back({ "ctrl-x", "no::such", true, Root });
    keymap.entries.push_back({ "ctrl-a-b", "tab::new", true, Root });
    auto const bindings = resolve::key_bindings(keymap.entries);
    ASSERT_EQ(bindings.size(), 129u);

    // The first default is "ctrl-w h". It becomes two keystrokes, and the modifier belongs to the
    // first one only.
    EXPECT_EQ(bindings[0].action, Action(FocusPaneLeft {}));
    EXPECT_EQ(bindings[0].context, Root);
    ASSERT_EQ(bindings[0].keystrokes.size(), 2u);
    EXPECT_TRUE(bindings[0].keystrokes[0].modifiers.control);
    EXPECT_EQ(bindings[0].keystrokes[0].key, "w");
    EXPECT_EQ(bindings[0].keystrokes[1].key, "h");

    // The skipped entries came after the user's entry, so that entry is now the last binding.
    auto const& user = bindings.back();
    EXPECT_EQ(user.action, Action(SplitLeft {}));
    EXPECT_EQ(user.context, Workspaces);
    ASSERT_EQ(user.keystrokes.size(), 2u);
    // Shift is kept as a modifier and the key stays the lower-case "v"; it is not turned into a
    // capital.
    EXPECT_TRUE(user.keystrokes[1].modifiers.shift);
    EXPECT_EQ(user.keystrokes[1].key, "v");
}

}
}
