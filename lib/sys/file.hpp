#pragma once
// Reading files within a stated cap, a replacement of a file's contents that never leaves it
// truncated or half-written, and the user's home directory. Errors carry the system's own words
// (strerror) and errno as their code.
//
// There is deliberately no unbounded read: every reader names how much the kind of file it reads
// may hold, so a link to /dev/zero or a FIFO where a file was expected costs nothing.

#include "sys/error.hpp"
#include "sys/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

// Reads a file that outside content chose (a repository's metadata, an ignore file, a document
// to preview, a picture, a settings file) without trusting what it is: it is opened as
// `open_regular_file` opens it, so anything but a regular file after following links is refused
// with EINVAL ("not a regular file": /dev/zero, a FIFO, a directory, a socket) before any open, and a file
// larger than `max_bytes` is refused with EFBIG ("file too large") after reading at most
// `max_bytes + 1` bytes, so a file that grows while it is read stays bounded too.
[[nodiscard]] Result<std::string> read_regular_file(
    std::filesystem::path const& path, std::size_t max_bytes);

// A file that outside content chose, opened as the readers here open it: anything but a regular
// file after following links is refused with EINVAL ("not a regular file") before it is opened,
// since the open itself acts on a FIFO (a writer blocked on it goes on) or a device (a serial
// line raises DTR and resets the board behind it, a tape rewinds). The type is read through an
// O_PATH handle and the file opened through that handle's /proc entry, so a name swapped for a
// FIFO or a device in between is never opened either. Where /proc is missing the name is opened
// again: that open never waits and never takes a controlling terminal, and what it opened is
// checked to be the very file looked at (else EAGAIN). `size` and the identity are what fstat
// reported at the open; the caller still bounds what it reads or maps.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size { 0 };
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    std::int64_t modified_ns { 0 };
    std::int64_t changed_ns { 0 };
};
[[nodiscard]] Result<RegularFile> open_regular_file(std::filesystem::path const& path);

// Up to `max_bytes` bytes read from an open file at its current offset, fewer at its end:
// repeats reads interrupted by a signal and short ones.
[[nodiscard]] Result<std::string> read_up_to(int fd, std::size_t max_bytes);

// The first `max_bytes` bytes (or fewer, the whole file) of a file that outside content chose,
// opened and checked as `read_regular_file` does: for readers that need only a header (a
// picture's size) or a prefix (a process's command line), whatever the file's size.
[[nodiscard]] Result<std::string> read_regular_file_head(
    std::filesystem::path const& path, std::size_t max_bytes);

// Writes all of `bytes`, repeating writes interrupted by a signal and continuing after short
// ones; a write that accepts nothing is an error rather than a loop.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// The file a path finally names once every symbolic link on its last component is followed
// (relative link targets resolve against the link's directory); the path itself when it is not a
// link. A dangling link gives its target, a loop of links an ELOOP error.
[[nodiscard]] Result<std::filesystem::path> follow_symlinks(std::filesystem::path const& path);

// Writes `contents` to a new file beside the final target of `path` and renames it over the
// target, so readers see either the old or the new contents and a crash leaves the old file. An
// existing target keeps its permission bits; a new one is created as open(2) would (0666 less the
// umask). The directory must exist.
[[nodiscard]] Result<void> replace_file(
    std::filesystem::path const& path, std::string_view contents);

// Creates `directory` (with its parents) when missing, the last component with mode 0700, then
// insists that it is a real directory (not a link) owned by this user and takes away any access of
// group and others. For the cache directory and the request directories, whose files hold saved
// state and commands that a shell runs.
[[nodiscard]] Result<void> ensure_private_directory(std::filesystem::path const& directory);

// Writes `contents` to a new file beside `path`, created with O_CREAT|O_EXCL|O_NOFOLLOW and mode
// 0600 so that no planted file or link is ever written through, and renames it over `path`: a link
// at `path` is replaced, never followed, and readers (two shells started together) see either the
// old or the new contents. The temporary file is removed when anything fails.
[[nodiscard]] Result<void> write_private_file(
    std::filesystem::path const& path, std::string_view contents);

// HOME when set and not empty, else the user database's home for this user, else "/".
[[nodiscard]] std::filesystem::path home_dir_or_root();

}
