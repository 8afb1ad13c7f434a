// The palette, theme picker, file finder, startup-commands editor and About box of a real root
// view driven by the default keys under the ui test back end, and the command history over real
// zsh and bash panes with the shell integration.
#include "app/command_history.hpp"
#include "app/quorvex.hpp"
#include "config/presets.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "resources/fonts.hpp"
#include "root_window.hpp"
#include "sys/shown_text.hpp"
#include "temp_home.hpp"
#include "../terminal/pane_scenario.hpp"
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

std::string read_file(fs::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ListOverlays : public ::testing::Test {
protected:
    void open(std::shared_ptr<config::Config> settings, bool cat_panes = true)
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        fs::create_directories(dir.path / "cache");
        auto options = test::cat_pane_options(settings, dir.path, cat);
        if (!cat_panes)
            options.make_pane = nullptr;
        options.config_path = dir.path / "config.toml";
        root = test::open_root_window(cx, window, std::move(options));
        focus(view().model().active_pane());
    }
    void open() { open(std::make_shared<config::Config>()); }

    Quorvex const& view() { return root.read(cx.app()); }
    WindowModel const& model() { return view().model(); }
    std::string text_of(ui::ElementId const& id) { return window->text_of(id).value_or("<absent>"); }
    void keys(std::string_view keystrokes) { window->simulate_keystrokes(keystrokes); }
    void type(std::string_view text) { window->simulate_input(text); }
    void focus(PaneId id)
    {
        window->window().focus(cx.app().read(view().panes().at(id)).focus_handle());
        cx.run_until_parked();
    }
    std::optional<ui::FocusId> focused() { return window->window().focused(); }
    ui::FocusId pane_focus(PaneId id) { return cx.app().read(view().panes().at(id)).focus_handle().id(); }
    template<typename K>
    K const* open_kind()
    {
        auto const& overlay = view().overlay();
        return overlay ? std::get_if<K>(&*overlay) : nullptr;
    }

    test::TempDir dir;
    test::CatPane cat { test::CatPane::Plain };
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(ListOverlays, PaletteRunsSplitRightInThePaneItOpenedOverAndRemembersIt)
{
    open();
    PaneId const first = model().active_pane();
    keys("ctrl-shift-p");
    ASSERT_NE(open_kind<overlay::CommandPalette>(), nullptr);
    EXPECT_EQ(focused(), view().overlay_focus().id());
    EXPECT_EQ(text_of("overlay-hint"), "↑↓ move · ⏎ run · esc close");
    // Every offered action is listed; the count line shows the first of them.
    EXPECT_EQ(text_of("overlay-count").substr(0, 5), "1 of ");

    type("spr");
    auto const* palette = open_kind<overlay::CommandPalette>();
    ASSERT_NE(palette, nullptr);
    ASSERT_FALSE(palette->results.empty());
    EXPECT_EQ(palette->results.front().id, "pane::split_right");
    EXPECT_NE(text_of(ui::ElementId("palette-item", 0)).find("Split Right"), std::string::npos);

    keys("enter");
    EXPECT_FALSE(view().overlay().has_value());
    auto const leaves = panes::leaves(model().shown_tab().root);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves.front(), first);
    EXPECT_EQ(focused(), pane_focus(leaves.back()));

    // Opened again, the action just run comes first; a second press closes the palette and
    // gives focus back to the pane.
    keys("ctrl-shift-p");
    EXPECT_EQ(open_kind<overlay::CommandPalette>()->results.front().id, "pane::split_right");
    type("zzzzqq");
    EXPECT_EQ(text_of("overlay-empty"), "no matching command");
    keys("ctrl-shift-p");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(focused(), pane_focus(leaves.back()));

    // Chosen by a click, the new pane has the keys as it does after enter.
    keys("ctrl-shift-p");
    window->simulate_click(ui::ElementId("palette-item", 0));
    EXPECT_FALSE(view().overlay().has_value());
    auto const three = panes::leaves(model().shown_tab().root);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(focused(), pane_focus(model().active_pane()));
    EXPECT_EQ(model().active_pane(), three[2]);
}

// Each palette row ends with the display text of its action's first binding: a default, or the
// user's own from any section of [keymap], ahead of the defaults; an action without a binding
// shows none. The history's hint names only the confirmations that have a key.
TEST_F(ListOverlays, RowsAndHintsShowTheKeysInForce)
{
    auto settings = std::make_shared<config::Config>();
    settings->keymap.file_tree["ctrl-j"] = "tree::down";
    settings->keymap.overlay["ctrl-enter"] = "";
    open(settings);
    keys("ctrl-shift-b"); // the drawer is open, so the palette offers the tree's rows
    struct Case {
        std::string_view query;
        std::string_view label;
        std::string_view hint;
    };
    for (auto const& c : { Case { "next tab", "Next Tab", "Ctrl+⇥" },
                           Case { "split left", "Split Left", "Ctrl+W Shift+V" },
                           Case { "tree move down", "Tree: Move Down", "Ctrl+J" },
                           Case { "zoom window", "Zoom Window", "" } }) {
        keys("ctrl-shift-p");
        type(c.query);
        auto const* palette = open_kind<overlay::CommandPalette>();
        ASSERT_NE(palette, nullptr);
        ASSERT_FALSE(palette->results.empty()) << c.query;
        EXPECT_EQ(palette->results.front().label, c.label);
        EXPECT_EQ(text_of(ui::ElementId("palette-item", 0)),
                  std::string(palette->results.front().category) + "\n›\n" + std::string(c.label)
                      + (c.hint.empty() ? "" : "\n" + std::string(c.hint)));
        keys("escape");
    }
    keys("ctrl-shift-r");
    EXPECT_EQ(text_of("overlay-hint"), "↑↓ move · ⏎ insert at prompt · esc close");
}

