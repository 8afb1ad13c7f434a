// The file tree view under the ui test back end, on real temporary directories: listing and
// merging, selection, keys through the real bindings, the filter, file operations with the real
// trash, watching with real inotify, git colours from real git, the context menu and dragging.

#include "tree/file_tree.hpp"

#include "../app/temp_home.hpp"
#include "../git/hostile_repositories.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "keymap/resolve.hpp"
#include "sys/file.hpp"
#include "sys/file_watcher.hpp"
#include "sys/process.hpp"
#include "sys/shell_word.hpp"
#include "ui/elements.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>
#include <thread>

namespace quorvex::tree {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path root_of(FileTree const& tree)
{
    return tree.root();
}

class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qv-tree-XXXXXX").string();
        base = fs::canonical(::mkdtemp(pattern.data()));
        root = base / "root";
        fs::create_directories(root);
        ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
    }
    void TearDown() override
    {
        window.reset();
        tree = {};
        cx.run_until_parked();
        ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        fs::permissions(base / "data", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(base);
    }

    void open(bool watch = false, std::function<void(config::Config&)> adjust = {})
    {
        auto settings = std::make_shared<config::Config>();
        if (adjust)
            adjust(*settings);
        config = settings;
        auto theme = std::make_shared<config::Theme const>(config::theme::resolve_theme(settings->colors, config::Appearance::Dark));
        window.emplace(cx.open_window({ 400, 600 }, 1, [&](ui::Window& w, ui::App& a) {
            tree = FileTree::create(a, FileTreeOptions { settings, theme, root, ui::FocusHandle::create(), watch, false });
            subscription = a.subscribe_raw<TreeEvent>(tree.id(), [this](TreeEvent const& e, ui::App&) {
                events.push_back(e);
                return true;
            });
            tree.read(a).focus().focus(w);
            return ui::make_view(tree);
        }));
        cx.run_until_parked();
    }

    FileTree const& view() { return tree.read(cx.app()); }
    template<typename F>
    void with_tree(F&& f)
    {
        tree.update(cx.app(), [&](FileTree& t, FileTree::Cx& c) { f(t, c); });
        cx.run_until_parked();
    }

    std::vector<std::string> row_names()
    {
        std::vector<std::string> names;
        for (auto const& row : view().rows()) {
            std::string prefix(row.depth * 2, ' ');
            names.push_back(prefix + (row.kind == RowKind::Loading ? "…" : file_name_text(row.path)));
        }
        return names;
    }

    // Waits (running the loop) until `done` holds, at most a few seconds.
    template<typename F>
    bool eventually(F&& done)
    {
        for (int i = 0; i < 500; ++i) {
            cx.run_until_parked();
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static void touch(fs::path const& path)
    {
        fs::create_directories(path.parent_path());
        std::ofstream { path };
    }

    fs::path base;
    fs::path root;
    std::shared_ptr<config::Config const> config;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<FileTree> tree;
    ui::Subscription subscription;
    std::vector<TreeEvent> events;
};

TEST_F(Tree, ListsLazilyAndKeepsListingsCachedAcrossCollapse)
{
    touch(root / "b.txt");
    touch(root / "a/inner.txt");
    touch(root / ".hidden");
    open();
    EXPECT_EQ(row_names(), (std::vector<std::string> { "a", "b.txt" }));
    EXPECT_EQ(window->text_of("file-tree-header"), "root");

    with_tree([](FileTree& t, FileTree::Cx& c) {
        t.set_selected(0, c);
        t.open_selected(c);
        // The listing is read in the background; until it lands a Loading row stands for it.
        EXPECT_EQ(t.rows().size(), 3u);
        EXPECT_EQ(t.rows()[1].kind, RowKind::Loading);
    });
    EXPECT_EQ(row_names(), (std::vector<std::string> { "a", "  inner.txt", "b.txt" }));
    with_tree([](FileTree& t, FileTree::Cx& c) {
        t.collapse(root_of(t) / "a", c);
        t.expand(root_of(t) / "a", c);
        EXPECT_EQ(t.rows()[1].kind, RowKind::Entry); // cached: no Loading row
    });
    window->simulate_keystrokes("shift-i");
    EXPECT_EQ(row_names(), (std::vector<std::string> { "a", "  inner.txt", ".hidden", "b.txt" }));
    // Hiding the selected hidden entry selects its nearest remaining ancestor (row 0 here).
    with_tree([](FileTree& t, FileTree::Cx& c) { t.set_selected(2, c); });
    window->simulate_keystrokes("shift-i");
    EXPECT_EQ(view().selected(), 0u);
}

TEST_F(Tree, KeysMoveSelectAndEmitThroughTheBindings)
{
    for (char const* name : { "d1/x", "d1/y", "f1", "f2", "f3", "notes.md" })
        touch(root / name);
    open();
    window->simulate_keystrokes("j j");
    EXPECT_EQ(view().selected(), 2u);
    window->simulate_keystrokes("shift-g");
    EXPECT_EQ(view().selected(), 4u);
    window->simulate_keystrokes("shift-p");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::PreviewMarkdown>(events[0]).path, root / "notes.md");
    window->simulate_keystrokes("g g l");
    EXPECT_EQ(row_names().size(), 7u);
    window->simulate_keystrokes("l"); // expanded: walks into the first child
    EXPECT_EQ(view().selected(), 1u);
    window->simulate_keystrokes("h"); // a file inside: back to its directory
    EXPECT_EQ(view().selected(), 0u);
    window->simulate_keystrokes("h"); // the expanded directory collapses
    EXPECT_EQ(row_names().size(), 5u);
    window->simulate_keystrokes("h p"); // depth 0: nothing
    EXPECT_EQ(view().selected(), 0u);

    events.clear();
    window->simulate_keystrokes("j y shift-y");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(std::get<event::InsertPath>(events[0]).absolute);
    EXPECT_TRUE(std::get<event::InsertPath>(events[1]).absolute);
    window->simulate_keystrokes("ctrl-shift-c");
    EXPECT_EQ(cx.platform().clipboard, (root / "f1").string());
    events.clear();
    window->simulate_keystrokes("escape");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<event::Dismiss>(events[0]));
}

