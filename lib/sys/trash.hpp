#pragma once
// Deleting without losing: the freedesktop.org trash, a removal that never follows symbolic
// links, and a rename that never replaces what is already at the destination.
//
// The trash used is the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) for entries
// on the home trash's file system, else "$topdir/.Trash-$uid" at the top of the entry's own file
// system. A symbolic link is trashed as the link itself; only its parent directory is resolved.

#include "sys/error.hpp"

#include <filesystem>

namespace sys {

// Moves `path` into the trash with its .trashinfo record. An error means nothing was moved.
[[nodiscard]] Result<void> move_to_trash(std::filesystem::path const& path);

// Removes `path` and, when it is a directory (not a link to one), everything in it, walking with
// openat/unlinkat and O_NOFOLLOW so no symbolic link below is ever followed.
[[nodiscard]] Result<void> remove_tree(std::filesystem::path const& path);

// Renames `from` to `to` unless something exists at `to` (EEXIST then), also against a file that
// appears meanwhile: renameat2 with RENAME_NOREPLACE, or link and unlink where the file system
// refuses that flag.
[[nodiscard]] Result<void> rename_no_replace(
    std::filesystem::path const& from, std::filesystem::path const& to);

}
