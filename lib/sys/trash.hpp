#pragma once
// Deleting without losing: the freedesktop.org trash, a removal that never follows symbolic
// links, and a rename that never replaces what is already at the destination.
//
// The trash used is the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) for entries
// on the home trash's file system, else "$topdir/.Trash-$uid" at the top of the entry's own file
// system when that is this user's private directory (else the home trash again, and on another
// file system nothing is moved). A symbolic link is trashed as the link itself; only its parent
// directory is resolved.

#include "sys/error.hpp"

#include <filesystem>

namespace sys {

// "$top/.Trash-$uid", the trash at the top of a file system, made with mode 0700 when missing.
// Anyone who may write to `top` could have planted one, to read what is trashed there or to send
// it elsewhere, so by the freedesktop.org rules an existing one is used only when it is a real
// directory (not a link) owned by this user with mode 0700; anything else is an error.
[[nodiscard]] Result<std::filesystem::path> top_directory_trash(std::filesystem::path const& top);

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
