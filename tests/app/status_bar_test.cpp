// The status bar: the texts of its segments as tables, the bar in a real root view, and its git
// facts from real git in temporary repositories, polled with at most one query in flight.
#include "app/quorvex.hpp"
#include "app/status_bar.hpp"
#include "../git/hostile_repositories.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "terminal/format.hpp"
#include "sys/process.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StatusBarText, CopyModeBadges)
{
    EXPECT_EQ(copy_mode_badge(std::nullopt), "");
    EXPECT_EQ(copy_mode_badge(0), "COPY");
    EXPECT_EQ(copy_mode_badge(1), "VISUAL");
    EXPECT_EQ(copy_mode_badge(2), "V-LINE");
    EXPECT_EQ(copy_mode_badge(3), "V-BLOCK");
}

TEST(StatusBarText, GitSegment)
{
    struct Case {
        StatusGitInfo git;
        std::string_view text;
    };
    Case const cases[] = {
        { { "main", 0, 0, false }, "\uE0A0 main" },
        { { "main", 2, 1, true }, "\uE0A0 main \u25CF \u21E12 \u21E31" },
        { { "a1b2c3d", 0, 4, false }, "\uE0A0 a1b2c3d \u21E34" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(git_segment_text(c.git), c.text);
}

TEST(StatusBarText, CommandSegmentShowsTheRunningCommandOrTheNewestFailure)
{
    auto const t0 = Clock::now();
    terminal::CommandLog log;
    EXPECT_EQ(command_segment(log, t0), std::nullopt);

    log.command_executed(1, "false", std::nullopt, t0);
    log.command_finished(2, 2, t0 + 3s);
    EXPECT_EQ(command_segment(log, t0 + 10s),
              (CommandSegment { "\u2717 2 \u00B7 " + terminal::format_duration(3s), true }));

    // A running command shows, even with an earlier failure, whole on one line; its time runs
    // from its start.
    log.command_executed(3, "make -j4\nsecond line", std::nullopt, t0 + 10s);
    EXPECT_EQ(command_segment(log, t0 + 85s), (CommandSegment { "\u27F3 make -j4\u21B5second line  1m15s", false }));
    EXPECT_EQ(command_segment(log, t0 + 5s),
              (CommandSegment { "\u27F3 make -j4\u21B5second line  " + terminal::format_duration(0s), false }))
        << "a negative elapsed time shows as 0";

    // A later success hides the older failure.
    log.command_finished(4, 0, t0 + 90s);
    EXPECT_EQ(command_segment(log, t0 + 100s), std::nullopt);
}

// Runs git in `dir`; true when it exited 0.
bool git(fs::path const& dir, std::string const& arguments)
{
    std::string const command = "cd '" + dir.string() + "' && git -c user.name=t -c user.email=t@t " + arguments
        + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A wrapper git first on PATH while it lives: it logs the status bar's commands (not the tests'
// own init, add and commit) and runs the real git.
struct LoggingGit {
    explicit LoggingGit(fs::path const& dir)
        : log(dir / "git.log")
        , old_path(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        auto found = sys::run_process({ .program = "/bin/sh", .arguments = { "-c", "command -v git" },
                                        .output = sys::Stdio::Capture });
        if (!found || !found->succeeded())
            return;
        real_git = found->output.substr(0, found->output.find('\n'));
        auto const bin = dir / "bin";
        fs::create_directories(bin);
        {
            std::ofstream out(bin / "git");
            out << "#!/bin/sh\ncase \"$*\" in *symbolic-ref*|*rev-list*|*untracked-files=no*|*--branch*) echo \"$*\" >> '"
                << log.string() << "';; esac\nexec '" << real_git << "' \"$@\"\n";
        }
        fs::permissions(bin / "git", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    }
    ~LoggingGit() { ::setenv("PATH", old_path.c_str(), 1); }
    LoggingGit(LoggingGit const&) = delete;
    LoggingGit& operator=(LoggingGit const&) = delete;

    [[nodiscard]] long runs() const
    {
        std::ifstream in(log);
        return long(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }

    fs::path log;
    std::string old_path;
    std::string real_git; // empty when none was found
};

class StatusBar : public ::testing::Test {
protected:
    void open(fs::path const& directory, std::shared_ptr<config::Config> settings = nullptr)
    {
        if (!settings) {
            settings = std::make_shared<config::Config>();
            settings->tree.open_on_startup = false;
            settings->notifications.enabled = false;
        }
        auto options = test::cat_pane_options(settings, directory);
        options.cache_dir = dir.path / "cache";
        root = test::open_root_window(cx, window, std::move(options));
    }
    Quorvex const& view() { return root.read(cx.app()); }
    std::string text_of(ui::ElementId const& id) { return window->text_of(id).value_or("<absent>"); }

    // Runs the loop in real time (git runs on the background pool) until `done` or 10 s.
    template<typename F>
    bool wait_for(F done)
    {
        auto const deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            cx.run_until_parked();
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // One poll: the 3 s timer on the manual clock, then the query in real time.
    bool poll_until(std::function<bool()> done)
    {
        auto const deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            cx.advance_clock(3s);
            if (wait_for([&] { return done(); }))
                return true;
        }
        return false;
    }
    std::optional<std::string> git_text()
    {
        cx.run_until_parked();
        return window->text_of("status-git");
    }

    test::TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(StatusBar, SegmentsOfTheShownTab)
{
    open(dir.path);
    EXPECT_EQ(text_of("status-workspace"), "workspace 1");
    root.update(cx.app(), [](Quorvex& q, auto&) {
        q.model().new_tab();
        q.model().new_tab();
        q.model().show_tab(0, 1);
        q.model().split_active_pane(SplitDirection::Right);
        q.model().split_active_pane(SplitDirection::Down);
        q.model().toggle_zoom();
        q.model().toggle_broadcast();
    });
    cx.run_until_parked();
    EXPECT_EQ(text_of("status-tab"), "2/3");
    EXPECT_EQ(text_of("status-zoom"), "\u2922 zoom \u00B7 3 panes");
    EXPECT_EQ(text_of("status-broadcast"), "\u21F6 BROADCAST");
    auto const broadcast = window->bounds_of("status-broadcast");
    auto const zoom = window->bounds_of("status-zoom");
    ASSERT_TRUE(broadcast && zoom);
    EXPECT_LT(broadcast->origin.x, zoom->origin.x) << "broadcast before zoom";
    EXPECT_FALSE(window->bounds_of("status-git")) << "no repository, no git segment";

    // Copy mode without a selection.
    root.update(cx.app(), [](Quorvex& q, auto& c) {
        q.panes().at(q.model().active_pane()).update(c.app(), [](terminal::TerminalPane& p, auto& pcx) { p.toggle_copy_mode(pcx); });
    });
    cx.run_until_parked();
    EXPECT_EQ(text_of("status-copy-mode"), "COPY");

    // At the bottom by default; at the top its left side leaves the menu button room.
    auto const bar = window->bounds_of("status-bar");
    ASSERT_TRUE(bar);
    EXPECT_FLOAT_EQ(bar->origin.y + bar->size.height, 600);
}

TEST_F(StatusBar, TopBarLeavesRoomForTheMenuButtonAndNamesTheTab)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->status_bar.position = config::StatusBarPosition::Top;
    settings->status_bar.tab = config::TabChip::Name;
    open(dir.path, settings);
    auto const bar = window->bounds_of("status-bar");
    auto const chip = window->bounds_of("status-workspace");
    ASSERT_TRUE(bar && chip);
    EXPECT_FLOAT_EQ(bar->origin.y, 0);
    EXPECT_FLOAT_EQ(chip->origin.x, 34);
    root.update(cx.app(), [](Quorvex& q, auto&) { q.model().rename_tab(0, "build"); });
    cx.run_until_parked();
    EXPECT_EQ(text_of("status-tab"), "build");
}

// Regression: the command segment kept its whole width, so a long running command pushed the
// directory out of the bar and cut the branch at the window's edge.
TEST_F(StatusBar, ALongRunningCommandIsCutFirst)
{
    auto const directory = dir.path / "a-directory-with-a-name";
    fs::create_directories(directory);
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, directory);
    options.cache_dir = dir.path / "cache";
    std::string const command = "make " + std::string(300, 'x');
    options.make_pane = [command](ui::App& a, terminal::PaneOptions pane) {
        // Shell marks say the command runs, then the pane sits silent. Without the integration
        // the entry's text is what the screen shows after the B mark, not a mark's.
        pane.launch_command = std::vector<std::string> {
            "/bin/sh", "-c", "printf '\\033]133;A\\007\\033]133;B\\007" + command + "\\n\\033]133;C\\007'; exec cat"
        };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    root = test::open_root_window(cx, window, std::move(options));
    auto const pane = view().model().active_pane();
    ASSERT_TRUE(wait_for([&] {
        return view().pane_cwd(pane).has_value() && view().panes().at(pane).read(cx.app()).command_log().running();
    }));
    root.update(cx.app(), [&](Quorvex& q, auto& c) { q.apply_status_git(*q.pane_cwd(pane), StatusGitInfo { "main", 0, 0, false }, c); });
    cx.run_until_parked();

    auto const bar = window->bounds_of("status-bar");
    auto const path = window->bounds_of("status-directory");
    auto const cut = window->bounds_of("status-command");
    auto const git = window->bounds_of("status-git");
    ASSERT_TRUE(bar && path && cut && git);
    EXPECT_NE(text_of("status-directory").find("a-directory-with-a-name"), std::string::npos) << text_of("status-directory");
    EXPECT_EQ(text_of("status-git"), "\uE0A0 main");
    EXPECT_LE(git->origin.x + git->size.width, bar->origin.x + bar->size.width);
    EXPECT_LE(cut->origin.x + cut->size.width, git->origin.x);
    auto const shown = text_of("status-command");
    EXPECT_TRUE(shown.starts_with("\u27F3 make xxx")) << shown;
    EXPECT_TRUE(shown.ends_with("\u2026")) << shown;
}

// Regression: the bar and the window title showed what a program reported as it came: a line
// feed in a directory broke the bar's one line in two, and U+0085 or U+2028 in a title are line
// breaks to the desktop that draws it.
TEST_F(StatusBar, ADirectoryAndATitleAProgramReportedShowEveryCharacterOnOneLine)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    options.cache_dir = dir.path / "cache";
    options.make_pane = [](ui::App& a, terminal::PaneOptions pane) {
        pane.launch_command = std::vector<std::string> {
            "/bin/sh", "-c",
            "printf '\\033]7;file://localhost/tmp/a%%0Ab%%1B\\007\\033]2;t\\302\\205i\\342\\200\\250t\\177le\\007'; exec cat"
        };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    root = test::open_root_window(cx, window, std::move(options));
    auto const pane = view().model().active_pane();
    ASSERT_TRUE(wait_for([&] {
        return view().pane_cwd(pane) == std::optional<fs::path>("/tmp/a\nb\x1b")
            && window->window().title().ends_with("le");
    })) << window->window().title();
    cx.run_until_parked();

    auto const directory = text_of("status-directory");
    EXPECT_TRUE(directory.ends_with("/tmp/a\u240Ab\u241B")) << directory;
    EXPECT_EQ(window->window().title(), "t\uFFFDi\uFFFDt\u2421le");
}

// Regression: a title holding U+202E showed the text after it reversed ("txt.exe" as "exe.txt");
// every bidirectional embedding, override and isolate control in the window title and in a tab
// titled after a directory a program reported shows as U+FFFD.
TEST_F(StatusBar, TitlesShowNoBidirectionalControls)
{
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    options.cache_dir = dir.path / "cache";
    // U+202E in the directory; U+202A, U+202D, U+2066 and U+2069 in the title.
    options.make_pane = [](ui::App& a, terminal::PaneOptions pane) {
        pane.launch_command = std::vector<std::string> {
            "/bin/sh", "-c",
            "printf '\\033]7;file://localhost/tmp/a%%E2%%80%%AEtxt.exe\\007"
            "\\033]2;1\\342\\200\\2522\\342\\200\\2553\\342\\201\\2464\\342\\201\\2515\\342\\200\\256le\\007'; exec cat"
        };
        return terminal::TerminalPane::create(a, std::move(pane));
    };
    root = test::open_root_window(cx, window, std::move(options));
    auto const pane = view().model().active_pane();
    ASSERT_TRUE(wait_for([&] {
        return view().pane_cwd(pane) == std::optional<fs::path>("/tmp/a\u202Etxt.exe")
            && window->window().title().ends_with("le");
    })) << window->window().title();
    cx.run_until_parked();

    EXPECT_EQ(window->window().title(), "1\uFFFD2\uFFFD3\uFFFD4\uFFFD5\uFFFDle");
    EXPECT_EQ(window->text_of(ui::ElementId("tab-title")).value_or(""), "a\uFFFDtxt.exe");
}

TEST_F(StatusBar, GitFactsFollowTheRepositoryOfTheActivePane)
{
    auto const repo = dir.path / "repo";
    fs::create_directories(repo);
    ASSERT_TRUE(git(repo, "init -q -b main"));
    { std::ofstream(repo / "file") << "one\n"; }
    ASSERT_TRUE(git(repo, "add file"));
    ASSERT_TRUE(git(repo, "commit -q -m one"));
    open(repo);
    ASSERT_TRUE(wait_for([&] { return view().pane_cwd(view().model().active_pane()).has_value(); }))
        << "the pane never knew its directory";
    ASSERT_TRUE(poll_until([&] { return git_text() == "\uE0A0 main"; })) << git_text().value_or("<none>");

    // Untracked files alone leave it clean; editing a tracked file makes it dirty at the next poll.
    { std::ofstream(repo / "new") << "x\n"; }
    cx.advance_clock(3s);
    std::this_thread::sleep_for(500ms);
    cx.run_until_parked();
    EXPECT_EQ(git_text(), "\uE0A0 main");
    { std::ofstream(repo / "file") << "two\n"; }
    EXPECT_TRUE(poll_until([&] { return git_text() == "\uE0A0 main \u25CF"; })) << git_text().value_or("<none>");

    // A detached head shows the short commit id.
    ASSERT_TRUE(git(repo, "commit -q -am two"));
    ASSERT_TRUE(git(repo, "checkout -q --detach"));
    EXPECT_TRUE(poll_until([&] {
        auto const text = git_text();
        return text && text->starts_with("\uE0A0 ") && text->find("main") == std::string::npos;
    })) << git_text().value_or("<none>");

    // An answer for a directory that is no longer the active pane's is dropped.
    auto const before = view().status_git();
    root.update(cx.app(), [&](Quorvex& q, auto& c) {
        q.apply_status_git(dir.path / "elsewhere", StatusGitInfo { "stale", 0, 0, false }, c);
    });
    EXPECT_EQ(view().status_git(), before);
}

// The first frame does not wait behind git: the window asks nothing of git while it builds its
// first frame, and once that is drawn the status bar, the tree and the pane get their answers.
TEST_F(StatusBar, GitWaitsForTheFirstFrame)
{
    auto const repo = dir.path / "repo";
    fs::create_directories(repo);
    ASSERT_TRUE(git(repo, "init -q -b main"));
    { std::ofstream(repo / "file") << "one\n"; }
    ASSERT_TRUE(git(repo, "add file"));
    ASSERT_TRUE(git(repo, "commit -q -m one"));
    { std::ofstream(repo / "untracked") << "x\n"; }
    auto settings = std::make_shared<config::Config>();
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, repo);
    options.cache_dir = dir.path / "cache";
    window.emplace(cx.open_window({ 1000, 600 }, 1, [&](ui::Window& w, ui::App& a) {
        root = Quorvex::create(w, a, std::move(options));
        EXPECT_FALSE(root.read(a).file_tree().read(a).git_in_flight()) << "the tree asked git before the first frame";
        // A pane reporting its directory before the first frame refreshes the status bar's facts.
        root.update(a, [](Quorvex& q, auto&) { q.refresh_status_git(); });
        EXPECT_FALSE(root.read(a).status_git_in_flight()) << "the status bar asked git before the first frame";
        return ui::make_view(root);
    }));
    auto const& tree = view().file_tree();
    auto pane_repository = [&] {
        auto const& panes = view().panes();
        auto it = panes.find(view().model().active_pane());
        return it == panes.end() ? std::nullopt : it->second.read(cx.app()).repo_root();
    };
    EXPECT_TRUE(wait_for([&] {
        return git_text() == "\uE0A0 main" && tree.read(cx.app()).git()->contains((repo / "untracked").string())
            && pane_repository().has_value();
    })) << git_text().value_or("<none>");
    ASSERT_TRUE(pane_repository());
    EXPECT_EQ(fs::canonical(*pane_repository()), fs::canonical(repo));
}

// A repository whose own files name a program for git: the bar shows its branch without running
// it, and leaves the dirty mark out where only git status could tell; where only the user's
// global config names one, it runs and the mark shows.
class StatusBarOfHostileRepository : public StatusBar, public ::testing::WithParamInterface<test::HostileRepository> { };

TEST_P(StatusBarOfHostileRepository, ShowsTheBranchAndRunsNothingTheRepositoryChose)
{
    test::TempHome home;
    auto const& repository = GetParam();
    auto const marker = dir.path / "marker";
    ASSERT_TRUE(test::build_hostile_repository(repository, dir.path, marker));
    fs::remove(marker); // building may have run the user's filter
    open(dir.path / "repo");
    ASSERT_TRUE(wait_for([&] { return view().pane_cwd(view().model().active_pane()).has_value(); }));
    std::string const expected = repository.changes_shown ? "\uE0A0 main \u25CF" : "\uE0A0 main";
    ASSERT_TRUE(poll_until([&] { return git_text() == expected; })) << git_text().value_or("<none>");
    EXPECT_EQ(fs::exists(marker), repository.program_runs);
}

INSTANTIATE_TEST_SUITE_P(StatusBar, StatusBarOfHostileRepository, ::testing::ValuesIn(test::hostile_repositories),
    [](auto const& info) { return test::hostile_name(info.param); });

// Regression: each refresh started its own git query, so a slow repository piled up processes
// (and index locks). A fake git on PATH that takes 300 ms logs when each of the status bar's
// commands starts and ends (the status the file tree shares with it included); like a real
// repository without filter drivers, it answers the filter probe with nothing.
TEST_F(StatusBar, OneGitQueryRunsAtATime)
{
    auto const bin = dir.path / "bin";
    fs::create_directories(bin);
    auto const log = dir.path / "git.log";
    {
        std::ofstream out(bin / "git");
        out << "#!/bin/sh\ncase \"$*\" in *' config '*) exit 1;; esac\n"
            << "case \"$*\" in *symbolic-ref*|*rev-list*|*untracked-files=no*|*--branch*) mine=1;; esac\n"
            << "[ -n \"$mine\" ] && echo start >> '" << log.string() << "'\nsleep 0.3\n"
            << "[ -n \"$mine\" ] && echo end >> '" << log.string() << "'\necho main\n";
    }
    fs::permissions(bin / "git", fs::perms::owner_all);
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    fs::create_directories(dir.path / ".git"); // git is only asked inside a repository

    open(dir.path);
    ASSERT_TRUE(wait_for([&] { return view().pane_cwd(view().model().active_pane()).has_value(); }));
    for (int i = 0; i < 5; ++i)
        root.update(cx.app(), [](Quorvex& q, auto&) { q.refresh_status_git(); });
    ASSERT_TRUE(wait_for([&] { return view().status_git().has_value(); }));
    std::this_thread::sleep_for(1500ms);
    cx.run_until_parked();
    ::setenv("PATH", old_path.c_str(), 1);

    std::ifstream in(log);
    std::string line;
    int running = 0;
    int most = 0;
    int starts = 0;
    while (std::getline(in, line)) {
        running += line == "start" ? 1 : -1;
        starts += line == "start";
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 1) << "never two git processes at once";
    EXPECT_GE(starts, 3) << "a whole query ran";
}

// An idle repository costs no git process: each poll compares the repository's stamp and runs git
// only after a change, which then shows at the next poll. A wrapper git on PATH logs the status
// bar's commands and runs the real git.
TEST_F(StatusBar, AnUnchangedRepositoryRunsNoGit)
{
    auto const repo = dir.path / "repo";
    fs::create_directories(repo);
    ASSERT_TRUE(git(repo, "init -q -b main"));
    { std::ofstream(repo / "file") << "one\n"; }
    ASSERT_TRUE(git(repo, "add file"));
    ASSERT_TRUE(git(repo, "commit -q -m one"));

    LoggingGit logging(dir.path);
    ASSERT_FALSE(logging.real_git.empty());
    auto const& real_git = logging.real_git;
    auto git_runs = [&] { return logging.runs(); };

    open(repo);
    ASSERT_TRUE(wait_for([&] { return view().pane_cwd(view().model().active_pane()).has_value(); }));
    ASSERT_TRUE(poll_until([&] { return git_text() == "\uE0A0 main"; })) << git_text().value_or("<none>");
    auto const after_first = git_runs();
    EXPECT_GE(after_first, 1);

    for (int i = 0; i < 4; ++i) {
        cx.advance_clock(3s);
        std::this_thread::sleep_for(150ms); // the stamp is a few stat calls on the background pool
        cx.run_until_parked();
    }
    EXPECT_EQ(git_runs(), after_first) << "polls of an unchanged repository ran git";

    // An edit of a tracked file shows at the next poll, and so does the commit that cleans it.
    { std::ofstream(repo / "file") << "two\n"; }
    EXPECT_TRUE(poll_until([&] { return git_text() == "\uE0A0 main \u25CF"; })) << git_text().value_or("<none>");
    EXPECT_GT(git_runs(), after_first);
    ASSERT_EQ(std::system(("cd '" + repo.string() + "' && '" + real_git
                           + "' -c user.name=t -c user.email=t@t commit -qam two").c_str()),
              0);
    EXPECT_TRUE(poll_until([&] { return git_text() == "\uE0A0 main"; })) << git_text().value_or("<none>");
}

// Outside any repository nothing is polled and no git runs: an idle window there must not wake.
// The directory is watched instead, and a repository made there by another program shows once the
// watcher reports it; inside it the poll comes back and sees it go. The end of a command in the
// pane (`git init`) asks at once.
TEST_F(StatusBar, ARepositoryMadeInTheDirectoryShowsWithoutAPoll)
{
    auto const plain = dir.path / "plain";
    fs::create_directories(plain);
    LoggingGit logging(dir.path);
    ASSERT_FALSE(logging.real_git.empty());
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    settings->cursor.blink = false;
    open(plain, settings);
    ASSERT_TRUE(wait_for([&] { return view().pane_cwd(view().model().active_pane()).has_value(); }));
    ASSERT_TRUE(wait_for([&] { return view().status_git_watching(); }));
    EXPECT_FALSE(view().status_git_polling());
    for (int i = 0; i < 4; ++i) {
        cx.advance_clock(3s);
        std::this_thread::sleep_for(150ms); // anything a poll would run on the background pool
        cx.run_until_parked();
    }
    EXPECT_FALSE(git_text().has_value());
    EXPECT_EQ(logging.runs(), 0) << "a query outside a repository ran git";
    EXPECT_FALSE(view().status_git_polling());
    EXPECT_EQ(cx.platform().test_dispatcher().timer_count(), 0u) << "an idle window outside a repository arms a timer";

    ASSERT_TRUE(git(plain, "init -q -b main"));
    ASSERT_TRUE(git(plain, "commit -q --allow-empty -m one"));
    EXPECT_TRUE(wait_for([&] { return view().status_git_polling(); })) << "the watcher saw no repository";
    EXPECT_FALSE(view().status_git_watching());
    EXPECT_TRUE(poll_until([&] { return git_text() == "\uE0A0 main"; })) << git_text().value_or("<none>");

    fs::remove_all(plain / ".git");
    EXPECT_TRUE(poll_until([&] { return !git_text().has_value(); })) << git_text().value_or("<none>");
    EXPECT_TRUE(wait_for([&] { return view().status_git_watching() && !view().status_git_polling(); }));

    ASSERT_TRUE(git(plain, "init -q -b trunk"));
    auto pane = view().panes().at(view().model().active_pane());
    cx.app().batch([&] {
        cx.app().emit<terminal::TerminalPaneEvent>(pane.id(), terminal::pane_event::CommandCompleted { 0, 0, 0, "git init" });
    });
    EXPECT_TRUE(wait_for([&] { return git_text() == "\uE0A0 trunk"; })) << git_text().value_or("<none>");
}

}
}
