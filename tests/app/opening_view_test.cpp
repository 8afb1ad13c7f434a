// The startup-command policy and where opened files go, through a real root view with real panes
// under the ui test back end: restored startup commands armed and run in /bin/sh, skipped by the
// switch, by shift at the window's opening and by a late shift, and held while the window does not
// know the keyboard's state yet; the editor and picture previews
// placed in a split; the recent-files list.
#include "app/quorvex.hpp"
#include "app/workspace_file.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "keymap/resolve.hpp"
#include "root_window.hpp"
#include "../sys/image_fixtures.hpp"
#include "../terminal/pane_scenario.hpp"
#include "panes/split_tree.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Opening : public ::testing::Test {
protected:
    struct Launch {
        bool no_startup_commands { false };
        bool shift_held { false };
        bool keyboard_unknown { false };
        bool run_startup_commands { true };
        // Given to another account once the file is written: the file or the cache directory.
        std::optional<fs::path> owned_by_another;
    };

    // A pinned workspace whose one pane runs `command` at start, restored in a window whose panes
    // run a plain /bin/sh.
    void open_restoring(std::string command, Launch launch)
    {
        fs::create_directories(dir.path / "cache");
        RawTab tab;
        tab.layout = Node { SavedPane { dir.path.string(), std::move(command), OnExit::Shell } };
        save_workspaces_file(dir.path / "cache", { RawWorkspace { "work", 0, { tab } } });
        if (launch.owned_by_another)
            ASSERT_EQ(::chown(launch.owned_by_another->c_str(), 65534, 65534), 0);
        auto settings = terminal::test::plain_sh_config();
        auto adjusted = std::make_shared<config::Config>(*settings);
        adjusted->tree.open_on_startup = false;
        adjusted->notifications.enabled = false;
        adjusted->workspaces.run_startup_commands = launch.run_startup_commands;
        auto options = test::cat_pane_options(adjusted, dir.path);
        options.make_pane = {};
        options.restore_workspaces = true;
        options.no_startup_commands = launch.no_startup_commands;
        // The back end's state when the window opens: no input event has come yet.
        ui::Modifiers shift;
        shift.shift = launch.shift_held;
        cx.platform().next_window_modifiers = shift;
        if (launch.keyboard_unknown)
            cx.platform().next_window_modifiers.reset();
        window.emplace(cx.open_window({ 1000, 600 }, 1, [&](ui::Window& w, ui::App& a) {
            root = Quorvex::create(w, a, std::move(options));
            return ui::make_view(root);
        }));
        cx.run_until_parked();
    }

    // A window whose first pane runs /bin/cat, a program that is not a shell, so the editor
    // cannot be typed into it.
    void open_with(std::function<void(config::Config&)> adjust)
    {
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        adjust(*settings);
        root = test::open_root_window(cx, window, test::cat_pane_options(settings, dir.path));
    }

    Quorvex const& view() { return root.read(cx.app()); }
    terminal::TerminalPane const& pane(PaneId id) { return view().panes().at(id).read(cx.app()); }
    PaneId only_pane() { return view().model().shown_tab().active_pane; }
    std::string screen(PaneId id) { return terminal::test::screen_text(pane(id)); }
    void with_root(std::function<void(Quorvex&, ui::Context<Quorvex>&)> f)
    {
        root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { f(q, c); });
        cx.run_until_parked();
    }
    // Runs the loop on real and manual time until `done` holds: the shell answers in real time,
    // the send without shell integration waits on the manual clock.
    template<typename F>
    bool eventually(F done)
    {
        return terminal::test::wait_for(cx, [&] {
            cx.advance_clock(100ms);
            return done();
        });
    }

    // Gives a command that was wrongly sent time to show: the send waits 500 ms of manual time
    // after the prompt, the shell answers in real time.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            cx.advance_clock(100ms);
            cx.run_until_parked();
            std::this_thread::sleep_for(20ms);
        }
    }

    test::TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(Opening, ARestoredStartupCommandIsArmedAndRuns)
{
    open_restoring("echo started-$((6*7))", {});
    auto const id = only_pane();
    ASSERT_TRUE(pane(id).startup().command());
    EXPECT_EQ(pane(id).startup().command()->text, "echo started-$((6*7))");
    EXPECT_NE(pane(id).startup().state(), terminal::StartupState::None) << "not armed";
    EXPECT_TRUE(eventually([&] { return screen(id).find("started-42") != std::string::npos; })) << screen(id);
    EXPECT_TRUE(view().toasts().empty());
}

