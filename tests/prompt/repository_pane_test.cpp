// The styled prompt's git in a whole pane over a real zsh and bash, entering repositories with a
// typed `cd`: a repository's own programs never run, from the top of its work tree or any
// directory below it, whatever shape its git files take; the branch still shows; and no file a
// repository puts in git's way holds the shell, with or without timeout(1) on PATH.
#include "../terminal/pane_scenario.hpp"

#include "../app/temp_home.hpp"
#include "../git/hostile_shapes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The places below a work tree's top that every row is tried from.
constexpr std::string_view depths[] = { "", "/sub", "/sub/deep" };

class PromptPane {
public:
    PromptPane(ui::test::TestAppContext& cx, std::string const& program, fs::path const& home,
               config::Config const& base = {})
        : m_cx(cx)
    {
        auto settings = std::make_shared<config::Config>(base);
        settings->shell.program = "/usr/bin/" + program;
        settings->shell.args = {};
        settings->shell.integration = true;
        m_config = settings;
        m_theme = test::theme_for(*m_config);
        m_pane = TerminalPane::create(cx.app(), { m_config, m_theme, home.string(), std::nullopt, nullptr });
        m_window.emplace(test::open_pane_window(cx, m_pane, test::Frame::None));
        cx.run_until_parked();
    }

    TerminalPane const& view() { return m_pane.read(m_cx.app()); }
    std::string screen() { return test::screen_text(view()); }
    std::string state() { return test::shell_state(view()); }

    // The first prompt; after a command, `run` waits for the prompt after it.
    bool wait_for_prompt()
    {
        return test::wait_for(m_cx, [&] {
            auto const& log = view().command_log();
            return log.last_prompt_line() && !log.running() && view().at_announced_prompt();
        });
    }

    // Types `command` and Enter; true once it ended and the prompt after it was drawn whole (its
    // D mark alone comes before the prompt's git runs).
    bool run(std::string_view command)
    {
        auto const before = test::finished_commands(view());
        m_window->simulate_input(command);
        m_window->simulate_keystrokes("enter");
        return test::wait_for(m_cx, [&] { return test::at_drawn_prompt_after(view(), before); });
    }

    // Clears the screen and enters `directory`: the screen then holds the prompt drawn there.
    bool enter(fs::path const& directory)
    {
        return run("printf '\\033[H\\033[2J'; cd -- '" + directory.string() + "'");
    }

private:
    ui::test::TestAppContext& m_cx;
    std::shared_ptr<config::Config const> m_config;
    std::shared_ptr<config::Theme const> m_theme;
    ui::Entity<TerminalPane> m_pane;
    std::optional<ui::test::TestWindow> m_window;
};

// Runs `script` with sh in `directory`; true when it succeeded.
bool sh(fs::path const& directory, std::string const& script)
{
    auto result = sys::run_process({ .program = "sh",
        .arguments = { "-c", "cd \"$0\" && " + script, directory.string() },
        .output = sys::Stdio::Capture,
        .error = sys::Stdio::Capture });
    return result && result->succeeded();
}

// A place to enter and where its program leaves its marker.
struct Row {
    std::string name;
    fs::path place;
    fs::path entered;
};