TEST_F(Tree, HalfPageStepsFollowTheVisibleRows)
{
    for (int i = 0; i < 60; ++i)
        touch(root / ("f" + std::to_string(100 + i)));
    open();
    // 600 px window: the header and padding leave about 20 rows of 24 px; a half page is half.
    auto const visible = static_cast<std::size_t>(view().scroll().viewport().size.height / row_height);
    window->simulate_keystrokes("ctrl-d");
    EXPECT_EQ(view().selected(), std::max<std::size_t>(visible, 2) / 2);
    window->simulate_keystrokes("ctrl-u ctrl-u");
    EXPECT_EQ(view().selected(), 0u);
}

TEST_F(Tree, FilterModeEditsAndRestoresTheSelection)
{
    touch(root / "app/src/main.rs");
    touch(root / "other");
    open();
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.reveal(root / "app/src/main.rs", c); });
    EXPECT_EQ(row_names(), (std::vector<std::string> { "app", "  src", "    main.rs", "other" }));
    EXPECT_EQ(view().selected(), 2u);
    window->simulate_keystrokes("/");
    EXPECT_EQ(view().mode().kind, TreeModeKind::Filter);
    window->simulate_input("zzz");
    EXPECT_TRUE(view().rows().empty());
    EXPECT_EQ(view().selected(), 0u);
    window->simulate_keystrokes("escape");
    EXPECT_EQ(view().mode().kind, TreeModeKind::Normal);
    EXPECT_EQ(view().selected(), 0u); // the remembered row was lost while nothing matched
    window->simulate_keystrokes("/");
    window->simulate_input("src");
    EXPECT_EQ(row_names(), (std::vector<std::string> { "app", "  src" }));
    window->simulate_keystrokes("enter");
    EXPECT_EQ(window->text_of("file-tree-status"), "filter: src   (esc clears)");
    window->simulate_keystrokes("escape");
    EXPECT_EQ(row_names().size(), 4u);

    // Presses in the filter line place the caret; with shift they select from the old caret.
    window->simulate_keystrokes("/");
    window->simulate_input("abcdef");
    auto const field = window->bounds_of("file-tree-filter").value();
    window->simulate_mouse_down({ field.origin.x + 1, field.origin.y + 5 });
    window->simulate_mouse_up({ field.origin.x + 1, field.origin.y + 5 });
    EXPECT_EQ(view().filter().cursor, 0u);
    EXPECT_FALSE(view().filter().anchor);
    ui::Modifiers shift;
    shift.shift = true;
    window->simulate_mouse_down({ field.origin.x + 200, field.origin.y + 5 }, ui::MouseButton::Left, shift);
    EXPECT_EQ(view().filter().cursor, 6u);
    EXPECT_EQ(view().filter().anchor, 0u);
}

