#pragma once
// Git's ignore rules and a directory walker that honours them.
//
// The rules follow gitignore(5): blank lines and "#" comments are skipped, trailing blanks are
// dropped unless escaped, "!" re-includes, a trailing "/" matches directories only, a "/" at the
// start or in the middle anchors the pattern to the ignore file's directory, "*", "?" and "[...]"
// never match "/", and "**" spans directories when it stands alone between slashes. Within one
// file the last matching pattern decides; deeper files decide before shallower ones, then the
// repository's info/exclude, then the global excludes file. Nothing below an ignored directory can
// be re-included. ".ignore" files use the same syntax, apply with or without a repository and
// decide before every git source.
//
// Git sources apply only inside a git repository (a directory above or at the path holding
// ".git"); a nested repository starts its own set of git rules.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// The patterns of one ignore file, matched against paths relative to the file's directory.
class IgnorePatterns {
public:
    enum class Verdict {
        None, // no pattern matched
        Ignore,
        Include, // a "!" pattern matched last
    };

    [[nodiscard]] static IgnorePatterns parse(std::string_view text);

    // `relative` uses "/" between components, without a leading or trailing "/".
    [[nodiscard]] Verdict match(std::string_view relative, bool is_directory) const;
    [[nodiscard]] bool empty() const { return m_patterns.empty(); }

private:
    struct Pattern {
        std::string glob;
        bool negated { false };
        bool directory_only { false };
        bool anchored { false }; // matched against the whole relative path, not the file name
    };
    std::vector<Pattern> m_patterns;
};

// Matches `text` against a glob with git's wildmatch rules ("*" and "?" stop at "/", "**" between
// slashes spans directories).
[[nodiscard]] bool glob_match(std::string_view glob, std::string_view text);

// Applies the core.excludesFile lines of one git configuration file, given as text, to `value`
// in order: a later line overrides, an empty value unsets, a leading "~/" is the home directory.
void apply_excludes_setting(std::string_view config_text, std::optional<std::filesystem::path>& value);

// Which rule sources a walk or a check reads. The four git sources and the parents switch are
// usually turned on and off together.
struct IgnoreSources {
    bool parents { true }; // ".gitignore" and ".ignore" files of directories above the start
    bool git_global { true }; // core.excludesFile, else $XDG_CONFIG_HOME/git/ignore
    bool git_ignore { true }; // ".gitignore" files
    bool git_exclude { true }; // the repository's info/exclude
    bool dot_ignore { true }; // ".ignore" files

    [[nodiscard]] static IgnoreSources none() { return { false, false, false, false, false }; }
};

// The rules in force for one directory and everything below it. Build one for a start directory,
// then step into subdirectories with `descend`; the chain is shared, so stepping is cheap.
class IgnoreRules {
public:
    // The rules for `directory` (an absolute or relative path to an existing directory).
    [[nodiscard]] static IgnoreRules for_directory(
        std::filesystem::path const& directory, IgnoreSources const& sources);

    // The rules for `child`, a subdirectory of this rules' directory (its last component only).
    [[nodiscard]] IgnoreRules descend(std::string_view child) const;

    // Whether the entry `name` of this rules' directory is ignored. Does not look at ancestors:
    // a walk never reaches entries of an ignored directory.
    [[nodiscard]] bool is_ignored(std::string_view name, bool is_directory) const;

    // True when the directory itself lies below an ignored directory of the same repository
    // (only known when parents are read), so everything in it is ignored.
    [[nodiscard]] bool directory_ignored() const;

    struct Level;

private:
    IgnoreRules() = default;
    std::shared_ptr<Level const> m_level;
};

// Whether `path` (a file or directory) is ignored, with every ancestor up to its repository
// checked as git does. Reads the ignore files each time: for tests and single questions.
[[nodiscard]] bool path_is_ignored(std::filesystem::path const& path, IgnoreSources const& sources);

struct WalkOptions {
    IgnoreSources ignore {};
    std::optional<std::size_t> max_depth {}; // 1: the start directory's own entries only
    bool skip_hidden { true }; // names beginning with "."
    bool follow_links { false }; // descend into symbolic links to directories
};

struct WalkEntry {
    std::filesystem::path path; // the start directory joined with the relative path
    std::filesystem::file_type type; // of the entry itself, or of its target when links are followed
    std::size_t depth; // 1 for the start directory's entries
};

enum class WalkStep {
    Continue,
    SkipDirectory, // do not descend into this entry
    Stop,
};

// Walks below `start` depth-first in directory order, not yielding `start` itself and leaving out
// ignored entries and everything below them. Unreadable directories and entries are skipped.
// Returns false when the visitor stopped the walk.
bool walk_directory(std::filesystem::path const& start, WalkOptions const& options,
    std::function<WalkStep(WalkEntry const&)> const& visit);

}