TEST_F(Opening, TheSwitchOrShiftAtOpeningSkipsTheCommand)
{
    for (auto const launch : { Launch { true, false }, Launch { false, true } }) {
        open_restoring("echo started-$((6*7))", launch);
        auto const id = only_pane();
        ASSERT_TRUE(pane(id).startup().command()) << "kept, to be saved again";
        EXPECT_EQ(pane(id).startup().state(), terminal::StartupState::None);
        ASSERT_EQ(view().toasts().size(), 1u);
        EXPECT_EQ(view().toasts()[0].message, "startup commands skipped for this launch");
        ASSERT_TRUE(eventually([&] { return screen(id).find_first_of("#$") != std::string::npos; }));
        settle();
        EXPECT_EQ(screen(id).find("started-42"), std::string::npos) << screen(id);
    }
}

TEST_F(Opening, ALateShiftStopsTheWaitingCommand)
{
    open_restoring("echo started-$((6*7))", {});
    auto const id = only_pane();
    ASSERT_EQ(pane(id).startup().state(), terminal::StartupState::WaitingForPrompt);
    cx.advance_clock(200ms);
    ui::Modifiers shift;
    shift.shift = true;
    window->simulate_modifiers(shift);
    EXPECT_EQ(pane(id).startup().state(), terminal::StartupState::Done);
    ASSERT_FALSE(view().toasts().empty());
    EXPECT_EQ(view().toasts().back().message, "startup commands skipped for this launch");
    ASSERT_TRUE(eventually([&] { return screen(id).find_first_of("#$") != std::string::npos; }));
    settle();
    EXPECT_EQ(screen(id).find("started-42"), std::string::npos) << screen(id);
}

// Regression: a shift press after the restored command had run showed "startup commands skipped
// for this launch", though nothing was held back.
TEST_F(Opening, AShiftAfterTheCommandRanShowsNoNotice)
{
    open_restoring("echo started-$((6*7))", {});
    auto const id = only_pane();
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen(id).find_first_of("#$") != std::string::npos; }));
    // The send waits 500 ms of manual time after the prompt; the shell answers in real time.
    for (int i = 0; i < 10 && screen(id).find("started-42") == std::string::npos; ++i) {
        cx.advance_clock(100ms);
        cx.run_until_parked();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(eventually([&] { return screen(id).find("started-42") != std::string::npos; })) << screen(id);
    ASSERT_TRUE(view().model().startup_policy().late_shift_applies(cx.app().now()))
        << "the press must come within the late shift window to mean anything";
    ui::Modifiers shift;
    shift.shift = true;
    window->simulate_modifiers(shift);
    EXPECT_TRUE(view().model().startup_policy().startup_skipped);
    EXPECT_TRUE(view().toasts().empty()) << view().toasts().front().message;
}

// Regression: with run_startup_commands off at launch, a reload that turned it on armed the
// command of a closed tab reopened afterwards (ctrl-shift-alt-t), and it ran. The launch decides
// for the life of the window.
TEST_F(Opening, AReloadDoesNotArmTheCommandsOfReopenedTabs)
{
    keymap::register_actions();
    keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(config::Config {}.keymap));
    Launch launch;
    launch.run_startup_commands = false;
    open_restoring("echo started-$((6*7))", launch);
    auto const restored = only_pane();
    ASSERT_EQ(pane(restored).startup().state(), terminal::StartupState::None);
    with_root([&](Quorvex& q, auto&) {
        q.model().new_tab();
        ASSERT_TRUE(q.model().close_tab(q.model().active_workspace(), 0));
    });
    auto const path = dir.path / "config.toml";
    std::ofstream(path) << "[shell]\nprogram = \"/bin/sh\"\nargs = []\nintegration = false\n"
                           "[tree]\nopen_on_startup = false\n[notifications]\nenabled = false\n"
                           "[workspaces]\nrun_startup_commands = true\n";
    with_root([&](Quorvex& q, auto& c) { q.reload_config(path, c); });
    ASSERT_TRUE(view().toasts().empty()) << view().toasts().front().message;
    window->simulate_keystrokes("ctrl-shift-alt-t");
    cx.run_until_parked();
    ASSERT_EQ(view().model().shown_workspace().tabs.size(), 2u) << "reopened";
    auto const id = only_pane();
    ASSERT_TRUE(pane(id).startup().command()) << "kept, to be saved again";
    EXPECT_EQ(pane(id).startup().state(), terminal::StartupState::None);
    ASSERT_TRUE(eventually([&] { return screen(id).find_first_of("#$") != std::string::npos; }));
    settle();
    EXPECT_EQ(screen(id).find("started-42"), std::string::npos) << screen(id);
}

