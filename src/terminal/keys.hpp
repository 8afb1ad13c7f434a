#pragma once
// Turning a key press into the bytes a program on the pseudo-terminal expects, by the xterm
// control-sequence conventions. Everything here is a pure function of the press, the terminal's
// modes and the option-as-meta setting, so the pane only has to route keys and write the result.
//
// The kitty keyboard protocol is kept off in the terminal model's options, so its flags never
// change an encoding and the mode record does not carry them.

#include "config/schema.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

// The modifier keys of one press. `super` is the "platform" key of the key tables.
struct KeyModifiers {
    bool control { false };
    bool alt { false };
    bool shift { false };
    bool super { false };
    bool function { false };
    bool operator==(KeyModifiers const&) const = default;
};

// A key press as the user-interface framework reports it: the lower-case key name ("up",
// "pagedown", "f5", "a", "[") and the text the keyboard layout produced, if any.
struct KeyPress {
    std::string_view key;
    std::optional<std::string_view> text;
    KeyModifiers modifiers;
    bool keypad { false };   // the key is on the numeric keypad
    bool num_lock { false }; // NumLock was on: the keypad types, whatever the keypad mode
};

// The terminal modes that change how keys are encoded, read under the terminal lock.
struct KeyModes {
    bool application_cursor { false }; // DECCKM: unmodified cursor keys use SS3
    bool application_keypad { false }; // DECKPAM: keypad Enter, digits and operators use SS3
};

// The xterm modifier parameter: 1 + 1 (shift) + 2 (alt) + 4 (control).
[[nodiscard]] int modifier_parameter(KeyModifiers modifiers);

// ESC [ <letter>, ESC O <letter> in application cursor mode, or ESC [ 1 ; <m> <letter> when
// a modifier is present; application cursor mode never applies with modifiers.
[[nodiscard]] std::string encode_letter_key(char letter, bool modifiers_present,
                                            int modifier_parameter, bool application_cursor);

// ESC [ <number> ~, or ESC [ <number> ; <m> ~ when a modifier is present.
[[nodiscard]] std::string encode_tilde_key(unsigned number, bool modifiers_present,
                                           int modifier_parameter);

// The one character of `text` when it holds exactly one well-formed UTF-8 character.
[[nodiscard]] std::optional<char32_t> single_char(std::string_view text);

// What the US layout types for `c` with shift: letters upper-cased, the punctuation and digit
// row shifted; anything else unchanged.
[[nodiscard]] char32_t us_shifted_char(char32_t c);

// The bytes for a press, or nothing when the pane must let the key propagate (super or function
// held, an unknown named key, a control chord with no control byte).
[[nodiscard]] std::optional<std::string> encode_key(KeyPress const& press, KeyModes modes,
                                                    config::OptionAsMeta option_as_meta);

}
