// The repository stamp that lets the status bar skip git: in real repositories, every change that
// alters git's answer changes the stamp, and an untouched repository keeps it.
#include "git/stamp.hpp"

#include "git_home.hpp"
#include "sys/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::git {
namespace {

namespace fs = std::filesystem;

class GitStamp : public test::GitHome {
protected:
    void SetUp() override
    {
        if (std::system("git --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "git is not installed";
        GitHome::SetUp();
        repo = base / "repo";
        sh(base, "git init -q repo && cd repo && mkdir -p sub/deep lib && echo one > file && echo a > sub/deep/a && echo l > lib/l"
                 " && git add . && git commit -qm one");
    }

    fs::path repo;
};

TEST_F(GitStamp, ChangesWithEveryChangeGitWouldReport)
{
    struct Step {
        char const* script;
        bool changes;
    };
    // Each step runs after the last, in the repository, with the stamp taken in sub/deep.
    Step const steps[] = {
        { "true", false },
        { "cat file sub/deep/a > /dev/null", false },
        { "echo x > lib/untracked", false }, // untracked, off the path: git ignores it here
        { "echo two > file", true }, // a tracked file edited
        { "git add file", true }, // staged
        { "git commit -qm two", true }, // the branch moves
        { "git checkout -qb topic", true }, // another branch
        { "git update-ref refs/remotes/origin/topic HEAD", true }, // a fetched upstream
        { "git config branch.topic.remote origin", true }, // the upstream chosen
        { "rm sub/deep/a", true }, // a tracked file deleted
        { "git checkout -q sub/deep/a", true },
        { "chmod +x file", true },
        { "git add -N lib/untracked", true }, // extended flags: a version 3 index
        { "echo three > sub/deep/a", true }, // and an edit read through it
        { "git update-index --index-version 4", true }, // prefix-compressed names
        { "echo four > sub/deep/a", true },
        { "true", false },
    };
    auto const dir = repo / "sub" / "deep";
    auto last = tracked_state_stamp(dir);
    ASSERT_TRUE(last);
    for (auto const& step : steps) {
        sh(repo, step.script);
        auto const now = tracked_state_stamp(dir);
        ASSERT_TRUE(now) << step.script;
        EXPECT_EQ(*now != *last, step.changes) << step.script;
        last = now;
    }
}

// The tree's answer lists untracked files too: adding, removing or renaming one anywhere in the
// work tree changes the stamp, and so do the ignore rules; an untracked file's content does not.
TEST_F(GitStamp, WorkTreeStampFollowsUntrackedFiles)
{
    struct Step {
        char const* script;
        bool changes;
    };
    Step const steps[] = {
        { "true", false },
        { "echo x > lib/untracked", true },
        { "echo y >> lib/untracked", false },
        { "mkdir -p lib/a/b && echo z > lib/a/b/deeper", true },
        { "mv lib/a/b/deeper lib/a/b/renamed", true },
        { "echo renamed >> .git/info/exclude", true },
        { "echo '*.tmp' > lib/.gitignore", true },
        { "echo '*.log' >> lib/.gitignore", true },
        { "echo two > file", true },
        { "true", false },
    };
    auto last = work_tree_stamp(repo / "sub");
    ASSERT_TRUE(last);
    for (auto const& step : steps) {
        sh(repo, step.script);
        auto const now = work_tree_stamp(repo / "sub");
        ASSERT_TRUE(now) << step.script;
        EXPECT_EQ(*now != *last, step.changes) << step.script;
        last = now;
    }
    EXPECT_NE(work_tree_stamp(repo / "sub"), tracked_state_stamp(repo / "sub")) << "the two answers differ";
}

// Regression: an edit of the user's excludes file changed no stamp, so the tree's colours waited
// a minute for git. The system's and the user's configuration, the files they include and the
// excludes files any of them names are stamped; an excludes file no configuration names is not.
TEST_F(GitStamp, StampsFollowTheUsersConfigurationAndExcludesFiles)
{
    auto const* saved = std::getenv("XDG_CONFIG_HOME");
    std::string const saved_config_home = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (base / "xdg").c_str(), 1);
    fs::create_directories(base / "xdg" / "git");
    struct Step {
        char const* script;
        bool changes;
    };
    Step const steps[] = {
        { "true", false },
        { "echo '*.o' > ~/unnamed-excludes", false },
        { "printf '[core]\\n\\texcludesFile = ~/my-excludes\\n' >> ~/.gitconfig", true },
        { "echo '*.log' > ~/my-excludes", true },
        { "echo '*.tmp' >> ~/my-excludes", true },
        { "echo '[color]' > \"$XDG_CONFIG_HOME/git/config\"", true },
        { "printf '[include]\\n\\tpath = more.inc\\n' >> \"$XDG_CONFIG_HOME/git/config\"", true },
        { "printf '[Core] ExcludesFile = \"~/second excludes\" ; why\\n' > \"$XDG_CONFIG_HOME/git/more.inc\"", true },
        { "echo '*.a' > ~/'second excludes'", true },
        { "echo '*.b' > \"$XDG_CONFIG_HOME/git/ignore\"", true },
        { "printf '[includeIf \"gitdir:~/\"]\\n\\tpath = ~/third.inc\\n' >> .git/config", true },
        { "printf '[core]\\n\\texcludesfile = /nonexistent/x\\n' > ~/third.inc", true },
        { "true", false },
    };
    auto last = work_tree_stamp(repo);
    ASSERT_TRUE(last);
    for (auto const& step : steps) {
        sh(repo, step.script);
        auto const now = work_tree_stamp(repo);
        ASSERT_TRUE(now) << step.script;
        EXPECT_EQ(*now != *last, step.changes) << step.script;
        last = now;
    }
    // The status bar's answer reads the configuration too, but not the excludes.
    auto const tracked = tracked_state_stamp(repo);
    sh(repo, "echo '*.c' >> ~/my-excludes");
    EXPECT_EQ(tracked_state_stamp(repo), tracked);
    sh(repo, "echo '[alias]' >> ~/.gitconfig");
    EXPECT_NE(tracked_state_stamp(repo), tracked);
    // An include chain that never ends gives no stamp rather than a loop.
    sh(repo, "printf '[include]\\n\\tpath = ~/.gitconfig\\n' >> ~/.gitconfig");
    EXPECT_FALSE(work_tree_stamp(repo));
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved_config_home.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(GitStamp, SeesRepositoriesAppearAndSubmodulesChange)
{
    // Outside any repository the stamp still stands (git would answer "no branch" each time),
    // however busy the directories around are, until a repository is made around the directory.
    auto const plain = base / "plain" / "inner";
    fs::create_directories(plain);
    auto const outside = tracked_state_stamp(plain);
    ASSERT_TRUE(outside);
    sh(base, "echo x > busy && echo y > plain/busy && echo z > plain/inner/busy");
    EXPECT_EQ(tracked_state_stamp(plain), outside);
    sh(base / "plain", "git init -q");
    EXPECT_NE(tracked_state_stamp(plain), outside);

    // A submodule's own commits and edits change what git reports for the superproject.
    sh(base, "git init -q library && cd library && echo s > s && git add s && git commit -qm s");
    sh(repo, "git submodule add -q ../library mod && git commit -qm mod");
    auto const with_submodule = tracked_state_stamp(repo);
    ASSERT_TRUE(with_submodule);
    EXPECT_EQ(tracked_state_stamp(repo), with_submodule);
    sh(repo / "mod", "echo edited > s");
    EXPECT_NE(tracked_state_stamp(repo), with_submodule);

    // A linked work tree reads its head from its own git directory.
    sh(repo, "git worktree add -q ../linked");
    auto const linked = tracked_state_stamp(base / "linked");
    ASSERT_TRUE(linked);
    sh(base / "linked", "echo changed > file");
    EXPECT_NE(tracked_state_stamp(base / "linked"), linked);
}

// Each case is checked against git's own answer, so the file-system guess never says "outside"
// where git finds a repository (the poll would stop there).
TEST_F(GitStamp, InsideRepositoryAgreesWithGit)
{
    sh(base, "mkdir -p plain/inner && git init -q --bare bare.git && mkdir bare.git/sub"
             " && git -C repo worktree add -q ../linked");
    struct Case {
        fs::path directory;
        bool inside;
    };
    Case const cases[] = {
        { base / "plain" / "inner", false },
        { repo, true },
        { repo / "sub" / "deep", true },
        { repo / ".git" / "refs", true }, // inside the git directory
        { base / "linked", true },        // `.git` is a file
        { base / "bare.git" / "sub", true },
    };
    for (auto const& c : cases) {
        auto const git = sys::run_process({ .program = "git", .arguments = { "-C", c.directory.string(), "rev-parse", "--git-dir" } });
        ASSERT_TRUE(git);
        EXPECT_EQ(git->succeeded(), c.inside) << c.directory;
        EXPECT_EQ(inside_repository(c.directory), c.inside) << c.directory;
    }
}

TEST_F(GitStamp, NoStampWhereItCannotBeTrusted)
{
    { std::ofstream(repo / ".git" / "index", std::ios::trunc) << "DIRC\0\0\0\x09garbage"; }
    EXPECT_FALSE(tracked_state_stamp(repo)) << "an index of an unknown version";
    sh(repo, "rm .git/index && git reset -q");
    EXPECT_TRUE(tracked_state_stamp(repo));

    // A damaged index (cut anywhere, or one byte flipped anywhere) is read without harm; at worst
    // the stamp is none and git answers.
    sh(repo, "git add -N lib/l 2>/dev/null; git update-index --index-version 4");
    std::string index;
    {
        std::ifstream in(repo / ".git" / "index", std::ios::binary);
        index.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(index.size(), 12u);
    for (std::size_t length = 0; length < index.size(); ++length) {
        std::ofstream(repo / ".git" / "index", std::ios::binary | std::ios::trunc) << index.substr(0, length);
        (void)tracked_state_stamp(repo);
        std::string flipped = index;
        flipped[length] = static_cast<char>(flipped[length] ^ 0xff);
        std::ofstream(repo / ".git" / "index", std::ios::binary | std::ios::trunc) << flipped;
        (void)tracked_state_stamp(repo);
    }
    sh(repo, "rm .git/index && git reset -q");
    ::setenv("GIT_DIR", (repo / ".git").c_str(), 1);
    EXPECT_FALSE(tracked_state_stamp(repo)) << "git would read another repository";
    ::unsetenv("GIT_DIR");
}

// Regression: `ln -s /dev/zero .git/commondir` grew the status bar's poll to gigabytes, and a FIFO
// in a repository's metadata froze it. Whatever stands in for the files the stamp reads, it
// returns at once with no stamp (git answers) and stamps again once the file is back.
TEST_F(GitStamp, MetadataThatNeverEndsOrNeverOpensGivesNoStamp)
{
    for (auto const* name : { "commondir", "HEAD", "config", "index" }) {
        fs::path const file = repo / ".git" / name;
        fs::path const saved = base / "saved";
        if (fs::exists(file))
            fs::rename(file, saved);
        fs::create_symlink("/dev/zero", file);
        EXPECT_FALSE(tracked_state_stamp(repo)) << name << " linked to /dev/zero";
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        EXPECT_FALSE(work_tree_stamp(repo)) << name << " as a FIFO";
        fs::remove(file);
        if (fs::exists(saved))
            fs::rename(saved, file);
        EXPECT_TRUE(tracked_state_stamp(repo)) << name;
    }
}

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Regression: with `truncate -s 100G .git/index` every stamp read 64 MiB of it, and sitting in
// that repository cost a fifth of a core. An index is read again only once it changed, and one
// whose header cannot head a file of its size is refused after twelve bytes.
TEST_F(GitStamp, AnIndexIsReadOnceItChangedAndOnlyWhenItsHeaderFitsItsSize)
{
    // An index far larger than the other files a stamp reads, so that a read of it shows.
    sh(repo, "for i in $(seq 300); do echo $i > tracked-$i; done && git add .");
    fs::path const index = repo / ".git" / "index";
    auto read_by_stamp = [&] {
        auto const before = bytes_read_so_far();
        auto const stamp = tracked_state_stamp(repo);
        return std::pair { stamp.has_value(), bytes_read_so_far() - before };
    };
    std::string header;
    {
        std::ifstream in(index, std::ios::binary);
        header.resize(12);
        in.read(header.data(), 12);
    }
    auto const whole = fs::file_size(index);
    ASSERT_TRUE(read_by_stamp().first);
    auto const [kept, again] = read_by_stamp();
    EXPECT_TRUE(kept);
    EXPECT_LT(again, whole) << "an unchanged index was read again";

    // Sparse, header zeros: refused from its header, every time.
    ASSERT_EQ(::truncate(index.c_str(), 0), 0);
    ASSERT_EQ(::truncate(index.c_str(), 100ll << 30), 0);
    for (int poll = 0; poll < 2; ++poll) {
        auto const [stamped, bytes] = read_by_stamp();
        EXPECT_FALSE(stamped);
        EXPECT_LT(bytes, 64u << 10) << "poll " << poll;
    }
    // A real header on a sparse body: the body is read up to its cap once, then never again
    // while the file stays as it is.
    {
        std::fstream out(index, std::ios::binary | std::ios::in | std::ios::out);
        out.write(header.data(), 12);
    }
    EXPECT_FALSE(read_by_stamp().first);
    auto const [unchanged, bytes] = read_by_stamp();
    EXPECT_FALSE(unchanged);
    EXPECT_LT(bytes, 64u << 10) << "an unchanged index was read again";

    // More entries than a megabyte of index can hold: twelve bytes are enough to refuse it.
    ASSERT_EQ(::truncate(index.c_str(), 1 << 20), 0);
    {
        std::fstream out(index, std::ios::binary | std::ios::in | std::ios::out);
        out.write("DIRC\0\0\0\x02\0\x01\0\0", 12); // 65536 entries
    }
    auto const [counted, few] = read_by_stamp();
    EXPECT_FALSE(counted);
    EXPECT_LT(few, 64u << 10);

    sh(repo, "rm .git/index && git reset -q");
    EXPECT_TRUE(read_by_stamp().first) << "stamps again once the index is git's";
}

}
}