// Every hostile repository whose program must not run, and every hostile shape, entered at the
// top of the work tree, a subdirectory and a nested one: the prompt runs none of their programs
// and shows the branch; a plain `git status` from each of those directories does run it, so
// that every row tests something.
TEST(PromptPane, NoRepositoryProgramRunsFromAnyDirectoryOfItsWorkTree)
{
    quorvex::test::TempHome home;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    std::vector<Row> rows;
    for (auto const& repository : quorvex::test::hostile_repositories) {
        if (repository.program_runs)
            continue; // the user's own filter, whose global config would reach every other row
        auto const place = home.path() / std::string(repository.name);
        fs::create_directories(place);
        ASSERT_TRUE(quorvex::test::build_hostile_repository(repository, place, place / "marker")) << repository.name;
        ASSERT_TRUE(sh(place / "repo", "mkdir -p sub/deep"));
        rows.push_back({ std::string(repository.name), place, place / "repo" });
    }
    for (auto const& shape : quorvex::test::hostile_shapes) {
        auto const place = home.path() / std::string(shape.name);
        fs::create_directories(place);
        ASSERT_TRUE(quorvex::test::build_hostile_shape(shape, place, place / "marker")) << shape.name;
        rows.push_back({ std::string(shape.name), place, place / shape.entered });
    }
    for (auto const& row : rows)
        fs::remove(row.place / "marker"); // building ran git in them

    for (std::string const program : { "bash", "zsh" }) {
        SCOPED_TRACE(program);
        ui::test::TestAppContext cx;
        PromptPane pane(cx, program, home.path());
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
        // The branch is what is looked for, not how fast git finds it: two busy cores can take
        // longer than the prompt gives git, and the branch is then left out.
        ASSERT_TRUE(pane.run("[[ -z $__quorvex_git_limit ]] || __quorvex_git_limit=600")) << pane.screen();
        for (auto const& row : rows) {
            for (auto const depth : depths) {
                SCOPED_TRACE(row.name + std::string(depth));
                ASSERT_TRUE(pane.enter(row.entered.string() + std::string(depth))) << pane.state() << pane.screen();
                EXPECT_FALSE(fs::exists(row.place / "marker"));
                fs::remove(row.place / "marker");
                // The linked work tree is on its own branch.
                auto const branch = row.name == "LinkedWorkTree" ? "\ue0a0 side" : "\ue0a0 main";
                EXPECT_NE(pane.screen().find(branch), std::string::npos) << pane.screen();
            }
        }
    }

    // Each row is live: git status itself runs the program there (a touch of the tracked files
    // makes git look at them again, and write the index, after the previous status recorded
    // them).
    for (auto const& row : rows) {
        for (auto const depth : depths) {
            SCOPED_TRACE(row.name + std::string(depth));
            ASSERT_TRUE(sh(row.place, "find . \\( -name a.txt -o -name .gitattributes \\) -exec touch {} +"));
            sh(row.entered.string() + std::string(depth), "git status >/dev/null 2>&1");
            EXPECT_TRUE(fs::exists(row.place / "marker"));
            fs::remove(row.place / "marker");
        }
    }
}

// A directory holding the same executables as the system's, but for timeout(1).
fs::path path_without_timeout(fs::path const& where)
{
    fs::create_directories(where);
    for (std::string_view const system : { "/usr/bin", "/bin" }) {
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(system, error)) {
            auto const name = entry.path().filename();
            if (name == "timeout" || fs::exists(fs::symlink_status(where / name)))
                continue;
            fs::create_symlink(entry.path(), where / name, error);
        }
    }
    return where;
}