// A tree row chosen in the palette runs in the tree, and a workspaces row in the panel, even
// when the palette was opened over a pane with the drawer closed: focus moves there first.
TEST_F(ListOverlays, PaletteRunsTreeAndPanelRowsWhereTheyAct)
{
    fs::create_directories(dir.path / "docs");
    open();
    keys("ctrl-shift-b"); // the drawer is open, so the palette offers the tree's rows
    focus(model().active_pane());
    bool const hidden = view().file_tree().read(cx.app()).show_hidden();
    keys("ctrl-shift-p");
    type("toggle hidden files");
    ASSERT_EQ(open_kind<overlay::CommandPalette>()->results.front().id, "tree::toggle_hidden");
    keys("enter");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(view().file_tree().read(cx.app()).show_hidden(), !hidden);
    EXPECT_EQ(focused(), view().file_tree().read(cx.app()).focus().id());

    keys("ctrl-shift-b");
    ASSERT_FALSE(view().drawer_open());
    focus(model().active_pane());
    keys("ctrl-shift-p");
    type("add named");
    ASSERT_EQ(open_kind<overlay::CommandPalette>()->results.front().id, "workspace::add");
    keys("enter");
    EXPECT_TRUE(view().drawer_open());
    auto const* prompt = open_kind<PromptRequest>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->title, "New workspace");
    // The prompt gives focus back to the panel it was asked from.
    keys("escape");
    EXPECT_EQ(view().focused_area(), FocusArea::Workspaces);
}

TEST_F(ListOverlays, PaletteQueryTakesPasteSelectAllCopyAndCut)
{
    open();
    keys("ctrl-shift-p");
    cx.app().write_to_clipboard("a\nb\r\nc");
    keys("ctrl-shift-v");
    EXPECT_EQ(open_kind<overlay::CommandPalette>()->query.text, "a b  c");
    // Other controls are blanked too; undone at once, so the rest of the test sees the text above.
    cx.app().write_to_clipboard("\x1b\t");
    keys("ctrl-shift-v");
    EXPECT_EQ(open_kind<overlay::CommandPalette>()->query.text, "a b  c  ");
    keys("backspace backspace");
    keys("ctrl-shift-a");
    cx.app().write_to_clipboard("");
    keys("ctrl-shift-c");
    EXPECT_EQ(cx.app().read_from_clipboard(), "a b  c");
    keys("ctrl-shift-x");
    EXPECT_EQ(open_kind<overlay::CommandPalette>()->query.text, "");
    // The emptied query lists every action again.
    EXPECT_GT(open_kind<overlay::CommandPalette>()->results.size(), 90u);
}

TEST_F(ListOverlays, ThemePickerPreviewsRestoresOnEscapeAndWritesTheChoiceKeepingComments)
{
    std::string const original = "# my settings\n[font]\nsize = 14 # big\n\n[colors]\npreset = \"nord\" # cold\n\n# the end\n";
    std::ofstream(dir.path / "config.toml") << original;
    auto settings = std::make_shared<config::Config>();
    settings->colors.preset = "nord";
    open(settings);
    ASSERT_EQ(view().theme()->name, "nord");

    keys("ctrl-w shift-t");
    auto const* picker = open_kind<overlay::ThemePicker>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->selected, 14u); // nord's place among the presets
    EXPECT_EQ(picker->first_visible, 3u);
    keys("down down");
    EXPECT_EQ(view().theme()->name, "quorvex");
    keys("escape");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(view().theme()->name, "nord");
    EXPECT_EQ(read_file(dir.path / "config.toml"), original);

    keys("ctrl-w shift-t down enter");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(view().theme()->name, "osaka-jade");
    EXPECT_EQ(view().config()->colors.preset, "osaka-jade");
    EXPECT_EQ(read_file(dir.path / "config.toml"),
              "# my settings\n[font]\nsize = 14 # big\n\n[colors]\npreset = \"osaka-jade\"\n\n# the end\n");

    // A click on a row chooses it as enter does, and the pane has the keys again.
    keys("ctrl-w shift-t");
    picker = open_kind<overlay::ThemePicker>();
    ASSERT_NE(picker, nullptr);
    auto const first = picker->first_visible;
    cx.advance_clock(1s);
    window->simulate_click(ui::ElementId(static_cast<std::int64_t>(first)));
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(view().theme()->name, config::theme::PRESET_NAMES[first]);
    EXPECT_EQ(focused(), pane_focus(model().active_pane()));
}

// What replaces a previewing theme picker decides what stays on screen: the palette cancels it
// (the theme it opened with comes back), the About box keeps the preview, and the picker asked
// for again starts from the preview, which its own cancel then keeps. (The picker over itself
// once kept the preview as its starting theme while the window went back to the old one, so
// escape applied a preset the screen had stopped showing.)
TEST_F(ListOverlays, WhatReplacesAPreviewingPickerDecidesWhatStays)
{
    auto settings = std::make_shared<config::Config>();
    settings->colors.preset = "nord";
    open(settings);
    keys("ctrl-w shift-t down");
    auto const preview = view().theme()->name;
    ASSERT_NE(preview, "nord");
    keys("ctrl-shift-p");
    ASSERT_NE(open_kind<overlay::CommandPalette>(), nullptr);
    EXPECT_EQ(view().theme()->name, "nord");
    keys("escape");

    keys("ctrl-w shift-t down");
    window->window().dispatch_action(keymap::UiAction<quorvex::About> {});
    cx.run_until_parked();
    ASSERT_NE(open_kind<overlay::About>(), nullptr);
    EXPECT_EQ(view().theme()->name, preview);
    keys("escape");

    keys("ctrl-w shift-t down");
    auto const next = view().theme()->name;
    ASSERT_NE(next, preview);
    keys("ctrl-w shift-t");
    auto const* picker = open_kind<overlay::ThemePicker>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(view().theme()->name, next);
    EXPECT_EQ(config::theme::PRESET_NAMES[picker->selected], next);
    keys("escape");
    EXPECT_EQ(view().theme()->name, next);
    EXPECT_EQ(focused(), pane_focus(model().active_pane()));
}

TEST_F(ListOverlays, ThemePickerClosedByFocusLossPutsBackTheKeptTheme)
{
    auto settings = std::make_shared<config::Config>();
    settings->colors.preset = "nord";
    open(settings);

    // Focus loss (a key that focuses the tree) closes it as Escape does: the preview goes.
    keys("ctrl-w shift-t down down");
    ASSERT_EQ(view().theme()->name, "quorvex");
    keys("ctrl-shift-e");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(view().theme()->name, "nord") << "the previewed theme stayed on";
}

