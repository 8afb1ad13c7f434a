#include "sys/ignore.hpp"

#include "sys/file.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

namespace fs = std::filesystem;

namespace {

// Caps on the files a directory's contents make the walk read. A clone can check out a link to
// /dev/zero or a huge file under any of these names; past its cap a file counts as absent.
// Hand-written ignore files stay far below a mebibyte (the largest templates are tens of KiB).
constexpr std::size_t max_ignore_file_bytes = 1u << 20;
// ".git" files and commondir hold one path.
constexpr std::size_t max_git_link_bytes = 64u << 10;
// Git configuration files, read only for core.excludesFile; generous for a repository that
// tracks thousands of branches and remotes.
constexpr std::size_t max_git_config_bytes = 4u << 20;

bool class_holds(std::string_view name, unsigned char c)
{
    if (name == "alnum") return std::isalnum(c);
    if (name == "alpha") return std::isalpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return std::iscntrl(c);
    if (name == "digit") return std::isdigit(c);
    if (name == "graph") return std::isgraph(c);
    if (name == "lower") return std::islower(c);
    if (name == "print") return std::isprint(c);
    if (name == "punct") return std::ispunct(c);
    if (name == "space") return std::isspace(c);
    if (name == "upper") return std::isupper(c);
    if (name == "xdigit") return std::isxdigit(c);
    return false;
}

// Matches one bracket expression starting at glob[at] == '['; on success `at` points past "]".
// An unterminated bracket matches nothing, as in git.
bool match_bracket(std::string_view glob, std::size_t& at, unsigned char c)
{
    std::size_t i = at + 1;
    bool negated = false;
    if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
        negated = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    for (;;) {
        if (i >= glob.size())
            return false;
        unsigned char low = static_cast<unsigned char>(glob[i]);
        if (low == ']' && !first)
            break;
        first = false;
        if (low == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
            auto const end = glob.find(":]", i + 2);
            if (end == std::string_view::npos)
                return false;
            if (class_holds(glob.substr(i + 2, end - i - 2), c))
                matched = true;
            i = end + 2;
            continue;
        }
        if (low == '\\' && i + 1 < glob.size())
            low = static_cast<unsigned char>(glob[++i]);
        if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
            std::size_t high_at = i + 2;
            if (glob[high_at] == '\\' && high_at + 1 < glob.size())
                ++high_at;
            auto const high = static_cast<unsigned char>(glob[high_at]);
            if (low <= c && c <= high)
                matched = true;
            i = high_at + 1;
            continue;
        }
        if (low == c)
            matched = true;
        ++i;
    }
    at = i + 1;
    return matched != negated;
}

// Git's wildmatch without trying every split. Only "**/" matches a "/", so between two "**/" the
// glob's components line up with the text's one for one. Within such a stretch only the latest
// "*" ever needs to take more (whatever an earlier one took, the latest can take instead), and
// only up to the end of its component. When it cannot, the glob after the latest "**/" is tried
// one component further on. No earlier "**/" needs moving: the stretch after it spans a fixed
// number of components, so starting it later only leaves the next "**/" less to skip. The work
// is at most the glob's length times the text's for each component the latest "**/" is tried
// at, where trying every split was exponential in the number of "*".
bool wildmatch(std::string_view glob, std::string_view text)
{
    constexpr std::size_t none = std::string_view::npos;
    std::size_t g = 0;
    std::size_t t = 0;
    std::size_t star_glob = none; // just past the latest "*"
    std::size_t star_text = 0; // where the text after that "*" is being tried
    std::size_t directories_glob = none; // just past the latest "**/"
    std::size_t directories_text = 0; // the component the glob after it is being tried at
    for (;;) {
        if (g < glob.size()) {
            char c = glob[g];
            if (c == '*') {
                std::size_t stars = 0;
                while (g + stars < glob.size() && glob[g + stars] == '*')
                    ++stars;
                bool const at_start = g == 0 || glob[g - 1] == '/';
                bool const at_end = g + stars == glob.size() || glob[g + stars] == '/';
                g += stars;
                if (stars >= 2 && at_start && at_end) {
                    if (g == glob.size())
                        return true;
                    // "**/": zero or more whole directories.
                    directories_glob = g + 1;
                    directories_text = t;
                    star_glob = none;
                    g = directories_glob;
                    continue;
                }
                star_glob = g;
                star_text = t;
                continue;
            }
            if (t < text.size()) {
                if (c == '?') {
                    if (text[t] != '/') {
                        ++g;
                        ++t;
                        continue;
                    }
                } else if (c == '[') {
                    std::size_t after = g;
                    if (text[t] != '/' && match_bracket(glob, after, static_cast<unsigned char>(text[t]))) {
                        g = after;
                        ++t;
                        continue;
                    }
                } else {
                    std::size_t length = 1;
                    if (c == '\\' && g + 1 < glob.size()) {
                        c = glob[g + 1];
                        length = 2;
                    }
                    if (text[t] == c) {
                        g += length;
                        ++t;
                        continue;
                    }
                }
            }
        } else if (t == text.size()) {
            return true;
        }
        // A mismatch: let the latest "*" take one more byte of its own component, else try the
        // glob after the latest "**/" one component further on.
        if (star_glob != none && star_text < text.size() && text[star_text] != '/') {
            ++star_text;
            g = star_glob;
            t = star_text;
            continue;
        }
        if (directories_glob == none)
            return false;
        auto const slash = text.find('/', directories_text);
        if (slash == std::string_view::npos)
            return false;
        directories_text = slash + 1;
        star_glob = none;
        g = directories_glob;
        t = directories_text;
    }
}

