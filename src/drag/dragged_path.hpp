#pragma once
// The drag value of a file-tree entry: its full path. A type of its own, distinct from the files
// the desktop drops in, so that only tree rows, the tree's background and terminal panes take it.
// It stands below both the tree, which starts the drag, and the terminal pane, which takes the
// drop, so that neither includes the other for it.

#include <filesystem>

namespace quorvex::drag {

struct DraggedPath {
    std::filesystem::path path;
};

}