TEST_F(Tree, DeleteGoesToTheTrashOnlyOnYes)
{
    touch(root / "keep");
    touch(root / "doomed");
    open();
    window->simulate_keystrokes("d");
    EXPECT_EQ(view().mode().kind, TreeModeKind::ConfirmDelete);
    EXPECT_EQ(window->text_of("file-tree-status"), "delete doomed? (y/n)");
    window->simulate_keystrokes("n");
    EXPECT_TRUE(fs::exists(root / "doomed"));
    EXPECT_EQ(view().mode().kind, TreeModeKind::Normal);
    window->simulate_keystrokes("d y");
    EXPECT_FALSE(fs::exists(root / "doomed"));
    EXPECT_TRUE(fs::exists(base / "data/Trash/files/doomed"));
    EXPECT_TRUE(fs::exists(base / "data/Trash/info/doomed.trashinfo"));
    EXPECT_EQ(row_names(), std::vector<std::string> { "keep" });

    // An entry another program removed meanwhile: the message, and the directory as it is.
    window->simulate_keystrokes("d");
    fs::remove(root / "keep");
    testing::internal::CaptureStderr();
    window->simulate_keystrokes("y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "quorvex: delete " + (root / "keep").string() + ": No such file or directory\n");
    EXPECT_TRUE(row_names().empty());
}

TEST_F(Tree, ARefusingTrashAsksAgainBeforeRemovingForGood)
{
    touch(root / "a/inner");
    touch(base / "outside/precious");
    fs::create_directory_symlink(base / "outside", root / "a/link");
    touch(base / "data/Trash"); // a file where the trash should be: unusable
    open();
    window->simulate_keystrokes("d y");
    EXPECT_EQ(view().mode().kind, TreeModeKind::ConfirmPermanentDelete);
    EXPECT_EQ(window->text_of("file-tree-status"), "trash failed: delete a permanently? (y/n)");
    window->simulate_keystrokes("n");
    EXPECT_TRUE(fs::exists(root / "a/inner"));
    window->simulate_keystrokes("d y y");
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_TRUE(fs::exists(base / "outside/precious"));
}

TEST_F(Tree, CreateRenameAndMoveSelectTheResultAndNeverClobber)
{
    touch(root / "x.txt");
    touch(root / "y.txt");
    fs::create_directories(root / "b");
    open();
    auto apply = [&](TreePromptKind kind, fs::path target, std::string text) {
        with_tree([&](FileTree& t, FileTree::Cx& c) { t.apply_prompt(kind, target, text, c); });
    };
    apply(TreePromptKind::NewEntry, root, "a/b/c/");
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    apply(TreePromptKind::NewEntry, root, "new.txt");
    EXPECT_TRUE(fs::is_regular_file(root / "new.txt"));
    EXPECT_EQ(view().rows()[view().selected()].path, root / "new.txt");
    testing::internal::CaptureStderr();
    apply(TreePromptKind::NewEntry, root, "new.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorvex: create " + (root / "new.txt").string() + ": File exists\n");

    std::ofstream(root / "y.txt") << "precious";
    testing::internal::CaptureStderr();
    apply(TreePromptKind::RenameEntry, root / "x.txt", "y.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorvex: rename " + (root / "x.txt").string() + ": File exists\n");
    EXPECT_EQ(sys::read_regular_file(root / "y.txt", 1 << 20).value(), "precious");
    apply(TreePromptKind::RenameEntry, root / "x.txt", "sub/z.txt"); // a slash: nothing
    EXPECT_TRUE(fs::exists(root / "x.txt"));
    apply(TreePromptKind::RenameEntry, root / "x.txt", "z.txt");
    EXPECT_TRUE(fs::exists(root / "z.txt"));
    EXPECT_EQ(view().rows()[view().selected()].path, root / "z.txt");

    apply(TreePromptKind::MoveEntry, root / "z.txt", "b"); // into an existing directory
    EXPECT_TRUE(fs::exists(root / "b/z.txt"));
    testing::internal::CaptureStderr();
    apply(TreePromptKind::MoveEntry, root / "y.txt", "b/z.txt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "quorvex: move " + (root / "y.txt").string() + ": " + (root / "b/z.txt").string() + " already exists\n");
    testing::internal::CaptureStderr();
    apply(TreePromptKind::MoveEntry, root / "a", "a/b"); // into itself: nothing, silently
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    apply(TreePromptKind::MoveEntry, root / "y.txt", "deep/er/y2.txt");
    EXPECT_TRUE(fs::exists(root / "deep/er/y2.txt"));
}

// Regression: a name that is not valid UTF-8 was not listed, and a line feed in a name drew its
// second line over the next row. Each shows on one row, every byte visible, and the entry acts
// on the file of the real bytes.
TEST_F(Tree, OddNamesShowOnOneRowAndActOnTheRealFile)
{
    std::string const invalid = "e\xFF\xFE";
    std::string const two_lines = "a1\nsecond line.txt";
    touch(root / invalid);
    touch(root / two_lines);
    touch(root / "b.txt");
    open();
    EXPECT_EQ(row_names(), (std::vector<std::string> { "a1\u240Asecond line.txt", "b.txt", "e\uFFFD\uFFFD" }));
    auto const lines_of = [&](std::int64_t row) {
        auto const text = window->text_of(ui::ElementId(row)).value_or("");
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_EQ(lines_of(0), lines_of(1)) << "the name painted in more than one piece";
    EXPECT_EQ(lines_of(2), lines_of(1));
    auto const first = *window->bounds_of(ui::ElementId(std::int64_t { 0 }));
    for (auto const& text : window->window().painted_texts()) {
        if (text.text->find("second") != std::string::npos) {
            EXPECT_LT(text.bounds.origin.y, first.bottom()) << "drawn over the next row";
        }
    }

    window->simulate_keystrokes("d");
    EXPECT_EQ(window->text_of("file-tree-status"), "delete a1\u21B5second line.txt? (y/n)");
    window->simulate_keystrokes("y");
    EXPECT_FALSE(fs::exists(root / two_lines));

    // Opened and copied as the name itself: its U+FFFD twin would be another file.
    events.clear();
    window->simulate_keystrokes("shift-g o ctrl-shift-c");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::OpenFile>(events[0]).path.native(), (root / invalid).native());
    EXPECT_EQ(cx.platform().clipboard, sys::shell_word((root / invalid).native()));

    auto rename = [&](std::string text) {
        with_tree([&](FileTree& t, FileTree::Cx& c) { t.apply_prompt(TreePromptKind::RenameEntry, root / invalid, text, c); });
    };
    rename("e\uFFFD\uFFFD"); // the prompt's text left as offered
    EXPECT_TRUE(fs::exists(root / invalid));
    EXPECT_FALSE(fs::exists(root / "e\uFFFD\uFFFD"));
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.apply_prompt(TreePromptKind::MoveEntry, root / invalid, "e\uFFFD\uFFFD", c); });
    EXPECT_TRUE(fs::exists(root / invalid)) << "moved to the name shown";
    EXPECT_FALSE(fs::exists(root / "e\uFFFD\uFFFD"));
    rename("e.txt");
    EXPECT_FALSE(fs::exists(root / invalid));
    EXPECT_TRUE(fs::exists(root / "e.txt"));
}

