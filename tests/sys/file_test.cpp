// Whole-file reading and the replacement that never leaves a file half-written.

#include "sys/file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <stdlib.h>
#include <thread>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qv-file-XXXXXX").string();
        directory = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(directory); }
    fs::path directory;
};

TEST_F(Files, ReplaceCreatesAndReplacesWithoutLeftovers)
{
    fs::path const file = directory / "a.toml";
    ASSERT_TRUE(replace_file(file, "one"));
    EXPECT_EQ(read_regular_file(file, 1 << 20).value(), "one");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(replace_file(file, "two"));
    EXPECT_EQ(read_regular_file(file, 1 << 20).value(), "two");
    struct stat status { };
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
}

TEST_F(Files, ReplaceFollowsChainsOfLinksAndRefusesLoops)
{
    fs::create_directory(directory / "real");
    fs::create_symlink("real/target", directory / "first");
    fs::create_symlink(directory / "first", directory / "second");
    ASSERT_TRUE(replace_file(directory / "second", "through two links"));
    EXPECT_EQ(read_regular_file(directory / "real" / "target", 1 << 20).value(), "through two links");
    EXPECT_TRUE(fs::is_symlink(directory / "second"));

    fs::create_symlink("loop-b", directory / "loop-a");
    fs::create_symlink("loop-a", directory / "loop-b");
    auto const looped = replace_file(directory / "loop-a", "x");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().code(), ELOOP);
}

