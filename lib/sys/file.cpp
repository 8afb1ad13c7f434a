#include "sys/file.hpp"

#include "sys/unique_fd.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

Error system_error(int code)
{
    return Error(std::strerror(code), code);
}

// Writes `contents` to a new file beside `target` and renames it over `target`, so a reader
// finds the old file or the new one, never a part of either. The new file is opened with
// `mode` (less the umask) and `extra_flags`; `keep_mode`, when given, replaces its permission
// bits before anything is written.
Result<void> write_then_rename(std::filesystem::path const& target, std::string_view contents, mode_t mode,
    int extra_flags, std::optional<mode_t> keep_mode)
{
    // A unique name beside the target: same directory, so the rename cannot cross file systems.
    static std::atomic<unsigned> counter { 0 };
    std::filesystem::path temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temporary = target;
        temporary.replace_filename("." + target.filename().string() + ".tmp-"
            + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | extra_flags, mode));
        if (!fd && errno != EEXIST)
            return std::unexpected(system_error(errno));
    }
    if (!fd)
        return std::unexpected(system_error(EEXIST));

    auto fail = [&](int code) -> Result<void> {
        fd.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(code));
    };
    if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0)
        return fail(errno);
    if (auto written = write_all(fd.get(), contents); !written)
        return fail(written.error().code());
    // Flushed before the rename, so a crash right after cannot leave an empty file in place of
    // the old one.
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (::close(fd.release()) != 0)
        return fail(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(errno);
    return {};
}

// Reads until `max_bytes` or the end of the file. `size_hint` (what fstat said) sizes the first
// allocation only: /proc files and files being written report sizes that the read does not keep
// to, so the loop bounds what is read, not the size.
Result<std::string> read_up_to(int fd, std::size_t max_bytes, std::uint64_t size_hint)
{
    std::string contents;
    contents.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, max_bytes)));
    char buffer[65536];
    while (contents.size() < max_bytes) {
        std::size_t const room = max_bytes - contents.size();
        ssize_t const count = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(system_error(errno));
        }
        if (count == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

enum class Overflow {
    Refuse, // more than the cap is an error
    Cut, // the first bytes up to the cap are the answer
};

Result<std::string> read_regular(std::filesystem::path const& path, std::size_t max_bytes, Overflow overflow)
{
    auto file = open_regular_file(path);
    if (!file)
        return std::unexpected(file.error());
    UniqueFd const fd = std::move(file->fd);
    std::uint64_t const size = file->size;
    if (overflow == Overflow::Refuse && size > max_bytes)
        return std::unexpected(Error("file too large", EFBIG));
    // One byte past the cap tells a file that is too large from one that fills it exactly.
    std::size_t const limit = overflow == Overflow::Refuse ? max_bytes + 1 : max_bytes;
    auto contents = read_up_to(fd.get(), limit, size);
    if (!contents)
        return contents;
    if (contents->size() > max_bytes)
        return std::unexpected(Error("file too large", EFBIG));
    return contents;
}

std::int64_t nanoseconds(timespec const& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}

Result<RegularFile> open_regular_file(std::filesystem::path const& path)
{
    // A handle on whatever the name leads to, links followed, that opens nothing: O_PATH acts on
    // no FIFO or device (the open of either is an act of its own, which nothing a directory holds
    // may make us do). Its type is looked at through the handle, so the name can be swapped at
    // will from here on: the object looked at is the one opened.
    UniqueFd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!handle)
        return std::unexpected(system_error(errno));
    struct stat looked {};
    if (::fstat(handle.get(), &looked) != 0)
        return std::unexpected(system_error(errno));
    if (!S_ISREG(looked.st_mode))
        return std::unexpected(Error("not a regular file", EINVAL));
    // The handle's own entry under /proc opens that very inode, with the permission check of an
    // ordinary open. Without /proc (a bare chroot or container) the name is opened again: a swap
    // in between can then open a special file, but never waits on it (O_NONBLOCK) nor takes it as
    // the controlling terminal (O_NOCTTY), and the identity check below refuses it.
    int const flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(handle.get())).c_str(), flags));
    if (!fd && errno == ENOENT)
        fd = UniqueFd(::open(path.c_str(), flags));
    if (!fd)
        return std::unexpected(system_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(Error("not a regular file", EINVAL));
    if (info.st_dev != looked.st_dev || info.st_ino != looked.st_ino)
        return std::unexpected(Error("file replaced while it was opened", EAGAIN));
    return RegularFile { std::move(fd), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)),
                         static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                         nanoseconds(info.st_mtim), nanoseconds(info.st_ctim) };
}

Result<std::string> read_up_to(int fd, std::size_t max_bytes)
{
    return read_up_to(fd, max_bytes, 0);
}

Result<std::string> read_regular_file(std::filesystem::path const& path, std::size_t max_bytes)
{
    return read_regular(path, max_bytes, Overflow::Refuse);
}

Result<std::string> read_regular_file_head(std::filesystem::path const& path, std::size_t max_bytes)
{
    return read_regular(path, max_bytes, Overflow::Cut);
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(system_error(errno));
        }
        if (count == 0)
            return std::unexpected(Error("failed to write whole buffer", EIO));
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

Result<std::filesystem::path> follow_symlinks(std::filesystem::path const& path)
{
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        auto target = std::filesystem::read_symlink(current, error);
        if (error)
            return std::unexpected(system_error(error.value()));
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::unexpected(system_error(ELOOP));
}

Result<void> replace_file(std::filesystem::path const& path, std::string_view contents)
{
    auto target = follow_symlinks(path);
    if (!target)
        return std::unexpected(target.error());
    if (!target->has_filename())
        return std::unexpected(system_error(target->empty() ? ENOENT : EISDIR));

    struct stat existing { };
    std::optional<mode_t> keep_mode;
    if (::stat(target->c_str(), &existing) == 0)
        keep_mode = existing.st_mode & 07777;
    return write_then_rename(*target, contents, 0666, 0, keep_mode);
}

Result<void> ensure_private_directory(std::filesystem::path const& directory)
{
    std::error_code error;
    if (directory.has_parent_path() && directory.parent_path() != directory)
        std::filesystem::create_directories(directory.parent_path(), error);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(system_error(errno));
    struct stat info { };
    if (::lstat(directory.c_str(), &info) != 0)
        return std::unexpected(system_error(errno));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(system_error(ENOTDIR));
    if (info.st_uid != ::getuid())
        return std::unexpected(system_error(EPERM));
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), info.st_mode & 0700) != 0)
        return std::unexpected(system_error(errno));
    return {};
}

Result<void> write_private_file(std::filesystem::path const& path, std::string_view contents)
{
    if (!path.has_filename())
        return std::unexpected(system_error(EISDIR));
    return write_then_rename(path, contents, 0600, O_NOFOLLOW, std::nullopt);
}

std::filesystem::path home_dir_or_root()
{
    if (char const* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_dir && *result->pw_dir)
        return result->pw_dir;
    return "/";
}

}
