#pragma once
// Keystroke text: the syntax of key bindings in the default tables and in [keymap], the
// canonical text under which bindings are stored and compared ("ctrl-alt-shift-c"), and the
// display text shown next to actions ("Ctrl+W Shift+V"). Pure functions, any thread.
//
// Syntax of one keystroke: parts separated by "-"; the words ctrl, alt, shift, fn, cmd/super/win
// and secondary (ctrl here) set modifiers, in any letter case; the one other part is the key,
// lower-cased in its ASCII letters, a lone capital letter meaning shift and that letter. A
// trailing "--" names the minus key, and "key->c" records the character c that the key produces.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::keymap {

struct Modifiers {
    bool control { false };
    bool alt { false };
    bool shift { false };
    bool super { false }; // cmd, super or win: the platform key
    bool function { false };

    // What makes a binding safe for the shell's sake: any modifier but shift.
    [[nodiscard]] bool any_but_shift() const { return control || alt || super || function; }
    [[nodiscard]] bool any() const { return any_but_shift() || shift; }
    bool operator==(Modifiers const&) const = default;
};

struct Keystroke {
    Modifiers modifiers;
    std::string key; // "w", "tab", "-", "pageup"; any word is accepted
    std::optional<std::string> key_char; // produced character; neither canonical nor displayed

    // "fn-", "ctrl-", "alt-", "super-", "shift-" for the modifiers present, in this order, then
    // the key. Parsing the canonical text gives the same keystroke without its `key_char`.
    [[nodiscard]] std::string canonical_text() const;
    bool operator==(Keystroke const&) const = default;
};

// A parsed sequence: its canonical text (keystrokes joined by one blank) and its keystrokes.
struct KeystrokeSequence {
    std::string canonical;
    std::vector<Keystroke> keystrokes;
};

}

namespace quorvex::keymap::resolve {

// One keystroke ("ctrl-shift-p"); none when the text breaks the syntax.
[[nodiscard]] std::optional<Keystroke> parse_keystroke(std::string_view text);

// The pieces of `text` between runs of Unicode white space; no empty pieces.
[[nodiscard]] std::vector<std::string_view> split_keystrokes(std::string_view text);

// A whole sequence ("ctrl-w shift-v"). Errors: `can't parse keystroke "<text>"` with the whole
// text as written, or "empty keystroke" when there is no piece at all.
[[nodiscard]] std::expected<KeystrokeSequence, std::string> parse_keystrokes(std::string_view text);

// "Ctrl+Shift+⇥" for "ctrl-shift-tab"; a text that does not parse is shown as written.
[[nodiscard]] std::string display_keystroke(std::string_view keystroke);

// Each piece through display_keystroke, joined by one blank; empty for a text without pieces.
[[nodiscard]] std::string display_keystrokes(std::string_view text);

}