TEST_F(Tree, PromptsCarryTitleHintAndText)
{
    touch(root / "d/f.txt");
    open();
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        t.reveal(root / "d/f.txt", c); // waits for the listing of d
    });
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        t.request_rename(c);
        t.request_move(c);
        t.request_new_entry(root / "d", c);
        t.request_new_entry(root, c);
    });
    ASSERT_EQ(events.size(), 4u);
    auto const rename = std::get<event::Prompt>(events[0]).request;
    EXPECT_EQ(rename.title, "Rename f.txt");
    EXPECT_EQ(rename.text, "f.txt");
    EXPECT_EQ(rename.cursor, 5u);
    auto const move = std::get<event::Prompt>(events[1]).request;
    EXPECT_EQ(move.title, "Move f.txt");
    EXPECT_EQ(move.text, "d/f.txt");
    EXPECT_EQ(move.hint, "relative to the tree root");
    EXPECT_EQ(std::get<event::Prompt>(events[2]).request.title, "New file or directory in d/");
    EXPECT_EQ(std::get<event::Prompt>(events[3]).request.title, "New file or directory in ./");
}

TEST_F(Tree, RevealOutsideTheRootReRootsFirst)
{
    touch(base / "elsewhere/deep/file");
    // Sorted before the old root, so selecting the first row of the parent would not pass.
    touch(base / "elsewhere/aaa/file");
    open();
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.reveal(base / "elsewhere/deep/file", c); });
    EXPECT_EQ(view().root(), base / "elsewhere/deep");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<event::RootChanged>(events.back()).path, base / "elsewhere/deep");
    EXPECT_EQ(view().rows()[view().selected()].path, base / "elsewhere/deep/file");

    events.clear();
    // Root up into a parent never listed: the old root stays open below, selected once the
    // parent's listing lands. Regression: the first row was selected instead.
    window->simulate_keystrokes("-");
    EXPECT_EQ(view().root(), base / "elsewhere");
    EXPECT_EQ(row_names(), (std::vector<std::string> { "aaa", "deep", "  file" }));
    EXPECT_EQ(view().rows()[view().selected()].path, base / "elsewhere/deep");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<event::RootChanged>(events[0]));
    EXPECT_EQ(std::get<event::CdShellAtRoot>(events[1]).path, base / "elsewhere");
}

