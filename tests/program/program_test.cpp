/*
 * Tests the built program from outside: each test starts it as a child process and judges its exit
 * status and what it wrote. The helper `run` sends the child's two output streams to files in a
 * scratch directory, waits for it to end, reads the files into an Outcome and deletes the
 * directory. That directory's path depends only on the test's process id, so runs within one
 * process must follow one another.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Exit code from 0 to 255, or -1 when the child did not exit normally, as when a signal ended
    // it.
    int status;
    std::string out;
    std::string err;
};

std::string slurp(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

// Runs the program with `args` and HOME set to a fresh directory, so no real state is touched.
Outcome run(std::vector<std::string> args, std::vector<std::string> extra_env = {})
{
    fs::path const dir = fs::temp_directory_path() / ("qv-program-" + std::to_string(getpid()));
    fs::create_directories(dir / "home");
    std::string const out = (dir / "out").string(), err = (dir / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // This list replaces the test's own environment, so a DISPLAY or WAYLAND_DISPLAY of the
    // developer's session reaches the child only if `extra_env` names it.
    std::vector<std::string> env_strings { "HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin" };
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    // `env` holds pointers into these strings, so the loop takes references, and `env_strings`
    // must not change before the spawn.
    for (auto& s : env_strings)
        env.push_back(s.data());
    env.push_back(nullptr);

    args.insert(args.begin(), QV_PROGRAM_PATH);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, QV_PROGRAM_PATH, &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // The files are read after the wait, when the child has finished writing, and before the
    // directory is removed.
    Outcome outcome { WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err) };
    fs::remove_all(dir);
    return outcome;
}

TEST(Program, Version)
{
    auto const o = run({ "--version" });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "quorvex 0.9.0\n");
    EXPECT_EQ(o.err, "");
}

TEST(Program, HelpPrintsUsageExactly)
{
    // The unknown option after `-h` would give status 2 by itself; here help wins.
    auto const o = run({ "-h", "--bogus" });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, std::string(quorvex::cli::USAGE) + "\n");
}

TEST(Program, UnknownOptionGoesToStandardErrorWithStatusTwo)
{
    auto const o = run({ "--bogus" });
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "quorvex: unknown option: --bogus\n" + std::string(quorvex::cli::USAGE) + "\n");
}

TEST(Program, MissingCommandAfterE)
{
    auto const o = run({ "-e" });
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.err.starts_with("quorvex: -e needs a command to run\nusage: ")) << o.err;
}

// Without a usable display the program says why in one line and exits with status 1.
TEST(Program, NoDisplayIsOneLineAndStatusOne)
{
    struct Case {
        std::vector<std::string> env;
        std::string message_start;
    };
    Case const cases[] = {
        { {}, "quorvex: no display" },
        { { "WAYLAND_DISPLAY=", "DISPLAY=" }, "quorvex: no display" },
        { { "DISPLAY=:4711" }, "quorvex: cannot open the X display \":4711\"" },
    };
    for (auto const& c : cases) {
        auto const o = run({}, c.env);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.err.starts_with(c.message_start)) << o.err;
        // Exactly one newline, which the next check places at the end, means one complete line.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.err.ends_with("\n"));
    }
}

}
