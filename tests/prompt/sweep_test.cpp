/*
 * Checks sweep_stale_requests against real files in a fresh temporary directory. Each test builds
 * a small cache tree, ages files with touch, runs the sweep and then looks at what is left on
 * disk. The cases cover age and fixed names, absent directories, and request directories that are
 * symbolic links.
 */
#include "prompt/integration.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::prompt::integration {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the write cannot reset the times set
// afterwards. A failed ASSERT_EQ leaves only this helper; the calling test goes on.
void touch(fs::path const& path, int seconds_ago)
{
    std::ofstream(path) << "x";
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds_ago;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(SweepStaleRequests, RemovesOldFilesAndTheTargetsOnly)
{
    std::string pattern = (fs::temp_directory_path() / "qv-sweep-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer.
    fs::path const cache = ::mkdtemp(pattern.data());
    fs::create_directories(cache / "cd" / "subdir");
    fs::create_directories(cache / "run");
    // Ages 61 and 30 bracket the limit: a cutoff between them removes "old" and keeps "fresh".
    touch(cache / "cd" / "old", 61);
    touch(cache / "cd" / "fresh", 30);
    touch(cache / "run" / "old", 3600);
    // Age zero shows that the two target files go however new they are.
    touch(cache / "cd_target", 0);
    touch(cache / "run_target", 0);
    touch(cache / "workspaces.json", 3600);
    // A fresh link to an old file: the link's own time counts, so it stays.
    touch(cache / "old-target", 3600);
    fs::create_symlink(cache / "old-target", cache / "cd" / "link");

    sweep_stale_requests(cache);

    EXPECT_FALSE(fs::exists(cache / "cd" / "old"));
    EXPECT_TRUE(fs::exists(cache / "cd" / "fresh"));
    EXPECT_TRUE(fs::is_directory(cache / "cd" / "subdir"));
    EXPECT_TRUE(fs::is_symlink(cache / "cd" / "link"));
    EXPECT_FALSE(fs::exists(cache / "run" / "old"));
    EXPECT_FALSE(fs::exists(cache / "cd_target"));
    EXPECT_FALSE(fs::exists(cache / "run_target"));
    EXPECT_TRUE(fs::exists(cache / "workspaces.json"));
    fs::remove_all(cache);
}

fs::path temporary_directory()
{
    std::string pattern = (fs::temp_directory_path() / "qv-sweep-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// Without request directories the fixed files still go, and nothing is created.
TEST(SweepStaleRequests, MissingDirectoriesAreFine)
{
    fs::path const cache = temporary_directory();
    touch(cache / "cd_target", 0);
    touch(cache / "run_target", 0);
    sweep_stale_requests(cache);
    EXPECT_TRUE(fs::is_empty(cache));
    sweep_stale_requests(cache / "missing");
    EXPECT_FALSE(fs::exists(cache / "missing"));
    fs::remove_all(cache);
}

// A request directory that is a link is never followed: the sweep would delete old files in
// whatever directory the link names.
TEST(SweepStaleRequests, LinkedRequestDirectoriesAreRefused)
{
    fs::path const cache = temporary_directory();
    fs::create_directories(cache / "elsewhere");
    touch(cache / "elsewhere" / "old", 3600);
    fs::create_symlink(cache / "elsewhere", cache / "run");
    // A relative target resolves from the link's own directory, so both links reach the same
    // "elsewhere".
    fs::create_symlink("elsewhere", cache / "cd");
    sweep_stale_requests(cache);
    EXPECT_TRUE(fs::exists(cache / "elsewhere" / "old"));
    fs::remove_all(cache);
}

}
}