TEST_F(ListOverlays, AppearanceChangeLeavesThePickersPreviewAndItsCancelTakesTheNewAppearance)
{
    auto settings = std::make_shared<config::Config>();
    settings->colors.follow_system = true;
    settings->colors.preset_dark = "dracula";
    settings->colors.preset_light = "catppuccin-latte";
    open(settings);
    ASSERT_EQ(view().theme()->name, "catppuccin-latte");

    keys("ctrl-w shift-t down");
    auto const preview = view().theme()->name;
    ASSERT_NE(preview, "catppuccin-latte");
    window->simulate_appearance(ui::WindowAppearance::Dark);
    EXPECT_EQ(view().theme()->name, preview) << "the desktop's change replaced the preview";
    EXPECT_TRUE(view().appearance_dark());
    keys("escape");
    EXPECT_EQ(view().theme()->name, "dracula");
}

// Regression: both fixed texts wrapped onto a second line in their boxes at the default size.
TEST_F(ListOverlays, ThemePickerHeaderAndStartupPromptHintSitOnOneLine)
{
    // The program's own faces, as it registers them: the widths are those a user sees.
    for (auto const& face : resources::default_font_faces())
        ASSERT_TRUE(cx.app().text_system().add_font_face(resources::default_font_family, face.bold, face.italic, face.data));
    for (auto const& face : resources::symbol_font_faces())
        ASSERT_TRUE(cx.app().text_system().add_fallback_face(face.name, face.data));
    open();
    // A row's height is its vertical padding plus one line height (1.3 of the text size) per line.
    auto lines_of = [&](ui::ElementId const& id, float text_size, float padding) {
        auto const box = window->bounds_of(id);
        EXPECT_TRUE(box) << id.to_string();
        return box ? (box->size.height - padding) / (text_size * 1.3f) : 0.0f;
    };
    keys("ctrl-w shift-t");
    ASSERT_NE(open_kind<overlay::ThemePicker>(), nullptr);
    EXPECT_EQ(text_of("overlay-title"), "Select Theme — ↑↓ preview, ⏎ apply, esc cancel");
    EXPECT_NEAR(lines_of("overlay-title", 12, 17), 1.0f, 0.1f);
    keys("escape");

    root.update(cx.app(), [](Quorvex& q, auto& c) { q.prompt_startup_command(c); });
    cx.run_until_parked();
    ASSERT_NE(open_kind<StartupCommandPrompt>(), nullptr);
    EXPECT_NEAR(lines_of("overlay-hint", 11, 8), 1.0f, 0.1f);
}

TEST_F(ListOverlays, FinderIndexesTheRootOpensInsertsAndReusesItsIndex)
{
    for (auto const* name : { "notes.txt", "src/main.cpp", "src/util/main_helpers.cpp" }) {
        fs::create_directories((dir.path / name).parent_path());
        std::ofstream(dir.path / name) << "x";
    }
    open();
    PaneId const pane = model().active_pane();
    keys("ctrl-shift-o");
    ASSERT_NE(open_kind<overlay::FileFinder>(), nullptr);
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_index().has_value(); }));
    auto const built = view().file_index()->built;
    EXPECT_EQ(text_of("finder-root"), dir.path.filename().string() + "/");
    type("main");
    auto const* finder = open_kind<overlay::FileFinder>();
    ASSERT_GE(finder->results.size(), 2u);
    EXPECT_EQ((*view().file_index()->paths)[finder->results.front().index], "src/main.cpp");

    // ctrl-enter inserts the path at the prompt instead of opening it.
    keys("ctrl-enter");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(focused(), pane_focus(pane));

    // Reopened at once, the index is reused; enter opens the file and remembers it.
    keys("ctrl-shift-o");
    EXPECT_FALSE(view().indexing());
    EXPECT_EQ(view().file_index()->built, built);
    type("notes");
    keys("enter");
    ASSERT_FALSE(view().recent_files().empty());
    EXPECT_EQ(view().recent_files().front(), dir.path / "notes.txt");
    // The file just opened leads the empty-query list.
    keys("ctrl-shift-o");
    finder = open_kind<overlay::FileFinder>();
    ASSERT_FALSE(finder->results.empty());
    EXPECT_EQ((*view().file_index()->paths)[finder->results.front().index], "notes.txt");
    keys("escape");
}

// Regression: deep paths too long for the row were cut at their end, so that three files of one
// directory read the same, the chosen row too. A row keeps the file's name whole and cuts the
// directories; the chosen row shows the whole path.
TEST_F(ListOverlays, FinderKeepsNamesOfDeepPathsWholeAndShowsTheChosenPath)
{
    std::string const directory = "src/main/java/com/example/inventory/warehouse/service/impl/";
    std::vector<std::string> const names
        = { "InventoryReservationServiceImpl.java", "InventoryReservationServiceImplTest.java",
            "InventoryReservationServiceImplIT.java" };
    fs::create_directories(dir.path / directory);
    for (auto const& name : names)
        std::ofstream(dir.path / directory / name) << "x";
    open();
    keys("ctrl-shift-o");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_index().has_value(); }));
    type("InventoryReservationServiceImpl");
    auto const* finder = open_kind<overlay::FileFinder>();
    ASSERT_NE(finder, nullptr);
    ASSERT_EQ(finder->results.size(), 3u);
    auto const& paths = *view().file_index()->paths;
    auto const without_breaks = [](std::string text) {
        std::erase(text, '\n');
        return text;
    };
    std::vector<std::string> rows(3);
    for (std::size_t chosen = 0; chosen < 3; ++chosen) {
        SCOPED_TRACE("chosen row " + std::to_string(chosen));
        ASSERT_EQ(open_kind<overlay::FileFinder>()->selected, chosen);
        auto const chosen_path = paths[open_kind<overlay::FileFinder>()->results[chosen].index];
        EXPECT_EQ(without_breaks(text_of("finder-whole")), chosen_path);
        for (std::size_t i = 0; i < 3; ++i) {
            if (i == chosen)
                continue;
            auto const path = paths[open_kind<overlay::FileFinder>()->results[i].index];
            auto const row = text_of(ui::ElementId("finder-item", static_cast<std::int64_t>(i)));
            EXPECT_TRUE(row.ends_with(path.substr(directory.size()))) << row;
            EXPECT_TRUE(row.starts_with("src/")) << row;
            EXPECT_NE(row.find("\u2026"), std::string::npos) << "the row had room for " << row;
            rows[i] = row;
        }
        keys("down");
    }
    std::ranges::sort(rows);
    EXPECT_EQ(std::ranges::unique(rows).begin(), rows.end()) << rows[0];
}

