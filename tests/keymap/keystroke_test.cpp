/*
 * Checks how keystroke text is parsed, brought to one canonical spelling and displayed. A table
 * drives the parser through accepted and rejected text, and a generated set of texts then feeds
 * canonical output back into the parser to check that it is stable. Display has its own table, as
 * it follows other rules: it orders modifiers differently, uses symbols, and returns text even
 * where parsing fails.
 */
#include "keymap/keystroke.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::keymap {
namespace {

struct ParseCase {
    std::string_view text;
    std::string_view result; // canonical text, or the error text
    bool ok;
};

// Modifiers come out in the order fn, ctrl, alt, super, shift. A one-letter capital adds shift, so
// "ctrl-P" becomes "ctrl-shift-p", while a longer name such as "Enter" is just lower-cased. With
// no other key, one modifier leaves the set and becomes the key: "ctrl-alt" gives the key control
// with alt still held, hence "alt-control". "control" is a key name and not a modifier, so
// "control-a" is an error.
constexpr ParseCase parse_cases[] = {
    // Letter case, modifier order and the modifier synonyms all meet in one canonical text.
    { "Ctrl-Shift-P", "ctrl-shift-p", true },
    { "ctrl-shift-p", "ctrl-shift-p", true },
    { "shift-ctrl-p", "ctrl-shift-p", true },
    { "ctrl-P", "ctrl-shift-p", true },
    { "secondary-shift-p", "ctrl-shift-p", true },
    { "cmd-shift-p", "super-shift-p", true },
    { "super-shift-p", "super-shift-p", true },
    { "WIN-shift-p", "super-shift-p", true },
    { "ctrl-shift-alt-c", "ctrl-alt-shift-c", true },
    { "shift-super-alt-ctrl-fn-x", "fn-ctrl-alt-super-shift-x", true },
    { "G", "shift-g", true },
    { "CTRL-W H", "ctrl-shift-w shift-h", true }, // a lone capital is shifted
    { "Enter", "enter", true },
    { "ctrl-PageUp", "ctrl-pageup", true },
    { "ctrl-Ä", "ctrl-Ä", true }, // only ASCII letters are lower-cased
    // White space of any kind separates keystrokes.
    { "  ctrl-w   h ", "ctrl-w h", true },
    { "ctrl-w\th\n", "ctrl-w h", true },
    { "ctrl-w\u00a0h", "ctrl-w h", true },
    { "g\u3000g", "g g", true },
    // The minus key and the produced character.
    { "ctrl--", "ctrl--", true },
    { "-", "-", true },
    { "alt-s->x", "alt-s", true },
    { "s->x-alt", "alt-s", true },
    { "ctrl->", "ctrl->", true },
    // Modifiers alone: the first of shift, ctrl, alt, super, fn becomes the key.
    { "shift", "shift", true },
    { "ctrl", "control", true },
    { "cmd", "platform", true },
    { "fn", "function", true },
    { "ctrl-shift", "ctrl-shift", true },
    { "ctrl-alt", "alt-control", true },
    { "control", "control", true },
    // Errors name the whole text as written.
    { "", "empty keystroke", false },
    { "  \t ", "empty keystroke", false },
    { "ctrl-w foo-bar", "can't parse keystroke \"ctrl-w foo-bar\"", false },
    { "control-a", "can't parse keystroke \"control-a\"", false },
    { "ctrl-a-b", "can't parse keystroke \"ctrl-a-b\"", false },
    { "ctrl-s->", "can't parse keystroke \"ctrl-s->\"", false },
    { "a--b", "can't parse keystroke \"a--b\"", false },
    { "a->x-b", "can't parse keystroke \"a->x-b\"", false },
    { "a->x-", "can't parse keystroke \"a->x-\"", false },
    { "->x", "can't parse keystroke \"->x\"", false },
};

TEST(KeystrokeText, ParsesToCanonicalTextOrError)
{
    for (auto const& c : parse_cases) {
        auto const parsed = resolve::parse_keystrokes(c.text);
        // Fatal, so that the next line reads the canonical text or the error only when the result
        // really holds it.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? parsed->canonical : parsed.error(), c.result) << c.text;
    }
}

TEST(KeystrokeText, KeepsTheProducedCharacterOutOfTheKey)
{
    auto const keystroke = resolve::parse_keystroke("alt-s->x");
    ASSERT_TRUE(keystroke.has_value());
    EXPECT_EQ(keystroke->key, "s");
    // The part after "->" is the character produced; it is kept in the keystroke but appears
    // neither in the canonical nor in the displayed text.
    EXPECT_EQ(keystroke->key_char, "x");
    EXPECT_TRUE(keystroke->modifiers.alt);
    EXPECT_EQ(resolve::display_keystroke("alt-s->x"), "Alt+S");
}

// Canonical text must read back as the same keystrokes, or a user binding would never replace
// the default it names.
TEST(KeystrokeText, CanonicalTextReadsBackUnchanged)
{
    // The empty part yields doubled and trailing minus signs, such as "ctrl--", and ">x" yields
    // "->x" endings, such as "alt-a->x". The 12 parts give 12 + 144 + 1728 = 1884 texts; those
    // that do not parse are skipped below.
    std::vector<std::string_view> const parts
        = { "ctrl", "Shift", "alt", "cmd", "fn", "a", "G", "", ">x", "control", "tab", "f5" };
    std::vector<std::string> texts;
    for (auto a : parts) {
        texts.emplace_back(a);
        for (auto b : parts) {
            texts.push_back(std::string(a) + "-" + std::string(b));
            for (auto c : parts)
                texts.push_back(std::string(a) + "-" + std::string(b) + "-" + std::string(c));
        }
    }
    std::size_t parsed_count = 0;
    for (auto const& text : texts) {
        auto const first = resolve::parse_keystrokes(text);
        if (!first)
            continue;
        ++parsed_count;
        auto const again = resolve::parse_keystrokes(first->canonical);
        ASSERT_TRUE(again.has_value()) << text << " -> " << first->canonical;
        EXPECT_EQ(again->canonical, first->canonical) << text;
        // Sizes must agree before the loop indexes both lists. key_char is not compared, since
        // canonical text drops it.
        ASSERT_EQ(again->keystrokes.size(), first->keystrokes.size());
        for (std::size_t i = 0; i < first->keystrokes.size(); ++i) {
            EXPECT_EQ(again->keystrokes[i].modifiers, first->keystrokes[i].modifiers) << text;
            EXPECT_EQ(again->keystrokes[i].key, first->keystrokes[i].key) << text;
        }
    }
    // Without this, a parser that rejected every text would pass, because rejected texts are
    // skipped.
    EXPECT_GT(parsed_count, 100u);
}

TEST(KeystrokeText, DisplaysModifiersSymbolsAndKeys)
{
    struct Case {
        std::string_view text, display;
    };
    // A one-letter key is upper-cased when a modifier is held and left as it is alone, so "ctrl-w
    // h" shows "Ctrl+W h"; longer names such as f5 and home are not capitalised. Super comes after
    // Shift here, the reverse of the canonical order. Each keystroke falls back on its own: in
    // "ctrl-w foo-bar" the first is formatted and the second is shown as written.
    constexpr Case cases[] = {
        { "ctrl-w shift-v", "Ctrl+W Shift+V" },
        { "ctrl-w h", "Ctrl+W h" },
        { "ctrl-tab", "Ctrl+⇥" },
        { "ctrl-shift-tab", "Ctrl+Shift+⇥" },
        { "ctrl-alt-shift-c", "Ctrl+Alt+Shift+C" },
        { "ctrl-pagedown", "Ctrl+PgDn" },
        { "ctrl--", "Ctrl+-" },
        { "ctrl-+", "Ctrl++" },
        { "ctrl-,", "Ctrl+," },
        { "alt-enter", "Alt+⏎" },
        { "shift-g", "Shift+G" },
        { "g g", "g g" },
        { "escape", "⎋" },
        { "-", "-" },
        { "cmd-shift-p", "Shift+Super+P" },
        { "win-shift-p", "Shift+Super+P" },
        { "fn-a", "Fn+A" },
        { "ctrl-f5", "Ctrl+f5" },
        { "ctrl-home", "Ctrl+home" },
        { "space", "␣" },
        { "up down left right", "↑ ↓ ← →" },
        { "delete backspace pageup", "⌦ ⌫ PgUp" },
        { "shift", "shift" },
        { "ctrl-ä", "Ctrl+Ä" },
        { "ctrl-w foo-bar", "Ctrl+W foo-bar" }, // what does not parse is shown as written
        { "control-a", "control-a" },
        { "  ctrl-w\t h ", "Ctrl+W h" },
        { "", "" },
        { " \n ", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(resolve::display_keystrokes(c.text), c.display) << c.text;
}

}
}