std::string trim_trailing_blanks(std::string_view line)
{
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
        // An escaped blank stays, with its backslash, for the glob to read.
        std::size_t backslashes = 0;
        while (backslashes + 1 < end && line[end - 2 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            break;
        --end;
    }
    return std::string(line.substr(0, end));
}

IgnorePatterns read_patterns(fs::path const& file)
{
    auto text = read_regular_file(file, max_ignore_file_bytes);
    if (!text)
        return {};
    return IgnorePatterns::parse(*text);
}

std::string environment(char const* name)
{
    char const* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Where git keeps this repository's data: ".git" itself, or the directory a ".git" file names.
std::optional<fs::path> git_directory(fs::path const& top)
{
    fs::path const dot_git = top / ".git";
    struct stat status { };
    if (::stat(dot_git.c_str(), &status) != 0)
        return std::nullopt;
    if (S_ISDIR(status.st_mode))
        return dot_git;
    auto text = read_regular_file(dot_git, max_git_link_bytes);
    if (!text || !text->starts_with("gitdir:"))
        return std::nullopt;
    std::string target = text->substr(7);
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.front())))
        target.erase(target.begin());
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back())))
        target.pop_back();
    fs::path directory(target);
    if (directory.is_relative())
        directory = top / directory;
    return directory;
}

// A linked worktree keeps info/exclude in the common directory of the main repository.
fs::path common_directory(fs::path const& git_dir)
{
    auto text = read_regular_file(git_dir / "commondir", max_git_link_bytes);
    if (!text)
        return git_dir;
    while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back())))
        text->pop_back();
    fs::path common(*text);
    return common.is_relative() ? git_dir / common : common;
}

fs::path expand_home(std::string const& value)
{
    if (value == "~" || value.starts_with("~/"))
        return home_dir_or_root() / value.substr(value.size() > 1 ? 2 : 1);
    return fs::path(value);
}

// Reads core.excludesFile from one git configuration file into `value` (a later file overrides).
void read_excludes_setting(fs::path const& file, std::optional<fs::path>& value)
{
    auto text = read_regular_file(file, max_git_config_bytes);
    if (!text)
        return;
    apply_excludes_setting(*text, value);
}

fs::path global_excludes_file(std::optional<fs::path> const& git_dir)
{
    fs::path const home = home_dir_or_root();
    std::string const xdg = environment("XDG_CONFIG_HOME");
    fs::path const config_home = xdg.empty() ? home / ".config" : fs::path(xdg);
    std::optional<fs::path> setting;
    if (environment("GIT_CONFIG_NOSYSTEM").empty())
        read_excludes_setting("/etc/gitconfig", setting);
    std::string const global = environment("GIT_CONFIG_GLOBAL");
    if (!global.empty()) {
        read_excludes_setting(global, setting);
    } else {
        read_excludes_setting(config_home / "git" / "config", setting);
        read_excludes_setting(home / ".gitconfig", setting);
    }
    if (git_dir)
        read_excludes_setting(common_directory(*git_dir) / "config", setting);
    return setting.value_or(config_home / "git" / "ignore");
}

