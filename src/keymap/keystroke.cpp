/*
 * Reads keystroke text into modifiers and a key, and writes it back in canonical or display form.
 * A sequence is first cut at white space, then each piece at its dashes; modifier words set flags
 * and the remaining part becomes the key. The canonical form brings different spellings of a
 * keystroke to one text, while the display functions start from text and parse it again. Text that
 * breaks the syntax gives an empty or error result, except for display, which falls back to the
 * text itself.
 */
#include "keymap/keystroke.hpp"

#include "sys/unicode.hpp"

#include <utf8proc.h>

#include <array>

namespace quorvex::keymap {

namespace {

// Folds A to Z only, whatever the locale; bytes outside ASCII have to match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower
            = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Sets the modifier that `part` names and answers whether it named one. "control" is not a
// modifier word: it is read as a key.
bool apply_modifier_word(std::string_view part, Modifiers& modifiers)
{
    if (equals_ignoring_ascii_case(part, "ctrl") || equals_ignoring_ascii_case(part, "secondary"))
        modifiers.control = true;
    else if (equals_ignoring_ascii_case(part, "alt"))
        modifiers.alt = true;
    else if (equals_ignoring_ascii_case(part, "shift"))
        modifiers.shift = true;
    else if (equals_ignoring_ascii_case(part, "fn"))
        modifiers.function = true;
    else if (equals_ignoring_ascii_case(part, "cmd") || equals_ignoring_ascii_case(part, "super")
        || equals_ignoring_ascii_case(part, "win"))
        modifiers.super = true;
    else
        return false;
    return true;
}

// A lone capital letter is that letter with shift; otherwise ASCII letters are lower-cased and
// everything else is kept as written.
std::string key_name(std::string_view part, Modifiers& modifiers)
{
    // The size test keeps this to a single letter: "G" becomes g with shift, the same as
    // "shift-g", while "Tab" is just tab. The flag is set in the caller's modifiers.
    if (part.size() == 1 && part[0] >= 'A' && part[0] <= 'Z') {
        modifiers.shift = true;
        return std::string(1, static_cast<char>(part[0] - 'A' + 'a'));
    }
    std::string key(part);
    for (auto& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// A keystroke of modifiers only is a press of the first of them (shift, ctrl, alt, super, fn).
std::string modifier_as_key(Modifiers& modifiers)
{
    // The flag is cleared as it turns into the key, so the modifier does not count twice:
    // "ctrl-shift" becomes the key shift with control still held, and its canonical text
    // "ctrl-shift" parses to the same again.
    if (modifiers.shift) {
        modifiers.shift = false;
        return "shift";
    }
    if (modifiers.control) {
        modifiers.control = false;
        return "control";
    }
    if (modifiers.alt) {
        modifiers.alt = false;
        return "alt";
    }
    if (modifiers.super) {
        modifiers.super = false;
        return "platform";
    }
    // Needs no test: the caller comes here only when no part was a key, so at least one modifier
    // was set, and the other four are ruled out by now.
    modifiers.function = false;
    return "function";
}

std::string_view key_symbol(std::string_view key)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> symbols = { {
        { "up", "↑" },
        { "down", "↓" },
        { "left", "←" },
        { "right", "→" },
        { "tab", "⇥" },
        { "enter", "⏎" },
        { "space", "␣" },
        { "escape", "⎋" },
        { "delete", "⌦" },
        { "backspace", "⌫" },
        { "pageup", "PgUp" },
        { "pagedown", "PgDn" },
    } };
    for (auto const& [name, symbol] : symbols) {
        if (name == key)
            return symbol;
    }
    return {};
}

// The key name of one character (one scalar value) upper-cased, else none.
std::optional<std::string> upper_single_character(std::string_view key)
{
    if (key.empty())
        return std::nullopt;
    auto const decoded = sys::unicode::decode_utf8(key);
    // More bytes than the first character took means a word such as "home", which has no
    // upper-case form here.
    if (decoded.length != key.size())
        return std::nullopt;
    std::string upper;
    sys::unicode::append_utf8(upper,
        static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(decoded.code_point))));
    return upper;
}

}

// The fixed order makes the text fit for comparison: "shift-ctrl-c" and "ctrl-shift-c" both give
// "ctrl-shift-c".
std::string Keystroke::canonical_text() const
{
    std::string text;
    if (modifiers.function)
        text += "fn-";
    if (modifiers.control)
        text += "ctrl-";
    if (modifiers.alt)
        text += "alt-";
    if (modifiers.super)
        text += "super-";
    if (modifiers.shift)
        text += "shift-";
    text += key;
    return text;
}

}

