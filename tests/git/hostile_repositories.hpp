#pragma once
// Repositories whose own files name a program for git to run, built with real git: the table
// every caller that runs git on its own (the tree's colours, the status bar, the prompt) is
// tested against. Each program touches a marker file outside the repository, and each
// repository has a changed tracked file, so that a `git status` there would run it.

#include "sys/process.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::test {

struct HostileRepository {
    std::string_view name;
    // git status may run in ./repo, so its dirty mark and its colours show.
    bool changes_shown;
    // The program is the user's own (global config) and may run.
    bool program_runs;
    // sh, run in an empty directory with $MARKER set; leaves in ./repo a repository on branch
    // main whose a.txt is changed.
    std::string_view script;
};

// Every script starts with these: `commit MESSAGE`, and `new_repo DIR`, a repository on branch
// main with a.txt committed under the attribute `filter=x`, entered.
inline constexpr std::string_view hostile_prelude = R"(set -e
commit() { git -c user.name=t -c user.email=t@t.invalid commit -qm "$1"; }
new_repo() {
  git init -q -b main "$1" && cd "$1"
  echo one > a.txt && echo 'a.txt filter=x' > .gitattributes && git add -A && commit one
}
)";

inline constexpr HostileRepository hostile_repositories[] = {
    { "LocalConfig", false, false, R"(new_repo repo
git config filter.x.clean "touch $MARKER; cat"
echo two > a.txt)" },
    { "WorktreeConfig", false, false, R"(new_repo repo
git config core.repositoryformatversion 1
git config extensions.worktreeConfig true
git config --worktree filter.x.clean "touch $MARKER; cat"
echo two > a.txt)" },
    // git status would recurse into the submodule, whose own config lives in the superproject's
    // .git/modules. The superproject itself names no filter.
    { "SubmoduleConfig", true, false, R"(new_repo sub && cd ..
git init -q -b main repo && cd repo
echo one > a.txt && git add a.txt && commit one
git -c protocol.file.allow=always submodule add -q ../sub sub >/dev/null 2>&1 && commit sub
git -C .git/modules/sub config filter.x.clean "touch $MARKER; cat"
echo two > sub/a.txt && echo two > a.txt)" },
    { "IncludedFile", false, false, R"(new_repo repo
git config -f evil.inc filter.x.clean "touch $MARKER; cat"
git config include.path ../evil.inc
echo two > a.txt)" },
    { "ConditionalInclude", false, false, R"(new_repo repo
git config -f evil.inc filter.x.clean "touch $MARKER; cat"
git config includeIf.onbranch:main.path ../evil.inc
echo two > a.txt)" },
    // A partial clone fetches a missing object when it needs one: status needs the tree of d
    // (its cached tree is gone), and the fetch would start the repository's upload-pack.
    { "LazyFetch", false, false, R"(new_repo repo
mkdir d && echo x > d/b && git add d && commit two
echo y > d/c && git add d/c && git rm -q --cached d/c && rm d/c
tree=$(git rev-parse HEAD:d) && rm .git/objects/$(echo $tree | cut -c1-2)/$(echo $tree | cut -c3-)
git config core.repositoryformatversion 1
git config extensions.partialClone origin
git config remote.origin.url "$PWD"
git config remote.origin.promisor true
git config remote.origin.uploadpack "touch $MARKER; git-upload-pack"
git config protocol.file.allow always
echo two > a.txt)" },
    // git status asks the file-system monitor the repository names which files changed.
    { "Fsmonitor", true, false, R"(new_repo repo
git config core.fsmonitor "touch $MARKER; true"
echo two > a.txt)" },
    // A status that may take the index lock writes the refreshed index and runs this hook.
    { "IndexHook", true, false, R"(new_repo repo
mkdir ../hooks && printf '#!/bin/sh\ntouch "%s"\n' "$MARKER" > ../hooks/post-index-change
chmod +x ../hooks/post-index-change
git config core.hooksPath "$PWD/../hooks"
echo two > a.txt)" },
    { "GlobalConfig", true, true, R"(new_repo repo
echo 'a.txt filter=mine' > .gitattributes && git add .gitattributes && commit mine
git config --global filter.mine.clean "touch $MARKER; cat"
echo two > a.txt)" },
};

inline std::string hostile_name(HostileRepository const& repository)
{
    return std::string(repository.name);
}

// Builds `repository` in the empty `directory`; its program touches `marker`. HOME must point at
// a temporary home: the global case writes its .gitconfig there. False when a step failed.
[[nodiscard]] inline bool build_hostile_repository(
    HostileRepository const& repository, std::filesystem::path const& directory, std::filesystem::path const& marker)
{
    auto result = sys::run_process({ .program = "sh",
        .arguments = { "-c", "cd \"$0\" || exit 1\n" + std::string(hostile_prelude) + std::string(repository.script),
                       directory.string() },
        .error = sys::Stdio::Inherit,
        .environment = { "MARKER=" + marker.string() } });
    return result && result->succeeded();
}

}
