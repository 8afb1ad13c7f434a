/*
 * Checks where the cache directory lies, what it takes over from the legacy one, and two path
 * helpers. Each cache test builds its own temporary home, lays out files under it, calls
 * cache_dir() and then looks at the disk, because the copying is a side effect of asking for the
 * path.
 */
#include "app/cache_dir.hpp"
#include "sys/file.hpp"
#include "temp_home.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;

TEST(CacheDir, CopiesTheLegacyStateOnceWhenTheCacheIsMissing)
{
    test::TempHome home;
    home.write(".cache/tarnu/workspaces.json", "ws");
    home.write(".cache/tarnu/last_version.txt", "0.8.0");
    home.write(".cache/tarnu/window.txt", "1 2 300 400");
    home.write(".cache/tarnu/other.txt", "not copied");

    EXPECT_EQ(cache_dir(), home.path() / ".cache/quorvex");
    EXPECT_EQ(home.read(".cache/quorvex/workspaces.json"), "ws");
    EXPECT_EQ(home.read(".cache/quorvex/last_version.txt"), "0.8.0");
    EXPECT_EQ(home.read(".cache/quorvex/window.txt"), "1 2 300 400");
    EXPECT_FALSE(fs::exists(home.path() / ".cache/quorvex/other.txt"));

    // Once the cache exists the legacy directory is never looked at again.
    home.write(".cache/tarnu/window.txt", "changed");
    // Only a file goes, not the directory: a cache that exists but lacks a file must not set off
    // the copy again.
    fs::remove(home.path() / ".cache/quorvex/workspaces.json");
    (void)cache_dir();
    EXPECT_EQ(home.read(".cache/quorvex/window.txt"), "1 2 300 400");
    EXPECT_FALSE(fs::exists(home.path() / ".cache/quorvex/workspaces.json"));
}

TEST(CacheDir, CopiesOnlyTheFilesThatExist)
{
    test::TempHome home;
    home.write(".cache/tarnu/window.txt", "5 5 500 500");
    (void)cache_dir();
    EXPECT_EQ(home.read(".cache/quorvex/window.txt"), "5 5 500 500");
    EXPECT_FALSE(fs::exists(home.path() / ".cache/quorvex/workspaces.json"));
    EXPECT_FALSE(fs::exists(home.path() / ".cache/quorvex/last_version.txt"));
}

TEST(CacheDir, WithoutLegacyDirectoryCreatesNothing)
{
    test::TempHome home;
    EXPECT_EQ(cache_dir(), home.path() / ".cache/quorvex");
    // Looks at the parent too, so asking for the path may not leave even an empty .cache behind.
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST(CacheDir, EmptyHomeFallsBackToTheUserDatabase)
{
    test::TempHome home;
    ::setenv("HOME", "", 1);
    EXPECT_FALSE(sys::home_dir_or_root().empty());
    EXPECT_NE(sys::home_dir_or_root(), fs::path(""));
}

struct NameCase {
    char const* path;
    char const* name;
};

TEST(FileNameString, TakesTheLastNormalComponent)
{
    // A trailing slash or "." gives the directory before it, while a final ".." gives an empty
    // name and not "home". The byte FF can never occur in UTF-8 and comes out as EF BF BD, the
    // encoding of U+FFFD.
    NameCase const cases[] = {
        { "/home/me/notes.md", "notes.md" }, { "/home/me/dir/", "dir" }, { "/home/me/dir/.", "dir" },
        { "/", "" },          { "", "" },           { "/home/..", "" },
        { "relative", "relative" }, { "a/\xff.txt", "\xEF\xBF\xBD.txt" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(file_name_string(c.path), c.name) << c.path;
}

}
}
