#include "prompt/integration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

TEST(WidgetTrigger, OnlyForShellsWithTheScripts)
{
    EXPECT_EQ(widget_trigger(IntegratedShell::Zsh, Request::Cd), "\x1b[9001~");
    EXPECT_EQ(widget_trigger(IntegratedShell::Bash, Request::Cd), "\x1b[9001~\r");
    EXPECT_EQ(widget_trigger(IntegratedShell::Zsh, Request::Run), "\x1b[9002~");
    EXPECT_EQ(widget_trigger(IntegratedShell::Bash, Request::Run), "\x1b[9002~");
    EXPECT_FALSE(widget_trigger(IntegratedShell::None, Request::Cd));
    EXPECT_FALSE(widget_trigger(IntegratedShell::None, Request::Run));
}

}
}