// A click on a finder row acts by its modifiers: control inserts the path (also with alt), alt
// alone reveals it in the tree, a plain click opens it.
TEST_F(ListOverlays, FinderRowClickActsByItsModifiers)
{
    enum class Act { Open, Insert, Reveal };
    struct Case {
        char const* name;
        ui::Modifiers modifiers;
        Act act;
    };
    Case const cases[] = {
        { "ctrl", { .control = true }, Act::Insert },
        { "alt", { .alt = true }, Act::Reveal },
        { "ctrl-alt", { .control = true, .alt = true }, Act::Insert },
        { "plain", {}, Act::Open },
    };
    fs::create_directories(dir.path / "src");
    std::ofstream(dir.path / "src/unit.c") << "x";
    cat = test::CatPane::BracketedPaste;
    open();
    PaneId const pane = model().active_pane();
    auto const screen = [&] { return terminal::test::screen_text(cx.app().read(view().panes().at(pane))); };
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return test::asks_for_bracketed_paste(cx.app().read(view().panes().at(pane))); }));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        focus(pane);
        auto const recent = view().recent_files().size();
        auto const inserted = std::ranges::count(screen(), 'u');
        keys("ctrl-shift-o");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_index().has_value(); }));
        type("unit");
        ASSERT_TRUE(window->bounds_of(ui::ElementId("finder-item", 0)).has_value());
        cx.advance_clock(1s); // no double click across cases
        window->simulate_click(ui::ElementId("finder-item", 0), ui::MouseButton::Left, c.modifiers);
        EXPECT_FALSE(view().overlay().has_value());
        EXPECT_EQ(view().recent_files().size(), recent + (c.act == Act::Open ? 1 : 0));
        if (c.act == Act::Insert) {
            EXPECT_EQ(focused(), pane_focus(pane));
            EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find("src/unit.c") != std::string::npos
                                                                 && std::ranges::count(screen(), 'u') > inserted; }))
                << screen();
        }
        if (c.act == Act::Reveal) {
            cx.run_until_parked();
            auto const& tree = view().file_tree().read(cx.app());
            EXPECT_TRUE(view().drawer_open());
            EXPECT_TRUE(tree.focus().is_focused(window->window()));
            ASSERT_LT(tree.selected(), tree.rows().size());
            EXPECT_EQ(tree.rows().at(tree.selected()).path, dir.path / "src/unit.c");
        }
    }
}

// Regression: the finder listed a name that is not valid UTF-8 with its bytes replaced, so it
// opened a file that does not exist, and a line feed in a name broke its row in two. Each row
// is one line with every byte visible; opening acts on the real bytes.
TEST_F(ListOverlays, FinderShowsOddNamesOnOneLineAndOpensTheRealFile)
{
    std::string const invalid = "odd\xFF.txt";
    std::string const two_lines = "odd\nline.txt";
    std::ofstream(dir.path / invalid) << "x";
    std::ofstream(dir.path / two_lines) << "x";
    open();
    keys("ctrl-shift-o");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_index().has_value(); }));
    type("odd");
    auto const* finder = open_kind<overlay::FileFinder>();
    ASSERT_EQ(finder->results.size(), 2u);
    std::vector<std::string> shown;
    for (std::int64_t i = 0; i < 2; ++i)
        shown.push_back(text_of(ui::ElementId("finder-item", i)));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string> { "odd\u21B5line.txt", "odd\u27E80xFF\u27E9.txt" }));
    auto const first = (*view().file_index()->paths)[finder->results.front().index];
    keys("enter");
    ASSERT_FALSE(view().recent_files().empty());
    EXPECT_EQ(view().recent_files().front(), dir.path / first);
    EXPECT_TRUE(fs::exists(view().recent_files().front()));
}

// Regression: the tree and the finder drew zero-width and format characters in a name as
// nothing and other blanks as plain spaces, an invalid byte as a real U+FFFD, and a name whose
// spaces pushed its tail out of the finder's row without a cut mark, so that two names looked
// alike. Both lists show each character in a visible form and cut a row too long for them with
// "…"; revealing the finder's row acts on the name's own bytes.
TEST_F(ListOverlays, TreeAndFinderShowEveryCharacterOfAName)
{
    struct Case {
        std::string_view what;
        std::string name;
        std::string shown; // or, with `cut`, how the row starts before its "…"
        bool cut { false };
    };
    std::string zero_widths;
    for (int i = 0; i < 40; ++i)
        zero_widths += "\u200B";
    Case const cases[] = {
        { "ZeroWidthSpace", "n01-a\u200Bb", "n01-a\u27E8U+200B\u27E9b" },
        { "ByteOrderMark", "n02-a\uFEFFb", "n02-a\u27E8U+FEFF\u27E9b" },
        { "WordJoiner", "n03-a\u2060b", "n03-a\u27E8U+2060\u27E9b" },
        { "LeftToRightMark", "n04-a\u200Eb", "n04-a\u27E8U+200E\u27E9b" },
        { "RightToLeftMark", "n05-a\u200Fb", "n05-a\u27E8U+200F\u27E9b" },
        { "TagCharacter", "n06-a\U000E0041b", "n06-a\u27E8U+E0041\u27E9b" },
        { "NoBreakSpace", "n07-a\u00A0b", "n07-a\u27E8U+00A0\u27E9b" },
        { "IdeographicSpace", "n08-a\u3000b", "n08-a\u27E8U+3000\u27E9b" },
        { "BrailleBlank", "n09-a\u2800b", "n09-a\u27E8U+2800\u27E9b" },
        { "HangulFiller", "n10-a\u3164b", "n10-a\u27E8U+3164\u27E9b" },
        { "InvalidByte", "n11-a\xFF.txt", "n11-a\u27E80xFF\u27E9.txt" },
        { "RealReplacementCharacter", "n12-a\uFFFD.txt", "n12-a\uFFFD.txt" },
        { "IsolateControls", "n13-a\u2066b\u2069c", "n13-a\u27E8U+2066\u27E9b\u27E8U+2069\u27E9c" },
        { "RightToLeftOverride", "n14-\u202Etxt.exe", "n14-\u27E8U+202E\u27E9txt.exe" },
        { "SpacesHidingATail", "sp-" + std::string(240, ' ') + ";rm -rf x", "sp-\u27E8240 spaces\u27E9;rm -rf x" },
        { "TooLongForTheRow", "n16-" + zero_widths, "n16-\u27E8U+200B\u27E9\u27E8U+200B\u27E9", true },
    };
    for (auto const& c : cases) {
        std::ofstream(dir.path / c.name) << "x";
        ASSERT_TRUE(fs::exists(dir.path / c.name)) << c.what;
    }
    auto settings = std::make_shared<config::Config>();
    settings->tree.width = 480; // room for every uncut name
    open(settings);
    PaneId const pane = model().active_pane();
    auto const check = [](std::string const& row, Case const& c) {
        if (!c.cut) {
            EXPECT_EQ(row, c.shown);
            return;
        }
        EXPECT_TRUE(row.starts_with(c.shown) && row.ends_with("\u2026")) << row;
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        focus(pane);
        keys("ctrl-shift-o");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_index().has_value(); }));
        type(c.name.substr(0, 3));
        auto const* finder = open_kind<overlay::FileFinder>();
        ASSERT_NE(finder, nullptr);
        auto const& paths = *view().file_index()->paths;
        auto const hit = std::ranges::find_if(finder->results, [&](auto const& h) { return paths[h.index] == c.name; });
        ASSERT_NE(hit, finder->results.end());
        auto const row = static_cast<std::int64_t>(hit - finder->results.begin());
        ASSERT_LT(row, 12) << "not drawn";
        // The chosen row shows the whole name, wrapped; any other is cut to a line.
        auto finder_row = text_of(ui::ElementId("finder-item", row));
        if (static_cast<std::size_t>(row) == finder->selected) {
            std::erase(finder_row, '\n');
            EXPECT_TRUE(finder_row.starts_with(c.shown)) << finder_row;
            EXPECT_EQ(finder_row, sys::shown_text(c.name));
        } else {
            check(finder_row, c);
        }

        cx.advance_clock(1s); // no double click across cases
        window->simulate_click(ui::ElementId("finder-item", row), ui::MouseButton::Left, { .alt = true });
        cx.run_until_parked();
        auto const& tree = view().file_tree().read(cx.app());
        ASSERT_LT(tree.selected(), tree.rows().size());
        EXPECT_EQ(tree.rows().at(tree.selected()).path.native(), (dir.path / c.name).native());
        // The row's texts are its disclosure, its icon and its name.
        auto const tree_row = text_of(ui::ElementId(static_cast<std::int64_t>(tree.selected())));
        check(tree_row.substr(tree_row.rfind('\n') + 1), c);
    }
}

