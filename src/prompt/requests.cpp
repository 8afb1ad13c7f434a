#include "prompt/integration.hpp"

#include "app/cache_dir.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::prompt::integration {

namespace fs = std::filesystem;

void sweep_stale_requests(fs::path const& cache_dir)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t const cutoff_seconds = now.tv_sec - 60;
    long const cutoff_nanoseconds = now.tv_nsec;

    for (char const* name : { "cd", "run" }) {
        std::error_code error;
        fs::directory_iterator entries(cache_dir / name, error);
        if (error)
            continue;
        for (auto const& entry : entries) {
            struct stat info {};
            bool const known = ::lstat(entry.path().c_str(), &info) == 0;
            bool stale = !known;
            if (known) {
                auto const& modified = info.st_mtim;
                stale = modified.tv_sec < cutoff_seconds
                    || (modified.tv_sec == cutoff_seconds && modified.tv_nsec < cutoff_nanoseconds);
            }
            // unlink refuses directories, so a subdirectory stays, as it should.
            if (stale)
                ::unlink(entry.path().c_str());
        }
    }
    ::unlink((cache_dir / "cd_target").c_str());
    ::unlink((cache_dir / "run_target").c_str());
}

namespace {

// mkdir 0700, then insists on a real directory owned by us without access for others: the shell
// evaluates the run requests, so nobody else may put a file there.
bool ensure_private_directory(fs::path const& directory)
{
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0)
        return false;
    return true;
}

}

bool write_target_in(fs::path const& cache, Request request, std::string_view key,
                     std::string_view content)
{
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string_view::npos
        || key.find('\0') != std::string_view::npos)
        return false;
    std::error_code error;
    fs::create_directories(cache, error);
    if (error)
        return false;
    auto const directory = cache / (request == Request::Run ? "run" : "cd");
    if (!ensure_private_directory(directory))
        return false;
    auto const path = directory / std::string(key);
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = ::fchmod(fd, 0600) == 0;
    std::size_t offset = 0;
    while (written && offset < content.size()) {
        auto const count = ::write(fd, content.data() + offset, content.size() - offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            written = false;
        else
            offset += static_cast<std::size_t>(count);
    }
    written = ::close(fd) == 0 && written;
    return written;
}

bool write_target(Request request, std::string_view key, std::string_view content)
{
    return write_target_in(app::cache_dir(), request, key, content);
}

std::optional<std::string_view> widget_trigger(IntegratedShell shell, Request request)
{
    if (shell == IntegratedShell::None)
        return std::nullopt;
    if (request == Request::Run)
        return "\x1b[9002~";
    return shell == IntegratedShell::Bash ? "\x1b[9001~\r" : "\x1b[9001~";
}

}
