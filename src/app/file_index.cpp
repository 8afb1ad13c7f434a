// The file finder's walk. Breadth first, so when the limit cuts it short the index keeps the
// files nearest the root. Directories are opened relative to their parent's descriptor with
// O_NOFOLLOW, so a directory swapped for a link while the walk runs is not entered either.

#include "app/file_index.hpp"

#include "sys/ignore.hpp"
#include "sys/unique_fd.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::app {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct PendingDirectory {
    std::string relative; // "" for the root, else "a/b"
    std::optional<sys::IgnoreRules> ignore;
};

// The entry's own type; a link is a link, never what it points to.
unsigned char type_of(int dir_fd, dirent const& entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type;
    struct stat st {};
    if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    return DT_UNKNOWN;
}

}

void order_index_paths(std::vector<std::string>& paths)
{
    auto depth = [](std::string const& p) { return std::ranges::count(p, '/'); };
    std::ranges::sort(paths, [&](std::string const& a, std::string const& b) {
        auto const da = depth(a);
        auto const db = depth(b);
        if (da != db)
            return da < db;
        return a < b;
    });
}

IndexedFiles index_files(std::filesystem::path const& root, bool show_hidden, bool respect_gitignore,
                         std::size_t limit)
{
    IndexedFiles result;
    sys::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd)
        return result;

    std::deque<PendingDirectory> pending;
    std::optional<sys::IgnoreRules> root_rules;
    if (respect_gitignore)
        root_rules = sys::IgnoreRules::for_directory(root, sys::IgnoreSources {});
    pending.push_back({ std::string(), std::move(root_rules) });
    while (!pending.empty() && !result.truncated) {
        auto directory = std::move(pending.front());
        pending.pop_front();
        int const fd = directory.relative.empty()
                           ? ::dup(root_fd.get())
                           : ::openat(root_fd.get(), directory.relative.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        UniqueDir dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            continue;
        }
        auto const& ignore = directory.ignore;
        while (auto* entry = ::readdir(dir.get())) {
            std::string_view const name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (!show_hidden && name.front() == '.')
                continue;
            auto const type = type_of(::dirfd(dir.get()), *entry);
            if (type != DT_DIR && type != DT_REG)
                continue;
            std::string relative = directory.relative.empty() ? std::string(name)
                                                                : directory.relative + "/" + std::string(name);
            bool const is_directory = type == DT_DIR;
            if (ignore && ignore->is_ignored(name, is_directory))
                continue;
            if (is_directory) {
                // The repository's own store is never part of the listing, hidden files shown or not.
                if (name == ".git")
                    continue;
                std::optional<sys::IgnoreRules> below;
                if (ignore)
                    below = ignore->descend(name);
                pending.push_back({ std::move(relative), std::move(below) });
                continue;
            }
            if (name == ".DS_Store")
                continue;
            if (result.paths.size() == limit) {
                result.truncated = true;
                break;
            }
            // The bytes as they are, so the entry opens the file it names; the finder shows them
            // as visible text.
            result.paths.push_back(std::move(relative));
        }
    }
    order_index_paths(result.paths);
    return result;
}

}
