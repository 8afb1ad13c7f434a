/*
 * Moves files and directories into a freedesktop.org trash, or deletes them for good. A move
 * resolves the parent directory, picks the home trash or one at the top of the parent's file
 * system, reserves a free name by creating its record there, and then renames the entry without
 * replacing anything. Permanent removal is a separate path that works through open directory
 * descriptors and leaves the trash alone. No state is kept in memory between calls: the
 * directories on disk decide which names are taken.
 */
#include "sys/trash.hpp"

#include "sys/file.hpp"
#include "sys/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sys {

namespace fs = std::filesystem;

namespace {

// Works byte by byte, so a space becomes %20 and the two UTF-8 bytes of é become %C3%A9. Slashes
// stay plain because the whole path is encoded at once.
std::string percent_encode(std::string_view path)
{
    static char const hex[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, so bytes from 0x80 up neither reach isalnum as negative values nor index the hex
    // table below zero.
    for (unsigned char c : path) {
        bool const plain = std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

fs::path home_trash()
{
    char const* data = std::getenv("XDG_DATA_HOME");
    // A variable that is set but empty counts as unset.
    fs::path const base = data && *data ? fs::path(data) : home_dir_or_root() / ".local" / "share";
    return base / "Trash";
}

std::optional<dev_t> device_of(fs::path const& path)
{
    struct stat status { };
    // lstat reports the device of a link itself, not of what it points to.
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_dev;
}

// The top directory of the file system that holds `directory` (an existing, absolute path).
fs::path mount_top(fs::path const& directory)
{
    auto const device = device_of(directory);
    fs::path top = directory;
    // Climbs while the parent is on the same device. With /mnt/usb mounted, /mnt/usb/a/b stops at
    // /mnt/usb because /mnt has another device number. The root is its own parent, which ends the
    // loop there. If the starting directory cannot be read, the first comparison already differs
    // and it is returned unchanged.
    while (top.has_parent_path() && top.parent_path() != top) {
        auto const parent_device = device_of(top.parent_path());
        if (!parent_device || parent_device != device)
            break;
        top = top.parent_path();
    }
    return top;
}

Result<void> make_directory(fs::path const& path)
{
    // An existing name is accepted here, and the lstat below then decides whether it is a real
    // directory. A link to a directory is refused.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(Error::from_errno(path.string(), errno));
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::unexpected(Error(path.string() + ": not a directory", ENOTDIR));
    return {};
}

// The trash directory for an entry in `parent`, with files/ and info/ made.
Result<fs::path> trash_for(fs::path const& parent)
{
    fs::path trash = home_trash();
    std::error_code error;
    // Makes only the parents; the trash itself is left to make_directory, which gives it mode
    // 0700. A failure is not reported here but shows up as a missing home device or a failed
    // make_directory.
    fs::create_directories(trash.parent_path(), error);
    auto const home_device = device_of(trash.parent_path());
    if (!home_device || device_of(parent) != home_device) {
        // A top trash that fails the checks leaves the home trash, as the freedesktop.org trash
        // rules allow; across file systems the rename into it then fails and nothing
        // is moved (the tree asks before it deletes for good).
        if (auto top = top_directory_trash(mount_top(parent)))
            trash = *top;
    }
    if (auto made = make_directory(trash); !made)
        return std::unexpected(made.error());
    for (char const* sub : { "files", "info" }) {
        if (auto made = make_directory(trash / sub); !made)
            return std::unexpected(made.error());
    }
    return trash;
}

// Local time without a zone offset. The text has 19 characters for a four-digit year, so it fits
// the buffer with its terminator.
std::string deletion_date()
{
    std::time_t const now = std::time(nullptr);
    std::tm local { };
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

// Empties the directory behind the descriptor but leaves the directory itself to the caller. The
// descriptor stays open and is still owned by the caller.
Result<void> remove_entries(int directory_fd)
{
    // closedir closes the descriptor the stream was made from, so the stream gets a duplicate and
    // the original remains usable for unlinkat.
    UniqueFd owned(::dup(directory_fd));
    if (!owned)
        return std::unexpected(Error::from_errno("dup", errno));
    DIR* stream = ::fdopendir(owned.get());
    if (!stream)
        return std::unexpected(Error::from_errno("fdopendir", errno));
    (void)owned.release(); // the stream owns it now
    std::unique_ptr<DIR, int (*)(DIR*)> guard(stream, ::closedir);
    // The names are collected before anything is deleted, since what readdir returns for a
    // directory that changes during the walk is unspecified.
    std::vector<std::string> names;
    while (auto* entry = ::readdir(stream)) {
        std::string_view const name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    for (auto const& name : names) {
        // Tries a plain unlink first, so files and links go without a stat. An entry that has
        // vanished meanwhile counts as removed.
        if (::unlinkat(directory_fd, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        // Unlinking a directory gives EISDIR on Linux and EPERM under POSIX. If EPERM had another
        // cause, the O_DIRECTORY open below fails for anything that is not a directory.
        if (errno != EISDIR && errno != EPERM)
            return std::unexpected(Error::from_errno(name, errno));
        UniqueFd child(::openat(directory_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child)
            return std::unexpected(Error::from_errno(name, errno));
        if (auto removed = remove_entries(child.get()); !removed)
            return removed;
        if (::unlinkat(directory_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return std::unexpected(Error::from_errno(name, errno));
    }
    return {};
}

}

Result<fs::path> top_directory_trash(fs::path const& top)
{
    // mkdir comes before any check, so its result tells a directory made by this call from one
    // that was already there. Only the former may have its mode changed.
    fs::path const trash = top / (".Trash-" + std::to_string(::getuid()));
    bool const created = ::mkdir(trash.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        return std::unexpected(Error::from_errno(trash.string(), errno));
    // Checked through a descriptor opened with O_NOFOLLOW: a link at the name is refused, and the
    // owner and mode read are those of the directory itself.
    UniqueFd directory(::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory)
        return std::unexpected(Error::from_errno(trash.string(), errno));
    struct stat status { };
    if (::fstat(directory.get(), &status) != 0)
        return std::unexpected(Error::from_errno(trash.string(), errno));
    // A directory made just now has the umask taken from its mode; it is ours to widen to 0700.
    if (created && (status.st_mode & 07777) != 0700) {
        // Only a umask that takes owner bits leads here; 022 leaves 0700 as it is. The second
        // fstat refreshes the status that the final check reads.
        if (::fchmod(directory.get(), 0700) != 0 || ::fstat(directory.get(), &status) != 0)
            return std::unexpected(Error::from_errno(trash.string(), errno));
    }
    // The mask includes the set-id and sticky bits, so a mode such as 02700 is refused too.
    if (status.st_uid != ::getuid() || (status.st_mode & 07777) != 0700)
        return std::unexpected(Error(trash.string() + ": not a private directory of this user", EPERM));
    return trash;
}

Result<void> move_to_trash(fs::path const& path)
{
    fs::path const absolute = fs::absolute(path).lexically_normal();
    // Both "/" and a path ending in a slash have no file name and are refused.
    if (!absolute.has_filename() || !absolute.has_parent_path())
        return std::unexpected(Error("nothing to trash", EINVAL));
    struct stat status { };
    if (::lstat(absolute.c_str(), &status) != 0)
        return std::unexpected(Error::from_errno(absolute.string(), errno));
    // Resolve the parent only: a symbolic link is trashed as itself.
    std::error_code error;
    fs::path const parent = fs::canonical(absolute.parent_path(), error);
    if (error)
        return std::unexpected(Error(error.message(), error.value()));
    // The record and the rename both use this resolved path.
    fs::path const original = parent / absolute.filename();
    auto trash = trash_for(parent);
    if (!trash)
        return std::unexpected(trash.error());
    std::string const stem = original.filename().string();
    for (int attempt = 1; attempt < 10000; ++attempt) {
        // For notes.txt the names tried are "notes.txt", "notes.txt 2", "notes.txt 3" and so on.
        std::string const name = attempt == 1 ? stem : stem + " " + std::to_string(attempt);
        fs::path const info = *trash / "info" / (name + ".trashinfo");
        // Creating the record exclusively reserves the name against other trashing programs.
        UniqueFd record(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!record) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(Error::from_errno(info.string(), errno));
        }
        fs::path const target = *trash / "files" / name;
        // The name may be taken in files/ without having a record. The fresh record is then
        // withdrawn and the next number is tried.
        if (::access(target.c_str(), F_OK) == 0 || errno != ENOENT) {
            record.reset();
            ::unlink(info.c_str());
            continue;
        }
        std::string const text = "[Trash Info]\nPath=" + percent_encode(original.string())
            + "\nDeletionDate=" + deletion_date() + "\n";
        if (auto written = write_all(record.get(), text); !written) {
            record.reset();
            ::unlink(info.c_str());
            return std::unexpected(written.error());
        }
        // The record is complete and closed before the entry moves, so the entry does not arrive
        // in the trash without its original path. If the move fails, the record is removed again.
        record.reset();
        if (auto moved = rename_no_replace(original, target); !moved) {
            ::unlink(info.c_str());
            return std::unexpected(moved.error());
        }
        return {};
    }
    return std::unexpected(Error("no free name in the trash", EEXIST));
}

Result<void> remove_tree(fs::path const& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return std::unexpected(Error::from_errno(path.string(), errno));
    if (!S_ISDIR(status.st_mode)) {
        if (::unlink(path.c_str()) != 0)
            return std::unexpected(Error::from_errno(path.string(), errno));
        return {};
    }
    // O_NOFOLLOW makes the open fail if a link has replaced the directory since the lstat.
    UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory)
        return std::unexpected(Error::from_errno(path.string(), errno));
    if (auto removed = remove_entries(directory.get()); !removed)
        return std::unexpected(removed.error().context(path.string()));
    if (::rmdir(path.c_str()) != 0)
        return std::unexpected(Error::from_errno(path.string(), errno));
    return {};
}

Result<void> rename_no_replace(fs::path const& from, fs::path const& to)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Only these two codes mean the flag is unsupported. Others, such as EEXIST or EXDEV, are
    // final.
    int const failure = errno;
    if (failure != EINVAL && failure != ENOSYS)
        return std::unexpected(Error::from_errno(from.string(), failure));
    // The file system does not know the flag: a hard link fails on an existing name, atomically.
    struct stat status { };
    if (::lstat(from.c_str(), &status) != 0)
        return std::unexpected(Error::from_errno(from.string(), errno));
    if (!S_ISDIR(status.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0)
            return std::unexpected(Error::from_errno(from.string(), errno));
        // Linking before unlinking means the file has a name throughout: for a moment it has both.
        if (::unlink(from.c_str()) != 0)
            return std::unexpected(Error::from_errno(from.string(), errno));
        return {};
    }
    // A directory cannot be linked; an empty directory made exclusively holds the name, and
    // rename(2) replaces only an empty directory, which is ours.
    if (::mkdir(to.c_str(), 0700) != 0)
        return std::unexpected(Error::from_errno(to.string(), errno));
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved first, because the rmdir that gives up the reserved name may overwrite errno.
        int const error = errno;
        ::rmdir(to.c_str());
        return std::unexpected(Error::from_errno(from.string(), error));
    }
    return {};
}

}
