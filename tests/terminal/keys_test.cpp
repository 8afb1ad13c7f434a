/*
 * Checks how a key press becomes the bytes a terminal program reads. Tables of presses go through
 * encode_key() together with the terminal's modes and the option-as-meta setting, and each row
 * gives the exact bytes or says that the key propagates, meaning encode_key() returns nullopt. One
 * parameterized test runs the tables for named keys and for characters, while keypad keys have a
 * table and loop of their own. The last tests cover two character helpers directly: the US shift
 * table and the check that a string is one well-formed character.
 */
#include "terminal/keys.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {
namespace {

using config::OptionAsMeta;

// Modifiers written as letters: c control, a alt, s shift, p super ("platform"), f function.
KeyModifiers mods_of(std::string_view letters)
{
    // Starts without modifiers and only ever switches flags on, so the order of the letters and
    // repeats make no difference. A letter outside the five is ignored without an error, so a typo
    // in a row shows up only as wrong bytes.
    KeyModifiers m;
    for (char c : letters) {
        m.control |= c == 'c';
        m.alt |= c == 'a';
        m.shift |= c == 's';
        m.super |= c == 'p';
        m.function |= c == 'f';
    }
    return m;
}

struct KeyCase {
    std::string_view mods;
    std::string_view key;
    // No text and empty text are different inputs: for key "a", no_text falls back to the key name
    // and gives "a", while an empty string makes the key propagate.
    std::optional<std::string_view> text;
    bool app_cursor;
    OptionAsMeta meta;
    std::optional<std::string_view> bytes; // nullopt: the key propagates
};

constexpr auto None = OptionAsMeta::None;
constexpr auto Left = OptionAsMeta::Left;
constexpr auto Right = OptionAsMeta::Right;
constexpr auto Both = OptionAsMeta::Both;
// The same value under two names, so that a row shows which column it fills: no_text for the
// press, propagates for the expected result.
constexpr std::nullopt_t no_text = std::nullopt;
constexpr std::nullopt_t propagates = std::nullopt;

// The modifier parameter is 1 plus 1 for shift, 2 for alt and 4 for control: "cs" with left gives
// 1+1+4 = 6, and "cas" gives 8. In tilde keys it follows the key's own number, so shift with f5 is
// 15;2. A NUL result needs string_view with an explicit length, because built from the bare
// literal it would end at the NUL and expect empty bytes.
constexpr KeyCase named_cases[] = {
    // Cursor keys: CSI, SS3 in application cursor mode, CSI 1;m with any modifier.
    { "", "up", no_text, false, None, "\x1b[A" },
    { "", "down", no_text, false, None, "\x1b[B" },
    { "", "right", no_text, false, None, "\x1b[C" },
    { "", "left", no_text, false, None, "\x1b[D" },
    { "", "up", no_text, true, None, "\x1bOA" },
    { "", "down", no_text, true, None, "\x1bOB" },
    { "", "right", no_text, true, None, "\x1bOC" },
    { "", "left", no_text, true, None, "\x1bOD" },
    { "s", "up", no_text, false, None, "\x1b[1;2A" },
    { "s", "up", no_text, true, None, "\x1b[1;2A" },
    { "a", "down", no_text, true, None, "\x1b[1;3B" },
    { "as", "right", no_text, false, None, "\x1b[1;4C" },
    { "c", "left", no_text, true, None, "\x1b[1;5D" },
    { "cs", "left", no_text, false, None, "\x1b[1;6D" },
    { "ca", "up", no_text, false, None, "\x1b[1;7A" },
    { "cas", "up", no_text, true, None, "\x1b[1;8A" },
    { "", "home", no_text, false, None, "\x1b[H" },
    { "", "end", no_text, false, None, "\x1b[F" },
    { "", "home", no_text, true, None, "\x1bOH" },
    { "", "end", no_text, true, None, "\x1bOF" },
    { "s", "home", no_text, true, None, "\x1b[1;2H" },
    { "c", "end", no_text, false, None, "\x1b[1;5F" },
    // f1..f4 are SS3 whatever the modifiers.
    { "", "f1", no_text, false, None, "\x1bOP" },
    { "", "f2", no_text, false, None, "\x1bOQ" },
    { "", "f3", no_text, true, None, "\x1bOR" },
    { "", "f4", no_text, false, None, "\x1bOS" },
    { "cas", "f1", no_text, false, None, "\x1bOP" },
    { "s", "f4", no_text, false, None, "\x1bOS" },
    // Tilde keys, never an application variant.
    { "", "insert", no_text, false, None, "\x1b[2~" },
    { "", "delete", no_text, true, None, "\x1b[3~" },
    { "", "pageup", no_text, false, None, "\x1b[5~" },
    { "", "pagedown", no_text, false, None, "\x1b[6~" },
    { "s", "insert", no_text, false, None, "\x1b[2;2~" },
    { "a", "delete", no_text, false, None, "\x1b[3;3~" },
    { "cs", "pageup", no_text, false, None, "\x1b[5;6~" },
    { "c", "pagedown", no_text, false, None, "\x1b[6;5~" },
    { "", "f5", no_text, false, None, "\x1b[15~" },
    { "", "f6", no_text, false, None, "\x1b[17~" },
    { "", "f7", no_text, false, None, "\x1b[18~" },
    { "", "f8", no_text, false, None, "\x1b[19~" },
    { "", "f9", no_text, false, None, "\x1b[20~" },
    { "", "f10", no_text, false, None, "\x1b[21~" },
    { "", "f11", no_text, false, None, "\x1b[23~" },
    { "", "f12", no_text, false, None, "\x1b[24~" },
    { "s", "f5", no_text, false, None, "\x1b[15;2~" },
    { "cas", "f12", no_text, false, None, "\x1b[24;8~" },
    // Tab, enter, escape.
    { "", "tab", no_text, false, None, "\t" },
    { "s", "tab", no_text, false, None, "\x1b[Z" },
    { "c", "tab", no_text, false, None, "\t" },
    { "a", "tab", no_text, false, Both, "\t" },
    { "", "enter", "\r", false, None, "\r" },
    { "a", "enter", no_text, false, Both, "\r" },
    { "cs", "enter", no_text, false, None, "\r" },
    { "", "escape", no_text, false, None, "\x1b" },
    { "a", "escape", no_text, false, Both, "\x1b" },
    // Space.
    { "", "space", " ", false, None, " " },
    { "c", "space", no_text, false, None, std::string_view("\0", 1) },
    { "ca", "space", no_text, false, Both, std::string_view("\0", 1) },
    { "a", "space", " ", false, Both, "\x1b " },
    { "a", "space", " ", false, None, " " },
    { "s", "space", " ", false, None, " " },
    // Backspace: alt always prefixes ESC.
    { "", "backspace", no_text, false, None, "\x7f" },
    { "c", "backspace", no_text, false, None, "\x08" },
    { "a", "backspace", no_text, false, None, "\x1b\x7f" },
    { "ca", "backspace", no_text, false, None, "\x1b\x08" },
    { "s", "backspace", no_text, false, None, "\x7f" },
    // Super and function keep every key away from the program.
    { "p", "up", no_text, false, None, propagates },
    { "f", "a", "a", false, None, propagates },
    { "cp", "c", no_text, false, None, propagates },
};

// Control with a letter keeps the low five bits: "a" is 61 hex and gives 01, "z" is 7A and gives
// 1A. Names longer than one character, such as "f13", have to propagate and not be typed out as
// text. Left and Right rows both expect the ESC prefix, since mods_of sets a single alt flag that
// carries no side. The literal "\x1b" "b" is split because a hex escape takes in every hex digit
// that follows, and b is one.
constexpr KeyCase character_cases[] = {
    // Control: the letter AND 1F, and the punctuation table.
    { "c", "a", no_text, false, None, "\x01" },
    { "cs", "a", no_text, false, None, "\x01" },
    { "c", "z", no_text, false, None, "\x1a" },
    { "c", "2", no_text, false, None, std::string_view("\0", 1) },
    { "c", "@", no_text, false, None, std::string_view("\0", 1) },
    { "c", "[", no_text, false, None, "\x1b" },
    { "c", "\\", no_text, false, None, "\x1c" },
    { "c", "]", no_text, false, None, "\x1d" },
    { "c", "6", no_text, false, None, "\x1e" },
    { "c", "^", no_text, false, None, "\x1e" },
    { "c", "-", no_text, false, None, "\x1f" },
    { "c", "_", no_text, false, None, "\x1f" },
    { "c", "/", no_text, false, None, "\x7f" },
    { "c", "?", no_text, false, None, "\x7f" },
    { "c", "1", no_text, false, None, propagates },
    { "c", "A", no_text, false, None, propagates },
    { "c", ";", no_text, false, None, propagates },
    { "c", "f13", no_text, false, None, propagates },
    // Control with alt: ESC prefix only when alt is meta.
    { "ca", "a", no_text, false, Both, "\x1b\x01" },
    { "ca", "a", no_text, false, Right, "\x1b\x01" },
    { "ca", "a", no_text, false, None, "\x01" },
    // Alt as meta: ESC and the key name, shifted by the US table; the produced text is unused.
    { "a", "b", "\xe2\x88\xab", false, Left, "\x1b" "b" },
    { "as", "b", "B", false, Left, "\x1b" "B" },
    { "as", "1", "!", false, Both, "\x1b!" },
    { "a", "f13", no_text, false, Both, propagates },
    // Alt without meta: the produced text as it is.
    { "a", "b", "\xe2\x88\xab", false, None, "\xe2\x88\xab" },
    { "as", "b", "B", false, None, "B" },
    // Produced text wins over the key name.
    { "", "e", "\xc3\xa9", false, None, "\xc3\xa9" },
    { "s", "a", "A", false, None, "A" },
    { "", "a", "", false, None, propagates },
    // No produced text: the key name itself, shifted by the US table.
    { "", "a", no_text, false, None, "a" },
    { "s", "1", no_text, false, None, "!" },
    { "s", "[", no_text, false, None, "{" },
    { "", "\xc3\xb6", no_text, false, None, "\xc3\xb6" },
    { "", "f13", no_text, false, None, propagates },
    { "", "menu", no_text, false, None, propagates },
};

// Shared by both tables. The instances are registered as Named/EncodeKey and Characters/EncodeKey,
// so the plain TEST(EncodeKey, ...) further down forms a separate suite and does not clash with
// this fixture.
class EncodeKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EncodeKey, GivesTheTableBytes)
{
    auto const& c = GetParam();
    // The keypad and NumLock fields are left at their defaults, so these rows are presses on the
    // main keyboard.
    KeyPress const press { c.key, c.text, mods_of(c.mods) };
    auto const bytes = encode_key(press, KeyModes { c.app_cursor }, c.meta);
    // Keeps a propagating key apart from one that sends bytes. The expected string is built by
    // hand because std::string converts from string_view only explicitly.
    if (c.bytes)
        EXPECT_EQ(bytes, std::optional<std::string>(*c.bytes));
    else
        EXPECT_EQ(bytes, std::nullopt);
}