// A file the shell or git would read to its end (a sparse one of 20 GB), one it would wait on
// (a FIFO), and one of NUL bytes without a newline, put where git reads a .git file, commondir,
// HEAD and the config: the prompt below each comes at once (git's time limit, where timeout(1)
// sets one, is raised far past the bound asserted, so that a prompt held fails). Every git's
// memory is limited, so that one that did read the sparse file fails fast instead of filling
// the machine's.
TEST(PromptPane, FilesInGitsWayHoldNoPrompt)
{
    quorvex::test::TempHome home;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    enum class Kind { Sparse, Fifo, Nuls };
    struct Place {
        std::string name;
        fs::path entered;
    };
    std::vector<Place> places;
    for (auto const kind : { Kind::Sparse, Kind::Fifo, Kind::Nuls }) {
        std::string const kind_name = kind == Kind::Sparse ? "sparse" : kind == Kind::Fifo ? "fifo" : "nuls";
        for (std::string_view const file : { ".git", "commondir", "HEAD", "config" }) {
            auto const place = home.path() / (kind_name + "-" + std::string(file).substr(file == ".git" ? 1 : 0));
            fs::path target;
            if (file == ".git") {
                fs::create_directories(place / "sub");
                target = place / ".git";
            } else {
                fs::create_directories(place);
                ASSERT_TRUE(sh(place, "git init -q -b main repo && cd repo && echo one > a.txt && git add a.txt"
                                      " && git -c user.name=t -c user.email=t@t.invalid commit -qm one && mkdir sub"));
                target = place / "repo/.git" / std::string(file);
                fs::remove(target);
            }
            switch (kind) {
            case Kind::Sparse:
                std::ofstream(target).close();
                fs::resize_file(target, std::uintmax_t { 20 } << 30);
                break;
            case Kind::Fifo:
                ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
                break;
            case Kind::Nuls:
                std::ofstream(target, std::ios::binary) << std::string(100, '\0');
                break;
            }
            places.push_back({ kind_name + " " + std::string(file), file == ".git" ? place / "sub" : place / "repo/sub" });
        }
    }
    // Every git of the pane and its shell goes through one that limits its memory.
    auto const real = sys::run_process({ .program = "sh", .arguments = { "-c", "command -v git" }, .output = sys::Stdio::Capture });
    ASSERT_TRUE(real && real->succeeded());
    home.write("bin-guard/git", "#!/bin/sh\nulimit -v 4000000\nexec " + real->output.substr(0, real->output.find('\n')) + " \"$@\"\n");
    fs::permissions(home.path() / "bin-guard/git", fs::perms::owner_all);
    // The pane's own git finds it through this process's PATH, the shell through its rc file's
    // (the profile the shell reads first sets its own).
    auto const saved_path = std::string(std::getenv("PATH"));
    // Put back however the test ends: a PATH naming this HOME's folders would leave the shells
    // of the tests after it without their programs.
    struct RestorePath {
        std::string path;
        ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
    } const restore { saved_path };
    auto const guard = (home.path() / "bin-guard").string() + ":";
    auto const without = path_without_timeout(home.path() / "bin-without-timeout");
    for (bool const with_timeout : { true, false }) {
        auto const path = guard + (with_timeout ? saved_path : without.string());
        ::setenv("PATH", path.c_str(), 1);
        home.write(".bashrc", "PATH='" + path + "'\n");
        home.write(".zshrc", "PATH='" + path + "'\n");
        for (std::string const program : { "bash", "zsh" }) {
            SCOPED_TRACE(program + (with_timeout ? " with timeout" : " without timeout"));
            ui::test::TestAppContext cx;
            PromptPane pane(cx, program, home.path());
            ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
            ASSERT_TRUE(pane.run("[[ -z $__quorvex_git_limit ]] || __quorvex_git_limit=600"));
            ASSERT_TRUE(pane.run("echo limit=${__quorvex_git_limit:-none}"));
            EXPECT_NE(pane.screen().find(with_timeout ? "limit=600" : "limit=none"), std::string::npos) << pane.screen();
            for (auto const& place : places) {
                SCOPED_TRACE(place.name);
                auto const start = std::chrono::steady_clock::now();
                ASSERT_TRUE(pane.enter(place.entered)) << pane.state() << pane.screen();
                ASSERT_TRUE(pane.run("echo next")) << pane.state() << pane.screen();
                // A hang check, not a timing: only a prompt held by a file (600 s) takes this long,
                // while two busy cores may take seconds for a prompt's few gits.
                EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
            }
        }
    }
}

// The time segment shows the formatted time in both shells, for the default format and for one
// holding braces (in zsh a `}` once ended the expansion early and the rest showed as written).
TEST(PromptPane, TimeSegmentShowsItsFormat)
{
    quorvex::test::TempHome home;
    config::Config settings;
    config::SegmentConfig time { config::SegmentKind::Time, std::nullopt, std::nullopt, false, {} };
    config::SegmentConfig braced = time;
    braced.options.format = "{%Y}x'%%";
    settings.prompt.segments = { time, braced };
    for (std::string const program : { "zsh", "bash" }) {
        SCOPED_TRACE(program);
        ui::test::TestAppContext cx;
        // The minute may turn while the prompt is drawn: either side of it is right.
        auto const now = [](char const* format) {
            std::array<char, 64> text {};
            auto const clock = std::time(nullptr);
            std::tm local {};
            ::localtime_r(&clock, &local);
            return std::string(text.data(), std::strftime(text.data(), text.size(), format, &local));
        };
        auto const before = now("%H:%M");
        auto const year = now("%Y");
        PromptPane pane(cx, program, home.path(), settings);
        ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
        auto const after = now("%H:%M");
        auto const screen = pane.screen();
        EXPECT_TRUE(screen.find(" " + before + " ") != std::string::npos
                    || screen.find(" " + after + " ") != std::string::npos) << screen;
        EXPECT_NE(screen.find(" {" + year + "}x'% "), std::string::npos) << screen;
    }
}

}
}