namespace quorvex::keymap::resolve {

std::optional<Keystroke> parse_keystroke(std::string_view text)
{
    std::vector<std::string_view> parts;
    // Empty parts are kept, since they mark the minus key: "ctrl--" gives "ctrl", "" and "". Empty
    // text gives one empty part, so the list is never empty.
    for (std::size_t start = 0;;) {
        auto const dash = text.find('-', start);
        if (dash == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }

    Keystroke keystroke;
    std::optional<std::string> key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto const part = parts[i];
        if (apply_modifier_word(part, keystroke.modifiers))
            continue;
        // Only "key->c" lets reading go on past the key; a second key after it ("a->x-b") would
        // silently replace the first, so it is refused like any key that is not last.
        if (key)
            return std::nullopt;
        if (i + 1 == parts.size()) {
            key = key_name(part, keystroke.modifiers);
            continue;
        }
        auto const next = parts[i + 1];
        // The end of the text is tested because an empty next part is not enough: "ctrl-a--b" has
        // one too, and is refused below.
        if (next.empty() && text.ends_with('-')) {
            // "ctrl--" and "-": the minus key, and the rest of the text is ignored.
            key = "-";
            break;
        }
        // For "ctrl-a->x" the parts are "ctrl", "a" and ">x", so the key is a and its character x.
        // In "a->" the character is absent and the text is refused, but "ctrl->" is accepted, as
        // its ">" is the last part and so the key.
        if (next.size() > 1 && next.starts_with('>')) {
            key = key_name(part, keystroke.modifiers);
            keystroke.key_char = std::string(next.substr(1));
            // Steps over the ">x" part, which would otherwise be taken for a second key; a
            // modifier word after it still counts.
            ++i;
            continue;
        }
        return std::nullopt;
    }
    if (!key)
        keystroke.key = modifier_as_key(keystroke.modifiers);
    else if (key->empty() && !keystroke.modifiers.any())
        return std::nullopt; // "->x": nothing to press, and no canonical text to store it under
    else
        keystroke.key = std::move(*key);
    return keystroke;
}

// The pieces are views into `text`, so its storage must outlive them. Decoding whole characters
// lets white space of several bytes separate pieces as well.
std::vector<std::string_view> split_keystrokes(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        auto const decoded = sys::unicode::decode_utf8(text.substr(position));
        if (sys::unicode::is_white_space(decoded.code_point)) {
            // False at leading white space and inside a run, where the piece would be empty.
            if (position > piece_start)
                pieces.push_back(text.substr(piece_start, position - piece_start));
            piece_start = position + decoded.length;
        }
        position += decoded.length;
    }
    if (text.size() > piece_start)
        pieces.push_back(text.substr(piece_start));
    return pieces;
}

std::expected<KeystrokeSequence, std::string> parse_keystrokes(std::string_view text)
{
    auto const pieces = split_keystrokes(text);
    if (pieces.empty())
        return std::unexpected(std::string("empty keystroke"));
    KeystrokeSequence sequence;
    sequence.keystrokes.reserve(pieces.size());
    for (auto piece : pieces) {
        auto keystroke = parse_keystroke(piece);
        if (!keystroke)
            return std::unexpected("can't parse keystroke \"" + std::string(text) + "\"");
        if (!sequence.canonical.empty())
            sequence.canonical += ' ';
        // Has to be taken before the next line moves the keystroke away. Spelling variants vanish
        // here: "G CTRL-w" gives "shift-g ctrl-w".
        sequence.canonical += keystroke->canonical_text();
        sequence.keystrokes.push_back(std::move(*keystroke));
    }
    return sequence;
}

std::string display_keystroke(std::string_view text)
{
    auto const keystroke = parse_keystroke(text);
    if (!keystroke)
        return std::string(text);
    auto const& modifiers = keystroke->modifiers;
    std::string display;
    auto add_word = [&display](std::string_view word) {
        display += word;
        display += '+';
    };
    // Display order differs from canonical order on purpose: Shift before Super.
    if (modifiers.control)
        add_word("Ctrl");
    if (modifiers.alt)
        add_word("Alt");
    if (modifiers.shift)
        add_word("Shift");
    if (modifiers.super)
        add_word("Super");
    if (modifiers.function)
        add_word("Fn");

    // A key in the symbol table gets its symbol with or without modifiers. A single character is
    // capitalised only beside a modifier, so "g" stays "g" while "shift-g" becomes "Shift+G".
    if (auto const symbol = key_symbol(keystroke->key); !symbol.empty()) {
        display += symbol;
    } else if (auto upper
        = modifiers.any() ? upper_single_character(keystroke->key) : std::nullopt) {
        display += *upper;
    } else {
        display += keystroke->key;
    }
    return display;
}

std::string display_keystrokes(std::string_view text)
{
    std::string display;
    bool first = true;
    for (auto piece : split_keystrokes(text)) {
        if (!first)
            display += ' ';
        display += display_keystroke(piece);
        first = false;
    }
    return display;
}

}
