/*
 * Compares two whole configurations first, then only the few parts a reload treats specially,
 * leaving all flags false when the two are equal.
 */
#include "config/reload.hpp"

namespace quorvex::config {

ReloadChanges compare_for_reload(Config const& current, Config const& next)
{
    ReloadChanges changes;
    changes.any = !(current == next);
    if (!changes.any)
        return changes;
    changes.shell_or_prompt = !(current.shell == next.shell) || !(current.prompt == next.prompt);
    changes.keymap = !(current.keymap == next.keymap);
    changes.tree_width = !(current.tree.width == next.tree.width);
    return changes;
}

}
