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

TEST(X11Keyboard, KeyNamesFollowTheFirstLevelOfTheLayout)
{
    auto kb = keyboard("de");
    ASSERT_TRUE(kb);
    // On a German layout the key right of 0 is ß; y and z swap places.
    EXPECT_EQ(describe(kb->press(key_minus)), "\xC3\x9F \xC3\x9F");
    constexpr xcb_keycode_t key_y_position = 29;
    EXPECT_EQ(describe(kb->press(key_y_position)), "z z");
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
