/*
 * Turns key binding text into keystrokes and back, and decides whether a pressed keystroke meets a
 * binding. A sequence is split at spaces, and each piece is read as modifiers joined by dashes
 * with the key last. One bad piece rejects the whole sequence.
 */
#include "ui/input.hpp"

#include <array>

namespace ui {

std::optional<std::vector<Keystroke>> Keystroke::parse_sequence(std::string_view text)
{
    std::vector<Keystroke> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        // Only trailing spaces were left. Empty or blank text therefore gives an empty sequence,
        // not a failure.
        if (i == start) break;
        auto k = parse(text.substr(start, i - start));
        if (!k) return std::nullopt;
        out.push_back(std::move(*k));
    }
    return out;
}

std::optional<Keystroke> Keystroke::parse(std::string_view text)
{
    Keystroke out;
    while (!text.empty()) {
        // For "ctrl--" the first pass strips "ctrl-" and leaves "-", whose dash at 0 makes it the
        // key.
        auto dash = text.find('-');
        // The last component (or a lone "-" as the key) is the key itself.
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) {
            if (dash != std::string_view::npos && dash + 1 == text.size() && dash != 0)
                return std::nullopt; // "ctrl-" has no key
            out.key = std::string(text);
            break;
        }
        auto part = text.substr(0, dash);
        if (part == "ctrl" || part == "control")
            out.modifiers.control = true;
        else if (part == "alt" || part == "option")
            out.modifiers.alt = true;
        else if (part == "shift")
            out.modifiers.shift = true;
        else if (part == "super" || part == "cmd" || part == "win")
            out.modifiers.super = true;
        else if (part == "fn")
            out.modifiers.function = true;
        else
            return std::nullopt;
        text.remove_prefix(dash + 1);
    }
    if (out.key.empty()) return std::nullopt;
    return out;
}

// Modifiers come out in a fixed order under one name each, so "cmd-shift-p" is written back as
// "shift-super-p".
std::string Keystroke::to_string() const
{
    std::string out;
    if (modifiers.control) out += "ctrl-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.super) out += "super-";
    if (modifiers.function) out += "fn-";
    out += key;
    return out;
}

bool Keystroke::matches(Keystroke const& binding) const
{
    if (*this == binding) return true;
    // "?" bound without shift matches shift-/ that produced "?".
    if (modifiers.shift && key_char && *key_char == binding.key && !binding.modifiers.shift) {
        // Shift is already spent on the character, but the other modifiers must still agree:
        // ctrl-shift-/ that produced "?" matches "ctrl-?" and not plain "?".
        Modifiers without_shift = modifiers;
        without_shift.shift = false;
        return without_shift == binding.modifiers;
    }
    return false;
}

}