// A link planted where a cache file goes is replaced, never written through, and the file is
// private whatever the umask.
TEST_F(Files, PrivateWriteReplacesAPlantedLinkAndLeavesNothingBehind)
{
    std::ofstream(directory / "victim") << "precious";
    fs::create_symlink(directory / "victim", directory / "window.txt");
    ASSERT_TRUE(write_private_file(directory / "window.txt", "1 2 3 4"));
    EXPECT_EQ(read_regular_file(directory / "victim", 1 << 20).value(), "precious");
    EXPECT_FALSE(fs::is_symlink(directory / "window.txt"));
    EXPECT_EQ(read_regular_file(directory / "window.txt", 1 << 20).value(), "1 2 3 4");
    struct stat status { };
    ASSERT_EQ(::lstat((directory / "window.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // A save that fails (the name is a directory) removes its temporary file.
    fs::create_directories(directory / "workspaces.json" / "x");
    EXPECT_FALSE(write_private_file(directory / "workspaces.json", "{}"));
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 3);
}

TEST_F(Files, PrivateDirectoryIsMadePrivateAndRefusesLinksAndFiles)
{
    fs::path const cache = directory / "home" / ".cache" / "quorvex";
    ASSERT_TRUE(ensure_private_directory(cache));
    struct stat status { };
    ASSERT_EQ(::lstat(cache.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ::chmod(cache.c_str(), 0755);
    ASSERT_TRUE(ensure_private_directory(cache));
    ASSERT_EQ(::lstat(cache.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    fs::create_directory(directory / "elsewhere");
    fs::create_symlink(directory / "elsewhere", directory / "linked");
    EXPECT_FALSE(ensure_private_directory(directory / "linked"));
    std::ofstream(directory / "plain") << "x";
    EXPECT_FALSE(ensure_private_directory(directory / "plain"));
}

TEST_F(Files, ErrorsCarryTheSystemsWords)
{
    auto const missing = read_regular_file(directory / "missing", 1 << 20);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    EXPECT_FALSE(replace_file("", "x"));
    EXPECT_FALSE(replace_file(directory / "no" / "dir", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 0);
}

// Regression: a planted link to /dev/zero or a FIFO named like a document grew the process
// without bound or froze the thread that opened it.
TEST_F(Files, BoundedReadRefusesWhatIsNotARegularFileOrTooLarge)
{
    std::ofstream(directory / "small") << "twelve bytes";
    EXPECT_EQ(read_regular_file(directory / "small", 12).value(), "twelve bytes");
    auto const large = read_regular_file(directory / "small", 11);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code(), EFBIG);
    EXPECT_EQ(read_regular_file_head(directory / "small", 6).value(), "twelve");
    EXPECT_EQ(read_regular_file_head(directory / "small", 100).value(), "twelve bytes");

    fs::create_symlink("/dev/zero", directory / "zero");
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
    for (auto const* name : { "zero", "fifo", "." }) {
        for (auto const& refused : { read_regular_file(directory / name, 1 << 20), // return at once
                 read_regular_file_head(directory / name, 1 << 20) }) {
            ASSERT_FALSE(refused) << name;
            EXPECT_EQ(refused.error().code(), EINVAL) << name;
        }
    }
    // /proc files say they are empty; the cap still holds for what they really hold.
    EXPECT_FALSE(read_regular_file("/proc/self/maps", 4));
    EXPECT_EQ(read_regular_file_head("/proc/self/maps", 4).value().size(), 4u);
}

// Regression: the readers opened first and looked after, so a `.gitignore` that was a FIFO let a
// writer blocked on it go on, and a link to a device (a serial line) opened the device. The
// kernel's own record of opens (inotify) shows that nothing is opened now.
TEST_F(Files, WhatIsNotARegularFileIsNeverOpened)
{
    fs::path const fifo = directory / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, directory / ".gitignore");
    UniqueFd const watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), fifo.c_str(), IN_OPEN), 0);

    for (auto const& name : { fifo, directory / ".gitignore" }) {
        auto const whole = read_regular_file(name, 1 << 20);
        auto const head = read_regular_file_head(name, 1 << 20);
        auto const opened = open_regular_file(name);
        for (auto const code : { whole ? 0 : whole.error().code(), head ? 0 : head.error().code(),
                 opened ? 0 : opened.error().code() })
            EXPECT_EQ(code, EINVAL) << name;
    }
    char events[4096];
    EXPECT_EQ(::read(watch.get(), events, sizeof events), -1) << "the FIFO was opened";
    EXPECT_EQ(errno, EAGAIN);

    // A regular file is still read, and its identity is the one the file system gives.
    std::ofstream(directory / "plain") << "contents";
    auto const plain = open_regular_file(directory / "plain");
    ASSERT_TRUE(plain);
    struct stat info { };
    ASSERT_EQ(::stat((directory / "plain").c_str(), &info), 0);
    EXPECT_EQ(plain->inode, info.st_ino);
    EXPECT_EQ(plain->size, 8u);
    EXPECT_EQ(read_up_to(plain->fd.get(), 4).value(), "cont");
    EXPECT_EQ(read_up_to(plain->fd.get(), 100).value(), "ents");
}

// Regression: the type was looked at by name and the name opened after, so a FIFO or a device
// renamed over a regular file in between was opened (and only then refused). A swapper renames a
// regular file and a FIFO over one name flat out while the reader opens it; a writer waits in
// its own blocking open of the FIFO, which returns the moment anything opens it for reading, and
// the kernel's record of opens (inotify) must stay empty too.
TEST_F(Files, ANameSwappedForAFifoDuringTheOpenNeverOpensIt)
{
    fs::path const fifo = directory / "fifo";
    fs::path const plain = directory / "plain";
    fs::path const name = directory / "swapped";
    fs::path const staged = directory / "staged";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(plain) << "plain";
    ASSERT_EQ(::link(plain.c_str(), name.c_str()), 0);
    UniqueFd const watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), fifo.c_str(), IN_OPEN), 0);

    std::atomic<bool> writer_went_on { false };
    std::thread writer([&] {
        UniqueFd const end(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
        writer_went_on = true;
    });
    std::atomic<bool> stop { false };
    std::thread swapper([&] {
        // A second name for each file in turn, renamed over the one read: the name never goes
        // missing, it only changes what it is.
        for (bool to_fifo = true; !stop; to_fifo = !to_fifo) {
            ::unlink(staged.c_str());
            if (::link((to_fifo ? fifo : plain).c_str(), staged.c_str()) == 0)
                ::rename(staged.c_str(), name.c_str());
        }
    });

    int read_plain = 0;
    int refused = 0;
    for (int round = 0; round < 200000 && (round < 5000 || read_plain < 100 || refused < 100); ++round) {
        auto const opened = open_regular_file(name);
        if (opened) {
            ++read_plain;
            EXPECT_EQ(read_up_to(opened->fd.get(), 100).value(), "plain");
        } else {
            ++refused;
            EXPECT_EQ(opened.error().code(), EINVAL) << opened.error().message();
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GE(read_plain, 100);
    EXPECT_GE(refused, 100);

    // A writer let through by an open would have been on its way long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(writer_went_on) << "the FIFO was opened for reading";
    char events[4096];
    EXPECT_EQ(::read(watch.get(), events, sizeof events), -1) << "the FIFO was opened";
    UniqueFd const release(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    writer.join();
}

// Without /proc (a bare chroot or container) the file is opened by its name again: a regular
// file is still read whole, and what is not one is still refused before any open. A child in a
// mount namespace of its own, with /proc taken away, stands for such a system.
TEST_F(Files, WithoutProcARegularFileIsStillReadAndAFifoStillRefused)
{
    fs::path const fifo = directory / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(directory / "plain") << "plain";
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::umount2("/proc", MNT_DETACH) != 0)
            ::_exit(77);
        if (::access("/proc/self/fd", F_OK) == 0)
            ::_exit(78);
        auto const plain = read_regular_file(directory / "plain", 100);
        auto const refused = open_regular_file(fifo);
        bool const sound = plain && *plain == "plain" && !refused && refused.error().code() == EINVAL;
        ::_exit(sound ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "no mount namespace without /proc here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}
}
