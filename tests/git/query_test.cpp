// Git as the program runs it: the porcelain decision table, folding, and real git in temporary
// repositories.

#include "git/query.hpp"

#include "git_home.hpp"
#include "hostile_repositories.hpp"
#include "sys/process.hpp"
#include "sys/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>

namespace quorvex::git {
namespace {

namespace fs = std::filesystem;
using enum GitState;

TEST(GitStateOf, FollowsTheDecisionTable)
{
    // Rows X, columns Y, as in the porcelain documentation's usual codes; '-' is no state.
    std::string const columns = " MTADRCU?";
    struct Row {
        char index;
        char const* states; // one letter per column: u a r m d c, or '-'
    };
    Row const rows[] = {
        { ' ', "-mm-d--c-" },
        { 'M', "mmmmdmmcm" },
        { 'T', "mmmmdmmcm" },
        { 'A', "aaacdaaca" },
        { 'D', "ddddcddcd" },
        { 'R', "rrrrdrrcr" },
        { 'C', "rrrrdrrcr" },
        { 'U', "ccccccccc" },
        { '?', "-mm-d--cu" },
    };
    auto const decode = [](char letter) -> std::optional<GitState> {
        switch (letter) {
        case 'u': return Untracked;
        case 'a': return Added;
        case 'r': return Renamed;
        case 'm': return Modified;
        case 'd': return Deleted;
        case 'c': return Conflicted;
        default: return std::nullopt;
        }
    };
    for (auto const& row : rows) {
        for (std::size_t column = 0; column < columns.size(); ++column) {
            EXPECT_EQ(git_state_of(row.index, columns[column]), decode(row.states[column]))
                << "'" << row.index << columns[column] << "'";
        }
    }
    EXPECT_EQ(git_state_of('!', '!'), std::nullopt);
}

std::string records(std::initializer_list<std::string_view> pieces)
{
    std::string output;
    for (auto piece : pieces) {
        output += piece;
        output += '\0';
    }
    return output;
}

TEST(ParsePorcelain, ReadsRecordsAndFoldsIntoDirectoriesBelowTheRoot)
{
    auto const map = parse_porcelain_status(records({
                                                "?? new/deep/file",
                                                "R  renamed/to",
                                                "renamed/from",
                                                " R wt/to", // a rename seen in the worktree column
                                                "wt/from",
                                                "AM added",
                                                " A intent",
                                                "M  mixed/m",
                                                " D mixed/d",
                                                "UU mixed/sub/c",
                                                "!! ignored",
                                                "XY",
                                            }),
        "/repo", "/repo");
    ASSERT_TRUE(map);
    GitStatusMap const expected {
        { "/repo/new/deep/file", Untracked },
        { "/repo/new/deep", Untracked },
        { "/repo/new", Untracked },
        { "/repo/renamed/to", Renamed },
        { "/repo/renamed", Renamed },
        { "/repo/wt/to", Modified },
        { "/repo/added", Added },
        { "/repo/mixed/m", Modified },
        { "/repo/mixed/d", Deleted },
        { "/repo/mixed/sub/c", Conflicted },
        { "/repo/mixed/sub", Conflicted },
        { "/repo/mixed", Conflicted },
    };
    // " R" has no state of its own in the table but must still swallow its original path.
    auto without_wt = *map;
    EXPECT_FALSE(map->contains("/repo/wt/from"));
    EXPECT_FALSE(map->contains("/repo/renamed/from"));
    EXPECT_FALSE(map->contains("/repo/intent"));
    EXPECT_FALSE(map->contains("/repo"));
    for (auto const& [path, state] : expected) {
        if (path == "/repo/wt/to")
            continue;
        auto it = map->find(path);
        ASSERT_NE(it, map->end()) << path;
        EXPECT_EQ(it->second, state) << path;
    }
}

TEST(ParsePorcelain, ARootBelowTheTopLevelColoursOnlyItsSubtreeAndTheCapFails)
{
    auto const map = parse_porcelain_status(records({ " M sub/a/file", " M elsewhere/file" }), "/repo", "/repo/sub");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("/repo/sub/a"), Modified);
    EXPECT_FALSE(map->contains("/repo/sub"));
    EXPECT_FALSE(map->contains("/repo/elsewhere"));