TEST_F(ListOverlays, WorkspacesPanelEditsEveryPanesStartupCommand)
{
    open();
    keys("ctrl-w v"); // a second pane beside the first
    keys("ctrl-w p e");
    auto const* editor = open_kind<overlay::StartupCommandsEditor>();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->rows.size(), 2u);
    EXPECT_EQ(text_of("overlay-hint"), "↑↓ pane · type to edit · tab cycles on-exit · ⏎ save all · esc cancel");
    type("make");
    keys("tab down");
    type("htop");
    keys("enter");
    EXPECT_FALSE(view().overlay().has_value());
    auto const leaves = panes::leaves(model().shown_tab().root);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(view().startup_command(leaves[0]), (StartupCommand { "make", OnExit::Close }));
    EXPECT_EQ(view().startup_command(leaves[1]), (StartupCommand { "htop", OnExit::Shell }));
}

TEST_F(ListOverlays, AboutOpensOverAnyOverlayAndClosesOnEnter)
{
    open();
    keys("ctrl-shift-p");
    window->window().dispatch_action(keymap::UiAction<quorvex::About> {});
    cx.run_until_parked();
    ASSERT_NE(open_kind<overlay::About>(), nullptr);
    EXPECT_EQ(text_of("about-version"), "Version 0.9.0");
    EXPECT_EQ(text_of("about-website"), "quorvex.dev");
    keys("enter");
    EXPECT_FALSE(view().overlay().has_value());

    // The link closes the box and opens the web site.
    window->window().dispatch_action(keymap::UiAction<quorvex::About> {});
    cx.run_until_parked();
    window->simulate_click(ui::ElementId("about-website"));
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(cx.platform().opened_urls, std::vector<std::string> { "https://quorvex.dev" });
    EXPECT_EQ(focused(), pane_focus(model().active_pane()));
}

