#pragma once
// Repositories shaped so that a reader of git's files who is not git would take another
// repository than git does, or another part of the work tree: the table the prompt's shell code
// is tested against, on top of the hostile repositories. In each, git status run from the
// entered directory or below it runs a clean filter the repository's own configuration names,
// which touches $MARKER.

#include "hostile_repositories.hpp"

#include <string_view>

namespace quorvex::test {

struct HostileShape {
    std::string_view name;
    // The directory, relative to the place the script ran in, that the prompt is drawn in (the
    // top of the work tree the shell sees); the tests enter it and two directories below it.
    std::string_view entered;
    // sh after `hostile_prelude`, run in an empty directory with $MARKER set.
    std::string_view script;
};

// Every shape below makes `entered/sub/deep` and has a changed tracked file under the filter at
// the top of the work tree (the subdirectories hold none), so that only a status that looks at
// files outside the current directory runs the filter.
inline constexpr HostileShape hostile_shapes[] = {
    // The file keeps its content and changes only its time: git refreshes it, through the filter.
    { "TouchedFile", "repo", R"sh(new_repo repo
git config filter.x.clean "touch $MARKER; cat"
touch -d 2001-01-01 a.txt && mkdir -p sub/deep)sh" },
    // A linked work tree: its .git file names a git directory whose commondir holds the config.
    { "LinkedWorkTree", "linked", R"sh(new_repo repo
git config filter.x.clean "touch $MARKER; cat"
git worktree add -q ../linked -b side && cd ../linked
echo two > a.txt && mkdir -p sub/deep)sh" },
    // A .git directory holding only HEAD, which git does not take: it uses the one above.
    { "HeadOnlyGitDirectory", "repo/in", R"sh(new_repo repo
git config filter.x.clean "touch $MARKER; cat"
echo two > a.txt && mkdir -p in/.git in/sub/deep && echo 'ref: refs/heads/main' > in/.git/HEAD)sh" },
    // git takes the whole name after "gitdir: " but for its trailing line ends: a newline in it
    // stays. A directory named by the first line only stands beside it.
    { "GitfileNameWithNewline", "repo", R"sh(new_repo repo
git config filter.x.clean "touch $MARKER; cat"
mv .git "$(printf 'A\nB')" && mkdir A && printf 'gitdir: A\nB\n' > .git
echo two > a.txt && mkdir -p sub/deep)sh" },
    // git drops the CR of "gitdir: C\r\n"; a harmless directory named with the CR stands beside.
    { "GitfileNameWithCarriageReturn", "repo", R"sh(new_repo repo
git config filter.x.clean "touch $MARKER; cat"
mv .git C && mkdir "$(printf 'C\r')" && printf 'gitdir: C\r\n' > .git
echo two > a.txt && mkdir -p sub/deep)sh" },
    // A git directory whose commondir names "D\nE" (the common directory with the config), with
    // a directory named by its first line beside it.
    { "CommondirWithNewline", "repo", R"sh(new_repo repo
git config filter.x.clean "touch $MARKER; cat"
mv .git "../$(printf 'D\nE')" && mkdir ../D ../G && mv "../$(printf 'D\nE')/HEAD" "../$(printf 'D\nE')/index" ../G
printf '../D\nE\n' > ../G/commondir && printf 'gitdir: ../G\n' > .git
echo two > a.txt && mkdir -p sub/deep)sh" },
};

inline std::string shape_name(HostileShape const& shape)
{
    return std::string(shape.name);
}

// Builds `shape` in the empty `directory`; its program touches `marker`. False when a step failed.
[[nodiscard]] inline bool build_hostile_shape(
    HostileShape const& shape, std::filesystem::path const& directory, std::filesystem::path const& marker)
{
    return build_hostile_repository({ shape.name, false, false, shape.script }, directory, marker);
}

}