    std::string many;
    for (std::size_t i = 0; i <= max_git_entries; ++i)
        many += "?? f" + std::to_string(i) + '\0';
    EXPECT_FALSE(parse_porcelain_status(many, "/repo", "/repo"));
    many.resize(many.rfind("?? "));
    EXPECT_TRUE(parse_porcelain_status(many, "/repo", "/repo"));
}

using GitRepositories = test::GitHome;

TEST_F(GitRepositories, StatusColoursEveryKindOfChange)
{
    fs::path const repo = base / "repo";
    fs::create_directories(repo);
    sh(repo,
        "git init -q && mkdir -p src/deep lib && echo a > src/deep/tracked && echo b > old "
        "&& echo c > conflict && echo d > gone && echo x > lib/x && printf 'ignored\\n' > .gitignore "
        "&& git add -A && git commit -qm one "
        "&& git checkout -qb side && echo side > conflict && git commit -qam side "
        "&& git checkout -q main && echo main > conflict && git commit -qam main "
        "&& (git merge -q side >/dev/null 2>&1 || true) "
        "&& echo changed > src/deep/tracked && git mv old new && echo u > untracked && rm gone "
        "&& echo i > ignored && echo s > staged && git add staged");
    sh(base, "git init -q sub && cd sub && echo s > f && git add f && git commit -qm s");
    sh(repo, "git -c protocol.file.allow=always submodule add -q ../sub mod >/dev/null 2>&1 && echo dirty > mod/f");

    auto const map = git_status(repo);
    ASSERT_TRUE(map);
    auto state = [&](std::string const& relative) -> std::optional<GitState> {
        auto it = map->find((repo / relative).string());
        return it == map->end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(state("src/deep/tracked"), Modified);
    EXPECT_EQ(state("src/deep"), Modified);
    EXPECT_EQ(state("src"), Modified);
    EXPECT_EQ(state("new"), Renamed);
    EXPECT_EQ(state("old"), std::nullopt);
    EXPECT_EQ(state("untracked"), Untracked);
    EXPECT_EQ(state("gone"), Deleted);
    EXPECT_EQ(state("ignored"), std::nullopt);
    EXPECT_EQ(state("staged"), Added);
    EXPECT_EQ(state("conflict"), Conflicted);
    EXPECT_EQ(state("mod"), std::nullopt); // submodules are never entered
    EXPECT_EQ(state("lib"), std::nullopt);
    EXPECT_FALSE(map->contains(repo.string()));

    // The one query the status bar and the tree share gives the same colours, whichever directory
    // of the work tree it ran from.
    EXPECT_EQ(status_map(repository_status(repo), repo), map);
    EXPECT_EQ(status_map(repository_status(repo / "src" / "deep"), repo), map);

    // The same repository reached through a symbolic link keeps its colours.
    fs::create_directory_symlink(repo, base / "link");
    auto const linked = git_status(base / "link" / "src");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->at((base / "link/src/deep").string()), Modified);
    EXPECT_EQ(linked->at((base / "link/src/deep/tracked").string()), Modified);

    EXPECT_FALSE(git_status(base)); // not a repository
}

// The status bar's own query and the shared one agree at every step.
TEST_F(GitRepositories, StatusBarInfoFollowsBranchHeadAndUpstream)
{
    auto status_git_info = [](fs::path const& dir) {
        auto const own = git::status_git_info(dir);
        EXPECT_EQ(repository_status(dir).info, own) << dir;
        return own;
    };
    fs::path const repo = base / "repo";
    fs::create_directories(repo);
    sh(repo, "git init -q && echo a > f && git add f && git commit -qm one");
    EXPECT_EQ(status_git_info(repo), (StatusGitInfo { "main", 0, 0, false }));

    sh(repo, "echo b > f");
    EXPECT_EQ(status_git_info(repo), (StatusGitInfo { "main", 0, 0, true }));
    sh(repo, "echo u > untracked_only && git checkout -q f");
    EXPECT_EQ(status_git_info(repo), (StatusGitInfo { "main", 0, 0, false }));

    sh(base, "git clone -q repo clone");
    fs::path const clone = base / "clone";
    sh(clone, "echo c > g && git add g && git commit -qm two && git commit -q --allow-empty -m three");
    sh(repo, "git commit -q --allow-empty -m other");
    sh(clone, "git fetch -q");
    EXPECT_EQ(status_git_info(clone), (StatusGitInfo { "main", 2, 1, false }));

    sh(clone, "git checkout -q --detach HEAD");
    auto const detached = status_git_info(clone);
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->branch, *git_command(clone, { "rev-parse", "--short", "HEAD" }));
    EXPECT_EQ(detached->ahead, 0u);