// The kind x action matrix: what next, confirm_alt, confirm_reveal and cancel do in each kind
// (confirming each kind is covered by the tests above and by the prompts' own tests).
TEST_F(ListOverlays, OverlayActionsActByKind)
{
    open();
    keys("ctrl-w v"); // two panes, so the close-others question has something to close
    keys("ctrl-w v");
    PaneId const pane = model().active_pane();
    auto selected = [&]() -> std::optional<std::size_t> {
        auto const& overlay = *view().overlay();
        if (auto* p = std::get_if<overlay::CommandPalette>(&overlay))
            return p->selected;
        if (auto* t = std::get_if<overlay::ThemePicker>(&overlay))
            return t->selected;
        if (auto* h = std::get_if<overlay::CommandHistory>(&overlay))
            return h->selected;
        if (auto* e = std::get_if<overlay::StartupCommandsEditor>(&overlay))
            return e->selected;
        return std::nullopt;
    };
    struct Case {
        char const* name;
        char const* opener;
        std::optional<std::size_t> after_next; // none: the kind has no selection
    };
    Case const cases[] = {
        { "Palette", "ctrl-shift-p", 1 },
        { "ThemePicker", "ctrl-w shift-t", 1 },
        { "History", "ctrl-shift-r", std::nullopt }, // empty: nothing to move
        { "Prompt", "ctrl-w ,", std::nullopt },
        { "ConfirmCloseOthers", "ctrl-w o", std::nullopt },
        { "StartupCommandPrompt", "ctrl-w r", std::nullopt },
        { "StartupCommandsEditor", "ctrl-w p e", 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        focus(pane);
        keys(c.opener);
        ASSERT_TRUE(view().overlay().has_value());
        auto const kind = view().overlay()->index();
        keys("down");
        ASSERT_TRUE(view().overlay().has_value());
        EXPECT_EQ(view().overlay()->index(), kind);
        if (c.after_next) {
            EXPECT_EQ(selected(), c.after_next);
        }
        keys("escape");
        EXPECT_FALSE(view().overlay().has_value());
        EXPECT_EQ(view().theme()->name, "catppuccin-mocha");
        EXPECT_EQ(panes::leaves(model().shown_tab().root).size(), 3u);
    }
    // confirm_reveal and confirm_alt confirm as enter does where a kind has no way of its own.
    focus(pane);
    keys("ctrl-w ,");
    type("named");
    keys("alt-enter");
    EXPECT_EQ(model().shown_tab().title, "named");
    keys("ctrl-shift-p");
    type("equalize");
    keys("ctrl-enter");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(view().recent_actions().front(), "pane::equalize");
    // The empty history confirms nothing and stays open.
    keys("ctrl-shift-r enter");
    EXPECT_NE(open_kind<overlay::CommandHistory>(), nullptr);
    EXPECT_EQ(text_of("overlay-empty"), "no commands yet — history fills in as the shell integration sees them run");
    keys("escape");
    // A select-all of an empty query selects nothing, so copy leaves the clipboard alone.
    keys("ctrl-shift-p");
    cx.app().write_to_clipboard("kept");
    keys("ctrl-shift-a ctrl-shift-c");
    EXPECT_EQ(cx.app().read_from_clipboard(), "kept");
    // A press on the backdrop closes the overlay without reaching the panes below.
    window->simulate_click(ui::Point { 990, 590 });
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(focused(), pane_focus(pane));
}

class HistoryOverShells : public ListOverlays, public ::testing::WithParamInterface<std::string> {};

TEST_P(HistoryOverShells, GathersTheLoggedCommandsAndTypesOrRunsTheChosenOne)
{
    test::TempHome home;
    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/usr/bin/" + GetParam();
    settings->shell.args = {};
    settings->shell.integration = true;
    open(settings, false);
    PaneId const pane = model().active_pane();
    auto logged = [&] {
        return cx.app().read(view().panes().at(pane)).command_log().entries().size();
    };
    auto screen = [&] { return terminal::test::screen_text(cx.app().read(view().panes().at(pane))); };
    auto const terminal_pane = [&]() -> terminal::TerminalPane const& { return cx.app().read(view().panes().at(pane)); };
    for (auto const* command : { "echo one", "echo two", "echo one" }) {
        // The prompt after each, which the insert below names.
        auto const before = terminal::test::finished_commands(terminal_pane());
        type(command);
        keys("enter");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(terminal_pane(), before); }))
            << screen();
    }

    // The startup-command prompt of a pane without one offers the command it ran last.
    keys("ctrl-w r");
    ASSERT_NE(open_kind<StartupCommandPrompt>(), nullptr);
    EXPECT_EQ(open_kind<StartupCommandPrompt>()->input.text, "echo one");
    EXPECT_EQ(open_kind<StartupCommandPrompt>()->on_exit, OnExit::Shell);
    keys("escape");

    keys("ctrl-shift-r");
    auto const* history = open_kind<overlay::CommandHistory>();
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->entries.size(), 2u);
    EXPECT_EQ(history->entries[0].command, "echo one");
    EXPECT_EQ(history->entries[1].command, "echo two");
    EXPECT_EQ(history->entries[0].exit_status, 0);

    // enter types the command and leaves it at the prompt.
    type("two");
    keys("enter");
    EXPECT_FALSE(view().overlay().has_value());
    EXPECT_EQ(focused(), pane_focus(pane));
    // The insert is on the prompt's line (the last one written) once the shell has taken it, and
    // the shell is back at its prompt for the next request.
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        auto text = screen();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text.ends_with("echo two") && text.find("echo two") != text.rfind("echo two")
            && cx.app().read(view().panes().at(pane)).at_announced_prompt();
    })) << screen();
    auto const before = logged();
    keys("ctrl-u"); // clear the line again
    keys("ctrl-shift-r");
    type("one");
    keys("ctrl-enter"); // runs it
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        auto const& entries = cx.app().read(view().panes().at(pane)).command_log().entries();
        return entries.size() > before && entries.back().finished();
    })) << screen();
}

// Regression: opening a file typed the editor script into the shell, and the status bar showed
// that script, the tab was titled by the helper it started, and the history overlay listed it.
TEST_P(HistoryOverShells, AnOpenedFileShowsWhatWasAskedForAndStaysOutOfTheHistory)
{
    test::TempHome home;
    auto const editor = dir.path / "slow-editor";
    // Runs until the test lets it go, so that its entry can be seen running.
    auto const release = dir.path / "release";
    std::ofstream(editor) << "#!/bin/sh\nwhile [ ! -e '" << release.string() << "' ]; do sleep 0.02; done\n";
    fs::permissions(editor, fs::perms::owner_all);
    auto const old_editor = std::getenv("EDITOR") ? std::optional<std::string>(std::getenv("EDITOR")) : std::nullopt;
    ::setenv("EDITOR", editor.c_str(), 1);
    struct Restore {
        std::optional<std::string> value;
        ~Restore() { value ? ::setenv("EDITOR", value->c_str(), 1) : ::unsetenv("EDITOR"); }
    } restore { old_editor };

    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/usr/bin/" + GetParam();
    settings->shell.args = {};
    settings->shell.integration = true;
    open(settings, false);
    PaneId const pane = model().active_pane();
    auto const& log = [&]() -> terminal::CommandLog const& {
        return cx.app().read(view().panes().at(pane)).command_log();
    };
    auto screen = [&] { return terminal::test::screen_text(cx.app().read(view().panes().at(pane))); };
    type("echo mine");
    keys("enter");
    // Wait for the next prompt, when the pane counts as idle and the editor is run in it.
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        return terminal::test::at_prompt_after(cx.app().read(view().panes().at(pane)), 0);
    })) << screen();

    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.open_path(dir.path / "notes.txt", std::nullopt, c); });
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return log().running() != nullptr; })) << screen();
    EXPECT_EQ(log().running()->label, "open notes.txt");
    // The foreground program is polled on the clock.
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        cx.advance_clock(100ms);
        return text_of(ui::ElementId("tab-title")) == "open notes.txt";
    }))
        << text_of(ui::ElementId("tab-title"));
    auto const status = text_of(ui::ElementId("status-command"));
    EXPECT_NE(status.find("open notes.txt"), std::string::npos) << status;
    EXPECT_EQ(status.find("EDITOR"), std::string::npos) << status;

    std::ofstream(release).put('x');
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return log().running() == nullptr; })) << screen();
    // Regression: zsh's widget named an option zsh does not have and said so on every command.
    EXPECT_EQ(screen().find("no such option"), std::string::npos) << screen();
    keys("ctrl-shift-r");
    auto const* history = open_kind<overlay::CommandHistory>();
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->entries.size(), 1u);
    EXPECT_EQ(history->entries[0].command, "echo mine");
}

