#include "git/stamp.hpp"

#include "sys/file.hpp"
#include "sys/word_hasher.hpp"

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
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

// What a git config file names that git reads too: the files it includes (include.path and
// includeIf.<condition>.path) and the excludes file (core.excludesFile), as written. A reader of
// those few keys, not of the whole syntax: a value continued over lines is not read.
struct ConfigNames {
    std::vector<std::string> includes;
    std::vector<std::string> excludes_files;
};

std::string lower_case(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A value as git reads it: quotes removed, the escapes \" \\ \n \t \b, and a comment (# or ;)
// outside quotes ending it; blanks around it outside quotes dropped.
std::string config_value(std::string_view text)
{
    std::string value;
    std::size_t kept = 0; // the length without blanks that trail outside quotes
    bool quoted = false;
    text = trim(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '"') {
            quoted = !quoted;
            kept = value.size();
        } else if (c == '\\' && i + 1 < text.size()) {
            char const next = text[++i];
            value.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next);
            kept = value.size();
        } else if (!quoted && (c == '#' || c == ';')) {
            break;
        } else {
            value.push_back(c);
            if (quoted || (c != ' ' && c != '\t'))
                kept = value.size();
        }
    }
    value.resize(kept);
    return value;
}

ConfigNames names_in_config(std::string_view text)
{
    ConfigNames names;
    std::string section;
    bool subsection = false;
    while (!text.empty()) {
        auto const end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[')) {
            auto const close = line.find(']');
            if (close == std::string_view::npos)
                continue;
            auto const header = line.substr(1, close - 1);
            auto const name_end = header.find_first_of(" \t\"");
            subsection = name_end != std::string_view::npos;
            section = lower_case(trim(header.substr(0, name_end)));
            line = trim(line.substr(close + 1)); // "[core] excludesFile = x" on one line
        }
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        auto const equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto const key = lower_case(trim(line.substr(0, equals)));
        auto value = config_value(line.substr(equals + 1));
        if (value.empty())
            continue;
        if (section == "core" && !subsection && key == "excludesfile")
            names.excludes_files.push_back(std::move(value));
        else if (key == "path" && ((section == "include" && !subsection) || (section == "includeif" && subsection)))
            names.includes.push_back(std::move(value));
    }
    return names;
}

// A path named in a config file as git resolves it: "~/" from the home directory, a relative
// one from `relative_to`. None for a form the stamp does not follow ("~user/", "%(prefix)/").
std::optional<fs::path> config_path(std::string const& value, fs::path const& relative_to)
{
    if (value == "~" || value.starts_with("~/")) {
        char const* home = std::getenv("HOME");
        if (!home || !*home)
            return std::nullopt;
        return value.size() <= 2 ? fs::path(home) : fs::path(home) / value.substr(2);
    }
    if (value.starts_with('~') || value.starts_with("%("))
        return std::nullopt;
    fs::path path(value);
    return path.is_absolute() ? path : relative_to / path;
}

// Where git finds the configuration of the system and of the user.
std::vector<fs::path> outside_config_files()
{
    std::vector<fs::path> files;
    char const* system = std::getenv("GIT_CONFIG_SYSTEM");
    files.emplace_back(system && *system ? system : "/etc/gitconfig");
    if (char const* global = std::getenv("GIT_CONFIG_GLOBAL"); global && *global) {
        files.emplace_back(global);
        return files;
    }
    char const* config_home = std::getenv("XDG_CONFIG_HOME");
    char const* home = std::getenv("HOME");
    if (config_home && *config_home)
        files.push_back(fs::path(config_home) / "git" / "config");
    else if (home && *home)
        files.push_back(fs::path(home) / ".config" / "git" / "config");
    if (home && *home)
        files.push_back(fs::path(home) / ".gitconfig");
    return files;
}

// Includes of includes are followed as deep as git follows them; a chain that loops or spreads
// wider than this makes the stamp none.
constexpr int max_include_depth = 10;
constexpr std::size_t max_config_files = 64;

// Every configuration file git reads for the repository beyond those add_work_tree stamps (the
// system's, the user's, and every file any of them includes) and, for the answers that list
// untracked files, every excludes file they name, with the default one of the user. An edit of
// any of them changes what git answers: with the stamp unchanged, the poll would not ask it for a
// minute. Files that cannot be read within the cap make the stamp none.
bool add_outside_config(Stamp& stamp, Repository const& repository, bool untracked)
{
    std::vector<std::pair<fs::path, int>> pending;
    for (auto& file : outside_config_files())
        pending.emplace_back(std::move(file), 0);
    // The repository's own files are stamped already; what they include and name is not.
    for (auto const& dir : { repository.common_dir, repository.git_dir })
        for (char const* name : { "config", "config.worktree" })
            pending.emplace_back(dir / name, 0);
    std::vector<fs::path> excludes_files;
    std::size_t read = 0;
    while (!pending.empty()) {
        auto [file, depth] = std::move(pending.back());
        pending.pop_back();
        if (++read > max_config_files)
            return false;
        add_path(stamp, file, true);
        // The empty configuration tests and scripts point git at.
        if (file == "/dev/null")
            continue;
        auto text = sys::read_regular_file(file, max_git_config_bytes);
        if (!text) {
            if (missing(text.error()))
                continue;
            return false;
        }
        auto names = names_in_config(*text);
        for (auto const& include : names.includes) {
            if (depth >= max_include_depth)
                return false;
            if (auto path = config_path(include, file.parent_path()))
                pending.emplace_back(std::move(*path), depth + 1);
        }
        for (auto const& excludes : names.excludes_files) {
            // git reads a relative one from where it runs: the work tree, for the tree's query.
            if (auto path = config_path(excludes, repository.work_tree))
                excludes_files.push_back(std::move(*path));
        }
    }
    if (!untracked)
        return true;
    // The default excludes file, read when no core.excludesFile is set; stamped either way.
    char const* config_home = std::getenv("XDG_CONFIG_HOME");
    char const* home = std::getenv("HOME");
    if (config_home && *config_home)
        excludes_files.push_back(fs::path(config_home) / "git" / "ignore");
    else if (home && *home)
        excludes_files.push_back(fs::path(home) / ".config" / "git" / "ignore");
    for (auto const& file : excludes_files)
        add_path(stamp, file, true);
    return true;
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
            if (!add_work_tree(stamp, *repository, 0) || !add_outside_config(stamp, *repository, untracked))
                return result;
            if (untracked) {
                add_path(stamp, repository->git_dir / "info" / "exclude", true);
                add_path(stamp, repository->common_dir / "info" / "exclude", true);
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
