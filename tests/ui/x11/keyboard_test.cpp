#include "ui/x11/keyboard.hpp"

#include <gtest/gtest.h>

namespace ui::x11 {
namespace {

// evdev key codes (Linux input code + 8).
constexpr xcb_keycode_t key_a = 38, key_e = 26, key_1 = 10, key_minus = 20, key_return = 36, key_f5 = 71,
                        key_left_shift = 50, key_left_control = 37, key_right_alt = 108, key_up = 111;

std::unique_ptr<Keyboard> keyboard(char const* layout = "us")
{
    // Right Alt is the compose key, as many set it up.
    auto made = Keyboard::create_from_names(layout, "compose:ralt",
                                            "<Multi_key> <a> <e> : \"\xC3\xA6\"\n<Multi_key> <o> <o> : \"\xC2\xB0\"\n");
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
}

std::string describe(std::optional<Keystroke> const& k)
{
    if (!k) return "(none)";
    return k->to_string() + (k->key_char ? " " + *k->key_char : "");
}

TEST(X11Keyboard, PressesNameTheKeyAndCarryTheText)
{
    auto kb = keyboard();
    ASSERT_TRUE(kb);
    EXPECT_EQ(describe(kb->press(key_a)), "a a");
    EXPECT_EQ(describe(kb->press(key_1)), "1 1");
    EXPECT_EQ(describe(kb->press(key_minus)), "- -");
    EXPECT_EQ(describe(kb->press(key_return)), "enter");
    EXPECT_EQ(describe(kb->press(key_f5)), "f5");
    EXPECT_EQ(describe(kb->press(key_up)), "up");

    kb->update_key_state(key_left_shift, true);
    // The name stays the unshifted key; the text follows the layout.
    EXPECT_EQ(describe(kb->press(key_a)), "shift-a A");
    EXPECT_EQ(describe(kb->press(key_1)), "shift-1 !");
    kb->update_key_state(key_left_shift, false);

    kb->update_key_state(key_left_control, true);
    EXPECT_EQ(describe(kb->press(key_a)), "ctrl-a") << "a control chord produces no text";
    kb->update_key_state(key_left_control, false);
    EXPECT_EQ(kb->modifiers(), Modifiers {});

    EXPECT_FALSE(kb->press(key_left_shift)) << "a lone modifier is no keystroke";
}

TEST(X11Keyboard, ComposeSequenceGivesOneKeystrokeWithItsText)
{
    auto kb = keyboard();
    ASSERT_TRUE(kb);
    EXPECT_FALSE(kb->press(key_right_alt));
    EXPECT_FALSE(kb->press(key_a)) << "keys inside a sequence are swallowed";
    EXPECT_EQ(describe(kb->press(key_e)), "e \xC3\xA6");
    // A sequence that matches nothing is dropped as a whole, then typing goes on normally.
    EXPECT_FALSE(kb->press(key_right_alt));
    EXPECT_FALSE(kb->press(key_1));
    EXPECT_EQ(describe(kb->press(key_a)), "a a");
}

// The keymap as a Wayland compositor sends it: xkb text.
std::string keymap_text(char const* layout)
{
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       xkb_context_unref);
    xkb_rule_names names { "evdev", "pc105", layout, nullptr, "compose:ralt" };
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    std::unique_ptr<char, decltype(&std::free)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1),
                                                     std::free);
    return text.get();
}

// A compositor sends a keymap whenever the seat's keyboard changes: the keys follow the new one,
// the compose table stays, and so does a sequence begun under the old keymap.
TEST(X11Keyboard, NewKeymapKeepsComposeSequences)
{
    auto kb = keyboard();
    ASSERT_TRUE(kb);
    EXPECT_FALSE(kb->press(key_right_alt));
    ASSERT_TRUE(kb->replace_keymap_text(keymap_text("de")));
    EXPECT_FALSE(kb->press(key_a));
    EXPECT_EQ(describe(kb->press(key_e)), "e \xC3\xA6") << "the sequence begun before the change";
    EXPECT_EQ(describe(kb->press(key_minus)), "\xC3\x9F \xC3\x9F") << "keys follow the new layout";
    EXPECT_FALSE(kb->press(key_right_alt));
    EXPECT_FALSE(kb->press(key_a));
    EXPECT_EQ(describe(kb->press(key_e)), "e \xC3\xA6");

    EXPECT_FALSE(kb->replace_keymap_text("xkb_keymap { not a keymap"));
    EXPECT_EQ(describe(kb->press(key_minus)), "\xC3\x9F \xC3\x9F") << "a keymap that fails leaves the last";
}

TEST(X11Keyboard, KeyNamesFollowTheFirstLevelOfTheLayout)
{
    auto kb = keyboard("de");
    ASSERT_TRUE(kb);
    // On a German layout the key right of 0 is ß; y and z swap places.
    EXPECT_EQ(describe(kb->press(key_minus)), "\xC3\x9F \xC3\x9F");
    constexpr xcb_keycode_t key_y_position = 29;
    EXPECT_EQ(describe(kb->press(key_y_position)), "z z");
}

// The keypad's keys are named as NumLock makes them (7 or home), marked as keypad keys, and carry
// the NumLock state, so that a terminal can encode them and bindings on "enter" still match.
TEST(X11Keyboard, KeypadKeysFollowNumLockAndSayTheyAreKeypadKeys)
{
    constexpr xcb_keycode_t key_num_lock = 77, key_kp_7 = 79, key_kp_add = 86, key_kp_enter = 104;
    auto kb = keyboard();
    ASSERT_TRUE(kb);
    auto const pad = [&](xcb_keycode_t code) {
        auto const k = kb->press(code);
        if (!k) return std::string("(none)");
        return describe(k) + (k->keypad ? " keypad" : "") + (k->num_lock ? " numlock" : "");
    };
    EXPECT_EQ(pad(key_kp_7), "home keypad");
    EXPECT_EQ(pad(key_kp_add), "+ + keypad");
    EXPECT_EQ(pad(key_kp_enter), "enter keypad");
    EXPECT_EQ(pad(key_return), "enter");
    EXPECT_TRUE(kb->press(key_kp_enter)->matches(*Keystroke::parse("enter"))) << "a binding on enter";

    kb->update_key_state(key_num_lock, true);
    kb->update_key_state(key_num_lock, false);
    EXPECT_EQ(pad(key_kp_7), "7 7 keypad numlock");
    EXPECT_EQ(pad(key_kp_enter), "enter keypad numlock");
    EXPECT_EQ(pad(key_a), "a a numlock");
    EXPECT_EQ(kb->release(key_kp_7)->key, "7") << "the release names the key as its press did";
}

TEST(X11Keyboard, ProducedTextDropsControlCharactersAndChords)
{
    struct Case {
        char const* utf8;
        Modifiers modifiers;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { "a", {}, "a" },
        { "\xC3\xA9", {}, "\xC3\xA9" },
        { "a", { .alt = true }, "a" },
        { "\x01", { .control = true }, std::nullopt },
        { "\r", {}, std::nullopt },
        { "\x7f", {}, std::nullopt },
        { "x", { .super = true }, std::nullopt },
        { "", {}, std::nullopt },
    };
    for (auto const& c : cases) EXPECT_EQ(produced_text(c.utf8, c.modifiers), c.expected) << c.utf8;
}

}
}
