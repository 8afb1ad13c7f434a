#include "terminal/keys.hpp"

#include "sys/unicode.hpp"

#include <array>

namespace quorvex::terminal {

namespace {

constexpr char escape = '\x1b';

struct TildeKey {
    std::string_view name;
    unsigned number;
};

// insert, delete, page keys and f5..f12; xterm skips 16 and 22 in the numbering.
constexpr std::array<TildeKey, 12> tilde_keys { {
    { "insert", 2 },
    { "delete", 3 },
    { "pageup", 5 },
    { "pagedown", 6 },
    { "f5", 15 },
    { "f6", 17 },
    { "f7", 18 },
    { "f8", 19 },
    { "f9", 20 },
    { "f10", 21 },
    { "f11", 23 },
    { "f12", 24 },
} };

struct LetterKey {
    std::string_view name;
    char letter;
};

constexpr std::array<LetterKey, 7> letter_keys { {
    { "up", 'A' },
    { "down", 'B' },
    { "right", 'C' },
    { "left", 'D' },
    { "home", 'H' },
    { "end", 'F' },
    { "begin", 'E' },
} };

struct Ss3Key {
    std::string_view name;
    char letter;
};

constexpr std::array<Ss3Key, 4> ss3_keys { {
    { "f1", 'P' },
    { "f2", 'Q' },
    { "f3", 'R' },
    { "f4", 'S' },
} };

// The final of the SS3 form the keypad's keys send in application keypad mode, by the name the
// key has with NumLock off; its cursor and editing keys (home, delete, ...) are not among them
// and keep their usual forms, as in xterm.
std::optional<char> application_keypad_final(std::string_view key)
{
    if (key.size() == 1) {
        char const c = key[0];
        if (c >= '0' && c <= '9')
            return static_cast<char>('p' + (c - '0'));
        switch (c) {
        case '*': return 'j';
        case '+': return 'k';
        case ',': return 'l';
        case '-': return 'm';
        case '.': return 'n';
        case '/': return 'o';
        case '=': return 'X';
        default: return std::nullopt;
        }
    }
    if (key == "enter")
        return 'M';
    if (key == "tab")
        return 'I';
    if (key == "space")
        return ' ';
    return std::nullopt;
}

// The control byte for ctrl plus a one-character key name, as xterm sends it.
std::optional<char> control_byte(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return static_cast<char>(c & 0x1f);
    switch (c) {
    case U'2':
    case U'@':
        return '\x00';
    case U'[':
        return '\x1b';
    case U'\\':
        return '\x1c';
    case U']':
        return '\x1d';
    case U'6':
    case U'^':
        return '\x1e';
    case U'-':
    case U'_':
        return '\x1f';
    case U'/':
    case U'?':
        return '\x7f';
    default:
        return std::nullopt;
    }
}

std::string utf8(char32_t c)
{
    std::string out;
    sys::unicode::append_utf8(out, c);
    return out;
}

// The named keys whose encoding does not depend on the character tables; nullopt when `key`
// is not one of them.
std::optional<std::string> encode_named_key(std::string_view key, KeyModifiers mods,
                                            KeyModes modes, bool meta)
{
    bool const with_modifiers = mods.shift || mods.alt || mods.control;
    int const parameter = modifier_parameter(mods);

    for (auto const& entry : letter_keys)
        if (key == entry.name)
            return encode_letter_key(entry.letter, with_modifiers, parameter,
                                     modes.application_cursor);
    for (auto const& entry : tilde_keys)
        if (key == entry.name)
            return encode_tilde_key(entry.number, with_modifiers, parameter);
    for (auto const& entry : ss3_keys)
        if (key == entry.name)
            return std::string { escape, 'O', entry.letter };

    if (key == "tab")
        return mods.shift ? std::string("\x1b[Z") : std::string("\t");
    if (key == "enter")
        return std::string("\r");
    if (key == "escape")
        return std::string(1, escape);
    if (key == "space") {
        if (mods.control)
            return std::string(1, '\x00');
        if (mods.alt && meta)
            return std::string("\x1b ");
        return std::string(" ");
    }
    if (key == "backspace") {
        // Alt-backspace deletes a word in every shell, so it keeps its ESC prefix even when alt
        // is not otherwise meta.
        std::string out;
        if (mods.alt)
            out += escape;
        out += mods.control ? '\x08' : '\x7f';
        return out;
    }
    return std::nullopt;
}

}

int modifier_parameter(KeyModifiers modifiers)
{
    return 1 + (modifiers.shift ? 1 : 0) + (modifiers.alt ? 2 : 0) + (modifiers.control ? 4 : 0);
}

std::string encode_letter_key(char letter, bool modifiers_present, int modifier_parameter,
                              bool application_cursor)
{
    if (modifiers_present)
        return std::string("\x1b[1;") + std::to_string(modifier_parameter) + letter;
    return std::string { escape, application_cursor ? 'O' : '[', letter };
}

std::string encode_tilde_key(unsigned number, bool modifiers_present, int modifier_parameter)
{
    std::string out = "\x1b[" + std::to_string(number);
    if (modifiers_present)
        out += ";" + std::to_string(modifier_parameter);
    out += '~';
    return out;
}

std::optional<char32_t> single_char(std::string_view text)
{
    if (text.empty() || !sys::unicode::is_valid_utf8(text))
        return std::nullopt;
    auto const decoded = sys::unicode::decode_utf8(text);
    if (decoded.length != text.size())
        return std::nullopt;
    return decoded.code_point;
}

char32_t us_shifted_char(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - U'a' + U'A';
    switch (c) {
    case U'\'': return U'"';
    case U',': return U'<';
    case U'-': return U'_';
    case U'.': return U'>';
    case U'/': return U'?';
    case U'[': return U'{';
    case U'\\': return U'|';
    case U']': return U'}';
    case U';': return U':';
    case U'=': return U'+';
    case U'`': return U'~';
    case U'0': return U')';
    case U'1': return U'!';
    case U'2': return U'@';
    case U'3': return U'#';
    case U'4': return U'$';
    case U'5': return U'%';
    case U'6': return U'^';
    case U'7': return U'&';
    case U'8': return U'*';
    case U'9': return U'(';
    default: return c;
    }
}

std::optional<std::string> encode_key(KeyPress const& press, KeyModes modes,
                                      config::OptionAsMeta option_as_meta)
{
    auto const mods = press.modifiers;
    // Super and function chords belong to the desktop and to key bindings, never the program.
    if (mods.super || mods.function)
        return std::nullopt;
    // Left and right cannot be told apart in the modifier state, so both act like "both".
    bool const meta = option_as_meta != config::OptionAsMeta::None;

    // NumLock makes the keypad type digits even for a program that asked for application
    // keypad mode, as xterm does.
    if (press.keypad && modes.application_keypad && !press.num_lock)
        if (auto const final = application_keypad_final(press.key)) {
            std::string out { escape, 'O' };
            if (mods.shift || mods.alt || mods.control)
                out += std::to_string(modifier_parameter(mods));
            out += *final;
            return out;
        }

    if (auto named = encode_named_key(press.key, mods, modes, meta))
        return named;

    if (mods.control) {
        auto const c = single_char(press.key);
        if (!c)
            return std::nullopt;
        auto const byte = control_byte(*c);
        if (!byte)
            return std::nullopt;
        std::string out;
        if (mods.alt && meta)
            out += escape;
        out += *byte;
        return out;
    }

    if (mods.alt && meta) {
        // The key name, not the produced text: with alt held many layouts produce a different
        // character (or none), while meta wants the plain key.
        auto const c = single_char(press.key);
        if (!c)
            return std::nullopt;
        return std::string(1, escape) + utf8(mods.shift ? us_shifted_char(*c) : *c);
    }

    if (press.text) {
        if (press.text->empty())
            return std::nullopt;
        return std::string(*press.text);
    }

    auto const c = single_char(press.key);
    if (!c)
        return std::nullopt;
    return utf8(mods.shift ? us_shifted_char(*c) : *c);
}

}