// A Loading row stands for the directory being read: re-rooting on it takes that directory, not
// the one above it (its path is the directory's own, unlike a More row's).
TEST_F(Tree, ReRootingOnALoadingRowTakesItsDirectory)
{
    touch(root / "a/inner.txt");
    open();
    tree.update(cx.app(), [](FileTree& t, FileTree::Cx& c) {
        t.set_selected(0, c);
        t.open_selected(c);
        ASSERT_EQ(t.rows()[1].kind, RowKind::Loading);
        t.set_selected(1, c);
    });
    events.clear();
    window->simulate_keystrokes("c");
    EXPECT_EQ(view().root(), root / "a");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<event::CdShellAtRoot>(events.back()).path, root / "a");
}

TEST_F(Tree, AnOutsideChangeAppearsWithoutRefresh)
{
    touch(root / "sub/one");
    open(true);
    ASSERT_TRUE(view().has_watcher());
    touch(root / "made-outside");
    EXPECT_TRUE(eventually([&] { return row_names().size() == 2; })) << row_names().size();
    // A change inside a collapsed, unwatched directory reloads nothing.
    auto const listings = view().listings_started();
    touch(root / "sub/two");
    std::this_thread::sleep_for(400ms);
    cx.run_until_parked();
    EXPECT_EQ(view().listings_started(), listings);
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.expand(root / "sub", c); });
    EXPECT_TRUE(view().watched().contains((root / "sub").string()));
    fs::remove(root / "sub/one");
    EXPECT_TRUE(eventually([&] { return row_names() == std::vector<std::string> { "sub", "  two", "made-outside" }; }));
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.collapse(root / "sub", c); });
    EXPECT_FALSE(view().watched().contains((root / "sub").string()));
}

// A log written in the root brings a listing like the last each time: the rows stay, and the
// window builds no frame for it (it came to rest, and its heap was trimmed, only once the writes
// stopped).
TEST_F(Tree, AFileWrittenInAListedDirectoryDrawsNothing)
{
    touch(root / "build.log");
    open(true);
    ASSERT_TRUE(eventually([&] { return row_names() == std::vector<std::string> { "build.log" }; }));
    auto const frames = window->window().frame_count();
    auto const listings = view().listings_started();
    for (int i = 0; i < 3; ++i) {
        std::ofstream(root / "build.log", std::ios::app) << "line " << i << "\n";
        ASSERT_TRUE(eventually([&] { return view().listings_started() > listings + i && !view().loading(root); }));
    }
    EXPECT_EQ(window->window().frame_count(), frames);
    touch(root / "new.log");
    EXPECT_TRUE(eventually([&] { return row_names().size() == 2; }));
    EXPECT_GT(window->window().frame_count(), frames);
}

// Regression: the 10 s git poll ran for a hidden tree and outside any repository, where nobody
// sees colours or there are none; a repository made at the root is seen through the watcher.
TEST_F(Tree, GitIsPolledOnlyWhileShownAndInsideARepository)
{
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed";
    auto settings = std::make_shared<config::Config>();
    auto theme = std::make_shared<config::Theme const>(config::theme::resolve_theme(settings->colors, config::Appearance::Dark));
    window.emplace(cx.open_window({ 400, 600 }, 1, [&](ui::Window&, ui::App& a) {
        tree = FileTree::create(a, FileTreeOptions { settings, theme, root, ui::FocusHandle::create(), true, true });
        return ui::make_view(tree);
    }));
    ASSERT_TRUE(eventually([&] { return !view().git_in_flight(); }));
    EXPECT_FALSE(view().git_polling()) << "polled outside a repository";

    ASSERT_EQ(std::system(("git init -q '" + root.string() + "'").c_str()), 0);
    EXPECT_TRUE(eventually([&] {
        cx.advance_clock(git_debounce);
        return view().git_polling();
    })) << "the new repository was not seen";

    with_tree([&](FileTree& t, FileTree::Cx& c) { t.set_shown(false, c); });
    EXPECT_FALSE(view().git_polling());
    touch(root / "new");
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.refresh_git(c); });
    EXPECT_FALSE(view().git_in_flight()) << "a hidden tree asked git";

    with_tree([&](FileTree& t, FileTree::Cx& c) { t.set_shown(true, c); });
    EXPECT_TRUE(view().git_polling());
    EXPECT_TRUE(eventually([&] { return view().git()->contains((root / "new").string()); }));
}

