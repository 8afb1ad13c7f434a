#pragma once
// Binding the resolved keymap in the ui framework. The framework keeps one binding set for the
// whole application: it is filled at start and replaced whole when a settings reload changed
// [keymap]. Keystrokes are handed over as this module parsed them, never re-read from text by
// the framework's narrower parser. Main thread.

#include "keymap/resolve.hpp"

#include "ui/action.hpp"

#include <span>
#include <vector>

namespace ui {
class App;
}

namespace quorvex::keymap {

// The framework keystroke of a parsed one: same modifiers and key name.
[[nodiscard]] ui::Keystroke ui_keystroke(Keystroke const& keystroke);

// One framework binding per binding, in order, each with the predicate of its context's name.
// A context name the framework cannot parse is a defect of this program and stops it.
[[nodiscard]] std::vector<ui::KeyBinding> ui_bindings(std::span<KeyBinding const> bindings);

// The framework bindings of every usable entry of `keymap`, in entry order.
[[nodiscard]] std::vector<ui::KeyBinding> ui_bindings(ResolvedKeymap const& keymap);

// Adds the keymap's bindings to the application's (at start).
void bind_keymap(ui::App& app, ResolvedKeymap const& keymap);

// Drops every binding the application holds and binds `keymap` instead (after a reload that
// changed [keymap]); keys then match the new bindings only.
void rebind_keymap(ui::App& app, ResolvedKeymap const& keymap);

}
