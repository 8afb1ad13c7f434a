// The poll both the status bar and the tree run: one stamp check, and one git run shared by every
// poll of a repository while its stamp holds.

#include "git/poll.hpp"

#include "git_home.hpp"
#include "sys/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace quorvex::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A repository, and a git on PATH that logs each status run and then runs the real git (after
// `delay`, so that polls can meet).
class SharedPoll : public test::GitHome {
protected:
    void SetUp() override
    {
        test::GitHome::SetUp();
        repo = base / "repo";
        fs::create_directories(repo / "src");
        sh(repo, "git init -q && echo a > src/f && git add src/f && git commit -qm one");
        auto found = sys::run_process({ .program = "/bin/sh", .arguments = { "-c", "command -v git" },
                                        .output = sys::Stdio::Capture });
        ASSERT_TRUE(found && found->succeeded());
        real_git = found->output.substr(0, found->output.find('\n'));
        forget_repository_answers();
    }
    void TearDown() override
    {
        forget_repository_answers();
        test::GitHome::TearDown();
    }

    std::unique_ptr<test::FakeGit> logging_git(std::string_view delay = "0")
    {
        return std::make_unique<test::FakeGit>("#!/bin/sh\ncase \"$*\" in *--branch*) echo run >> '"
            + (base / "runs").string() + "'; sleep " + std::string(delay) + ";; esac\nexec '" + real_git
            + "' \"$@\"\n");
    }
    long runs() const
    {
        std::ifstream in(base / "runs");
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    }

    fs::path repo;
    std::string real_git;
};

TEST_F(SharedPoll, OneGitRunServesBothPollersWhileTheStampHolds)
{
    auto const git = logging_git();
    test::FakeGitOnPath on_path(*git);
    auto const start = Clock::now();

    // The tree at the top, spelled with a trailing separator and through a symbolic link, asks
    // first; the status bar in a subdirectory takes its answer.
    fs::create_directory_symlink(repo, base / "link");
    auto const tree = poll_repository(base / "link" / "", PollScope::WorkTree, std::nullopt, start, 60s);
    ASSERT_TRUE(tree.answer && status_map(*tree.answer, repo));
    auto const bar = poll_repository(repo / "src", PollScope::Tracked, std::nullopt, start + 5s, 60s);
    ASSERT_TRUE(bar.answer && bar.answer->info);
    EXPECT_EQ(bar.answer->info->branch, "main");
    EXPECT_EQ(bar.answer, tree.answer);
    EXPECT_EQ(bar.answered_at, start) << "the shared answer keeps the time git ran";
    EXPECT_EQ(runs(), 1);

    // Unchanged: no answer at all.
    EXPECT_TRUE(poll_repository(base / "link" / "", PollScope::WorkTree, tree.stamp, start + 6s, 60s).unchanged);

    // An untracked file moves the tree's stamp, not the status bar's: git runs for the tree.
    sh(repo, "echo u > src/new");
    auto const after = poll_repository(repo, PollScope::WorkTree, tree.stamp, start + 7s, 60s);
    ASSERT_TRUE(after.answer);
    EXPECT_EQ(status_map(*after.answer, repo)->at((repo / "src" / "new").string()), GitState::Untracked);
    EXPECT_TRUE(poll_repository(repo / "src", PollScope::Tracked, bar.stamp, start + 8s, 60s).unchanged);
    EXPECT_EQ(runs(), 2);

    // Past the trust, git runs once more whatever the stamp says. The status bar's own run leaves
    // untracked files out, so it does not serve the tree; the tree's serves the status bar.
    auto const late = poll_repository(repo / "src", PollScope::Tracked, std::nullopt, start + 70s, 60s);
    ASSERT_TRUE(late.answer && late.answer->info);
    EXPECT_FALSE(status_map(*late.answer, repo)) << "a status without untracked files colours nothing";
    auto const late_tree = poll_repository(repo, PollScope::WorkTree, std::nullopt, start + 71s, 60s);
    EXPECT_NE(late_tree.answer, late.answer);
    EXPECT_EQ(runs(), 4);
    EXPECT_EQ(poll_repository(repo / "src", PollScope::Tracked, std::nullopt, start + 72s, 60s).answer,
              late_tree.answer);
    EXPECT_EQ(runs(), 4);

    // A tracked edit moves both stamps; the first poll to see it runs git for both.
    sh(repo, "echo b > src/f");
    auto const edited = poll_repository(repo, PollScope::WorkTree, late_tree.stamp, start + 73s, 60s);
    auto const edited_bar = poll_repository(repo / "src", PollScope::Tracked, late.stamp, start + 74s, 60s);
    ASSERT_TRUE(edited_bar.answer && edited_bar.answer->info);
    EXPECT_TRUE(edited_bar.answer->info->dirty);
    EXPECT_EQ(edited_bar.answer, edited.answer);
    EXPECT_EQ(runs(), 5);

    auto const outside = poll_repository(base, PollScope::Tracked, std::nullopt, start + 75s, 60s);
    EXPECT_TRUE(outside.outside);
    EXPECT_FALSE(outside.answer);
    EXPECT_EQ(runs(), 5);
}

// Polls of one repository at the same moment (the status bar's and the tree's timers meeting)
// wait for one git rather than start two.
TEST_F(SharedPoll, PollsAtTheSameMomentShareOneRun)
{
    auto const git = logging_git("1");
    test::FakeGitOnPath on_path(*git);
    auto const now = Clock::now();
    RepositoryPoll first;
    RepositoryPoll second;
    // The tree's run is under way (git sleeps) when the status bar asks.
    std::thread a([&] { first = poll_repository(repo, PollScope::WorkTree, std::nullopt, now, 60s); });
    for (int i = 0; i < 500 && runs() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::thread b([&] { second = poll_repository(repo / "src", PollScope::Tracked, std::nullopt, now, 60s); });
    a.join();
    b.join();
    EXPECT_EQ(runs(), 1);
    ASSERT_TRUE(first.answer);
    EXPECT_EQ(first.answer, second.answer);
}

}
}