// Regression: a workspaces.json that another account wrote (the file, or the cache directory it
// lies in) was restored and its startup commands ran as this user. Nothing of it is read; a toast
// says why.
TEST_F(Opening, WorkspacesOfAnotherUserAreNotRestored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user here";
    for (bool const whole_directory : { false, true }) {
        SCOPED_TRACE(whole_directory ? "the cache directory" : "the file");
        auto const owned = whole_directory ? dir.path / "cache" : dir.path / "cache" / "workspaces.json";
        Launch launch;
        launch.owned_by_another = owned;
        open_restoring("echo started-$((6*7))", launch);
        ASSERT_EQ(::chown(owned.c_str(), ::getuid(), ::getgid()), 0);
        auto const id = only_pane();
        EXPECT_FALSE(pane(id).startup().command()) << "restored";
        EXPECT_NE(view().model().shown_workspace().name, "work");
        ASSERT_EQ(view().toasts().size(), 1u);
        EXPECT_EQ(view().toasts()[0].message,
                  owned.string() + " belongs to another user \u2014 pinned workspaces not restored");
        ASSERT_TRUE(eventually([&] { return screen(id).find_first_of("#$") != std::string::npos; }));
        settle();
        EXPECT_EQ(screen(id).find("started-42"), std::string::npos) << screen(id);
    }
}

// A window that does not know the keyboard's state when it opens (on Wayland, until the compositor
// gives it the keyboard) holds the restored command once the shell is ready: the first word of the
// keyboard then skips it (shift) or sends it, and without a word it goes when the late shift window
// has passed.
TEST_F(Opening, ACommandWaitsForTheKeyboardTheWindowDoesNotKnowYet)
{
    enum class Word { Shift, NoShift, None };
    for (auto const word : { Word::Shift, Word::NoShift, Word::None }) {
        SCOPED_TRACE(word == Word::Shift ? "shift" : word == Word::NoShift ? "no shift" : "no word");
        Launch launch;
        launch.keyboard_unknown = true;
        open_restoring("echo started-$((6*7))", launch);
        auto const id = only_pane();
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen(id).find_first_of("#$") != std::string::npos; }));
        // Past the 500 ms a shell without marks is given, within the late shift window.
        for (int i = 0; i < 10; ++i) {
            cx.advance_clock(100ms);
            cx.run_until_parked();
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(pane(id).startup().state(), terminal::StartupState::WaitingForPrompt) << "sent before the keyboard was known";
        EXPECT_EQ(screen(id).find("started-42"), std::string::npos) << screen(id);

        ui::Modifiers modifiers;
        modifiers.shift = word == Word::Shift;
        if (word == Word::None)
            cx.advance_clock(600ms);
        else
            window->simulate_modifiers(modifiers);
        if (word == Word::Shift) {
            EXPECT_EQ(pane(id).startup().state(), terminal::StartupState::Done);
            ASSERT_FALSE(view().toasts().empty());
            EXPECT_EQ(view().toasts().back().message, "startup commands skipped for this launch");
            settle();
            EXPECT_EQ(screen(id).find("started-42"), std::string::npos) << screen(id);
        } else {
            EXPECT_TRUE(eventually([&] { return screen(id).find("started-42") != std::string::npos; })) << screen(id);
            EXPECT_TRUE(view().toasts().empty());
        }
    }
}

