// The freedesktop trash in a temporary XDG_DATA_HOME, removal that never follows links, and the
// rename that never replaces.

#include "sys/trash.hpp"

#include "sys/file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory tree whose data directory is named by XDG_DATA_HOME, so what it
// trashes lands in data/Trash and not in the user's own trash. Tests plant files, links or
// directories with the write helper, call one operation, then look at the file system for what
// moved, stayed or was refused. The variable belongs to the whole process, so these tests cannot
// share it with others running at the same time. Teardown removes the tree, whatever state a test
// left it in.
class Trash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "qv-trash-XXXXXX").string();
        // Links in the temporary path are resolved once here, so paths built from base have a
        // single spelling when compared with a recorded one.
        base = fs::canonical(::mkdtemp(pattern.data()));
        data = base / "data";
        // Only the data directory is made; Trash and its subdirectories are left for the first
        // move to create.
        fs::create_directories(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("XDG_DATA_HOME");
        // Runs after a failed assertion too, when data may still be read-only and its entries
        // could not be deleted. Adding the owner's bits leaves the other bits alone.
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(base);
    }
    // Makes missing parents and overwrites an existing file. The stream is a temporary, so the
    // file is flushed and closed before the caller goes on.
    static void write(fs::path const& path, std::string const& text = "x")
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    fs::path base;
    fs::path data;
};

TEST_F(Trash, MovesEntriesWithTheirRecordAndKeepsNamesApart)
{
    write(base / "work/a file%.txt", "one");
    ASSERT_TRUE(move_to_trash(base / "work/a file%.txt"));
    EXPECT_FALSE(fs::exists(base / "work/a file%.txt"));
    EXPECT_EQ(read_regular_file(data / "Trash/files/a file%.txt", 1 << 20).value(), "one");
    auto const info = read_regular_file(data / "Trash/info/a file%.txt.trashinfo", 1 << 20).value();
    // The record percent-encodes the path, space as %20 and percent as %25, while the stored file
    // keeps its raw name. The date varies, so the comparison ends just before it.
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (base / "work").string() + "/a%20file%25.txt\nDeletionDate="))
        << info;

    write(base / "work/a file%.txt", "two");
    ASSERT_TRUE(move_to_trash(base / "work/a file%.txt"));
    // The first file still holds the name, so the second gets " 2" after its whole name, extension
    // included, and its record is named to match.
    EXPECT_EQ(read_regular_file(data / "Trash/files/a file%.txt 2", 1 << 20).value(), "two");
    EXPECT_TRUE(fs::exists(data / "Trash/info/a file%.txt 2.trashinfo"));

    write(base / "work/dir/inner");
    ASSERT_TRUE(move_to_trash(base / "work/dir"));
    EXPECT_TRUE(fs::exists(data / "Trash/files/dir/inner"));
}

TEST_F(Trash, ALinkIsTrashedItselfNeverItsTarget)
{
    write(base / "target/keep");
    fs::create_directory_symlink(base / "target", base / "link");
    ASSERT_TRUE(move_to_trash(base / "link"));
    EXPECT_TRUE(fs::is_symlink(data / "Trash/files/link"));
    EXPECT_TRUE(fs::exists(base / "target/keep"));
    // Plain exists() follows links and would call a dangling link absent; symlink_status looks at
    // the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "link")));
}

TEST_F(Trash, AnUnusableTrashRefusesAndLeavesTheEntry)
{
    write(base / "work/f");
    if (::geteuid() != 0) {
        // Read and execute still allow looking inside, but without write permission no Trash
        // directory can be created.
        fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(move_to_trash(base / "work/f"));
        EXPECT_TRUE(fs::exists(base / "work/f"));
        fs::permissions(data, fs::perms::owner_all);
    }
    // Root writes into read-only directories; a file where the trash belongs stops everyone.
    write(data / "Trash", "not a directory");
    EXPECT_FALSE(move_to_trash(base / "work/f"));
    EXPECT_TRUE(fs::exists(base / "work/f"));
    EXPECT_FALSE(move_to_trash(base / "work/missing"));
}

