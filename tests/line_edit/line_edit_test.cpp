#include "line_edit/line_edit.hpp"

#include <gtest/gtest.h>

namespace quorvex::line_edit {
namespace {

// Editor states are written as text with "|" at the cursor and "[" at the anchor, so
// "a[bc|" is the text "abc", anchor 1, cursor 3. Neither mark is a character of the text.
LineEdit parse(std::string_view picture)
{
    LineEdit edit;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < picture.size();) {
        if (picture[i] == '|') {
            edit.cursor = characters;
            ++i;
        } else if (picture[i] == '[') {
            edit.anchor = characters;
            ++i;
        } else {
            // Count a whole UTF-8 sequence as one character.
            std::size_t length = 1;
            while (i + length < picture.size()
                && (static_cast<unsigned char>(picture[i + length]) & 0xC0) == 0x80)
                ++length;
            edit.text.append(picture.substr(i, length));
            i += length;
            ++characters;
        }
    }
    return edit;
}

std::string picture_of(LineEdit const& edit)
{
    std::string out;
    std::size_t characters = 0;
    auto const marks = [&] {
        if (edit.anchor == characters)
            out += '[';
        if (edit.cursor == characters)
            out += '|';
    };
    for (std::size_t i = 0; i < edit.text.size(); ++characters) {
        marks();
        std::size_t length = 1;
        while (i + length < edit.text.size()
            && (static_cast<unsigned char>(edit.text[i + length]) & 0xC0) == 0x80)
            ++length;
        out.append(edit.text, i, length);
        i += length;
    }
    marks();
    return out;
}

Modifiers modifiers_of(std::string_view names)
{
    Modifiers held;
    held.control = names.find("ctrl") != std::string_view::npos;
    held.alt = names.find("alt") != std::string_view::npos;
    held.shift = names.find("shift") != std::string_view::npos;
    held.platform = names.find("super") != std::string_view::npos;
    held.function = names.find("fn") != std::string_view::npos;
    return held;
}

struct KeyCase {
    char const* name;
    std::string_view before;
    std::string_view modifiers;
    std::string_view key;
    std::optional<std::string_view> typed;
    std::string_view after;
    bool handled = true;
};

KeyCase const key_cases[] = {
    // Selecting with shift, then collapsing to either end.
    { "ShiftLeftSelects", "ab|c", "shift", "left", {}, "a|b[c" },
    { "RightCollapsesToEnd", "a|b[c", "", "right", {}, "ab|c" },
    { "LeftCollapsesToStart", "a|b[c", "", "left", {}, "a|bc" },
    { "ShiftLeftKeepsAnchor", "a|b[c", "shift", "left", {}, "|ab[c" },
    { "ShiftRightKeepsAnchor", "[a|bc", "shift", "right", {}, "[ab|c" },
    { "AnchorAtCursorIsNoSelection", "a[|bc", "", "left", {}, "|abc" },
    { "LeftAtStart", "|abc", "", "left", {}, "|abc" },
    { "RightAtEnd", "abc|", "", "right", {}, "abc|" },
    { "PlatformLeft", "ab|c", "super", "left", {}, "|abc" },
    { "PlatformShiftRight", "a|bc", "super-shift", "right", {}, "a[bc|" },
    // Word moves and word deletes.
    { "ControlRightFromStart", "|foo bar", "ctrl", "right", {}, "foo| bar" },
    { "AltRightFromWordEnd", "foo| bar", "alt", "right", {}, "foo bar|" },
    { "ControlLeftFromEnd", "foo bar|", "ctrl", "left", {}, "foo |bar" },
    { "ControlBackspace", "foo bar|", "ctrl", "backspace", {}, "foo |" },
    { "AltBackspace", "foo bar|", "alt", "backspace", {}, "foo |" },
    { "PlatformBackspace", "foo bar|", "super", "backspace", {}, "|" },
    { "ControlDelete", "|foo bar", "ctrl", "delete", {}, "| bar" },
    { "PlatformDeleteIsPlainDelete", "|foo bar", "super", "delete", {}, "|oo bar" },
    { "WordsAreUnicodeLetters", "h\xC3\xA9llo w\xC3\xB6rld|", "ctrl", "left", {},
        "h\xC3\xA9llo |w\xC3\xB6rld" },
    { "DigitsAreWordCharacters", "|x2 y", "ctrl", "right", {}, "x2| y" },
    // Line ends, also through control-a and control-e, extending with shift.
    { "Home", "ab|c", "", "home", {}, "|abc" },
    { "ShiftEnd", "a|bc", "shift", "end", {}, "a[bc|" },
    { "ControlA", "ab|c", "ctrl", "a", "a", "|abc" },
    { "ControlE", "a|bc", "ctrl", "e", "e", "abc|" },
    { "ControlShiftA", "ab|c", "ctrl-shift", "a", "A", "|ab[c" },
    { "ControlShiftE", "a|bc", "ctrl-shift", "e", "E", "a[bc|" },
    // Deleting characters, selections and nothing.
    { "Backspace", "ab|c", "", "backspace", {}, "a|c" },
    { "BackspaceAtStart", "|abc", "", "backspace", {}, "|abc" },
    { "BackspaceSelection", "a[bc|d", "", "backspace", {}, "a|d" },
    { "DeleteSelection", "a|bc[d", "ctrl", "delete", {}, "a|d" },
    { "DeleteAtEnd", "abc|", "", "delete", {}, "abc|" },
    { "BackspaceMultiByte", "x\xC3\xA9|", "", "backspace", {}, "x|" },
    { "DeleteWide", "|\xE4\xB8\xAD\xE6\x96\x87", "", "delete", {}, "|\xE6\x96\x87" },
    // Typing: plain, with shift or alt, replacing the selection; shortcuts are left alone.
    { "Types", "a|c", "", "b", "b", "ab|c" },
    { "TypesWithShift", "a|", "shift", "b", "B", "aB|" },
    { "TypesWithAlt", "a|", "alt", "o", "\xC3\xB8", "a\xC3\xB8|" },
    { "TypingReplacesSelection", "a[bc|d", "", "x", "x", "ax|d" },
    { "TypingReplacesBackwardSelection", "a|bc[d", "", "\xC3\xA9", "\xC3\xA9", "a\xC3\xA9|d" },
    { "ControlWithTextIgnored", "a|", "ctrl", "x", "x", "a|", false },
    { "PlatformWithTextIgnored", "a|", "super", "v", "v", "a|", false },
    { "FunctionWithTextIgnored", "a|", "fn", "x", "x", "a|", false },
    { "KeyWithoutText", "a|", "", "f5", {}, "a|", false },
    { "PlainAWithoutText", "a|", "", "a", {}, "a|", false },
};

class LineEditKey : public ::testing::TestWithParam<KeyCase> { };

TEST_P(LineEditKey, Edits)
{
    KeyCase const& c = GetParam();
    LineEdit edit = parse(c.before);
    bool const handled = edit.handle_key(Keystroke { c.key, c.typed, modifiers_of(c.modifiers) });
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(picture_of(edit), c.after);
}

INSTANTIATE_TEST_SUITE_P(LineEdit, LineEditKey, ::testing::ValuesIn(key_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(LineEdit, InsertTurnsLineBreaksAndControlsIntoSpaces)
{
    LineEdit edit = parse("x|y");
    edit.insert("a\r\nb");
    EXPECT_EQ(picture_of(edit), "xa  b|y");

    // A paste replaces the selection; a lone carriage return also becomes one space.
    edit = parse("[ab|c");
    edit.insert("1\r2\n");
    EXPECT_EQ(picture_of(edit), "1 2 |c");

    // Every other control (tab, escape, DEL, C1) is one space too: invisible in the field, it
    // would act as a key once a startup command is typed into a shell.
    edit = parse("|");
    edit.insert("a\tb\x1b[201~\x7f\xc2\x9b" "c\xc2\xa0" "d");
    EXPECT_EQ(picture_of(edit), "a b [201~  c\xc2\xa0" "d|");
    EXPECT_EQ(edit.cursor, 14u);

    // An empty insertion removes the selection (cut) and nothing else.
    edit = parse("a|b[c");
    edit.insert("");
    EXPECT_EQ(picture_of(edit), "a|c");
    edit.insert("");
    EXPECT_EQ(picture_of(edit), "a|c");
}

// Catches pasted ill-formed UTF-8 merging with a later paste and leaving the cursor past the end.
TEST(LineEdit, InsertOfIllFormedBytesKeepsTextValid)
{
    LineEdit edit;
    edit.insert("\xE4");
    edit.insert("\xB8\x80");
    EXPECT_EQ(edit.text, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(edit.cursor, 3u);
    EXPECT_EQ(edit.character_count(), 3u);
}

TEST(LineEdit, PositionsAreCharactersAndRangesAreBytes)
{
    LineEdit edit("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(edit.cursor, 3u);
    EXPECT_FALSE(edit.anchor);
    EXPECT_EQ(edit.selection_range(), std::nullopt);

    edit = parse("[\xC3\xA9|");
    EXPECT_EQ(edit.selection_range(), (ByteRange { 0, 2 }));
    edit = parse("a|\xE4\xB8\xAD\xF0\x9F\x98\x80[b");
    EXPECT_EQ(edit.selection_range(), (ByteRange { 1, 8 }));
    edit = parse("ab[|c");
    EXPECT_EQ(edit.selection_range(), std::nullopt);

    // Positions past the text count as its end.
    edit = parse("a\xC3\xA9");
    edit.anchor = 1;
    edit.cursor = 40;
    EXPECT_EQ(edit.selection_range(), (ByteRange { 1, 3 }));
    edit.delete_range(1, 99);
    EXPECT_EQ(picture_of(edit), "a|");
    edit.cursor = 40;
    EXPECT_TRUE(edit.handle_key(Keystroke { "backspace", {}, {} }));
    EXPECT_EQ(picture_of(edit), "|");
}

TEST(LineEdit, WordBoundaries)
{
    LineEdit edit = parse("|foo bar");
    EXPECT_EQ(edit.word_boundary(Direction::Forward), 3u);
    edit.cursor = 3;
    EXPECT_EQ(edit.word_boundary(Direction::Forward), 7u);
    edit.cursor = 7;
    EXPECT_EQ(edit.word_boundary(Direction::Backward), 4u);
    edit.cursor = 4;
    EXPECT_EQ(edit.word_boundary(Direction::Backward), 0u);
    // Only separators: both ends of the text.
    edit = parse("-|-.");
    EXPECT_EQ(edit.word_boundary(Direction::Forward), 3u);
    EXPECT_EQ(edit.word_boundary(Direction::Backward), 0u);
}

}
}