// With a program in front that is not a shell, the editor opens beside the pane when
// [editor] open_in is "split"; a picture preview does so when [images] preview_in is.
TEST_F(Opening, EditorAndPicturePreviewOpenInASplit)
{
    open_with([](config::Config& c) {
        c.shell.program = "/bin/bash";
        c.shell.integration = true;
        c.editor.open_in = config::OpenIn::Split;
        c.images.preview_in = config::OpenIn::Split;
    });
    auto const first = only_pane();
    ASSERT_TRUE(eventually([&] { return pane(first).session() != nullptr; }));
    with_root([&](Quorvex& q, auto& c) { q.open_path(dir.path / "notes.txt", std::nullopt, c); });
    auto const& workspace = view().model().shown_workspace();
    ASSERT_EQ(workspace.tabs.size(), 1u);
    auto leaves = panes::leaves(workspace.tabs[0].root);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0], first);
    ASSERT_TRUE(pane(leaves[1]).startup().command());
    EXPECT_NE(pane(leaves[1]).startup().command()->text.find("notes.txt"), std::string::npos);

    auto const png = fixtures::solid_png(20, 10, 0, 200, 0);
    std::ofstream(dir.path / "pic.png", std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
    with_root([&](Quorvex& q, auto& c) { q.open_path(dir.path / "pic.png", std::nullopt, c); });
    ASSERT_EQ(view().model().shown_workspace().tabs.size(), 1u);
    leaves = panes::leaves(view().model().shown_workspace().tabs[0].root);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(view().model().shown_tab().active_pane, leaves[2]);
    // The preview sends the private copy of the bytes it checked, never the path again.
    EXPECT_NE(pane(leaves[2]).startup().command()->text.find((dir.path / "cache/pictures/preview-").string()),
              std::string::npos);
}

