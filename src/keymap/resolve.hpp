#pragma once
// Keymap resolution: merges the user's [keymap] section with the default tables into one list of
// bindings plus human-readable warnings, answers which binding to show for an action, and turns
// the list into bindings for the framework. Runs on the main thread at start, when a root view
// is built and after a reload changed the section; a ResolvedKeymap never changes once built and
// may be shared read-only.

#include "config/keymap_config.hpp"
#include "keymap/actions.hpp"
#include "keymap/defaults.hpp"
#include "keymap/keystroke.hpp"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex::keymap {

// One resolved binding.
struct KeymapEntry {
    std::string keystroke; // canonical text of the sequence
    std::string_view action; // a catalogue identifier; static text
    bool user { false }; // from the settings file rather than a default
    KeyContext context { KeyContext::Root };

    bool operator==(KeymapEntry const&) const = default;
};

struct ResolvedKeymap {
    // Surviving defaults in table order, then the user's bindings in context order and, within
    // a context, in key order.
    std::vector<KeymapEntry> entries;
    // One text per rejected or doubtful user entry, in the order the entries were examined.
    std::vector<std::string> warnings;
    // Per action identifier: its user entries, then its defaults, each in `entries` order.
    std::unordered_map<std::string_view, std::vector<KeymapEntry>> by_action;

    // The binding to show next to `action`: the user's first, else the first default; null when
    // the action has none.
    [[nodiscard]] KeymapEntry const* first_binding(std::string_view action) const;
};

// A binding ready for the framework: the keystrokes to match, the action to dispatch and the
// context whose name must be on the focus path.
struct KeyBinding {
    std::vector<Keystroke> keystrokes;
    Action action;
    KeyContext context;
};

}

namespace quorvex::keymap::resolve {

// "[keymap]" for Root, "[keymap.terminal]" and the like for the other sections.
[[nodiscard]] std::string section_label(KeyContext context);

// Never fails: problems with single user entries become warnings.
[[nodiscard]] ResolvedKeymap resolve_keymap(config::KeymapConfig const& config);

// The binding of one entry; none when its action is not in the catalogue or its keystrokes do
// not parse.
[[nodiscard]] std::optional<KeyBinding> entry_binding(KeymapEntry const& entry);

// One binding per usable entry, in entry order: the list a reload swaps in whole.
[[nodiscard]] std::vector<KeyBinding> key_bindings(std::span<KeymapEntry const> entries);

}
