#include "prompt/integration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::prompt::integration {
namespace {

namespace fs = std::filesystem;

class Requests : public ::testing::Test {
protected:
    Requests()
    {
        std::string pattern = (fs::temp_directory_path() / "qv-requests-XXXXXX").string();
        m_cache = ::mkdtemp(pattern.data());
    }
    ~Requests() override { fs::remove_all(m_cache); }

    std::string read(fs::path const& relative) const
    {
        std::ifstream file(m_cache / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    static unsigned mode(fs::path const& path)
    {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    fs::path m_cache;
};

TEST_F(Requests, PrivateDirectoriesAndFilesWithExactContent)
{
    ASSERT_TRUE(write_target_in(m_cache, Request::Run, "42-0", "make\nmake install"));
    ASSERT_TRUE(write_target_in(m_cache, Request::Cd, "42-0", "/tmp/a dir"));
    EXPECT_EQ(read("run/42-0"), "make\nmake install");
    EXPECT_EQ(read("cd/42-0"), "/tmp/a dir");
    EXPECT_EQ(mode(m_cache / "run"), 0700u);
    EXPECT_EQ(mode(m_cache / "run/42-0"), 0600u);

    // A second request replaces the first, and loose permissions left behind are tightened.
    ::chmod((m_cache / "cd").c_str(), 0777);
    ::chmod((m_cache / "cd/42-0").c_str(), 0666);
    ASSERT_TRUE(write_target_in(m_cache, Request::Cd, "42-0", "/srv"));
    EXPECT_EQ(read("cd/42-0"), "/srv");
    EXPECT_EQ(mode(m_cache / "cd"), 0700u);
    EXPECT_EQ(mode(m_cache / "cd/42-0"), 0600u);
}

// The shell evaluates what it reads, so nothing is written through a link someone planted.
TEST_F(Requests, RefusesLinksAndKeysThatAreNotFileNames)
{
    fs::create_directory(m_cache / "elsewhere");
    fs::create_directory_symlink(m_cache / "elsewhere", m_cache / "run");
    EXPECT_FALSE(write_target_in(m_cache, Request::Run, "1-0", "x"));
    EXPECT_TRUE(fs::is_empty(m_cache / "elsewhere"));

    fs::create_directory(m_cache / "cd", m_cache);
    ::chmod((m_cache / "cd").c_str(), 0700);
    std::ofstream(m_cache / "target") << "keep";
    fs::create_symlink(m_cache / "target", m_cache / "cd/1-0");
    EXPECT_FALSE(write_target_in(m_cache, Request::Cd, "1-0", "x"));
    EXPECT_EQ(read("target"), "keep");

    for (char const* key : { "", ".", "..", "../x", "a/b" })
        EXPECT_FALSE(write_target_in(m_cache, Request::Cd, key, "x")) << key;
}

// Keys for bash only, and never a carriage return: one that reaches the line editor on its own
// runs the user's line.
TEST(WidgetTrigger, KeysOnlyForBashAndNeverAReturn)
{
    EXPECT_EQ(widget_trigger(IntegratedShell::Bash, Request::Cd), "\x1b[9001~");
    EXPECT_EQ(widget_trigger(IntegratedShell::Bash, Request::Run), "\x1b[9002~");
    EXPECT_EQ(widget_trigger(IntegratedShell::Bash, Request::Insert), "\x1b[9003~");
    for (auto const shell : { IntegratedShell::Zsh, IntegratedShell::None }) {
        EXPECT_FALSE(widget_trigger(shell, Request::Cd));
        EXPECT_FALSE(widget_trigger(shell, Request::Run));
        EXPECT_FALSE(widget_trigger(shell, Request::Insert));
    }
}

// The command goes after the first line exactly, trailing newlines included; Quorvex's own
// commands say "forget" there.
TEST(RunRequest, KeyFlagAndExactCommand)
{
    EXPECT_EQ(run_request("0af9", "cat <<E\nx\nE\n\n"), "key=0af9\ncat <<E\nx\nE\n\n");
    EXPECT_EQ(run_request("", "vi 'a b'", History::Skip), "forget\nvi 'a b'");
    EXPECT_EQ(run_request("", "ls"), "\nls");
    // Every request names the prompt it is for on its first line; a run's words follow.
    EXPECT_EQ(with_prompt(7, Request::Run, run_request("0af9", "ls", History::Skip)), "prompt=7 key=0af9 forget\nls");
    EXPECT_EQ(with_prompt(7, Request::Run, run_request("", "ls")), "prompt=7\nls");
    EXPECT_EQ(with_prompt(3, Request::Cd, "/tmp/a\ndir"), "prompt=3\n/tmp/a\ndir");
    EXPECT_EQ(with_prompt(3, Request::Insert, ""), "prompt=3\n");
}

// The wake channel is a FIFO only this user can open, in a private directory; a name that would
// leave the directory gets none, and a channel left full still counts as woken.
TEST_F(Requests, WakeChannelIsAPrivateFifo)
{
    EXPECT_FALSE(open_wake_channel_in(m_cache, "../x"));
    std::ofstream(m_cache / "stale") << "x";
    fs::create_directories(m_cache / "wake");
    fs::create_symlink(m_cache / "stale", m_cache / "wake" / "s-1");
    auto const channel = open_wake_channel_in(m_cache, "s-1");
    ASSERT_TRUE(channel);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(m_cache / "wake" / "s-1"))) << "the link is replaced, not followed";
    EXPECT_EQ(read("stale"), "x");
    EXPECT_EQ(mode(m_cache / "wake"), 0700u);
    EXPECT_EQ(mode(m_cache / "wake" / "s-1"), 0600u);

    sys::UniqueFd shell(::open((m_cache / "wake" / "s-1").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(shell);
    EXPECT_TRUE(wake_shell(channel.get()));
    char byte = 0;
    EXPECT_EQ(::read(shell.get(), &byte, 1), 1);
    while (::fcntl(channel.get(), F_GETFL) >= 0 && ::write(channel.get(), "x", 1) == 1) { }
    EXPECT_TRUE(wake_shell(channel.get()));
}
}
}