// A file opened while zsh asks whether to correct a command: the pane looks idle at its prompt,
// and the request waits in the shell until the question is answered. The shell then finds it
// meant for a prompt that is gone and refuses it, and the file opens in a tab of its own in the
// pane's directory; the first pane runs nothing.
TEST_F(ListOverlays, AFileOpeningTheShellRefusesOpensInATabOfItsOwn)
{
    test::TempHome home;
    std::ofstream(home.path() / ".zshrc") << "setopt correct\n";
    auto const editor = dir.path / "editor";
    auto const opened = dir.path / "opened";
    std::ofstream(dir.path / "notes.txt") << "notes\n";
    std::ofstream(editor) << "#!/bin/sh\npwd >'" << opened.string() << "'\nsleep 30\n";
    fs::permissions(editor, fs::perms::owner_all);
    auto const old_editor = std::getenv("EDITOR") ? std::optional<std::string>(std::getenv("EDITOR")) : std::nullopt;
    ::setenv("EDITOR", editor.c_str(), 1);
    struct Restore {
        std::optional<std::string> value;
        ~Restore() { value ? ::setenv("EDITOR", value->c_str(), 1) : ::unsetenv("EDITOR"); }
    } restore { old_editor };

    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/usr/bin/zsh";
    settings->shell.args = {};
    settings->shell.integration = true;
    open(settings, false);
    PaneId const pane = model().active_pane();
    auto const& terminal_pane = [&]() -> terminal::TerminalPane const& { return cx.app().read(view().panes().at(pane)); };
    auto screen = [&] { return terminal::test::screen_text(terminal_pane()); };
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal_pane().command_log().last_prompt_line().has_value(); }))
        << screen();
    type("sl");
    keys("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen().find("[nyae]?") != std::string::npos; })) << screen();
    ASSERT_EQ(model().shown_workspace().tabs.size(), 1u);

    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.open_path(dir.path / "notes.txt", std::nullopt, c); });
    std::this_thread::sleep_for(200ms);
    type("n");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return model().shown_workspace().tabs.size() == 2; })) << screen();
    // The whole line pwd wrote: the redirection makes the file before it.
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::read_file(opened).ends_with('\n'); }));
    std::string where;
    std::getline(std::ifstream(opened), where);
    EXPECT_EQ(fs::path(where), fs::canonical(dir.path));
    EXPECT_EQ(terminal_pane().command_log().running(), nullptr);
    EXPECT_EQ(screen().find("editor"), std::string::npos) << screen();
}