// Regression: after an edit of the excludes file the user's configuration names, git ran again
// only once its last answer was a minute old, and only then did the row lose its colour. The
// next 10 s poll sees the edit.
TEST_F(Tree, AnEditOfTheUsersExcludesFileRecoloursAtTheNextPoll)
{
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed";
    test::TempHome home;
    auto const* saved = std::getenv("XDG_CONFIG_HOME");
    std::string const saved_config_home = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (home.path() / "xdg").c_str(), 1);
    home.write(".gitconfig", "[core]\n\texcludesFile = ~/excludes\n");
    home.write("excludes", "*.tmp\n");
    touch(root / "build.log");
    ASSERT_EQ(std::system(("git init -q '" + root.string() + "'").c_str()), 0);
    auto settings = std::make_shared<config::Config>();
    auto theme = std::make_shared<config::Theme const>(config::theme::resolve_theme(settings->colors, config::Appearance::Dark));
    window.emplace(cx.open_window({ 400, 600 }, 1, [&](ui::Window&, ui::App& a) {
        tree = FileTree::create(a, FileTreeOptions { settings, theme, root, ui::FocusHandle::create(), false, true });
        return ui::make_view(tree);
    }));
    auto const log = (root / "build.log").string();
    ASSERT_TRUE(eventually([&] { return view().git()->contains(log) && !view().git_in_flight(); }));

    home.write("excludes", "*.tmp\n*.log\n");
    cx.advance_clock(git_poll_interval);
    EXPECT_TRUE(eventually([&] { return !view().git()->contains(log); })) << "still coloured after a poll";
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved_config_home.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// A program reporting directories in a loop moves the root each time: one root listing is on the
// pool at a time, the last root wins, and a report of the root in use lists nothing.
TEST_F(Tree, RootChangesInARowShareOneListing)
{
    touch(root / "a/from-a");
    touch(root / "b/from-b");
    open();
    auto const before = view().listings_started();
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        for (int i = 0; i < 40; ++i)
            t.set_root(root / (i % 2 ? "b" : "a"), c);
        EXPECT_EQ(t.listings_started(), before + 1);
    });
    EXPECT_LE(view().listings_started(), before + 2);
    EXPECT_EQ(root_of(view()), root / "b");
    EXPECT_EQ(row_names(), std::vector<std::string> { "from-b" });
    auto const settled = view().listings_started();
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.set_root(root / "b", c); });
    EXPECT_EQ(view().listings_started(), settled);
}

// A followed directory comes from a program's output: the main thread does not look at it (a
// hung mount would stop the window), reports in a row cost one look each at most, the last wins,
// and a report of a file moves nothing.
TEST_F(Tree, FollowedDirectoriesAreLookedAtOnThePool)
{
    touch(root / "a/from-a");
    touch(root / "b/from-b");
    open();
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        for (int i = 0; i < 40; ++i)
            t.follow(root / (i % 2 ? "b" : "a"), c);
        EXPECT_EQ(t.root(), root) << "moved before the pool answered";
    });
    EXPECT_EQ(root_of(view()), root / "b");
    EXPECT_EQ(row_names(), std::vector<std::string> { "from-b" });
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.follow(root / "a/from-a", c); });
    EXPECT_EQ(root_of(view()), root / "b");
}

// A path the user opened may lie on a hung mount: the main thread does not look at it, of
// requests in a row the last wins, and a path that is not there moves nothing.
TEST_F(Tree, RevealedPathsAreLookedAtOnThePool)
{
    touch(root / "a/one");
    touch(base / "elsewhere/two");
    open();
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        t.reveal(base / "elsewhere/two", c);
        EXPECT_EQ(t.root(), root) << "moved before the pool answered";
        t.reveal(root / "a/one", c);
    });
    EXPECT_EQ(root_of(view()), root);
    EXPECT_EQ(view().rows()[view().selected()].path, root / "a/one");
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.reveal(base / "missing/file", c); });
    EXPECT_EQ(root_of(view()), root);
    EXPECT_EQ(view().rows()[view().selected()].path, root / "a/one");
}

