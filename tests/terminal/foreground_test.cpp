// What the pane learns from /proc: ssh destinations and host keys, host patterns, process names
// and shells, with a real child for the /proc reads and a temporary repository for git.
#include "terminal/foreground.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::terminal {
namespace {

TEST(SshDestination, Table)
{
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> host;
    };
    for (auto const& c : std::vector<Case> {
             { { "ssh", "-p", "2222", "me@box.example" }, "box.example" },
             { { "ssh", "-p2222", "box" }, "box" },
             { { "ssh", "-4v", "box" }, "box" },
             { { "ssh", "-vp", "22", "box" }, "box" },
             { { "ssh", "--", "-odd" }, "-odd" },
             { { "ssh", "--" }, std::nullopt },
             { { "ssh", "-l" }, std::nullopt },
             { { "ssh" }, std::nullopt },
             { { "ssh", "-" }, "-" },
         }) {
        EXPECT_EQ(ssh_destination_host(c.argv), c.host) << c.argv.back();
    }
}

TEST(SshHostKey, Table)
{
    EXPECT_EQ(ssh_host_key("ssh://me@Host.example:2222/"), "Host.example");
    EXPECT_EQ(ssh_host_key("box:"), "box");
    EXPECT_EQ(ssh_host_key("box:abc"), "box:abc");
    EXPECT_EQ(ssh_host_key("fe80::1"), "fe80::1");
    EXPECT_EQ(ssh_host_key("a@b@c"), "b@c");
    EXPECT_EQ(ssh_host_key("ssh://"), "");
}

TEST(SshHostAccent, CaseFoldedGlobsFirstMatchWins)
{
    std::vector<config::SshHost> const hosts {
        { "PROD*", "#ff0000" }, { "db?", "#00ff00" }, { "*", "#0000ff" } };
    EXPECT_EQ(ssh_host_accent(hosts, "prod-web-1"), "#ff0000");
    EXPECT_EQ(ssh_host_accent(hosts, "db1"), "#00ff00");
    EXPECT_EQ(ssh_host_accent(hosts, "db12"), "#0000ff");
    EXPECT_FALSE(host_glob_matches("", "x"));
    EXPECT_TRUE(host_glob_matches("", ""));
    EXPECT_TRUE(host_glob_matches("**", ""));
    EXPECT_TRUE(host_glob_matches("a*b*c", "aXXbYYbc"));
    EXPECT_FALSE(host_glob_matches("a*b", "aXXbc"));
    EXPECT_TRUE(host_glob_matches("caf?", "caf\xc3\xa9")); // one character, two bytes
    // A star in the pattern stays a wildcard where the host holds a star too.
    EXPECT_TRUE(host_glob_matches("*", "*x"));
    EXPECT_TRUE(host_glob_matches("a*", "a*b"));
}

TEST(ProcessName, Table)
{
    EXPECT_EQ(process_name("very-long-progr", "very-long-program-name"), "very-long-program-name");
    EXPECT_EQ(process_name("-zsh", "zsh"), "-zsh");
    EXPECT_EQ(process_name("-very-long-prog", "very-long-program"), "-very-long-program");
    EXPECT_EQ(process_name("python3", "python3.11"), "python3.11");
    EXPECT_EQ(process_name("node", "other (deleted)"), "node");
    EXPECT_EQ(process_name("vim", std::nullopt), "vim");
    EXPECT_TRUE(is_shell_process("-zsh"));
    EXPECT_TRUE(is_shell_process("bash-5.2"));
    EXPECT_TRUE(is_shell_process("login"));
    EXPECT_FALSE(is_shell_process("ssh"));
    EXPECT_FALSE(is_shell_process("bashful"));
}

// A real child for the /proc reads: a program named "ssh" (a link to the shell, so comm says ssh)
// whose arguments name the host, as a real ssh's would.
TEST(ProcessInfo, ReadsARealChild)
{
    auto const dir = std::filesystem::temp_directory_path() / ("qv-fg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto const ssh = dir / "ssh";
    std::filesystem::create_symlink("/bin/sh", ssh);
    pid_t const child = ::fork();
    if (child == 0) {
        ::execl(ssh.c_str(), "ssh", "-c", "sleep 30; :", "me@Build-Box:22", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    // The kernel gives the process its new name a moment before its new command line can be
    // read: wait for both.
    std::optional<ForegroundProcess> info;
    for (int i = 0; i < 500 && !(info = process_info(child), info && info->name == "ssh" && info->ssh_host); ++i)
        ::usleep(10'000);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "ssh");
    EXPECT_EQ(info->ssh_host, "Build-Box");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(process_info(child)); // reaped: nothing to read
    std::filesystem::remove_all(dir);
}

TEST(GitToplevel, FindsTheRepositoryRoot)
{
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed";
    auto const dir = std::filesystem::temp_directory_path() / ("qv-git-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub" / "deeper");
    ASSERT_EQ(std::system(("git init -q " + dir.string()).c_str()), 0);
    auto const root = git_toplevel((dir / "sub" / "deeper").string());
    ASSERT_TRUE(root);
    EXPECT_EQ(std::filesystem::canonical(*root), std::filesystem::canonical(dir));
    EXPECT_FALSE(git_toplevel("/proc"));
    std::filesystem::remove_all(dir);
}

// The pane asks the same git as the status bar: no file-system monitor, no optional locks (so it
// never holds the index lock while the user commits in the pane), its output trimmed.
TEST(GitToplevel, RunsTheSharedGitCommandLine)
{
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed"; // the process-wide probe would say no git
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-fakegit-XXXXXX").string();
    std::filesystem::path const bin = ::mkdtemp(pattern.data());
    std::ofstream(bin / "git") << "#!/bin/sh\nprintf '  /top %s %s  \\n' \"$GIT_OPTIONAL_LOCKS\" \"$*\"\n";
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    std::string const saved_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    auto const root = git_toplevel("/some/dir");
    ::setenv("PATH", saved_path.c_str(), 1);
    std::filesystem::remove_all(bin);
    EXPECT_EQ(root, "/top 0 -C /some/dir -c core.fsmonitor=false rev-parse --show-toplevel");
}

}
}
