// Every action of the catalogue, dispatched in a real window from where its scope puts it (a
// pane, the file tree, the workspaces panel or an open overlay), must do what it says: each row
// names the parts of the window that the action changes, and the test fails when the action
// changes anything else, or nothing. Rows whose action has nothing to act on name no part: they
// must change nothing and report nothing. The rows run in order in one window, so a row may
// rely on what the rows before it left (a closed tab to reopen, a second workspace).
#include "app/quorvex.hpp"
#include "app/start.hpp"
#include "cli.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "keymap/registry.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "../terminal/pane_scenario.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Where { Pane, Tree, Panel, Palette, Finder, History, Prompt, Picker, About };

struct Row {
    std::string_view id;
    Where where;
    // The parts of the window the action changes, blank-separated; empty: nothing may change.
    std::string_view changes;
    // Keys pressed first, where the row needs something to act on.
    std::string_view keys {};
};

std::string describe(PaneNode const& node)
{
    if (auto const* split = node.if_split()) {
        std::ostringstream out;
        out << (split->axis == Axis::Horizontal ? "h(" : "v(");
        for (std::size_t i = 0; i < split->children.size(); ++i)
            out << describe(split->children[i]) << ":" << split->ratios[i] << " ";
        out << ")";
        return out.str();
    }
    return std::to_string(std::get<PaneId>(node.value));
}