TEST(ChangedDirectories, ParentsOnceInFirstOrder)
{
    std::vector<sys::WatchEvent> const batch { { "/r/b/x" }, { "/r/a" }, { "/r/b/y" }, { "/r/gone-dir" }, { "/" } };
    EXPECT_EQ(changed_directories(batch), (std::vector<fs::path> { "/r/b", "/r" }));
}

TEST_F(Tree, WatchedChangesReloadListedDirectoriesAndScheduleOneGitRefresh)
{
    touch(root / "open/f");
    touch(root / "closed/f");
    open();
    with_tree([&](FileTree& t, FileTree::Cx& c) { t.expand(root / "open", c); });
    auto const before = view().listings_started();
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        t.on_watched_changes({ root / "open", root / "closed", base / "unknown", root }, c);
        EXPECT_TRUE(t.loading(root / "open"));
        EXPECT_TRUE(t.loading(root));
        EXPECT_FALSE(t.loading(root / "closed"));
        EXPECT_TRUE(t.m_git_refresh_scheduled);
        t.on_watched_changes({ base / "unknown" }, c); // still one refresh pending
    });
    EXPECT_EQ(view().listings_started(), before + 2);
    cx.advance_clock(git_debounce);
    cx.run_until_parked();
    EXPECT_FALSE(view().m_git_refresh_scheduled);
}

TEST_F(Tree, GitStatusOffEmptiesTheColoursAtTheNextRefresh)
{
    touch(root / "new");
    ASSERT_TRUE(sys::run_process({ .program = "git", .arguments = { "-C", root.string(), "init", "-q" } }));
    open();
    ASSERT_TRUE(eventually([&] { return !view().git()->empty(); }));
    auto off = std::make_shared<config::Config>(*config);
    off->tree.git_status = false;
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        t.set_config(off, c);
        EXPECT_FALSE(t.git()->empty()); // not before the next trigger
        t.refresh_git(c);
        EXPECT_TRUE(t.git()->empty());
    });
}

TEST_F(Tree, GitColoursReachTheRowsEvenThroughALinkedRoot)
{
    touch(root / "src/changed");
    touch(root / "clean");
    auto sh = [&](std::string const& script) {
        auto result = sys::run_process({ .program = "sh", .arguments = { "-c", "cd \"$0\" && " + script, root.string() } });
        ASSERT_TRUE(result && result->succeeded()) << script;
    };
    sh("git init -q && git -c user.name=t -c user.email=t@e add -A && git -c user.name=t -c user.email=t@e commit -qm one && echo x > src/changed && touch untracked");
    fs::create_directory_symlink(root, base / "link");
    root = base / "link";
    open();
    ASSERT_TRUE(eventually([&] { return !view().git()->empty(); }));
    auto const& git = *view().git();
    EXPECT_EQ(git.at((root / "src").string()), git::GitState::Modified);
    EXPECT_EQ(git.at((root / "untracked").string()), git::GitState::Untracked);
    EXPECT_FALSE(git.contains((root / "clean").string()));
}

// A repository whose own files name a program for git: the tree shows no colours rather than
// run it; where only the user's global config names one, it runs and the colours show.
class TreeOfHostileRepository : public Tree, public ::testing::WithParamInterface<test::HostileRepository> { };

TEST_P(TreeOfHostileRepository, ColoursRunNothingTheRepositoryChose)
{
    test::TempHome home;
    auto const& repository = GetParam();
    fs::path const marker = base / "marker";
    fs::path const place = base / "build";
    fs::create_directories(place);
    ASSERT_TRUE(test::build_hostile_repository(repository, place, marker));
    fs::remove(marker); // building may have run the user's filter
    root = place / "repo";
    open();
    ASSERT_TRUE(eventually([&] { return !view().git_in_flight(); }));
    EXPECT_EQ(fs::exists(marker), repository.program_runs);
    EXPECT_EQ(view().git()->contains((root / "a.txt").string()), repository.changes_shown);
}

INSTANTIATE_TEST_SUITE_P(Tree, TreeOfHostileRepository, ::testing::ValuesIn(test::hostile_repositories),
    [](auto const& info) { return test::hostile_name(info.param); });