struct Repository {
    IgnorePatterns exclude;
    IgnorePatterns global;
};

std::shared_ptr<Repository const> open_repository(fs::path const& top, IgnoreSources const& sources)
{
    auto repository = std::make_shared<Repository>();
    auto const git_dir = git_directory(top);
    if (sources.git_exclude && git_dir)
        repository->exclude = read_patterns(common_directory(*git_dir) / "info" / "exclude");
    if (sources.git_global)
        repository->global = read_patterns(global_excludes_file(git_dir));
    return repository;
}

bool holds_git(fs::path const& directory)
{
    struct stat status { };
    return ::lstat((directory / ".git").c_str(), &status) == 0;
}

std::string join(std::string_view prefix, std::string_view name)
{
    if (prefix.empty())
        return std::string(name);
    std::string joined(prefix);
    joined += '/';
    joined += name;
    return joined;
}

}

bool glob_match(std::string_view glob, std::string_view text)
{
    return wildmatch(glob, text);
}

IgnorePatterns IgnorePatterns::parse(std::string_view text)
{
    IgnorePatterns patterns;
    while (!text.empty()) {
        auto const end = text.find('\n');
        std::string line = trim_trailing_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        Pattern pattern;
        std::string_view body = line;
        if (body.front() == '!') {
            pattern.negated = true;
            body.remove_prefix(1);
        }
        if (!body.empty() && body.back() == '/') {
            pattern.directory_only = true;
            body.remove_suffix(1);
        }
        pattern.anchored = body.find('/') != std::string_view::npos;
        if (!body.empty() && body.front() == '/')
            body.remove_prefix(1);
        if (body.empty())
            continue;
        pattern.glob = std::string(body);
        patterns.m_patterns.push_back(std::move(pattern));
    }
    return patterns;
}

IgnorePatterns::Verdict IgnorePatterns::match(std::string_view relative, bool is_directory) const
{
    auto const slash = relative.rfind('/');
    std::string_view const name
        = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (auto it = m_patterns.rbegin(); it != m_patterns.rend(); ++it) {
        if (it->directory_only && !is_directory)
            continue;
        if (wildmatch(it->glob, it->anchored ? relative : name))
            return it->negated ? Verdict::Include : Verdict::Ignore;
    }
    return Verdict::None;
}

// One directory of a chain from the outermost directory read down to the current one.
struct IgnoreRules::Level {
    std::shared_ptr<Level const> parent;
    fs::path directory;
    std::string chain_path; // from the chain's first directory, "/"-separated
    IgnoreSources sources;
    IgnorePatterns git_ignore; // this directory's ".gitignore"
    IgnorePatterns dot_ignore; // this directory's ".ignore"
    std::shared_ptr<Repository const> repository; // null outside a repository
    bool repository_top { false };
    bool ignored { false }; // this directory lies in an ignored directory (or is one)

    // The entry's path relative to `level`, an ancestor level of this one (or this one).
    [[nodiscard]] std::string relative_from(Level const& level, std::string_view name) const
    {
        std::string_view own = chain_path;
        own.remove_prefix(std::min(own.size(), level.chain_path.size()));
        if (!own.empty() && own.front() == '/')
            own.remove_prefix(1);
        return join(own, name);
    }

    [[nodiscard]] bool entry_ignored(std::string_view name, bool is_directory) const
    {
        if (ignored)
            return true;
        using Verdict = IgnorePatterns::Verdict;
        // ".ignore" files decide first, deepest first, across repositories.
        for (Level const* level = this; level; level = level->parent.get()) {
            if (level->dot_ignore.empty())
                continue;
            auto const verdict = level->dot_ignore.match(relative_from(*level, name), is_directory);
            if (verdict != Verdict::None)
                return verdict == Verdict::Ignore;
        }
        if (!repository)
            return false;
        Level const* top = this;
        for (Level const* level = this; level; level = level->parent.get()) {
            top = level;
            if (!level->git_ignore.empty()) {
                auto const verdict
                    = level->git_ignore.match(relative_from(*level, name), is_directory);
                if (verdict != Verdict::None)
                    return verdict == Verdict::Ignore;
            }
            if (level->repository_top)
                break;
        }
        // info/exclude and the global file are relative to the repository's top; when the chain
        // does not reach it (parents not read) the walk's start stands in for it.
        std::string const relative = relative_from(*top, name);
        for (auto const* patterns : { &repository->exclude, &repository->global }) {
            auto const verdict = patterns->match(relative, is_directory);
            if (verdict != Verdict::None)
                return verdict == Verdict::Ignore;
        }
        return false;
    }
};