    sh(clone, "git checkout -q --orphan feature/new");
    EXPECT_EQ(status_git_info(clone), (StatusGitInfo { "feature/new", 0, 0, true }));
    // A repository that turns the counts off still shows them.
    sh(clone, "git checkout -q -f main && git config status.aheadBehind false");
    EXPECT_EQ(status_git_info(clone), (StatusGitInfo { "main", 2, 1, false }));

    EXPECT_EQ(status_git_info(base), std::nullopt);
}

TEST(ParseBranchHeader, ReadsEveryFormStatusWrites)
{
    struct Case {
        std::string_view record;
        std::optional<BranchHeader> header;
    };
    auto branch = [](std::string name, std::uint32_t ahead = 0, std::uint32_t behind = 0) {
        return std::optional(BranchHeader { std::move(name), ahead, behind, false });
    };
    Case const cases[] = {
        { "## main", branch("main") },
        { "## main...origin/main", branch("main") },
        { "## feature/x...origin/feature/x [ahead 3]", branch("feature/x", 3) },
        { "## main...origin/main [behind 2]", branch("main", 0, 2) },
        { "## main...origin/main [ahead 1, behind 20]", branch("main", 1, 20) },
        { "## main...origin/main [gone]", branch("main") },
        { "## main...origin/main [different]", branch("main") },
        { "## main...origin/main [ahead x, behind 4294967296]", branch("main") },
        { "## No commits yet on main", branch("main") },
        { "## Initial commit on main", branch("main") },
        { "## HEAD (no branch)", BranchHeader { "", 0, 0, true } },
        { "## ", std::nullopt },
        { "## ...origin/main", std::nullopt },
        { "M  f", std::nullopt },
        { "main", std::nullopt },
    };
    for (auto const& [record, header] : cases) {
        auto const read = parse_branch_header(record);
        ASSERT_EQ(read.has_value(), header.has_value()) << record;
        if (read) {
            EXPECT_EQ(read->branch, header->branch) << record;
            EXPECT_EQ(read->ahead, header->ahead) << record;
            EXPECT_EQ(read->behind, header->behind) << record;
            EXPECT_EQ(read->detached, header->detached) << record;
        }
    }
    // Untracked files never make a repository dirty; the original path of a rename is no record.
    using namespace std::string_literals;
    EXPECT_FALSE(has_tracked_changes("## main\0?? a\0?? b\0"s));
    EXPECT_TRUE(has_tracked_changes("## main\0?? a\0 M b\0"s));
    EXPECT_FALSE(has_tracked_changes("## main\0!! ignored\0"s));
    EXPECT_TRUE(has_tracked_changes("R  new\0old\0"s));
    EXPECT_FALSE(has_tracked_changes(""));
}