TEST_F(Tree, ContextMenuItemsFollowTheTarget)
{
    touch(root / "dir/x");
    touch(root / "notes.md");
    touch(root / "plain.txt");
    open();
    auto row_center = [&](std::size_t index) {
        auto const bounds = window->bounds_of(ui::ElementId(static_cast<std::int64_t>(index)));
        EXPECT_TRUE(bounds);
        return ui::Point { bounds->origin.x + 20, bounds->origin.y + 10 };
    };
    auto shown = [&](std::initializer_list<char const*> ids) {
        std::string missing;
        for (char const* id : { "tree-menu-open", "tree-menu-preview", "tree-menu-root", "tree-menu-add",
                 "tree-menu-insert", "tree-menu-copy", "tree-menu-rename", "tree-menu-move", "tree-menu-finder",
                 "tree-menu-delete" }) {
            bool const expected = std::find(ids.begin(), ids.end(), std::string_view(id)) != ids.end();
            if (window->bounds_of(id).has_value() != expected)
                missing += std::string(id) + (expected ? " missing; " : " unexpected; ");
        }
        return missing;
    };
    window->simulate_click(row_center(0), ui::MouseButton::Right);
    EXPECT_EQ(view().selected(), 0u);
    EXPECT_EQ(shown({ "tree-menu-root", "tree-menu-add", "tree-menu-insert", "tree-menu-copy", "tree-menu-rename",
                  "tree-menu-move", "tree-menu-finder", "tree-menu-delete" }),
        "");
    window->simulate_click(ui::Point { 390, 590 }); // outside the box: closes
    EXPECT_FALSE(view().menu());
    window->simulate_click(row_center(1), ui::MouseButton::Right);
    EXPECT_EQ(shown({ "tree-menu-open", "tree-menu-preview", "tree-menu-insert", "tree-menu-copy",
                  "tree-menu-rename", "tree-menu-move", "tree-menu-finder", "tree-menu-delete" }),
        "");
    window->simulate_click("tree-menu-copy");
    EXPECT_EQ(cx.platform().clipboard, (root / "notes.md").string());
    EXPECT_FALSE(view().menu());
    window->simulate_click(ui::Point { 200, 500 }, ui::MouseButton::Right); // below the rows
    EXPECT_EQ(shown({ "tree-menu-add", "tree-menu-copy", "tree-menu-finder" }), "");
    EXPECT_EQ(view().selected(), 1u);
    // Near the right edge the box shifts left so it ends 8 px inside the window.
    EXPECT_EQ(window->bounds_of("tree-menu")->origin.x, 400 - 208);
    window->simulate_click("tree-menu-finder");
    EXPECT_EQ(cx.platform().revealed_paths.back(), root);

    // A press between items keeps the menu; "Delete" acts on the menu's row, selecting it first.
    window->simulate_click(row_center(2), ui::MouseButton::Right);
    with_tree([](FileTree& t, FileTree::Cx& c) { t.set_selected(0, c); });
    window->simulate_click("tree-menu-separator");
    EXPECT_TRUE(view().menu());
    window->simulate_click("tree-menu-delete");
    EXPECT_EQ(view().selected(), 2u);
    EXPECT_EQ(view().mode(), (TreeMode { TreeModeKind::ConfirmDelete, root / "plain.txt" }));
}

TEST_F(Tree, DraggingAnEntryOntoARowMovesIt)
{
    touch(root / "a/x.txt");
    touch(root / "b/y.txt");
    open();
    with_tree([&](FileTree& t, FileTree::Cx& c) {
        t.expand(root / "a", c);
        t.expand(root / "b", c);
    });
    cx.run_until_parked();
    ASSERT_EQ(row_names(), (std::vector<std::string> { "a", "  x.txt", "b", "  y.txt" }));
    window->simulate_drag(ui::ElementId(std::int64_t { 1 }), ui::ElementId(std::int64_t { 3 }));
    cx.run_until_parked();
    EXPECT_TRUE(fs::exists(root / "b/x.txt"));
    EXPECT_FALSE(fs::exists(root / "a/x.txt"));
}

TEST_F(Tree, AutoScrollSpeedFollowsTheDistanceToTheEdge)
{
    open();
    ui::Bounds const list { { 0, 100 }, { 300, 400 } };
    struct Case {
        ui::Point pointer;
        float speed;
    };
    Case const cases[] = {
        { { 10, 110 }, -7.2f }, // 10 px below the top edge
        { { 10, 80 }, -16.0f }, // above the list: at the limit
        { { 310, 110 }, 0.0f }, // sideways out of the list
        { { 10, 300 }, 0.0f },
        { { 10, 490 }, 7.2f },
    };
    for (auto const& c : cases) {
        with_tree([&](FileTree& t, FileTree::Cx& cxx) {
            t.drag_moved(list, c.pointer, cxx);
            EXPECT_NEAR(t.m_drag_scroll_speed, c.speed, 0.001f);
        });
    }
}

}
}
