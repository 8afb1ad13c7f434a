#pragma once
// Fixtures for tests that run git: a temporary HOME whose own configuration is the only one git
// reads (branch main, a committer, file transport allowed for submodules), and a fake `git` put
// first on PATH for tests that check how git is called rather than what it answers.

#include "sys/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace quorvex::test {

class GitHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-git-XXXXXX").string();
        base = std::filesystem::canonical(::mkdtemp(pattern.data()));
        saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", base.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_AUTHOR_NAME", "t", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "t@example.invalid", 1);
        ::setenv("GIT_COMMITTER_NAME", "t", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "t@example.invalid", 1);
        std::ofstream(base / ".gitconfig") << "[init]\n\tdefaultBranch = main\n[user]\n\tname = t\n\temail = t@t\n"
                                           << "[protocol \"file\"]\n\tallow = always\n";
    }
    void TearDown() override
    {
        if (base.empty())
            return;
        ::setenv("HOME", saved_home.c_str(), 1);
        std::filesystem::remove_all(base);
    }

    // Runs `script` with sh in `directory`; fails the test when it fails.
    void sh(std::filesystem::path const& directory, std::string const& script)
    {
        auto result = sys::run_process({ .program = "sh",
            .arguments = { "-c", "cd \"$0\" && " + script, directory.string() },
            .error = sys::Stdio::Inherit });
        ASSERT_TRUE(result && result->succeeded()) << script;
    }

    std::filesystem::path base;
    std::string saved_home;
};

// A directory holding `script` as an executable `git`, removed with the object.
class FakeGit {
public:
    explicit FakeGit(std::string_view script)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-fakegit-XXXXXX").string();
        m_bin = ::mkdtemp(pattern.data());
        std::ofstream(m_bin / "git") << script;
        std::filesystem::permissions(m_bin / "git", std::filesystem::perms::owner_all);
    }
    FakeGit(FakeGit const&) = delete;
    FakeGit& operator=(FakeGit const&) = delete;
    ~FakeGit() { std::filesystem::remove_all(m_bin); }

    // This process's PATH with the fake's directory first.
    [[nodiscard]] std::string search_path() const { return m_bin.string() + ":" + std::getenv("PATH"); }

private:
    std::filesystem::path m_bin;
};

// This process's PATH finds the fake git first while the object lives.
class FakeGitOnPath {
public:
    explicit FakeGitOnPath(FakeGit const& git)
        : m_saved(std::getenv("PATH"))
    {
        ::setenv("PATH", git.search_path().c_str(), 1);
    }
    FakeGitOnPath(FakeGitOnPath const&) = delete;
    FakeGitOnPath& operator=(FakeGitOnPath const&) = delete;
    ~FakeGitOnPath() { ::setenv("PATH", m_saved.c_str(), 1); }

private:
    std::string m_saved;
};

}