TEST(ParseAheadBehind, ReadsTwoCountsOrNothing)
{
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(parse_ahead_behind("3\t1"), (Pair { 3, 1 }));
    EXPECT_EQ(parse_ahead_behind("+3\t+1"), (Pair { 3, 1 }));
    EXPECT_EQ(parse_ahead_behind("3"), (Pair { 0, 0 }));
    EXPECT_EQ(parse_ahead_behind("3\t"), (Pair { 0, 0 }));
    EXPECT_EQ(parse_ahead_behind("3\tx"), (Pair { 0, 0 }));
    EXPECT_EQ(parse_ahead_behind("4294967296\t1"), (Pair { 0, 0 }));
    EXPECT_EQ(parse_ahead_behind("4294967295\t1"), (Pair { 4294967295u, 1 }));
}

// Every git the program runs carries the lock-free environment, the fsmonitor override and an
// empty list of allowed transports.
TEST(GitCommand, RunsWithoutOptionalLocksMonitorOrTransport)
{
    test::FakeGit const fake(
        "#!/bin/sh\nprintf '  %s [%s] %s  \\n' \"$GIT_OPTIONAL_LOCKS\" \"${GIT_ALLOW_PROTOCOL-unset}\" \"$*\"\n");
    auto const output = [&] {
        test::FakeGitOnPath const on_path(fake);
        return git_command("/some/dir", { "status", "x y" });
    }();
    EXPECT_EQ(output, "0 [] -C /some/dir -c core.fsmonitor=false status x y");
}

// A git that writes without end (a status of millions of untracked files) is stopped at the
// output limit and its query fails, instead of growing this process for the 30 s time limit.
TEST(GitCommand, EndlessOutputIsCutAndFails)
{
    test::FakeGit const fake("#!/bin/sh\nexec yes 'M  a/long/enough/path/to/a/changed/file.txt'\n");
    test::FakeGitOnPath const on_path(fake);
    auto const started = std::chrono::steady_clock::now();
    auto const output = git_command("/some/dir", { "status" });
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(output, std::nullopt);
    EXPECT_LT(took, std::chrono::seconds(20)); // cut, not ended by the time limit
}

// A repository whose config includes a FIFO holds every git there until its time limit. Once
// one git of a query was stopped, the query ends: such a repository holds a poller (and the
// facts of every directory visited after it) for one time limit, not one per command. A status
// stopped so may only be slow (a huge work tree): the branch still comes.
TEST_F(GitRepositories, AQueryEndsAtItsFirstGitStoppedAtTheTimeLimit)
{
    sh(base, "git init -q repo && cd repo && echo one > a.txt && git add a.txt && git commit -qm one"
             " && git config include.path held");
    fs::path const repo = base / "repo";
    ASSERT_EQ(::mkfifo((repo / ".git" / "held").c_str(), 0600), 0);
    auto const real = sys::run_process({ .program = "sh", .arguments = { "-c", "command -v git" }, .output = sys::Stdio::Capture });
    ASSERT_TRUE(real && real->succeeded());
    fs::path const log = base / "runs";
    test::FakeGit const fake("#!/bin/sh\necho \"$5\" >> '" + log.string() + "'\nexec " + std::string(sys::unicode::trim(real->output)) + " \"$@\"\n");
    test::FakeGitOnPath const on_path(fake);
    set_git_time_limit(std::chrono::milliseconds(300));
    struct RestoreLimit {
        ~RestoreLimit() { set_git_time_limit(std::chrono::seconds(30)); }
    } const restore;
    struct Case {
        std::string_view name;
        std::function<bool()> answered;
    } const cases[] = {
        { "status bar", [&] { return status_git_info(repo).has_value(); } },
        { "shared, tracked", [&] { return repository_status(repo, false).info.has_value(); } },
        { "shared, untracked", [&] { return repository_status(repo, true).info.has_value(); } },
        { "colours", [&] { return git_status(repo).has_value(); } },
    };
    for (auto const& c : cases) {
        fs::remove(log);
        EXPECT_FALSE(c.answered()) << c.name;
        std::ifstream in(log);
        std::string const runs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::ranges::count(runs, '\n'), 1) << c.name << ": git ran for\n" << runs;
    }

    test::FakeGit const slow_status("#!/bin/sh\ncase \"$5\" in\n"
                                    "  status) exec sleep 10 ;;\n"
                                    "  config) exit 1 ;;\n"
                                    "  symbolic-ref) echo main ;;\n"
                                    "  *) exit 1 ;;\n"
                                    "esac\n");
    {
        test::FakeGitOnPath const slow_on_path(slow_status);
        // Long enough for the fake's other answers on a loaded machine.
        set_git_time_limit(std::chrono::seconds(1));
        auto const answer = repository_status(repo, false);
        ASSERT_TRUE(answer.info);
        EXPECT_EQ(answer.info->branch, "main");
    }
}

