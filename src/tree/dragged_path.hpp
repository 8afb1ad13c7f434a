#pragma once
// The drag value of a file-tree entry: its full path. A type of its own, distinct from the files
// the desktop drops in, so that only tree rows, the tree's background and terminal panes take it.

#include <filesystem>

namespace quorvex::tree {

struct DraggedPath {
    std::filesystem::path path;
};

}