namespace {

using Level = IgnoreRules::Level;

std::shared_ptr<Level> make_level(std::shared_ptr<Level const> parent, fs::path directory,
    std::string chain_path, IgnoreSources const& sources, bool read_files)
{
    auto level = std::make_shared<Level>();
    level->parent = parent;
    level->directory = std::move(directory);
    level->chain_path = std::move(chain_path);
    level->sources = sources;
    bool const git_on = sources.git_ignore || sources.git_exclude || sources.git_global;
    if (git_on && holds_git(level->directory)) {
        level->repository = open_repository(level->directory, sources);
        level->repository_top = true;
    } else if (parent) {
        level->repository = parent->repository;
    }
    if (read_files) {
        if (sources.dot_ignore)
            level->dot_ignore = read_patterns(level->directory / ".ignore");
        if (sources.git_ignore && level->repository)
            level->git_ignore = read_patterns(level->directory / ".gitignore");
    }
    return level;
}

}

IgnoreRules IgnoreRules::for_directory(fs::path const& directory, IgnoreSources const& sources)
{
    fs::path const absolute = fs::absolute(directory).lexically_normal();
    std::vector<fs::path> chain;
    for (fs::path at = absolute;; at = at.parent_path()) {
        if (at.filename().empty() && at != at.root_path()) {
            // A trailing separator: "/a/b/" normalises with an empty file name.
            continue;
        }
        chain.push_back(at);
        if (at == at.root_path() || at.parent_path() == at)
            break;
    }
    std::reverse(chain.begin(), chain.end());
    // Without a repository above, the git sources have nothing to read; the walk's start is still
    // a repository top when it holds ".git" itself.
    std::size_t first = chain.size() - 1;
    if (sources.parents)
        first = 0;
    IgnoreRules rules;
    std::shared_ptr<Level const> parent;
    bool inside_ignored = false;
    bool const git_on = sources.git_ignore || sources.git_exclude || sources.git_global;
    std::shared_ptr<Repository const> outer_repository;
    if (!sources.parents && git_on) {
        // The start still belongs to the repository above it: its info/exclude and global file
        // apply even when ignore files of the parents are not read.
        for (std::size_t i = chain.size(); i-- > 0;) {
            if (holds_git(chain[i])) {
                outer_repository = open_repository(chain[i], sources);
                break;
            }
        }
    }
    for (std::size_t i = first; i < chain.size(); ++i) {
        std::string chain_path = parent ? join(parent->chain_path, chain[i].filename().string()) : "";
        auto level = make_level(parent, chain[i], std::move(chain_path), sources, true);
        if (!parent && !level->repository && outer_repository)
            level->repository = outer_repository;
        if (parent && !inside_ignored)
            inside_ignored = parent->entry_ignored(chain[i].filename().string(), true);
        if (level->repository_top)
            inside_ignored = false; // a nested repository starts afresh
        level->ignored = inside_ignored;
        parent = level;
    }
    rules.m_level = parent;
    return rules;
}

IgnoreRules IgnoreRules::descend(std::string_view child) const
{
    IgnoreRules rules;
    auto level = make_level(m_level, m_level->directory / child, join(m_level->chain_path, child),
        m_level->sources, true);
    level->ignored = m_level->entry_ignored(child, true) && !level->repository_top;
    rules.m_level = level;
    return rules;
}

bool IgnoreRules::is_ignored(std::string_view name, bool is_directory) const
{
    return m_level->entry_ignored(name, is_directory);
}

bool IgnoreRules::directory_ignored() const
{
    return m_level->ignored;
}