// A file that git would read to its end (a sparse one of 20 GB), one it would wait on (a FIFO),
// or one of NUL bytes, where git reads its .git file, HEAD, commondir or config, from the top of
// the work tree or below it: every query fails at once (git's limit is raised far past the
// bound checked), without starting git where git would be held or read the file whole. git
// passes a .git that is no file by, and fails at a config's first NUL: there it may run. A git
// put first on PATH logs each run and limits its memory, so that one that did read a sparse file
// fails instead of filling the machine's.
TEST_F(GitRepositories, FilesInGitsWayFailEveryQueryAtOnce)
{
    auto const real = sys::run_process({ .program = "sh", .arguments = { "-c", "command -v git" }, .output = sys::Stdio::Capture });
    ASSERT_TRUE(real && real->succeeded());
    fs::path const log = base / "runs";
    test::FakeGit const fake("#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nulimit -v 4000000\nexec "
                             + std::string(sys::unicode::trim(real->output)) + " \"$@\"\n");
    set_git_time_limit(std::chrono::seconds(60));
    struct RestoreLimit {
        ~RestoreLimit() { set_git_time_limit(std::chrono::seconds(30)); }
    } const restore;
    enum class Kind { Sparse, Fifo, Nuls };
    for (auto const kind : { Kind::Sparse, Kind::Fifo, Kind::Nuls }) {
        for (std::string_view const file : { ".git", "HEAD", "commondir", "config" }) {
            auto const place = base / (std::to_string(static_cast<int>(kind)) + std::string(file));
            fs::path target = place / ".git";
            if (file != ".git") {
                fs::create_directories(place);
                sh(place, "git init -q && echo one > a.txt && git add a.txt && git commit -qm one");
                target = place / ".git" / std::string(file);
                fs::remove(target);
            }
            fs::create_directories(place / "sub");
            switch (kind) {
            case Kind::Sparse:
                std::ofstream(target).close();
                fs::resize_file(target, std::uintmax_t { 20 } << 30);
                break;
            case Kind::Fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
            case Kind::Nuls: std::ofstream(target, std::ios::binary) << std::string(100, '\0'); break;
            }
            bool const git_may_run = (file == ".git" && kind == Kind::Fifo) || (file == "config" && kind != Kind::Fifo);
            test::FakeGitOnPath const on_path(fake);
            for (auto const& dir : { place, place / "sub" }) {
                SCOPED_TRACE(dir.string());
                fs::remove(log);
                auto const started = std::chrono::steady_clock::now();
                EXPECT_FALSE(status_git_info(dir));
                EXPECT_FALSE(git_status(dir));
                EXPECT_FALSE(repository_status(dir).info);
                EXPECT_FALSE(git_command(dir, { "rev-parse", "--show-toplevel" }));
                // A hang check, not a timing: a held git takes a minute.
                EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
                if (!git_may_run) {
                    EXPECT_FALSE(fs::exists(log));
                }
            }
        }
    }
}