// Regression: a "$topdir/.Trash-$uid" planted by someone else (a link, another owner, open to
// others) was reused, handing them what was trashed on that file system.
TEST_F(Trash, TopDirectoryTrashIsUsedOnlyWhenPrivateToThisUser)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const& trash)> plant;
        bool usable;
    };
    // The mode given at creation is subject to the umask, so it is set explicitly to 0700
    // afterwards.
    auto const private_directory = [](fs::path const& at) {
        fs::create_directory(at);
        fs::permissions(at, fs::perms::owner_all);
    };
    Case const cases[] = {
        { "Missing", [](fs::path const&) {}, true },
        { "Private", private_directory, true },
        { "OpenToOthers", [](fs::path const& at) { fs::create_directory(at); fs::permissions(at, fs::perms::all); }, false },
        { "Sticky", [](fs::path const& at) { fs::create_directory(at); fs::permissions(at, fs::perms::owner_all | fs::perms::sticky_bit); }, false },
        { "LinkToAPrivateDirectory", [&](fs::path const& at) {
             // The target would pass every check by itself, so the link alone must cause the
             // refusal. Its relative target resolves beside the link, inside the case's own
             // directory.
             private_directory(at.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", at);
         }, false },
        { "File", [](fs::path const& at) { write(at); }, false },
        { "AnotherUsers", [&](fs::path const& at) {
             private_directory(at);
             // The mode is already 0700, which leaves the owner as the only reason to refuse.
             ASSERT_EQ(::chown(at.c_str(), ::getuid() + 1, ::getgid()), 0);
         }, false },
    };
    for (auto const& c : cases) {
        if (std::string_view(c.name) == "AnotherUsers" && ::geteuid() != 0)
            continue; // only root can give a directory away
        fs::path const top = base / c.name;
        fs::create_directory(top);
        fs::path const trash = top / (".Trash-" + std::to_string(::getuid()));
        c.plant(trash);
        auto const used = top_directory_trash(top);
        EXPECT_EQ(used.has_value(), c.usable) << c.name;
        if (!used)
            continue;
        EXPECT_EQ(*used, trash) << c.name;
        struct stat status { };
        ASSERT_EQ(::lstat(trash.c_str(), &status), 0);
        // The mask keeps the setuid, setgid and sticky bits, so 01700 would not pass as 0700. For
        // Missing this checks the directory the call itself created.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << c.name;
    }
}

TEST_F(Trash, RemoveTreeNeverFollowsLinks)
{
    write(base / "outside/precious");
    write(base / "doomed/sub/file");
    // One link lies inside the tree and the next is itself the path to remove; both lead to the
    // same outside file, which must survive.
    fs::create_directory_symlink(base / "outside", base / "doomed/sub/link");
    fs::create_directory_symlink(base / "outside", base / "doomed-link");
    ASSERT_TRUE(remove_tree(base / "doomed"));
    EXPECT_FALSE(fs::exists(base / "doomed"));
    EXPECT_TRUE(fs::exists(base / "outside/precious"));
    ASSERT_TRUE(remove_tree(base / "doomed-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "doomed-link")));
    EXPECT_TRUE(fs::exists(base / "outside/precious"));
    // A missing path is an error here, unlike with std::filesystem::remove_all, which reports zero
    // removals.
    EXPECT_FALSE(remove_tree(base / "nothing"));
}

TEST_F(Trash, RenameNeverReplaces)
{
    write(base / "a", "a");
    write(base / "b", "b");
    auto const refused = rename_no_replace(base / "a", base / "b");
    ASSERT_FALSE(refused);
    // A plain rename would silently replace b, so both the error and b's old content are checked.
    EXPECT_EQ(refused.error().code(), EEXIST);
    EXPECT_EQ(read_regular_file(base / "b", 1 << 20).value(), "b");
    // Succeeds only if the refused attempt left a in place.
    ASSERT_TRUE(rename_no_replace(base / "a", base / "c"));
    EXPECT_EQ(read_regular_file(base / "c", 1 << 20).value(), "a");
}

}
}