class EveryAction : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window's own "New Window" reads the settings file afresh and needs the start options.
        for (char const* name : { "QUORVEX_CONFIG", "SHELL" })
            if (char const* old = std::getenv(name))
                saved_env[name] = old;
        ::setenv("QUORVEX_CONFIG", (home.path() / "config.toml").c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
        static bool const options_set = (cli::set_options({}), true);
        (void)options_set;

        fs::create_directories(home.path() / "cache");
        // The settings file exists from the start and says what the window is opened with: "New
        // Window" would otherwise write the first-run file, and the watcher's reload of it would
        // land in whichever row runs a moment later (a theme picker's preview put back, say).
        std::ofstream(home.path() / "config.toml") << "[tree]\nopen_on_startup = false\n\n[notifications]\nenabled = false\n";
        fs::create_directories(work / "docs");
        std::ofstream(work / "docs" / "guide.md") << "# Guide\n";
        std::ofstream(work / "notes.txt") << "notes\n";
        std::ofstream(work / ".hidden") << "\n";

        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(settings->keymap));
        install_application_actions(cx.app());
        auto options = test::cat_pane_options(settings, home.path());
        options.directory = work;
        options.config_path = home.path() / "config.toml";
        options.check_updates = [] { return update::CheckResult(update::NoUpdate {}); };
        root = test::open_root_window(cx, window, std::move(options));
        press("ctrl-w l"); // any key: the window has taken focus
    }
    void TearDown() override
    {
        for (char const* name : { "QUORVEX_CONFIG", "SHELL" }) {
            if (auto it = saved_env.find(name); it != saved_env.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    Quorvex const& view() { return root.read(cx.app()); }
    WindowModel const& model() { return view().model(); }
    tree::FileTree const& tree() { return view().file_tree().read(cx.app()); }
    terminal::TerminalPane const& active_pane() { return view().panes().at(model().active_pane()).read(cx.app()); }

    void press(std::string_view keys)
    {
        window->simulate_keystrokes(keys);
        cx.run_until_parked();
    }
    void update(std::function<void(Quorvex&, ui::Context<Quorvex>&)> body)
    {
        root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { body(q, c); });
        cx.run_until_parked();
    }

    // What a user can see of the window and the desktop, part by part.
    std::map<std::string, std::string> observe()
    {
        std::map<std::string, std::string> parts;
        auto const& m = model();
        {
            std::ostringstream out;
            auto const& ws = m.shown_workspace();
            out << ws.active_tab << "/" << ws.tabs.size() << ":";
            for (auto const& tab : ws.tabs) {
                out << " [" << tab.title.value_or("");
                for (auto id : panes::leaves(tab.root))
                    out << " " << id;
                out << "]";
            }
            parts["tabs"] = out.str();
        }
        {
            auto const& tab = m.shown_tab();
            parts["panes"] = describe(tab.root) + " zoom " + (tab.zoomed ? std::to_string(*tab.zoomed) : "-")
                             + (tab.broadcast ? " broadcast" : "");
        }
        {
            std::ostringstream out;
            out << m.active_workspace() << "/" << m.workspaces().size() << " selected " << m.selected_workspace()
                << (view().pending_delete_workspace() ? " asking" : "");
            for (auto const& ws : m.workspaces())
                out << " [" << ws.name << (ws.pinned ? " pinned" : "") << "]";
            parts["workspaces"] = out.str();
        }
        switch (view().focused_area()) {
        case FocusArea::Terminal: parts["focus"] = "pane " + std::to_string(m.active_pane()); break;
        case FocusArea::Tree: parts["focus"] = "tree"; break;
        case FocusArea::Workspaces: parts["focus"] = "panel"; break;
        case FocusArea::Other: parts["focus"] = view().overlay() ? "overlay" : "other"; break;
        }
        if (auto const& o = view().overlay()) {
            std::ostringstream out;
            out << "kind " << o->index();
            std::visit(
                [&](auto const& open) {
                    if constexpr (requires { open.selected; })
                        out << " row " << open.selected;
                },
                *o);
            auto const edit = root.update(cx.app(), [](Quorvex& q, ui::Context<Quorvex>&) {
                auto const* e = q.overlay_line_edit();
                return e ? std::optional(*e) : std::nullopt;
            });
            if (edit)
                out << " text " << edit->text << " " << (edit->anchor ? std::to_string(*edit->anchor) : "") << "-" << edit->cursor;
            parts["overlay"] = out.str();
        }
        parts["drawer"] = view().drawer_open() ? "open" : "";
        parts["menu"] = view().app_menu_open() ? "open" : "";
        for (auto const& toast : view().toasts())
            parts["toasts"] += toast.message + "\n";
        parts["clipboard"] = cx.platform().clipboard.value_or("");
        std::set<float> offsets;
        for (auto const& [id, pane] : view().panes())
            offsets.insert(pane.read(cx.app()).zoom_delta());
        for (float offset : offsets)
            parts["fonts"] += std::to_string(offset) + " ";
        parts["theme"] = view().theme()->name;
        parts["bars"] = std::string(view().tabs_shown() ? "tabs " : "") + (view().status_shown() ? "status" : "");
        auto& native = window->native();
        parts["window"] = std::to_string(native.minimizations) + (native.is_maximized() ? " zoomed" : "")
                          + (native.is_fullscreen() ? " full" : "") + " windows "
                          + std::to_string(cx.app().windows().size());
        {
            auto const& p = cx.platform();
            std::ostringstream out;
            for (auto const& url : p.opened_urls)
                out << url << " ";
            for (auto const& path : p.revealed_paths)
                out << path.string() << " ";
            out << p.hides << p.hide_others << (p.quit_requested ? " quit" : "");
            parts["desktop"] = out.str();
        }
        {
            auto const& t = tree();
            std::ostringstream out;
            out << t.root().string() << " rows " << t.rows().size() << " at " << t.selected() << " mode "
                << int(t.mode().kind) << " filter " << t.filter().text << (t.show_hidden() ? " hidden" : "");
            parts["tree"] = out.str();
        }
        {
            auto const& pane = active_pane();
            auto const& search = pane.search();
            std::ostringstream out;
            if (search.is_open())
                out << "search " << search.regex << search.case_sensitive << search.whole_word << " ";
            if (pane.copy_mode())
                out << "copy mode ";
            out << "selection " << pane.selection_text().value_or("-");
            parts["pane"] = out.str();
        }
        parts["screen"] = terminal::test::screen_text(active_pane());
        return parts;
    }

    // Puts focus where the row's scope needs it, with the window otherwise as the last row left it.
    void go_to(Where where)
    {
        update([](Quorvex& q, ui::Context<Quorvex>& c) {
            if (q.overlay())
                q.close_overlay(c);
            if (q.app_menu_open())
                q.toggle_app_menu(c);
        });
        auto act = [&](std::string_view id) {
            ASSERT_TRUE(window->window().dispatch_action(*keymap::make_ui_action(id).value())) << id;
            cx.run_until_parked();
        };
        // The drawer is closed unless the row acts in it, so opening it shows.
        if (view().drawer_open() && where != Where::Tree && where != Where::Panel)
            act("drawer::toggle");
        switch (where) {
        case Where::Pane: act("drawer::focus_terminal"); break;
        case Where::Tree:
            act("drawer::focus_tree");
            ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return !tree().rows().empty(); }));
            break;
        case Where::Panel: act("drawer::focus_workspaces"); break;
        case Where::Palette:
            act("app::palette");
            window->simulate_input("split");
            break;
        case Where::Finder:
            act("app::file_finder");
            ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return observe()["overlay"].starts_with("kind 3"); }));
            break;
        case Where::History: act("terminal::history"); break;
        case Where::Prompt: act("tab::rename"); window->simulate_input("old"); break;
        case Where::Picker: act("app::select_theme"); break;
        case Where::About: act("app::about"); break;
        }
        cx.run_until_parked();
    }

    // Dispatches the row's action where its scope puts it and compares what changed.
    void run(Row const& row)
    {
        SCOPED_TRACE(std::string(row.id));
        go_to(row.where);
        if (!row.keys.empty()) {
            auto const screen = observe()["screen"];
            press(row.keys);
            if (row.where == Where::Pane) {
                ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return observe()["screen"] != screen; }));
            }
        }
        auto const before = observe();
        auto action = keymap::make_ui_action(row.id);
        ASSERT_TRUE(action.has_value());
        EXPECT_TRUE(window->window().dispatch_action(**action)) << row.id << " reached no handler";
        cx.run_until_parked();

        std::set<std::string> wanted;
        std::istringstream words { std::string(row.changes) };
        for (std::string word; words >> word;)
            wanted.insert(word);
        // What the pane's program echoes arrives from its own thread.
        if (wanted.contains("screen"))
            terminal::test::wait_for(cx, [&] { return observe()["screen"] != before.at("screen"); });
        auto const after = observe();
        std::set<std::string> changed;
        for (auto const& [part, text] : after) {
            auto const was = before.find(part);
            if (was == before.end() ? !text.empty() : was->second != text)
                changed.insert(part);
        }
        for (auto const& [part, text] : before)
            if (!after.contains(part))
                changed.insert(part);
        // The screen is compared only where a row expects it: a pane's late echo is no change.
        if (!wanted.contains("screen"))
            changed.erase("screen");
        std::string diff;
        for (auto const& part : changed)
            diff += part + ": \"" + (before.contains(part) ? before.at(part) : "") + "\" -> \""
                    + (after.contains(part) ? after.at(part) : "") + "\"\n";
        EXPECT_EQ(changed, wanted) << row.id << "\n" << diff;
        auto const problem = model().invariant_violation();
        EXPECT_FALSE(problem.has_value()) << row.id << ": " << problem.value_or("");
    }

    std::map<std::string, std::string> saved_env;
    // Home too: a new workspace starts there, and the tree follows it.
    test::TempHome home;
    fs::path const work = home.path() / "work";
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(EveryAction, ActsWhereItsScopePutsIt)
{
    // Three tabs, the middle one shown and split in two: most rows have something to act on.
    press("ctrl-shift-t");
    press("ctrl-shift-t");
    press("alt-2");
    press("ctrl-w v");
    window->simulate_input("hello\r");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return observe()["screen"].find("hello") != std::string::npos; }));

    static constexpr Row rows[] = {
        // Tabs and the window: three tabs, the middle one shown.
        { "tab::next", Where::Pane, "tabs panes focus" },
        { "tab::previous", Where::Pane, "tabs panes focus" },
        { "tab::select_1", Where::Pane, "tabs panes focus" },
        { "tab::select_3", Where::Pane, "tabs panes focus" },
        { "tab::select_2", Where::Pane, "tabs panes focus" },
        { "tab::select_4", Where::Pane, "" },
        { "tab::select_5", Where::Pane, "" },
        { "tab::select_6", Where::Pane, "" },
        { "tab::select_7", Where::Pane, "" },
        { "tab::select_8", Where::Pane, "" },
        { "tab::select_9", Where::Pane, "" },
        { "tab::move_right", Where::Pane, "tabs" },
        { "tab::move_left", Where::Pane, "tabs" },
        { "tab::rename", Where::Pane, "overlay focus" },
        { "tab::new", Where::Pane, "tabs panes focus" },
        { "window::close", Where::Pane, "tabs panes focus" },
        { "tab::reopen", Where::Pane, "tabs panes focus" },
        { "tab::select_2", Where::Pane, "tabs panes focus" },
        { "window::minimize", Where::Pane, "window" },
        { "window::zoom", Where::Pane, "window" },
        { "window::toggle_fullscreen", Where::Pane, "window" },
        { "window::new", Where::Pane, "window" },
        // Panes: the shown tab holds two panes side by side, the right one focused.
        { "pane::focus_left", Where::Pane, "focus" },
        { "pane::focus_right", Where::Pane, "focus" },
        { "pane::focus_up", Where::Pane, "" },
        { "pane::focus_down", Where::Pane, "" },
        { "pane::wider", Where::Pane, "panes" },
        { "pane::narrower", Where::Pane, "panes" },
        { "pane::taller", Where::Pane, "" },
        { "pane::shorter", Where::Pane, "" },
        { "pane::wider", Where::Pane, "panes" },
        { "pane::equalize", Where::Pane, "panes" },
        { "pane::zoom", Where::Pane, "panes" },
        { "pane::zoom", Where::Pane, "panes" },
        { "pane::broadcast", Where::Pane, "panes" },
        { "pane::broadcast", Where::Pane, "panes" },
        { "pane::swap", Where::Pane, "tabs panes" },
        { "pane::set_startup_command", Where::Pane, "overlay focus" },
        { "pane::split_down", Where::Pane, "tabs panes focus" },
        { "pane::split_up", Where::Pane, "tabs panes focus" },
        { "pane::split_left", Where::Pane, "tabs panes focus" },
        { "pane::only", Where::Pane, "overlay focus" },
        { "pane::close", Where::Pane, "tabs panes focus" },
        { "pane::split_right", Where::Pane, "tabs panes focus" },
        // The pane's own actions, on a pane whose program echoed a line.
        { "terminal::select_all", Where::Pane, "pane", "h e l l o enter" },
        { "terminal::copy", Where::Pane, "clipboard" },
        { "terminal::paste", Where::Pane, "screen pane" },
        { "terminal::clear_scrollback", Where::Pane, "pane" },
        { "terminal::search", Where::Pane, "pane" },
        { "terminal::search_regex", Where::Pane, "pane" },
        { "terminal::search_case", Where::Pane, "pane" },
        { "terminal::search_word", Where::Pane, "pane" },
        { "terminal::search", Where::Pane, "pane" },
        { "terminal::copy_mode", Where::Pane, "pane" },
        { "terminal::copy_mode", Where::Pane, "pane" },
        { "terminal::prompt_up", Where::Pane, "" },
        { "terminal::prompt_down", Where::Pane, "" },
        { "terminal::copy_last_output", Where::Pane, "" },
        { "terminal::copy_last_command", Where::Pane, "" },
        { "terminal::copy_last_block", Where::Pane, "" },
        { "terminal::font_increase", Where::Pane, "fonts" },
        { "terminal::font_decrease", Where::Pane, "fonts" },
        { "terminal::font_decrease", Where::Pane, "fonts" },
        { "terminal::font_reset", Where::Pane, "fonts" },
        // The application.
        { "app::palette", Where::Pane, "overlay focus" },
        { "app::file_finder", Where::Pane, "overlay focus" },
        { "terminal::history", Where::Pane, "overlay focus" },
        { "app::select_theme", Where::Pane, "overlay focus" },
        { "app::about", Where::Pane, "overlay focus" },
        { "app::menu", Where::Pane, "menu" },
        { "app::toggle_status_bar", Where::Pane, "bars" },
        { "app::toggle_tab_bar", Where::Pane, "bars" },
        { "app::install_update", Where::Pane, "" },
        { "app::check_for_updates", Where::Pane, "toasts" },
        // The pane runs a program, so the editor gets a tab of its own.
        { "app::settings", Where::Pane, "tabs panes focus" },
        { "app::changelog", Where::Pane, "tabs panes focus" },
        { "app::help", Where::Pane, "desktop" },
        { "app::report_issue", Where::Pane, "desktop" },
        { "app::hide", Where::Pane, "desktop" },
        { "app::hide_others", Where::Pane, "desktop" },
        // The drawer.
        { "drawer::toggle", Where::Pane, "drawer" },
        { "drawer::focus_tree", Where::Pane, "drawer focus" },
        { "drawer::focus_workspaces", Where::Pane, "drawer focus" },
        { "drawer::focus_terminal", Where::Pane, "" },
        { "drawer::focus_toggle", Where::Pane, "drawer focus" },
        { "drawer::reveal", Where::Pane, "drawer focus" },
        // Workspaces, from anywhere and from the panel; the tree follows the shown pane's directory.
        { "workspace::new", Where::Pane, "tabs panes focus workspaces tree" },
        { "workspace::select_1", Where::Pane, "tabs panes focus workspaces tree" },
        { "workspace::select_2", Where::Pane, "tabs panes focus workspaces tree" },
        { "workspace::select_3", Where::Pane, "" },
        { "workspace::select_4", Where::Pane, "" },
        { "workspace::select_5", Where::Pane, "" },
        { "workspace::select_6", Where::Pane, "" },
        { "workspace::select_7", Where::Pane, "" },
        { "workspace::select_8", Where::Pane, "" },
        { "workspace::select_9", Where::Pane, "" },
        { "workspace::down", Where::Panel, "" },
        { "workspace::up", Where::Panel, "workspaces" },
        { "workspace::open", Where::Panel, "focus" },
        { "workspace::toggle_persist", Where::Panel, "workspaces" },
        { "workspace::rename", Where::Panel, "overlay focus" },
        { "workspace::add", Where::Panel, "overlay focus" },
        { "workspace::edit_startup_commands", Where::Panel, "overlay focus" },
        { "workspace::delete", Where::Panel, "workspaces" },
        { "workspace::escape", Where::Panel, "workspaces" },
        { "workspace::escape", Where::Panel, "focus" },
        { "workspace::select_1", Where::Pane, "tabs panes focus workspaces tree" },
        { "overlay::confirm_reveal", Where::Finder, "drawer tree focus overlay" },
        // The file tree: docs/ (with guide.md), notes.txt and a hidden file.
        { "tree::down", Where::Tree, "tree", "g g" },
        { "tree::up", Where::Tree, "tree" },
        { "tree::bottom", Where::Tree, "tree" },
        { "tree::top", Where::Tree, "tree" },
        { "tree::half_page_down", Where::Tree, "tree" },
        { "tree::half_page_up", Where::Tree, "tree" },
        { "tree::expand", Where::Tree, "tree" },
        { "tree::expand", Where::Tree, "tree" },
        { "tree::copy_path", Where::Tree, "clipboard" },
        { "tree::reveal_in_finder", Where::Tree, "desktop" },
        // cat asked for no bracketed paste: the path is not typed, and a toast says so.
        { "tree::yank_path", Where::Tree, "toasts focus" },
        { "tree::yank_path_absolute", Where::Tree, "toasts focus" },
        { "tree::parent", Where::Tree, "tree" },
        { "tree::collapse", Where::Tree, "tree" },
        { "tree::toggle_hidden", Where::Tree, "tree" },
        { "tree::toggle_hidden", Where::Tree, "tree" },
        { "tree::refresh", Where::Tree, "" },
        { "tree::filter", Where::Tree, "tree" },
        { "tree::escape", Where::Tree, "tree" },
        { "tree::delete", Where::Tree, "tree" },
        { "tree::escape", Where::Tree, "tree" },
        { "tree::add", Where::Tree, "overlay focus" },
        { "tree::rename", Where::Tree, "overlay focus" },
        { "tree::move", Where::Tree, "overlay focus" },
        { "tree::open", Where::Tree, "tree" },
        // The panes run no shell: moving one is refused with a notice.
        { "tree::cd", Where::Tree, "toasts" },
        { "tree::set_root", Where::Tree, "tree toasts" },
        { "tree::root_up", Where::Tree, "tree toasts" },
        // The preview's pane is in docs/, where the tree follows it.
        { "tree::preview", Where::Tree, "tabs panes focus tree", "g g j l" },
        { "tree::escape", Where::Tree, "focus" },
        // The overlays.
        { "overlay::next", Where::Palette, "overlay" },
        { "overlay::prev", Where::Palette, "overlay" },
        { "overlay::next", Where::Prompt, "" },
        { "overlay::prev", Where::Picker, "overlay theme" },
        { "overlay::confirm", Where::Palette, "tabs panes focus overlay" },
        { "overlay::confirm_alt", Where::Palette, "tabs panes focus overlay" },
        { "overlay::confirm_reveal", Where::Palette, "tabs panes focus overlay" },
        { "overlay::confirm", Where::Prompt, "tabs focus overlay" },
        { "overlay::confirm", Where::About, "focus overlay" },
        { "overlay::cancel", Where::History, "focus overlay" },
        { "overlay::cancel", Where::Picker, "focus overlay theme", "down" },
        { "terminal::select_all", Where::Prompt, "overlay" },
        { "terminal::copy", Where::Prompt, "clipboard", "shift-home" },
        { "terminal::paste", Where::Palette, "overlay" },
        { "terminal::select_all", Where::About, "" },
        // Last: it ends the application.
        { "app::quit", Where::Pane, "desktop" },
    };
    std::set<std::string_view> covered;
    for (auto const& row : rows) {
        run(row);
        covered.insert(row.id);
        if (row.id == "window::new") {
            for (auto* other : cx.app().windows())
                if (other != &window->window())
                    other->close();
            cx.run_until_parked();
        }
    }
    for (auto const& info : keymap::registry::ACTIONS)
        EXPECT_TRUE(covered.contains(info.id)) << info.id << " has no row";
}

// Whatever the shell, the settings file goes to the editor: a shell without integration (here
// sh) once got the drawer and a notice instead. The pane runs a program, so the editor line
// becomes the startup command of a tab of its own.
TEST_F(EveryAction, SettingsOpenInTheEditorWhateverTheShell)
{
    press("ctrl-,");
    ASSERT_EQ(model().shown_workspace().tabs.size(), 2u);
    auto const command = view().startup_command(model().active_pane());
    ASSERT_TRUE(command.has_value());
    EXPECT_NE(command->text.find((home.path() / "config.toml").string()), std::string::npos) << command->text;
    EXPECT_EQ(command->on_exit, OnExit::Close);
    EXPECT_FALSE(view().drawer_open());
    EXPECT_TRUE(view().toasts().empty());
    EXPECT_TRUE(view().recent_files().empty());
}

}
}