bool path_is_ignored(fs::path const& path, IgnoreSources const& sources)
{
    fs::path const absolute = fs::absolute(path).lexically_normal();
    struct stat status { };
    bool const is_directory = ::lstat(absolute.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    auto const rules = IgnoreRules::for_directory(absolute.parent_path(), sources);
    return rules.is_ignored(absolute.filename().string(), is_directory);
}

namespace {

struct Walker {
    WalkOptions const& options;
    std::function<WalkStep(WalkEntry const&)> const& visit;

    // False when the visitor stopped the walk.
    bool walk(fs::path const& directory, IgnoreRules const& rules, std::size_t depth)
    {
        DIR* stream = ::opendir(directory.c_str());
        if (!stream)
            return true;
        std::unique_ptr<DIR, int (*)(DIR*)> owner(stream, ::closedir);
        std::vector<std::pair<std::string, unsigned char>> names;
        while (auto* entry = ::readdir(stream)) {
            std::string_view const name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            names.emplace_back(std::string(name), entry->d_type);
        }
        owner.reset();
        for (auto const& [name, d_type] : names) {
            if (options.skip_hidden && name.front() == '.')
                continue;
            fs::path const path = directory / name;
            fs::file_type type = fs::file_type::unknown;
            switch (d_type) {
            case DT_DIR: type = fs::file_type::directory; break;
            case DT_REG: type = fs::file_type::regular; break;
            case DT_LNK: type = fs::file_type::symlink; break;
            case DT_FIFO: type = fs::file_type::fifo; break;
            case DT_SOCK: type = fs::file_type::socket; break;
            case DT_CHR: type = fs::file_type::character; break;
            case DT_BLK: type = fs::file_type::block; break;
            default: {
                struct stat status { };
                if (::lstat(path.c_str(), &status) != 0)
                    continue;
                type = fs::symlink_status(path).type();
            }
            }
            if (type == fs::file_type::symlink && options.follow_links) {
                std::error_code error;
                auto const target = fs::status(path, error);
                if (!error)
                    type = target.type();
            }
            bool const is_directory = type == fs::file_type::directory;
            if (rules.is_ignored(name, is_directory))
                continue;
            auto const step = visit(WalkEntry { path, type, depth });
            if (step == WalkStep::Stop)
                return false;
            if (step == WalkStep::SkipDirectory || !is_directory)
                continue;
            if (options.max_depth && depth >= *options.max_depth)
                continue;
            if (!walk(path, rules.descend(name), depth + 1))
                return false;
        }
        return true;
    }
};

}

bool walk_directory(fs::path const& start, WalkOptions const& options,
    std::function<WalkStep(WalkEntry const&)> const& visit)
{
    if (options.max_depth && *options.max_depth == 0)
        return true;
    auto const rules = IgnoreRules::for_directory(start, options.ignore);
    Walker walker { options, visit };
    return walker.walk(start, rules, 1);
}

void apply_excludes_setting(std::string_view config_text, std::optional<fs::path>& value)
{
    bool in_core = false;
    std::string_view rest = config_text;
    while (!rest.empty()) {
        auto const end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            auto const close = line.find(']');
            std::string section(line.substr(1, close == std::string_view::npos ? 0 : close - 1));
            std::transform(section.begin(), section.end(), section.begin(),
                [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            in_core = section == "core";
            line = close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
                line.remove_prefix(1);
            if (line.empty())
                continue;
        }
        if (!in_core)
            continue;
        auto const equals = line.find('=');
        std::string key(line.substr(0, equals));
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
            key.pop_back();
        std::transform(key.begin(), key.end(), key.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (key != "excludesfile" || equals == std::string_view::npos)
            continue;
        std::string_view raw = line.substr(equals + 1);
        while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front())))
            raw.remove_prefix(1);
        std::string parsed;
        bool quoted = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            char const c = raw[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\' && i + 1 < raw.size()) {
                parsed += raw[++i];
            } else if (!quoted && (c == '#' || c == ';')) {
                break;
            } else {
                parsed += c;
            }
        }
        while (!parsed.empty() && std::isspace(static_cast<unsigned char>(parsed.back())))
            parsed.pop_back();
        value = parsed.empty() ? std::optional<fs::path>() : expand_home(parsed);
    }
}

}