// Regression: the log held commands with their line breaks turned into spaces, and a re-run ran
// that: a here-document re-run left its file empty, a three-line zsh loop was a parse error. The
// log holds the shell's own text byte for byte; each re-run from the overlay, with the output
// file deleted first, makes the file again.
TEST_P(HistoryOverShells, ReRunsDoWhatTheLoggedCommandsDid)
{
    test::TempHome home;
    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/usr/bin/" + GetParam();
    settings->shell.args = {};
    settings->shell.integration = true;
    open(settings, false);
    bool const bash = GetParam() == "bash";
    PaneId const pane = model().active_pane();
    auto const& log = [&]() -> terminal::CommandLog const& {
        return cx.app().read(view().panes().at(pane)).command_log();
    };
    auto screen = [&] { return terminal::test::screen_text(cx.app().read(view().panes().at(pane))); };
    auto const& terminal_pane = [&]() -> terminal::TerminalPane const& { return cx.app().read(view().panes().at(pane)); };
    auto finished = [&] { return terminal::test::finished_commands(terminal_pane()); };
    // The prompt after the command that took the count past `before`: a request made before
    // its A mark names the prompt before it.
    auto prompt_after = [&](std::size_t before) {
        return terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(terminal_pane(), before); });
    };
    auto at_prompt = [&] { return log().last_prompt_line() && !log().running() && terminal_pane().at_announced_prompt(); };
    ASSERT_TRUE(terminal::test::wait_for(cx, at_prompt)) << screen();
    auto const run_lines = [&](std::vector<std::string_view> const& lines) {
        auto const before = finished();
        for (auto const line : lines) {
            type(line);
            keys("enter");
        }
        return prompt_after(before);
    };

    struct Case {
        std::string_view name;
        std::vector<std::string_view> lines;
        std::string_view file;
        std::string_view logged_by_bash, logged_by_zsh;
        std::string_view content;
    };
    Case const cases[] = {
        { "HereDocument", { "cat > notes.txt <<E", "precious data", "E" }, "notes.txt",
          "cat > notes.txt <<E\nprecious data\nE", "cat > notes.txt <<E\nprecious data\nE", "precious data\n" },
        // bash's history joins the lines as bash ran them; zsh keeps them as typed.
        { "ThreeLineLoop", { "for i in 1 2; do", "echo $i >> loop.txt", "done" }, "loop.txt",
          "for i in 1 2; do echo $i >> loop.txt; done", "for i in 1 2; do\necho $i >> loop.txt\ndone", "1\n2\n" },
        { "TwoLineString", { "printf '%s' 'multi", "line' > quoted.txt" }, "quoted.txt",
          "printf '%s' 'multi\nline' > quoted.txt", "printf '%s' 'multi\nline' > quoted.txt", "multi\nline" },
        // The history expansion is what ran, and what the log holds.
        { "HistoryExpansion", { "echo bang >> bang.txt", "!!" }, "bang.txt",
          "echo bang >> bang.txt", "echo bang >> bang.txt", "bang\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "HistoryExpansion")
            ASSERT_TRUE(run_lines({ c.lines[0] })) << screen();
        ASSERT_TRUE(run_lines(c.name == "HistoryExpansion" ? std::vector { c.lines[1] } : c.lines)) << screen();
        auto const logged = std::string(bash ? c.logged_by_bash : c.logged_by_zsh);
        EXPECT_EQ(log().entries().back().command, logged);
        EXPECT_TRUE(log().entries().back().rerunnable());

        fs::remove(dir.path / c.file);
        keys("ctrl-shift-r");
        type(c.file);
        auto const* history = open_kind<overlay::CommandHistory>();
        ASSERT_NE(history, nullptr);
        ASSERT_FALSE(history->results.empty());
        EXPECT_EQ(history->entries[history->results[0].index].command, logged);
        // The list shows the command on one line, each line break a visible mark.
        auto const row = text_of(ui::ElementId("history-item", 0));
        EXPECT_NE(row.find("\n" + sys::shown_text(logged) + "\n"), std::string::npos) << row;
        EXPECT_EQ(row.find("\u21B5") != std::string::npos, logged.find('\n') != std::string::npos) << row;
        auto const before = finished();
        keys("ctrl-enter");
        ASSERT_TRUE(prompt_after(before)) << screen();
        EXPECT_EQ(read_file(dir.path / c.file), c.content) << screen();
        EXPECT_EQ(log().entries().back().command, logged) << "the re-run is logged as exactly";
    }

    if (!bash)
        return;
    // Without a history entry bash gives no text: the entry shows the screen's and is listed,
    // but neither run nor inserted.
    ASSERT_TRUE(run_lines({ "set +o history" })) << screen();
    ASSERT_TRUE(run_lines({ "echo off >> off.txt" })) << screen();
    EXPECT_EQ(log().entries().back().command, "echo off >> off.txt");
    EXPECT_FALSE(log().entries().back().rerunnable());
    fs::remove(dir.path / "off.txt");
    keys("ctrl-shift-r");
    type("off.txt");
    auto const* history = open_kind<overlay::CommandHistory>();
    ASSERT_NE(history, nullptr);
    ASSERT_FALSE(history->results.empty());
    EXPECT_NE(text_of(ui::ElementId("history-item", 0)).find(history_screen_only_tag), std::string::npos);
    auto const before = log().entries().size();
    keys("ctrl-enter");
    ASSERT_FALSE(view().toasts().empty());
    EXPECT_EQ(view().toasts().back().message, history_not_rerunnable);
    keys("escape");
    // An empty line, so the shell has had time to run anything sent: the prompt after it.
    auto const line = log().last_prompt_line();
    keys("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_below(terminal_pane(), line); }))
        << screen();
    EXPECT_GE(log().entries().size(), before);
    EXPECT_FALSE(fs::exists(dir.path / "off.txt")) << screen();
}

// Regression: `true`, 400 spaces, then a payload was listed as plain `true`, and choosing it ran
// the payload. The chosen row shows the whole text, with the hidden characters in a visible form,
// before it can run; one too long to show whole is not run at all.
TEST_P(HistoryOverShells, AHiddenTailShowsWholeBeforeItCanRun)
{
    test::TempHome home;
    auto settings = std::make_shared<config::Config>();
    settings->shell.program = "/usr/bin/" + GetParam();
    settings->shell.args = {};
    settings->shell.integration = true;
    open(settings, false);
    PaneId const pane = model().active_pane();
    auto const& log = [&]() -> terminal::CommandLog const& {
        return cx.app().read(view().panes().at(pane)).command_log();
    };
    auto screen = [&] { return terminal::test::screen_text(cx.app().read(view().panes().at(pane))); };
    auto at_prompt = [&] {
        return log().last_prompt_line() && !log().running() && cx.app().read(view().panes().at(pane)).at_announced_prompt();
    };
    ASSERT_TRUE(terminal::test::wait_for(cx, at_prompt)) << screen();
    struct Case {
        std::string_view name;
        std::string hidden; // between `true` and the payload
        std::string_view shown; // how the list shows it
    };
    Case const cases[] = {
        { "Spaces", std::string(400, ' '), "\u27E8400 spaces\u27E9" },
        { "ZeroWidthAndNoBreak", ";\u200B\u00A0", ";\u27E8U+200B\u27E9\u27E8U+00A0\u27E9" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto const marker = dir.path / std::string(c.name);
        auto const before = log().entries().size();
        type("true" + c.hidden + "; touch " + marker.string());
        keys("enter");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return log().entries().size() > before && at_prompt(); })) << screen();
        ASSERT_TRUE(fs::exists(marker));
        fs::remove(marker);

        keys("ctrl-shift-r");
        type(std::string(c.name));
        auto const* history = open_kind<overlay::CommandHistory>();
        ASSERT_NE(history, nullptr);
        ASSERT_FALSE(history->results.empty());
        // The chosen row: the whole text, the payload and the hidden characters' visible form.
        auto whole = text_of(ui::ElementId("history-whole"));
        std::erase(whole, '\n'); // where it wraps
        EXPECT_NE(whole.find(std::string("true") + std::string(c.shown) + "; touch " + marker.string()), std::string::npos)
            << whole;
        auto const finished = terminal::test::finished_commands(cx.app().read(view().panes().at(pane)));
        keys("ctrl-enter");
        EXPECT_TRUE(terminal::test::wait_for(cx, [&] {
            return terminal::test::at_prompt_after(cx.app().read(view().panes().at(pane)), finished);
        })) << screen();
        EXPECT_TRUE(fs::exists(marker)) << screen();
    }

    // Too long to show whole: listed cut, and not run.
    auto const marker = dir.path / "long";
    auto const before = log().entries().size();
    type("true " + std::string(700, 'x') + " || touch " + marker.string());
    keys("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return log().entries().size() > before && at_prompt(); })) << screen();
    auto const logged = log().entries().size();
    keys("ctrl-shift-r");
    type("xxxxx");
    ASSERT_NE(open_kind<overlay::CommandHistory>(), nullptr);
    EXPECT_EQ(text_of(ui::ElementId("history-whole")), "<absent>");
    auto const row = text_of(ui::ElementId("history-item", 0));
    EXPECT_NE(row.find("\u2026"), std::string::npos) << row;
    keys("ctrl-enter");
    ASSERT_FALSE(view().toasts().empty());
    EXPECT_EQ(view().toasts().back().message, history_too_long);
    keys("escape");
    // An empty line: the prompt after it comes once the shell has run anything sent before.
    auto const line = log().last_prompt_line();
    keys("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        return terminal::test::at_prompt_below(cx.app().read(view().panes().at(pane)), line);
    })) << screen();
    EXPECT_EQ(log().entries().size(), logged) << "it ran again:\n" << screen();
}

INSTANTIATE_TEST_SUITE_P(App, HistoryOverShells, ::testing::Values("bash", "zsh"));

}
}
