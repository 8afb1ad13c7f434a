/*
 * Turns key presses and pasted text into edits of one UTF-8 string. Key handling clamps the cursor
 * and anchor to the text, then either moves the cursor, deletes a range or passes typed text on to
 * insertion. Cursor and anchor count characters, so each edit converts them to byte offsets just
 * before it cuts the string, and again after any change. Both edit paths clear the anchor, since
 * its position may no longer exist in the new text.
 */
#include "line_edit/line_edit.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <utility>

namespace quorvex::line_edit {

namespace {

// Underscores and punctuation are not word characters, so "foo_bar" is two words to the word keys.
bool is_word_character(char32_t cp)
{
    return sys::unicode::is_alphabetic(cp) || sys::unicode::is_numeric(cp);
}

}

// The cursor's initializer reads the text, so this relies on the text being declared before the
// cursor in the class.
LineEdit::LineEdit(std::string initial_text)
    : text(std::move(initial_text))
    , cursor(character_count())
{
}

std::size_t LineEdit::character_count() const { return sys::unicode::code_point_count(text); }

std::size_t LineEdit::word_boundary(Direction direction) const
{
    // Decoding once keeps a walk over a long line linear.
    std::u32string characters;
    for (std::string_view rest = text; !rest.empty();) {
        auto const [cp, length] = sys::unicode::decode_utf8(rest);
        characters += cp;
        rest.remove_prefix(length);
    }
    // With "foo bar", going backward from 7 stops at 4, and going forward from 3 skips the space
    // and stops at 7.
    std::size_t position = std::min(cursor, characters.size());
    if (direction == Direction::Forward) {
        while (position < characters.size() && !is_word_character(characters[position]))
            ++position;
        while (position < characters.size() && is_word_character(characters[position]))
            ++position;
    } else {
        while (position > 0 && !is_word_character(characters[position - 1]))
            --position;
        while (position > 0 && is_word_character(characters[position - 1]))
            --position;
    }
    return position;
}

std::optional<ByteRange> LineEdit::selection_range() const
{
    if (!anchor || *anchor == cursor)
        return std::nullopt;
    auto const [first, last] = std::minmax(*anchor, cursor);
    return ByteRange { sys::unicode::byte_offset(text, first),
        sys::unicode::byte_offset(text, last) };
}

void LineEdit::delete_range(std::size_t start, std::size_t end)
{
    std::size_t const start_byte = sys::unicode::byte_offset(text, start);
    // A reversed range becomes an empty one; otherwise the unsigned length below would wrap and
    // erase to the end of the text.
    std::size_t const end_byte = std::max(start_byte, sys::unicode::byte_offset(text, end));
    text.erase(start_byte, end_byte - start_byte);
    anchor.reset();
    // Counted after the erase, so a start past the end, such as 9 in a text of 5 characters,
    // leaves the cursor at 5.
    cursor = std::min(start, character_count());
}

std::string one_line_text(std::string_view text)
{
    // Repaired first, because the byte tests below rely on valid UTF-8: there, bytes under 0x80
    // and C2 never occur inside another character.
    std::string const valid = sys::unicode::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        auto const byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += ' ';
            continue;
        }
        // C1 controls are U+0080..U+009F: C2 80 .. C2 9F once the text is valid UTF-8.
        if (byte == 0xC2 && i + 1 < valid.size()) {
            auto const next = static_cast<unsigned char>(valid[i + 1]);
            // C2 85 becomes one space, while C2 A0, the no-break space, lies outside the range and
            // is kept.
            if (next >= 0x80 && next <= 0x9F) {
                out += ' ';
                ++i;
                continue;
            }
        }
        out += valid[i];
    }
    return out;
}

void LineEdit::insert(std::string_view inserted)
{
    if (auto const selection = selection_range()) {
        text.erase(selection->start, selection->end - selection->start);
        // Must come before the anchor is cleared, as the selection may start at either of the two.
        cursor = std::min(*anchor, cursor);
    }
    anchor.reset();

    // Pasted text may be any bytes; the field holds UTF-8 so that its positions stay characters
    // (an ill-formed tail would merge with the next character and leave the cursor past the end).
    std::string const single_line = one_line_text(inserted);
    cursor = std::min(cursor, character_count());
    text.insert(sys::unicode::byte_offset(text, cursor), single_line);
    // Counts the converted text, not its bytes: "é" and a line feed add 3 bytes but move the
    // cursor by 2.
    cursor += sys::unicode::code_point_count(single_line);
}

bool LineEdit::handle_key(Keystroke const& keystroke)
{
    Modifiers const& held = keystroke.modifiers;
    bool const word = held.control || held.alt;
    std::size_t const count = character_count();
    std::size_t const at = std::min(cursor, count);

    std::optional<std::pair<std::size_t, std::size_t>> selection;
    if (anchor && *anchor != cursor) {
        auto const [first, last] = std::minmax(std::min(*anchor, count), at);
        // Copies the two positions, so the bounds no longer depend on the anchor.
        selection = std::pair { first, last };
    }

    // With shift the anchor stays where the selection began (set here if there was none);
    // without it any selection is dropped.
    auto const move_to = [&](std::size_t target) {
        if (!held.shift)
            anchor.reset();
        else if (!anchor)
            anchor = at;
        cursor = target;
    };
    // At 0 it stays 0, as the unsigned subtraction would wrap; backspace there then deletes an
    // empty range.
    std::size_t const left_of = at > 0 ? at - 1 : 0;
    std::size_t const right_of = std::min(at + 1, count);
    std::string_view const key = keystroke.key;

    // With anchor 1 and cursor 4, plain left goes to 1 and plain right to 4, while shift-left
    // extends from the cursor to 3.
    if (key == "left") {
        if (held.platform)
            move_to(0);
        else if (word)
            move_to(word_boundary(Direction::Backward));
        else if (!selection || held.shift)
            move_to(left_of);
        else
            move_to(selection->first);
        return true;
    }
    if (key == "right") {
        if (held.platform)
            move_to(count);
        else if (word)
            move_to(word_boundary(Direction::Forward));
        else if (!selection || held.shift)
            move_to(right_of);
        else
            move_to(selection->second);
        return true;
    }
    if (key == "home" || (key == "a" && held.control)) {
        move_to(0);
        return true;
    }
    if (key == "end" || (key == "e" && held.control)) {
        move_to(count);
        return true;
    }
    if (key == "backspace") {
        if (selection)
            delete_range(selection->first, selection->second);
        else if (held.platform)
            delete_range(0, at);
        else if (word)
            delete_range(word_boundary(Direction::Backward), at);
        else
            delete_range(left_of, at);
        return true;
    }
    if (key == "delete") {
        // No platform rule: platform-delete deletes one character, as plain delete does.
        if (selection)
            delete_range(selection->first, selection->second);
        else if (word)
            delete_range(at, word_boundary(Direction::Forward));
        else
            delete_range(at, right_of);
        return true;
    }
    // Alt is not excluded, so characters typed with it held are inserted. Plain "a" and "e" also
    // arrive here, since the tests above take them only with control.
    if (keystroke.text && !held.control && !held.platform && !held.function) {
        insert(*keystroke.text);
        return true;
    }
    return false;
}

}
