#pragma once
// What a reload compares: the new settings against the current ones, and the differences that
// decide what follows (a repaint only when anything changed, the shell/prompt notice, re-binding
// the keymap, forgetting the drawer width the user dragged).

#include "config/schema.hpp"

namespace quorvex::config {

struct ReloadChanges {
    bool any { false }; // false: the reload does nothing at all
    bool shell_or_prompt { false }; // applies to new sessions only; the user is told so
    bool keymap { false }; // resolve and bind the keymap again
    bool tree_width { false }; // the user-set drawer width is discarded
};

[[nodiscard]] ReloadChanges compare_for_reload(Config const& current, Config const& next);

}
