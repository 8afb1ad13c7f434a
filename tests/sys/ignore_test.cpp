// Git's ignore rules and the walker, checked against real `git check-ignore` on generated trees.

#include "sys/ignore.hpp"

#include "sys/file.hpp"
#include "sys/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <stdlib.h>

namespace sys {
namespace {

namespace fs = std::filesystem;

TEST(GlobMatch, FollowsWildmatch)
{
    struct Case {
        char const* glob;
        char const* text;
        bool matches;
    };
    Case const cases[] = {
        { "*.log", "a.log", true },
        { "*.log", "dir/a.log", false },
        { "a?c", "abc", true },
        { "a?c", "a/c", false },
        { "[a-c]x", "bx", true },
        { "[!a-c]x", "bx", false },
        { "[^a-c]x", "dx", true },
        { "[]]", "]", true },
        { "[[:digit:]]z", "7z", true },
        { "[abc", "a", false },
        { "**/foo", "foo", true },
        { "**/foo", "a/b/foo", true },
        { "a/**/b", "a/b", true },
        { "a/**/b", "a/x/y/b", true },
        { "a/**", "a/x/y", true },
        { "a/**", "a", false },
        { "a**b", "axxb", true },
        { "a**b", "ax/b", false },
        { "\\*", "*", true },
        { "\\*", "a", false },
        { "x\\ ", "x ", true },
        // The first two took seconds to minutes when every "*" tried every split of the rest;
        // the last two make a "*" after a "**/" still give back what it took.
        { "*?*?*?*?*?*?*?*?*?*?*?z", "a_rather_long_but_normal_file_name_v2.txt", false },
        { "*a*a*a*a*a*a*a*a*a*a*a*ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
        { "*a*a*a*a*a*a*a*a*a*a*a*ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true },
        { "*/**/x*y*", "a/b/c/xzzy/q", false },
        { "*/**/x*y*", "a/b/c/xzzyq", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(glob_match(c.glob, c.text), c.matches) << c.glob << " vs " << c.text;
}

// Gives each test a fresh directory with its own HOME, and holds the helpers that build trees, ask
// git which paths it ignores and compare that with the code under test.
class IgnoreTrees : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "qv-ignore-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        // Git looks for its user configuration here, so the developer's own global ignore rules
        // cannot change a result.
        home = base / "home";
        fs::create_directories(home);
        // Copied into a string because the pointer from getenv may no longer hold the old value
        // once setenv has replaced it.
        saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::unsetenv("GIT_CONFIG_GLOBAL");
    }
    void TearDown() override
    {
        ::setenv("HOME", saved_home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(base);
    }

    static void write(fs::path const& path, std::string const& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    static bool git(fs::path const& directory, std::string const& script)
    {
        // With "sh -c", the argument after the script becomes $0, so the directory reaches the
        // shell as data and needs no escaping. The script itself is pasted in as shell code and
        // may use redirections and "&&".
        auto result = run_process({ .program = "sh",
            .arguments = { "-c", "cd \"$0\" && " + script, directory.string() } });
        return result && result->succeeded();
    }

    // Every path below `top` (not .git), relative, files and directories.
    static std::vector<std::string> all_paths(fs::path const& top)
    {
        std::vector<std::string> paths;
        for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".git") {
                // Skipping the entry alone would still descend into it and list git's own files.
                // This also covers the .git of a nested repository.
                it.disable_recursion_pending();
                continue;
            }
            paths.push_back(fs::relative(it->path(), top).string());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The paths git itself calls ignored.
    static std::set<std::string> git_ignored(fs::path const& top, std::vector<std::string> const& paths)
    {
        // Each path ends in a NUL, matching "-z" below, so names such as "spaced " or "#hash" pass
        // through without quoting.
        std::string list;
        for (auto const& path : paths)
            list += path + '\0';
        // Both exchange files sit beside the tree, not in it, so they never become paths to
        // compare. That requires `top` to be a subdirectory of the test's own directory.
        std::ofstream(top.parent_path() / "paths.bin", std::ios::binary) << list;
        // Trees under one parent share this file. Emptying it first means a command that cannot
        // run leaves no results, not those of an earlier tree.
        std::ofstream(top.parent_path() / "out.bin");
        // check-ignore exits with 0 when some path is ignored, 1 when none is and a higher code on
        // error, so 1 is an ordinary answer here.
        git(top, "git check-ignore --stdin -z < ../paths.bin > ../out.bin; test $? -le 1");
        auto const output = read_regular_file(top.parent_path() / "out.bin", 1 << 20).value();
        std::set<std::string> ignored;
        std::size_t start = 0;
        // Each record is NUL-terminated, the last one too: for "a\0b\0" the start moves 0, 2, 4
        // and the loop ends at the size.
        while (start < output.size()) {
            auto const end = output.find('\0', start);
            ignored.insert(output.substr(start, end - start));
            start = end + 1;
        }
        return ignored;
    }

    // The names the walker reports below `directory`.
    static std::set<std::string> names_walked(fs::path const& directory, WalkOptions const& options)
    {
        // Only the last path component is kept, so equal names in different directories fall
        // together. Callers that need to tell them apart limit the depth or use distinct names.
        std::set<std::string> names;
        walk_directory(directory, options, [&](WalkEntry const& entry) {
            names.insert(entry.path.filename().string());
            return WalkStep::Continue;
        });
        return names;
    }

    // Compares the single-path check and the walker with git on the tree at `top`.
    void expect_agreement(fs::path const& top, std::string const& label)
    {
        // Listed before any comparison, so git, the single-path check and the walker are all
        // judged on the same set of paths.
        auto const paths = all_paths(top);
        auto const ignored = git_ignored(top, paths);
        IgnoreSources sources;
        sources.dot_ignore = false; // git knows nothing of .ignore files
        for (auto const& path : paths) {
            EXPECT_EQ(path_is_ignored(top / path, sources), ignored.contains(path))
                << label << ": " << path;
        }
        std::set<std::string> walked;
        // Hidden entries are walked as well, because git's answers cover names such as .gitignore,
        // which would otherwise count as missing.
        walk_directory(top, { .ignore = sources, .skip_hidden = false }, [&](WalkEntry const& entry) {
            // Left out here as in the list of paths, since git's own directory is not part of the
            // comparison.
            if (entry.path.filename() == ".git")
                return WalkStep::SkipDirectory;
            walked.insert(entry.path.lexically_relative(top).string());
            return WalkStep::Continue;
        });
        for (auto const& path : paths)
            EXPECT_EQ(walked.contains(path), !ignored.contains(path)) << label << " walk: " << path;
    }

    fs::path base;
    fs::path home;
    std::string saved_home;
};

TEST_F(IgnoreTrees, AgreesWithGitOnEverySource)
{
    fs::path const top = base / "repo";
    fs::create_directories(top);
    ASSERT_TRUE(git(top, "git init -q"));
    // The "~" resolves to the test's HOME, so this also covers expansion of a configured path.
    write(home / ".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
    write(home / "global-ignore", "*.global\n!keep.global\n");
    write(top / ".git/info/exclude", "# info\nby-info\n");
    write(top / ".gitignore",
        "*.log\n!keep.log\nbuild/\n/top.txt\ndocs/**/*.tmp\n**/cache\nsub/anchored.txt\n"
        "\\#hash\n[a-c]?.dat\nspaced\\ \ntrailing   \nlib/**\n!lib/inner/\n");
    // Rules nearer the file win: "!important.log" overrides the root's "*.log". "/local" is
    // anchored to this directory, so it covers sub/local but not sub/x/local.
    write(top / "sub/.gitignore", "!important.log\n*.txt\n!sub2/\nsub2/*.md\n/local\n");
    // One level deeper again, this brings back n.txt, which the "*.txt" of sub/.gitignore had
    // ignored.
    write(top / "sub/sub2/.gitignore", "!*.txt\n");
    for (char const* file : { "a.log", "keep.log", "build/x.c", "buildfile", "top.txt", "sub/top.txt",
             "docs/a.tmp", "docs/x/y/b.tmp", "docs/keep.md", "deep/cache/x", "cache", "sub/anchored.txt",
             "anchored.txt", "#hash", "ab.dat", "dd.dat", "spaced ", "trailing", "lib/a", "lib/inner/b",
             "sub/important.log", "sub/other.log", "sub/sub2/n.txt", "sub/sub2/r.md", "sub/local/f",
             "sub/x/local", "by-info", "sub/by-info", "x.global", "keep.global", "plain" })
        write(top / file, "");
    write(top / "sub/build", ""); // a file: "build/" is for directories only
    expect_agreement(top, "fixed tree");

    // Walking from a subdirectory still reads the ignore files above it.
    auto const walked =
        names_walked(top / "sub", { .ignore = { .dot_ignore = false }, .max_depth = 1, .skip_hidden = false });
    // It is the "*.txt" in sub/.gitignore that drops sub/top.txt, as the root's "/top.txt" is
    // anchored to the root. The missing other.log is what shows that the root file was read.
    EXPECT_FALSE(walked.contains("top.txt"));
    EXPECT_FALSE(walked.contains("other.log"));
    EXPECT_TRUE(walked.contains("important.log"));
    EXPECT_FALSE(walked.contains("by-info"));
    EXPECT_TRUE(walked.contains("build")); // a file, and "build/" names directories
    EXPECT_TRUE(walked.contains("sub2"));
}

TEST_F(IgnoreTrees, AgreesWithGitOnRandomTrees)
{
    // The fixed seed and the generator's standardised sequence give the same 30 trees on each run,
    // so a failing round can be repeated.
    std::mt19937 random(19);
    char const* const names[] = { "a", "b", "ab", "x.log", "y.txt", "z.md", "build", "cache", "docs", "lib" };
    char const* const pieces[] = { "*.log", "!*.log", "*.txt", "!y.txt", "build/", "/build", "a/",
        "**/b", "a/**", "a/**/z.md", "!a/", "[ab]", "?", "docs/*", "!docs/z.md", "lib", "*/y.txt",
        "cache/", "!cache", "**/ab/*.md", "b/*", "/a/b", "x.*" };
    for (int round = 0; round < 30; ++round) {
        fs::path const top = base / ("random" + std::to_string(round));
        fs::create_directories(top);
        ASSERT_TRUE(git(top, "git init -q"));
        // The empty string stands for the top of the tree, and paths below it are built without a
        // leading slash.
        std::vector<std::string> directories { "" };
        for (int i = 0; i < 40; ++i) {
            // This refers into the vector, and the push_back below may move its elements, so it
            // must not be used after that. `path` is a copy and stays valid.
            auto const& parent = directories[random() % directories.size()];
            std::string const path = (parent.empty() ? "" : parent + "/") + names[random() % std::size(names)];
            // A name drawn twice is skipped, so a tree can hold fewer than 40 entries and a file
            // is never asked to become a directory.
            if (fs::exists(top / path))
                continue;
            // About a third become directories, but a path that already has three slashes is made
            // a file: "a/b/ab" may be a directory, "a/b/ab/lib" may not. That caps the nesting.
            if (random() % 3 == 0 && std::count(path.begin(), path.end(), '/') < 3) {
                fs::create_directories(top / path);
                directories.push_back(path);
            } else {
                write(top / path, "");
            }
        }
        for (auto const& directory : directories) {
            // Roughly half the directories get no ignore file, so rules also have to carry down
            // through levels without one.
            if (random() % 2)
                continue;
            std::string text;
            for (int line = 0, count = 1 + random() % 4; line < count; ++line)
                text += std::string(pieces[random() % std::size(pieces)]) + "\n";
            write(top / directory / ".gitignore", text);
        }
        // One pattern from the repository's exclude file, which ranks below each .gitignore, so
        // the order between the sources is tested too.
        write(top / ".git/info/exclude", std::string(pieces[random() % std::size(pieces)]) + "\n");
        expect_agreement(top, "round " + std::to_string(round));
    }
}

TEST_F(IgnoreTrees, DotIgnoreAppliesWithoutARepositoryAndGitRulesOnlyInside)
{
    fs::path const plain = base / "plain";
    write(plain / ".ignore", "secret\n");
    write(plain / ".gitignore", "*.o\n");
    write(plain / "secret", "");
    write(plain / "main.o", "");
    auto walked = names_walked(plain, { .max_depth = 1, .skip_hidden = false });
    // There is no repository here, so the "*.o" rule of .gitignore has no effect and main.o stays,
    // while .ignore still removes "secret".
    EXPECT_EQ(walked, (std::set<std::string> { ".gitignore", ".ignore", "main.o" }));

    // The listing walk: git sources off, ".ignore" of the directory itself still honoured.
    fs::path const repo = base / "repo";
    write(repo / ".gitignore", "target/\n");
    write(repo / ".ignore", "hidden-by-dot-ignore\n");
    write(repo / "target/out", "");
    write(repo / "hidden-by-dot-ignore", "");
    ASSERT_TRUE(git(repo, "git init -q"));
    WalkOptions listing { .ignore = IgnoreSources::none(), .max_depth = 1, .skip_hidden = false };
    // Switched back on after `none()`, which leaves .ignore as the only source: "target" is listed
    // although .gitignore names it.
    listing.ignore.dot_ignore = true;
    walked = names_walked(repo, listing);
    EXPECT_TRUE(walked.contains("target"));
    EXPECT_FALSE(walked.contains("hidden-by-dot-ignore"));

    // Inside an ignored directory everything is ignored, even walked from there.
    EXPECT_TRUE(IgnoreRules::for_directory(repo / "target", {}).directory_ignored());
    EXPECT_TRUE(names_walked(repo / "target", { .max_depth = 1 }).empty());
}

TEST_F(IgnoreTrees, NestedRepositoryStartsItsOwnRules)
{
    fs::path const outer = base / "outer";
    write(outer / ".gitignore", "*.txt\n");
    write(outer / "inner/.gitignore", "*.md\n");
    write(outer / "inner/a.txt", "");
    write(outer / "inner/b.md", "");
    // Both directories become repositories, one inside the other, so the "*.txt" rule of the outer
    // one ends at the inner boundary.
    ASSERT_TRUE(git(outer, "git init -q && cd inner && git init -q"));
    EXPECT_FALSE(path_is_ignored(outer / "inner/a.txt", {}));
    EXPECT_TRUE(path_is_ignored(outer / "inner/b.md", {}));
    EXPECT_TRUE(path_is_ignored(outer / "x.txt", {}));
}

TEST_F(IgnoreTrees, WalkerStopsSkipsAndDoesNotFollowLinks)
{
    fs::path const top = base / "walk";
    write(top / "d/e/f", "");
    write(top / ".hidden", "");
    fs::create_directory_symlink(top / "d", top / "link");
    std::vector<std::string> seen;
    // Default options leave out .hidden and report the link to "d" as an entry of its own;
    // following it would add "link/e" and "link/e/f".
    walk_directory(top, {}, [&](WalkEntry const& entry) {
        seen.push_back(entry.path.lexically_relative(top).string());
        if (entry.type == fs::file_type::symlink) {
            EXPECT_EQ(entry.path.filename(), "link");
        }
        return WalkStep::Continue;
    });
    // The order of directory entries is unspecified, so it is fixed before comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string> { "d", "d/e", "d/e/f", "link" }));

    int visits = 0;
    // A walk that is stopped returns false. The top level alone holds two visible entries, so a
    // single visit proves that the stop took effect at once.
    EXPECT_FALSE(walk_directory(top, {}, [&](WalkEntry const&) {
        ++visits;
        return WalkStep::Stop;
    }));
    EXPECT_EQ(visits, 1);
}

// Regression: a checked-out link to /dev/zero named .gitignore (or .ignore, or the repository's
// commondir) grew the walk without bound, and a FIFO in its place froze it. Each now counts as
// absent, and the rules of the real files around them still hold.
TEST_F(IgnoreTrees, IgnoreFilesThatNeverEndOrNeverOpenCountAsAbsent)
{
    fs::path const top = base / "hostile";
    write(top / ".gitignore", "*.log\n");
    write(top / "sub/a.txt", "");
    write(top / "sub/a.log", "");
    write(top / "pipe/b.txt", "");
    // Made by hand, without running git, and enough for the rules below to treat the tree as a
    // repository.
    fs::create_directories(top / ".git/info");
    write(top / ".git/info/exclude", "*.tmp\n");
    write(top / "c.tmp", "");
    fs::create_symlink("/dev/zero", top / "sub/.gitignore");
    fs::create_symlink("/dev/zero", top / "sub/.ignore");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo((top / "pipe/.gitignore").c_str(), 0600), 0);
    std::vector<std::string> seen;
    walk_directory(top, {}, [&](WalkEntry const& entry) {
        seen.push_back(entry.path.lexically_relative(top).string());
        return WalkStep::Continue;
    });
    std::sort(seen.begin(), seen.end());
    // The missing a.log and c.tmp show that the root .gitignore and info/exclude still apply, and
    // b.txt that the walk got past the FIFO.
    EXPECT_EQ(seen, (std::vector<std::string> { "pipe", "pipe/b.txt", "sub", "sub/a.txt" }));

    // A linked worktree's commondir names where info/exclude lives; one that never ends leaves
    // the repository's own directory in its place.
    fs::create_symlink("/dev/zero", top / ".git/commondir");
    // Only "*.tmp" in .git/info/exclude covers this file, so a true result means that the exclude
    // file was still found.
    EXPECT_TRUE(path_is_ignored(top / "c.tmp", {}));
    EXPECT_TRUE(path_is_ignored(top / "sub/a.log", {}));
}

}
}