// Regression: a markdown preview rendered after the user had opened another tab opened over it,
// so the keys they typed went to the preview's pager. A preview (markdown or picture) that
// becomes ready after the user chose another tab opens behind it, marked, and the keys stay
// theirs; one that is ready while the user stays put opens in front as before.
TEST_F(Opening, APreviewReadyAfterTheUserMovedOpensBehindThem)
{
    std::ofstream(dir.path / "notes.md") << "# Notes\n\nsome text\n";
    auto const png = fixtures::solid_png(20, 10, 0, 200, 0);
    std::ofstream(dir.path / "pic.png", std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
    struct Case {
        char const* name;
        std::function<void(Quorvex&, ui::Context<Quorvex>&)> ask;
        bool user_moves;
    };
    Case const cases[] = {
        { "markdown", [&](Quorvex& q, auto& c) { q.open_markdown_preview(dir.path / "notes.md", c); }, true },
        { "picture", [&](Quorvex& q, auto& c) { q.open_path(dir.path / "pic.png", std::nullopt, c); }, true },
        { "markdown, user stays", [&](Quorvex& q, auto& c) { q.open_markdown_preview(dir.path / "notes.md", c); }, false },
    };
    for (auto const& c : cases) {
        open_with([](config::Config&) {});
        auto const first = only_pane();
        PaneId chosen = first;
        // The answer comes back through the loop, so whatever the user does in the same turn
        // happens before it.
        with_root([&](Quorvex& q, auto& cx) {
            c.ask(q, cx);
            if (c.user_moves) {
                q.model().new_tab();
                chosen = q.model().active_pane();
            }
        });
        ASSERT_TRUE(eventually([&] { return view().model().shown_workspace().tabs.size() == (c.user_moves ? 3u : 2u); }))
            << c.name;
        auto const& tabs = view().model().shown_workspace().tabs;
        auto const& preview = tabs.back();
        ASSERT_TRUE(pane(preview.active_pane).startup().command()) << c.name;
        if (!c.user_moves) {
            EXPECT_EQ(view().model().shown_tab().active_pane, preview.active_pane) << c.name;
            continue;
        }
        EXPECT_EQ(view().model().shown_tab().active_pane, chosen) << c.name;
        EXPECT_TRUE(preview.bell) << c.name << ": the preview's tab is marked";
        ASSERT_TRUE(eventually([&] { return pane(chosen).session() != nullptr; })) << c.name;
        window->simulate_keystrokes("k e p t");
        EXPECT_TRUE(eventually([&] { return screen(chosen).find("kept") != std::string::npos; }))
            << c.name << ": " << screen(chosen);
        // Shown, the tab loses its mark.
        with_root([&](Quorvex& q, auto&) { q.model().show_tab(q.model().active_workspace(), 2); });
        EXPECT_FALSE(view().model().shown_workspace().tabs.back().bell) << c.name;
    }
}

// Regression: a picture preview that opened behind the user (split, the left pane, a picture
// opened, the other pane chosen at once) was drawn for the 80×24 of a new pane: a large picture
// showed as a small square at the left of the pane. A pane opened behind is laid out first.
TEST_F(Opening, APreviewOpenedBehindIsLaidOutForThePaneItWillShowIn)
{
    auto const png = fixtures::solid_png(3000, 3000, 0, 200, 0);
    std::ofstream(dir.path / "big.png", std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
    open_with([](config::Config&) {});
    auto const left = only_pane();
    with_root([&](Quorvex& q, auto&) { q.model().split_active_pane(SplitDirection::Right); });
    auto const leaves = panes::leaves(view().model().shown_tab().root);
    ASSERT_EQ(leaves.size(), 2u);
    auto const right = leaves[1] == left ? leaves[0] : leaves[1];
    with_root([&](Quorvex& q, auto&) { q.model().focus_pane(left); });
    with_root([&](Quorvex& q, auto& c) {
        q.open_path(dir.path / "big.png", std::nullopt, c);
        q.model().focus_pane(right);
    });
    ASSERT_TRUE(eventually([&] { return view().model().shown_workspace().tabs.size() == 2u; }));
    auto const preview = view().model().shown_workspace().tabs.back().active_pane;
    ASSERT_NE(view().model().shown_tab().active_pane, preview) << "opened in front";
    auto const unseen = pane(preview).grid_dimensions();

    with_root([&](Quorvex& q, auto&) { q.model().show_tab(q.model().active_workspace(), 1); });
    auto const shown = pane(preview).grid_dimensions();
    EXPECT_EQ(unseen.columns, shown.columns);
    EXPECT_EQ(unseen.rows, shown.rows);
    ASSERT_NE(pane(preview).session(), nullptr);
    auto terminal = pane(preview).session()->terminal()->lock();
    EXPECT_EQ(terminal->columns(), shown.columns) << "the terminal the picture went to";
}

// Regression: the private copy of a picture stayed in the cache when its tab closed before its
// shell ran the preview (panes here run cat, which never runs it).
TEST_F(Opening, APictureCopyGoesWithItsTab)
{
    auto const png = fixtures::solid_png(20, 10, 0, 200, 0);
    std::ofstream(dir.path / "pic.png", std::ios::binary).write(reinterpret_cast<char const*>(png.data()), std::streamsize(png.size()));
    open_with([](config::Config&) {});
    auto const copies = [&] {
        std::vector<fs::path> found;
        std::error_code error;
        for (auto const& entry : fs::directory_iterator(dir.path / "cache" / "pictures", error))
            found.push_back(entry.path());
        return found;
    };
    with_root([&](Quorvex& q, auto& c) { q.open_path(dir.path / "pic.png", std::nullopt, c); });
    ASSERT_TRUE(eventually([&] { return view().model().shown_workspace().tabs.size() == 2u; }));
    ASSERT_EQ(copies().size(), 1u);
    with_root([&](Quorvex& q, auto&) { ASSERT_TRUE(q.model().close_tab(q.model().active_workspace(), 1)); });
    EXPECT_TRUE(copies().empty()) << copies().front();
}

// Each file opened goes to the front of the recent files once; the list keeps the newest 30.
TEST_F(Opening, RecentFilesAreDeduplicatedAndCappedAtThirty)
{
    open_with([](config::Config& c) { c.shell.integration = false; });
    with_root([&](Quorvex& q, auto& c) {
        for (int i = 0; i < 32; ++i)
            q.open_path(dir.path / ("f" + std::to_string(i)), std::nullopt, c);
        q.open_path(dir.path / "f5", std::nullopt, c);
    });
    auto const& recent = view().recent_files();
    ASSERT_EQ(recent.size(), 30u);
    EXPECT_EQ(recent[0], dir.path / "f5");
    EXPECT_EQ(recent[1], dir.path / "f31");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), dir.path / "f5"), 1);
    EXPECT_EQ(recent.back(), dir.path / "f2") << "the oldest two are gone";
}

// Regression: a tab titled after a directory whose name holds a line feed drew its title on two
// lines.
TEST_F(Opening, ATabTitleShowsAnOddDirectoryNameOnOneLine)
{
    auto const odd = dir.path / "odd\nname\xFF";
    fs::create_directories(odd);
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.enabled = false;
    auto options = test::cat_pane_options(settings, dir.path);
    options.directory = odd;
    root = test::open_root_window(cx, window, std::move(options));
    auto const text = window->text_of(ui::ElementId("tab-title")).value_or("");
    EXPECT_EQ(text, "odd\u240Aname\uFFFD");
}

}
}