struct ProbeCase {
    int exit_code;
    std::string_view output;
    bool refused;
};
constexpr ProbeCase probe_cases[] = {
    { 1, "", false }, // no filter setting anywhere
    { 0, "system\tfilter.a.clean\nglobal\tfilter.lfs.process\ncommand\tfilter.c.smudge\n", false },
    { 0, "global\tfilter.lfs.clean\nlocal\tfilter.x.clean\n", true },
    { 0, "worktree\tfilter.x.process\n", true },
    { 0, "gitmodules\tfilter.x.clean\n", true }, // a scope this list does not know
    { 0, "global filter.x.clean\n", true },       // not "scope<TAB>name"
    { 0, "global\tfilter.g.clean\n\nlocal\tfilter.x.clean", true },
    { 128, "", true },                             // git failed: a config it cannot read
    { 6, "", true },
};

TEST(FiltersFromRepository, OnlyTheUsersOwnScopesAreAllowed)
{
    for (auto const& c : probe_cases)
        EXPECT_EQ(filters_from_repository(c.exit_code, c.output), c.refused) << c.exit_code << " " << c.output;
}

// The prompt's shell form of the rule decides every case as the program does, in both shells. A
// fake git answers the probe with the case.
TEST(FiltersFromRepository, TheShellFormAgrees)
{
    test::FakeGit const fake("#!/bin/sh\ncase \"$*\" in\n"
                             "  *' config '*) printf '%s' \"$PROBE_OUTPUT\"; exit \"$PROBE_EXIT\" ;;\n"
                             "esac\n");
    std::string const path = fake.search_path();
    for (auto const& [shell, preamble] : { std::pair { "bash", ":" }, std::pair { "zsh", "emulate -L zsh" } }) {
        auto const script = shell_git_functions(preamble) + "__quorvex_git_no_filters";
        for (auto const& c : probe_cases) {
            auto const result = sys::run_process({ .program = shell,
                .arguments = { shell == std::string_view("zsh") ? "-fc" : "-c", script },
                .environment = { "PATH=" + path, "PROBE_OUTPUT=" + std::string(c.output),
                                 "PROBE_EXIT=" + std::to_string(c.exit_code) } });
            ASSERT_TRUE(result);
            EXPECT_EQ(result->succeeded(), !c.refused) << shell << " " << c.exit_code << " " << c.output;
        }
    }
}

// Every repository that names its own program: the status bar's facts and the tree's colours
// are taken without running it, with the branch still shown; a filter in the user's global
// config runs and marks the repository dirty as before.
class HostileRepositories : public GitRepositories, public ::testing::WithParamInterface<test::HostileRepository> { };

TEST_P(HostileRepositories, RunNothingTheRepositoryChose)
{
    auto const& repository = GetParam();
    fs::path const marker = base / "marker";
    ASSERT_TRUE(test::build_hostile_repository(repository, base, marker));
    fs::path const repo = base / "repo";
    fs::remove(marker); // building may have run the user's filter

    auto const info = status_git_info(repo);
    auto const colours = git_status(repo);
    auto const shared = repository_status(repo);
    EXPECT_EQ(fs::exists(marker), repository.program_runs);
    EXPECT_EQ(shared.info, info);
    EXPECT_EQ(status_map(shared, repo), colours);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->branch, "main");
    EXPECT_EQ(info->dirty, repository.changes_shown);
    ASSERT_EQ(colours.has_value(), repository.changes_shown);
    if (colours) {
        EXPECT_EQ(colours->at((repo / "a.txt").string()), Modified);
        EXPECT_FALSE(colours->contains((repo / "sub").string()));
    }
}

INSTANTIATE_TEST_SUITE_P(Git, HostileRepositories, ::testing::ValuesIn(test::hostile_repositories),
    [](auto const& info) { return test::hostile_name(info.param); });

}
}