// GoogleTest wants unique test names made of letters, digits and underscores. The index makes them
// unique, since several rows share modifiers and key: row 8 of the named table, shift with up,
// becomes n8_s_up, and control with "[" in row 5 of the character table becomes n5_c_x.
std::string case_name(::testing::TestParamInfo<KeyCase> const& info)
{
    std::string name = "n" + std::to_string(info.index) + "_";
    for (char ch : info.param.mods)
        name += ch;
    name += '_';
    // The cast matters for keys such as "\xc3\xb6": where char is signed those bytes are negative,
    // and isalnum is undefined for negative values other than EOF.
    for (char ch : info.param.key)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : 'x';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Named, EncodeKey, ::testing::ValuesIn(named_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Characters, EncodeKey, ::testing::ValuesIn(character_cases), case_name);

// Keypad keys arrive named like their main-keyboard twins; the application keypad mode (DECKPAM)
// gives Enter, the digits and the operators their SS3 forms, with the modifier parameter after
// SS3 as xterm sends it, unless NumLock is on. The keypad's cursor and editing keys keep theirs.
TEST(EncodeKey, KeypadInApplicationAndNumericModes)
{
    struct Case {
        std::string_view mods;
        std::string_view key;
        std::optional<std::string_view> text;
        bool application;
        bool num_lock;
        std::optional<std::string_view> bytes;
    };
    // In the SS3 rows the final letter is the key's character code plus 40 hex: "+" is 2B and
    // gives 6B, "k"; "0" gives "p", "9" gives "y", and Enter, 0D, gives "M". A modifier parameter
    // stands between SS3 and that letter, so control, 1+4, makes "+" into O5k. NumLock brings back
    // the plain characters even in application mode.
    Case const cases[] = {
        { "", "enter", no_text, true, false, "\x1bOM" },
        { "", "enter", no_text, false, false, "\r" },
        { "", "enter", no_text, true, true, "\r" },
        { "s", "enter", no_text, true, false, "\x1bO2M" },
        { "c", "+", "+", true, false, "\x1bO5k" },
        { "", "+", "+", true, false, "\x1bOk" },
        { "", "-", "-", true, false, "\x1bOm" },
        { "", "*", "*", true, false, "\x1bOj" },
        { "", "/", "/", true, false, "\x1bOo" },
        { "", "+", "+", false, false, "+" },
        { "", "0", "0", true, false, "\x1bOp" },
        { "", "9", "9", true, false, "\x1bOy" },
        { "", ".", ".", true, false, "\x1bOn" },
        { "", "7", "7", true, true, "7" },
        { "", "+", "+", true, true, "+" },
        { "", "home", no_text, true, false, "\x1b[H" },
        { "", "delete", no_text, true, false, "\x1b[3~" },
        { "", "begin", no_text, false, false, "\x1b[E" },
    };
    for (auto const& c : cases) {
        KeyPress const press { c.key, c.text, mods_of(c.mods), true, c.num_lock };
        // Only the keypad mode is set per row. Application cursor mode stays off, which is why
        // home is expected as CSI H and not as SS3 H.
        KeyModes modes;
        modes.application_keypad = c.application;
        // Every row here expects bytes, so the optional is converted as a whole. The loop gives no
        // test names, so the streamed text has to identify the failing row, and EXPECT lets the
        // remaining rows run.
        EXPECT_EQ(encode_key(press, modes, None), std::optional<std::string>(c.bytes))
            << c.mods << " " << c.key << (c.application ? " application" : " numeric") << (c.num_lock ? " numlock" : "");
    }
    // The same names off the keypad are the main keyboard's keys whatever the mode.
    KeyModes application;
    application.application_keypad = true;
    EXPECT_EQ(encode_key(KeyPress { "enter", no_text, {} }, application, None), "\r");
    EXPECT_EQ(encode_key(KeyPress { "+", "+", {} }, application, None), "+");
}

TEST(UsShiftedChar, ShiftsTheUsRowsAndLeavesTheRest)
{
    // The two strings are matched by position: index 7 pairs "0" with ")", and the next pairs "1"
    // with "!". A new key must go into both at the same place.
    constexpr std::u32string_view in = U"',-./[\\0123456789;=`]az";
    constexpr std::u32string_view out = U"\"<_>?{|)!@#$%^&*(:+~}AZ";
    // Has to stop the test when the lengths differ, as the loop indexes out by the length of in.
    ASSERT_EQ(in.size(), out.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(us_shifted_char(in[i]), out[i]) << "index " << i;
    // Characters that are already shifted, the space and anything outside the US layout come back
    // as they are, so shifting twice does no harm.
    for (char32_t unchanged : { U'A', U'!', U' ', U'\u00e9', U'\u4e2d' })
        EXPECT_EQ(us_shifted_char(unchanged), unchanged);
}

TEST(SingleChar, AcceptsExactlyOneWellFormedCharacter)
{
    // The result is the decoded code point, not a byte: e4 b8 ad becomes U+4E2D. Rejected are the
    // empty string, two characters, a three-byte sequence cut after its second byte, and ff, which
    // occurs nowhere in UTF-8.
    EXPECT_EQ(single_char("a"), U'a');
    EXPECT_EQ(single_char("\xe4\xb8\xad"), U'\u4e2d');
    EXPECT_EQ(single_char(""), std::nullopt);
    EXPECT_EQ(single_char("ab"), std::nullopt);
    EXPECT_EQ(single_char("\xe4\xb8"), std::nullopt);
    EXPECT_EQ(single_char("\xff"), std::nullopt);
}

}
}
