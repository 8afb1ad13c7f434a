#include "git/stamp.hpp"

#include "sys/file.hpp"
#include "sys/word_hasher.hpp"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::git {

namespace fs = std::filesystem;

namespace {

// Loose-ref directories are few (refs/heads, refs/remotes/origin, a directory per "feature/"
// prefix); a repository with more is stamped by git itself.
constexpr std::size_t max_ref_directories = 4096;
// Submodules inside submodules inside the repository: deeper ones are stamped by git.
constexpr int max_submodule_depth = 3;

// Caps on what the stamp reads of a repository, whose files anyone who made it chose: a cloned
// link to /dev/zero or a FIFO under one of these names must not hold up or grow the poll. A file
// that cannot be read within its cap makes the stamp none (git answers), never a stamp that
// would miss a change.
// A ".git" file, commondir and HEAD each hold one path or ref name.
constexpr std::size_t max_git_link_bytes = 64u << 10;
// The configuration is read only for its object format; repositories that track thousands of
// branches and remotes stay well under this.
constexpr std::size_t max_git_config_bytes = 4u << 20;
// Only the index's entries are read, and the stamp gives up past max_stamped_files of them: that
// many entries with long paths take well under this, wherever the extensions after them end.
constexpr std::size_t max_index_bytes = 64u << 20;

struct Stamp {
    sys::WordHasher hash;
    std::size_t files { 0 };
};

void add_metadata(Stamp& stamp, struct stat const& info)
{
    stamp.hash.add(info.st_ino);
    stamp.hash.add(info.st_dev);
    stamp.hash.add(static_cast<std::uint64_t>(info.st_size));
    stamp.hash.add(info.st_mode);
    stamp.hash.add(static_cast<std::uint64_t>(info.st_mtim.tv_sec));
    stamp.hash.add(static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
    stamp.hash.add(static_cast<std::uint64_t>(info.st_ctim.tv_sec));
    stamp.hash.add(static_cast<std::uint64_t>(info.st_ctim.tv_nsec));
}

// The path's own metadata (a symbolic link is not followed, as git does for tracked files), or a
// mark that it is missing.
void add_path(Stamp& stamp, fs::path const& path, bool follow = false)
{
    struct stat info {};
    int const result = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) {
        stamp.hash.add(0x6d697373696e67ull); // "missing"
        return;
    }
    add_metadata(stamp, info);
}

bool is_directory_at(fs::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A directory that is not a symbolic link: the walks never follow links (git does not either).
bool is_real_directory(dirent const& entry, fs::path const& path)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

struct Repository {
    fs::path work_tree;
    fs::path git_dir;
    fs::path common_dir;
    bool common_dir_known { true }; // false when commondir is there but could not be read
};

bool missing(sys::Error const& error)
{
    return error.code() == ENOENT;
}

// `<top>/.git` as a directory, or as a file "gitdir: <path>" (worktrees, absorbed submodules).
std::optional<Repository> repository_at(fs::path const& top)
{
    fs::path const dot_git = top / ".git";
    struct stat info {};
    if (::stat(dot_git.c_str(), &info) != 0)
        return std::nullopt;
    Repository repository { top, dot_git, dot_git };
    if (S_ISREG(info.st_mode)) {
        auto text = sys::read_regular_file(dot_git, max_git_link_bytes);
        if (!text)
            return std::nullopt;
        std::string_view line = trim(*text);
        constexpr std::string_view prefix = "gitdir:";
        if (!line.starts_with(prefix))
            return std::nullopt;
        fs::path target(std::string(trim(line.substr(prefix.size()))));
        repository.git_dir = target.is_absolute() ? target : top / target;
    } else if (!S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    repository.common_dir = repository.git_dir;
    if (auto common = sys::read_regular_file(repository.git_dir / "commondir", max_git_link_bytes)) {
        fs::path target(std::string(trim(*common)));
        repository.common_dir = target.is_absolute() ? target : repository.git_dir / target;
    } else if (!missing(common.error())) {
        repository.common_dir_known = false;
    }
    return repository;
}

// A directory and every real directory below it (a file added, removed or renamed changes its
// directory's times), at most `limit` of them. In a work tree the repository's own `.git` is
// skipped and each `.gitignore` is stamped too, for the answers that list untracked files.
bool add_directory_tree(Stamp& stamp, fs::path const& directory, std::size_t& count,
                        std::size_t limit, bool work_tree)
{
    if (++count > limit)
        return false;
    add_path(stamp, directory);
    DIR* handle = ::opendir(directory.c_str());
    if (!handle)
        return true;
    bool ok = true;
    while (dirent* entry = ::readdir(handle)) {
        std::string_view const name = entry->d_name;
        if (name == "." || name == ".." || (work_tree && name == ".git"))
            continue;
        fs::path const child = directory / entry->d_name;
        if (work_tree && name == ".gitignore") {
            add_path(stamp, child);
            continue;
        }
        bool const dir = is_real_directory(*entry, child);
        if (dir && !add_directory_tree(stamp, child, count, limit, work_tree)) {
            ok = false;
            break;
        }
    }
    ::closedir(handle);
    return ok;
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at)
{
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data() + at);
    return (std::uint32_t { p[0] } << 24) | (std::uint32_t { p[1] } << 16) | (std::uint32_t { p[2] } << 8) | p[3];
}

std::uint16_t big_endian_16(std::string_view bytes, std::size_t at)
{
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data() + at);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// None when the configuration is there but cannot be read.
std::optional<bool> uses_sha256(fs::path const& common_dir)
{
    auto config = sys::read_regular_file(common_dir / "config", max_git_config_bytes);
    if (!config)
        return missing(config.error()) ? std::optional(false) : std::nullopt;
    std::string lower = *config;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("objectformat") != std::string::npos && lower.find("sha256") != std::string::npos;
}

bool add_work_tree(Stamp& stamp, Repository const& repository, int depth);

// The entries of one index as the stamp uses them: each path (ended by a NUL) and its mode, in
// the index's order.
struct IndexEntries {
    std::string paths;
    std::vector<std::uint32_t> modes;
};

// An index as it was when last read, so that a poll reads it again only once it changed: git
// replaces the index through a rename (a new inode) and any write moves its change time, which
// no program can set back. `entries` is null for an index this reader does not trust.
struct ReadIndex {
    fs::path file;
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    std::uint64_t size { 0 };
    std::int64_t modified_ns { 0 };
    std::int64_t changed_ns { 0 };
    std::size_t hash_size { 0 };
    std::shared_ptr<IndexEntries const> entries;
    std::uint64_t last_used { 0 };

    bool same(sys::RegularFile const& open, fs::path const& path, std::size_t hash) const
    {
        return file == path && device == open.device && inode == open.inode && size == open.size
            && modified_ns == open.modified_ns && changed_ns == open.changed_ns && hash_size == hash;
    }
};

// Both pollers of a window, and every window, stamp from the pool; a repository, its submodules
// and a few others are kept.
constexpr std::size_t max_read_indexes = 8;

struct ReadIndexes {
    std::mutex mutex;
    std::mutex reading; // held while an index is read, after `mutex` showed it changed
    std::vector<ReadIndex> entries;
    std::uint64_t uses { 0 };
};

ReadIndexes& read_indexes()
{
    static ReadIndexes indexes;
    return indexes;
}

// The smallest room an entry of `hash_size` takes: its fixed fields, one byte of name and the
// name's end (or, in version 4, one byte of prefix length and the end).
std::size_t smallest_entry(std::size_t hash_size)
{
    return 40 + hash_size + 2 + 2;
}

// Whether the index's header (signature, version, entry count) can head an index of `size`
// bytes whose entries the stamp takes: more entries than the stamp takes, or than the size can
// hold with the checksum that ends every index, give no stamp without reading further. A sparse
// index of 100 GB whose header is zeros costs twelve bytes.
bool header_fits(std::string_view header, std::uint64_t size, std::size_t hash_size)
{
    if (header.size() < 12 || header.substr(0, 4) != "DIRC")
        return false;
    auto const version = big_endian_32(header, 4);
    auto const count = big_endian_32(header, 8);
    if (version < 2 || version > 4 || count > max_stamped_files)
        return false;
    return 12 + std::uint64_t { count } * smallest_entry(hash_size) + hash_size <= size;
}

// The entries of the index at `path` (none for a missing index: a new repository tracks
// nothing), read again only when the file changed since the last read; null when the index is
// not one this reader trusts, or cannot be read.
std::shared_ptr<IndexEntries const> index_entries(fs::path const& path, std::size_t hash_size)
{
    auto file = sys::open_regular_file(path);
    if (!file)
        return missing(file.error()) ? std::make_shared<IndexEntries const>() : nullptr;
    auto& indexes = read_indexes();
    auto const known_entries = [&]() -> std::optional<std::shared_ptr<IndexEntries const>> {
        std::lock_guard const lock(indexes.mutex);
        for (auto& known : indexes.entries) {
            if (known.same(*file, path, hash_size)) {
                known.last_used = ++indexes.uses;
                return known.entries;
            }
        }
        return std::nullopt;
    };
    if (auto known = known_entries())
        return *known;
    // The pollers stamp at the same moments (both of a window, and every window): one reads a
    // changed index while the others wait for its entries, instead of each holding a copy.
    std::lock_guard const one_reader(indexes.reading);
    if (auto known = known_entries())
        return *known;

    std::shared_ptr<IndexEntries const> entries;
    auto index = sys::read_up_to(file->fd.get(), 12);
    if (index && header_fits(*index, file->size, hash_size)) {
        // Entries take about a hundred bytes each; the read grows past that only while the
        // entries run on, so the zeros after a short index extended with truncate stay unread.
        // Past the cap the stamp is none, as for any index cut short.
        std::uint64_t const count = big_endian_32(*index, 8);
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(max_index_bytes, std::max<std::uint64_t>(64u << 10, 12 + count * 128)));
        while (true) {
            index->reserve(want);
            auto more = sys::read_up_to(file->fd.get(), want - index->size());
            if (!more)
                break;
            *index += *more;
            auto read = std::make_shared<IndexEntries>();
            bool const known = read_index_entries(*index, hash_size, [&](std::string_view name, std::uint32_t mode) {
                read->paths.append(name);
                read->paths.push_back('\0');
                read->modes.push_back(mode);
                return true;
            });
            if (known) {
                entries = std::move(read);
                break;
            }
            if (index->size() < want || want == max_index_bytes)
                break; // the whole file, or all the cap allows, and still no index we trust
            want = std::min(max_index_bytes, want * 2);
        }
    }
    std::lock_guard const lock(indexes.mutex);
    std::erase_if(indexes.entries, [&](ReadIndex const& known) { return known.file == path; });
    if (indexes.entries.size() >= max_read_indexes)
        indexes.entries.erase(std::ranges::min_element(indexes.entries, {}, &ReadIndex::last_used));
    indexes.entries.push_back({ path, file->device, file->inode, file->size, file->modified_ns, file->changed_ns,
                                hash_size, entries, ++indexes.uses });
    return entries;
}

// One entry of the index: its path's metadata in the work tree, a submodule stamped as a
// repository of its own. False past the budget of files, or for a submodule too deep.
bool add_tracked_file(Stamp& stamp, Repository const& repository, int depth, std::string_view path, std::uint32_t mode)
{
    if (++stamp.files > max_stamped_files)
        return false;
    fs::path const full = repository.work_tree / path;
    if ((mode & 0170000) == 0160000) {
        // A submodule: git looks at its checkout too.
        auto submodule = repository_at(full);
        if (!submodule) {
            add_path(stamp, full);
            return true;
        }
        return depth < max_submodule_depth && add_work_tree(stamp, *submodule, depth + 1);
    }
    add_path(stamp, full);
    return true;
}

// Every entry of the index. False when the index is not one this reader knows for sure.
bool add_tracked_files(Stamp& stamp, Repository const& repository, int depth)
{
    auto const sha256 = uses_sha256(repository.common_dir);
    if (!sha256)
        return false;
    std::size_t const hash_size = *sha256 ? 32 : 20;
    auto const entries = index_entries(repository.git_dir / "index", hash_size);
    if (!entries)
        return false;
    std::string_view paths = entries->paths;
    for (std::uint32_t const mode : entries->modes) {
        auto const end = paths.find('\0');
        std::string_view const path = paths.substr(0, end);
        paths.remove_prefix(end + 1);
        if (!add_tracked_file(stamp, repository, depth, path, mode))
            return false;
    }
    return true;
}

// What git reads of a repository for the status bar: its head, its index, its configuration,
// its refs, and the tracked files of its work tree.
bool add_work_tree(Stamp& stamp, Repository const& repository, int depth)
{
    if (!repository.common_dir_known)
        return false;
    if (is_directory_at(repository.common_dir / "reftable") || is_directory_at(repository.git_dir / "reftable"))
        return false; // refs in a table file git rewrites in place
    stamp.hash.add_bytes(repository.work_tree.native());
    for (auto const& dir : { repository.git_dir, repository.common_dir }) {
        add_path(stamp, dir, true);
        add_path(stamp, dir / "HEAD");
        add_path(stamp, dir / "index");
        add_path(stamp, dir / "config");
        add_path(stamp, dir / "config.worktree");
        add_path(stamp, dir / "packed-refs");
    }
    // The branch HEAD names, whose file git replaces on each commit.
    if (auto head = sys::read_regular_file(repository.git_dir / "HEAD", max_git_link_bytes)) {
        std::string_view line = trim(*head);
        if (line.starts_with("ref:")) {
            auto const ref = trim(line.substr(4));
            if (!ref.empty() && ref.find("..") == std::string_view::npos)
                add_path(stamp, repository.common_dir / std::string(ref));
        }
    } else if (!missing(head.error())) {
        return false;
    }
    std::size_t directories = 0;
    if (!add_directory_tree(stamp, repository.common_dir / "refs", directories, max_ref_directories, false))
        return false;
    return add_tracked_files(stamp, repository, depth);
}

bool stamps_disabled()
{
    // git finds another repository, or another index, through these: stamp nothing.
    for (char const* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY" })
        if (std::getenv(name))
            return true;
    return false;
}

// The stamp of the repository that answers for the absolute, normal `start`, whichever directory
// of its work tree that is.
RepositoryStamp stamp_from(fs::path const& start, bool untracked)
{
    // The nearest directory from `start` up that holds a `.git`: one created or removed on the
    // way changes which repository answers (its work tree is part of the stamp). Outside any
    // repository the stamp stays put however busy the directories above are (/tmp).
    for (fs::path current = start;; current = current.parent_path()) {
        if (auto repository = repository_at(current)) {
            RepositoryStamp result { repository->work_tree, std::nullopt };
            Stamp stamp;
            stamp.hash.add(untracked);
            if (!add_work_tree(stamp, *repository, 0))
                return result;
            if (untracked) {
                add_path(stamp, repository->git_dir / "info" / "exclude", true);
                add_path(stamp, repository->common_dir / "info" / "exclude", true);
                char const* config_home = std::getenv("XDG_CONFIG_HOME");
                char const* home = std::getenv("HOME");
                if (config_home && *config_home)
                    add_path(stamp, fs::path(config_home) / "git" / "ignore", true);
                else if (home && *home)
                    add_path(stamp, fs::path(home) / ".config" / "git" / "ignore", true);
                std::size_t directories = 0;
                if (!add_directory_tree(stamp, repository->work_tree, directories, max_stamped_directories, true))
                    return result;
            }
            result.value = stamp.hash.finish();
            return result;
        }
        if (current == current.root_path() || current.parent_path() == current)
            break;
    }
    Stamp outside;
    outside.hash.add(untracked);
    return { {}, outside.hash.finish() };
}

std::optional<fs::path> absolute_start(fs::path const& dir)
{
    std::error_code error;
    fs::path start = fs::absolute(dir, error).lexically_normal();
    if (error)
        return std::nullopt;
    return start;
}

std::optional<std::uint64_t> stamp_of(fs::path const& dir, bool untracked)
{
    if (stamps_disabled())
        return std::nullopt;
    auto const start = absolute_start(dir);
    if (!start)
        return std::nullopt;
    auto const repository = stamp_from(*start, untracked);
    if (!repository.value)
        return std::nullopt;
    sys::WordHasher hash;
    hash.add_bytes(start->native());
    hash.add(*repository.value);
    return hash.finish();
}

}

RepositoryStamp repository_stamp(fs::path const& dir, bool untracked)
{
    if (stamps_disabled())
        return {};
    auto const start = absolute_start(dir);
    if (!start)
        return {};
    return stamp_from(*start, untracked);
}

bool inside_repository(fs::path const& dir)
{
    for (char const* name : { "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY" })
        if (std::getenv(name))
            return true;
    std::error_code error;
    fs::path const start = fs::absolute(dir, error).lexically_normal();
    if (error)
        return true; // unknown: let git answer
    struct stat info {};
    for (fs::path current = start;; current = current.parent_path()) {
        if (::stat((current / ".git").c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
            return true;
        // What git itself checks before taking a directory for a git directory.
        if (::stat((current / "HEAD").c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && is_directory_at(current / "objects") && is_directory_at(current / "refs"))
            return true;
        if (current == current.root_path() || current.parent_path() == current)
            return false;
    }
}

std::optional<std::uint64_t> tracked_state_stamp(fs::path const& dir)
{
    return stamp_of(dir, false);
}

std::optional<std::uint64_t> work_tree_stamp(fs::path const& dir)
{
    return stamp_of(dir, true);
}

// Git itself never records a path with an empty, "." or ".." component; a hostile index that
// does would make the stamp look at files outside the work tree.
static bool inside_work_tree(std::string_view path)
{
    while (true) {
        auto const slash = path.find('/');
        auto const part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

bool read_index_entries(std::string_view index, std::size_t hash_size,
                        std::function<bool(std::string_view path, std::uint32_t mode)> const& visit)
{
    if (index.size() < 12 || index.substr(0, 4) != "DIRC")
        return false;
    auto const version = big_endian_32(index, 4);
    if (version < 2 || version > 4)
        return false;
    auto const count = big_endian_32(index, 8);
    std::size_t const fixed = 40 + hash_size + 2; // times, ids, mode, size, object id, flags
    std::size_t at = 12;
    std::string path;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + fixed > index.size())
            return false;
        std::uint32_t const mode = big_endian_32(index, at + 24);
        std::uint16_t const flags = big_endian_16(index, at + 40 + hash_size);
        std::size_t name = at + fixed;
        if (flags & 0x4000) { // extended flags
            if (version < 3)
                return false;
            name += 2;
        }
        if (version == 4) {
            // The name is the previous one with some bytes dropped from its end, then a suffix.
            if (name >= index.size())
                return false;
            auto byte = static_cast<unsigned char>(index[name++]);
            std::size_t strip = byte & 0x7f;
            while (byte & 0x80) {
                if (name >= index.size() || strip > (std::size_t { 1 } << 40))
                    return false;
                byte = static_cast<unsigned char>(index[name++]);
                strip = ((strip + 1) << 7) | (byte & 0x7f);
            }
            auto const end = index.find('\0', name);
            if (end == std::string_view::npos || strip > path.size())
                return false;
            path.resize(path.size() - strip);
            path.append(index.substr(name, end - name));
            at = end + 1;
        } else {
            auto const end = index.find('\0', name);
            if (end == std::string_view::npos)
                return false;
            path.assign(index.substr(name, end - name));
            at += (name - at + path.size() + 8) & ~std::size_t { 7 };
        }
        std::size_t const length = flags & 0xfff;
        if (length != 0xfff && length != path.size())
            return false; // not the layout we read: an unknown object format or a damaged index
        if (path.empty() || path.front() == '/' || !inside_work_tree(path))
            return false;
        if (!visit(path, mode))
            return false;
    }
    return true;
}

}
