// Every key of the settings file, saved into the file a real window watches, must change what
// the key says and when it says: at once in the running window, only in panes opened afterwards,
// or only in windows opened afterwards. Each row names the parts of the window that the save
// changes and the test fails when anything else changes, or nothing. The rows run in order in
// one window and add up: each row's key stays in the file for the rows after it, except rows
// whose value is refused, which must change nothing but the error toast.
#include "app/quorvex.hpp"
#include "app/start.hpp"
#include "cli.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "terminal/ui_color.hpp"
#include "../terminal/pane_scenario.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// When a key takes effect.
enum class When {
    Now, // in the running window, on save
    NewPane, // in panes opened after the save; the row opens a tab to look
    NewWindow, // in windows opened after the save; the row opens one to look
    Refused, // never: the value is refused with an error toast and leaves the file again
    // Refused by the running window as above, while a window opened meanwhile takes the file
    // whole and shows why the value is not used; the row opens one to look.
    RefusedUntilNewWindow,
};

struct Row {
    std::string_view section; // "" for a root key
    std::string_view key;
    std::string_view value; // TOML text
    When when;
    // The parts of the window the save changes, blank-separated; empty: nothing may change.
    std::string_view changes;
    // "part~text": the part must hold the text afterwards (for NewPane and NewWindow rows, the
    // part as the new tab or window shows it).
    std::string_view shows {};
    // Keys pressed after the save, before looking (a binding to try).
    std::string_view keys {};
    // Text typed after the save into the focused pane, or into the new pane of a NewPane row;
    // "<drag>" drags across the focused pane's first line instead.
    std::string_view typed {};
    // Keys pressed before the save (an overlay to open); the row ends by closing any overlay.
    std::string_view first {};
};

std::string hex(ui::Rgba c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f),
                  int(c.b * 255 + 0.5f), int(c.a * 255 + 0.5f));
    return text;
}

bool inside(ui::Bounds const& inner, ui::Bounds const& outer)
{
    return inner.origin.x >= outer.origin.x - 0.5f && inner.origin.y >= outer.origin.y - 0.5f
        && inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + 0.5f
        && inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + 0.5f;
}

class EverySetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (char const* name : { "QUORVEX_CONFIG", "SHELL", "PATH" })
            if (char const* old = std::getenv(name))
                saved_env[name] = old;
        ::setenv("QUORVEX_CONFIG", settings_path().c_str(), 1);
        ::setenv("PATH", (home.path().string() + ":" + saved_env["PATH"]).c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
        static bool const options_set = (cli::set_options({}), true);
        (void)options_set;

        fs::create_directories(home.path() / "cache");
        fs::create_directories(work / "docs");
        std::ofstream(work / "docs" / "guide.md") << "# Guide\n";
        std::ofstream(work / "notes.txt") << "notes\n";
        std::ofstream(work / ".hidden") << "\n";
        // A work tree whose files git has never seen, one of them ignored.
        std::ofstream(work / ".gitignore") << "notes.txt\n";
        ASSERT_EQ(std::system(("git init -q " + work.string()).c_str()), 0);
        // A shell stand-in that says how it was started, then reads and echoes like cat.
        std::ofstream(home.path() / "quorvex-fake-shell") << "#!/bin/sh\necho \"fake-shell $*\"\nexec cat\n";
        fs::permissions(home.path() / "quorvex-fake-shell", fs::perms::owner_all);

        write_settings();
        auto loaded = config::Config::deserialize(settings_text());
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        auto settings = std::make_shared<config::Config const>(std::move(*loaded));
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap(settings->keymap));
        install_application_actions(cx.app());
        QuorvexOptions options;
        options.config = settings;
        options.directory = work;
        options.cache_dir = home.path() / "cache";
        options.config_path = settings_path();
        options.check_updates = [] { return update::CheckResult(update::NoUpdate {}); };
        root = test::open_root_window(cx, window, std::move(options));
        press("ctrl-w l"); // any key: the window has taken focus
    }
    void TearDown() override
    {
        for (char const* name : { "QUORVEX_CONFIG", "SHELL", "PATH" }) {
            if (auto it = saved_env.find(name); it != saved_env.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    fs::path settings_path() const { return home.path() / "config.toml"; }

    // The file as the rows so far left it: sections in the order first named, keys likewise.
    std::string settings_text(Row const* transient = nullptr) const
    {
        auto entries = kept;
        if (transient)
            set(entries, *transient);
        std::string text;
        for (auto const& [section, keys] : entries) {
            if (!section.empty())
                text += "\n[" + section + "]\n";
            for (auto const& [key, value] : keys)
                text += key + " = " + value + "\n";
        }
        return text;
    }
    using Entries = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
    static void set(Entries& entries, Row const& row)
    {
        auto section = std::find_if(entries.begin(), entries.end(), [&](auto const& s) { return s.first == row.section; });
        if (section == entries.end())
            section = entries.insert(row.section.empty() ? entries.begin() : entries.end(),
                                     { std::string(row.section), {} });
        auto& keys = section->second;
        auto key = std::find_if(keys.begin(), keys.end(), [&](auto const& k) { return k.first == row.key; });
        if (key == keys.end())
            keys.emplace_back(std::string(row.key), std::string(row.value));
        else
            key->second = std::string(row.value);
    }
    void write_settings(Row const* transient = nullptr)
    {
        // Written in place, as most editors save: the watcher must see the change either way.
        std::ofstream(settings_path(), std::ios::trunc) << settings_text(transient);
    }

    Quorvex const& view() { return root.read(cx.app()); }
    WindowModel const& model() { return view().model(); }
    terminal::TerminalPane const& pane(PaneId id) { return view().panes().at(id).read(cx.app()); }
    terminal::TerminalPane const& active_pane() { return pane(model().active_pane()); }

    void press(std::string_view keys)
    {
        window->simulate_keystrokes(keys);
        cx.run_until_parked();
    }
    void act(std::string_view id)
    {
        ASSERT_TRUE(window->window().dispatch_action(*keymap::make_ui_action(id).value())) << id;
        cx.run_until_parked();
    }

    // The colours and glyphs painted inside an element: a region's background and text.
    std::string painted_in(ui::ElementId const& id, std::optional<ui::ElementId> except = std::nullopt)
    {
        auto const bounds = window->bounds_of(id);
        if (!bounds)
            return "";
        auto const& scene = window->scene();
        // Toasts float over the panes; what they show is a part of its own. A message's text may
        // be drawn past its box (its last wrapped line below it), hence the margins.
        auto toasts = view().toasts().empty() ? std::nullopt : window->bounds_of("toasts");
        if (toasts) {
            toasts->origin.x -= 40;
            toasts->size.width += 80;
            toasts->size.height += 40;
        }
        // The status bar's git segment answers when git does, whatever the row.
        auto const left_out = except ? window->bounds_of(*except) : std::nullopt;
        // An open overlay floats over the panes too.
        // Its height follows its list, so everything below its top is left out.
        auto overlay = id == ui::ElementId("overlay") ? std::nullopt : window->bounds_of("overlay");
        if (overlay)
            overlay->size.height = 10000;
        auto counts = [&](ui::Bounds const& b) {
            return inside(b, *bounds) && !(toasts && inside(b, *toasts)) && !(left_out && inside(b, *left_out))
                && !(overlay && inside(b, *overlay));
        };
        std::set<std::string> colours;
        std::size_t glyphs = 0;
        std::uint64_t hash = 1469598103934665603ull;
        auto mix = [&](std::uint64_t v) { hash = (hash ^ v) * 1099511628211ull; };
        for (auto const& quad : scene.quads) {
            if (counts(quad.bounds)) {
                colours.insert(hex(quad.background));
                mix(std::uint64_t(quad.bounds.origin.x * 4));
                mix(std::uint64_t(quad.bounds.origin.y * 4));
                mix(std::uint64_t(quad.bounds.size.width * 4));
                mix(std::uint64_t(quad.bounds.size.height * 4));
            }
        }
        for (auto const& sprite : scene.monochrome_sprites) {
            if (counts(sprite.bounds)) {
                ++glyphs;
                mix(sprite.tile.tile_id);
                mix(std::uint64_t(sprite.bounds.origin.x * 4));
                mix(std::uint64_t(sprite.bounds.origin.y * 4));
                colours.insert(hex(sprite.color));
            }
        }
        std::ostringstream out;
        out << bounds->size.width << "x" << bounds->size.height << "@" << bounds->origin.x << "," << bounds->origin.y
            << " glyphs " << glyphs << " " << std::hex << hash << std::dec;
        for (auto const& colour : colours)
            out << " " << colour;
        return out.str();
    }

    // What a user can see of the window, part by part.
    std::map<std::string, std::string> observe()
    {
        std::map<std::string, std::string> parts;
        auto const& m = model();
        parts["tabs"] = std::to_string(m.shown_workspace().tabs.size()) + " tabs, pane " + std::to_string(m.active_pane());
        for (auto const& toast : view().toasts())
            parts["toasts"] += toast.message + (toast.sticky ? " (sticky)\n" : "\n");
        parts["theme"] = std::string(view().theme()->name) + " " + hex(terminal::to_ui(view().theme()->background));
        parts["bars"] = std::string(view().tabs_shown() ? "tabs " : "") + (view().status_shown() ? "status " : "")
                        + (view().status_on_top() ? "on top" : "");
        parts["drawer"] = view().drawer_open() ? "open " + std::to_string(window->bounds_of("drawer")->size.width) : "";
        parts["window"] = std::to_string(int(window->native().background)) + " " + hex(window->scene().background);
        parts["tabbar"] = painted_in("tab-bar") + " " + window->text_of("tab-bar").value_or("");
        parts["statusbar"] = painted_in("status-bar", ui::ElementId("status-git"));
        parts["tree"] = painted_in("file-tree") + " " + window->text_of("file-tree-rows").value_or("");
        parts["clipboard"] = cx.platform().clipboard.value_or("");
        parts["overlay"] = painted_in("overlay") + " " + window->text_of("overlay").value_or("");
        parts["screen"] = terminal::test::screen_text(active_pane());
        for (auto const& [id, entity] : view().panes()) {
            auto const& p = entity.read(cx.app());
            auto const name = ":" + std::to_string(id);
            std::ostringstream grid;
            auto const& g = p.grid_dimensions();
            grid << g.columns << "x" << g.rows << " cells " << g.cell_width << "x" << g.cell_height;
            if (auto const* session = p.session()) {
                auto terminal = session->terminal()->lock();
                grid << " terminal " << terminal->columns() << "x" << terminal->screen_lines();
                parts["history" + name] = std::to_string(terminal->history_size());
                parts["cursor" + name] = std::to_string(int(terminal->cursor_style().shape))
                                          + (terminal->cursor_style().blinking ? " blinking" : "");
            }
            parts["grid" + name] = grid.str();
            parts["bell" + name] = p.core().bell_flash_until ? "flash" : "";
        }
        parts["panes"] = painted_in("pane-area");
        parts["images"] = std::to_string(window->scene().images.size());
        return parts;
    }

    void type_into_focused_pane(std::string_view text)
    {
        if (text != "<drag>") {
            window->simulate_input(text);
            return;
        }
        auto const& geometry = active_pane().geometry();
        ASSERT_TRUE(geometry.has_value());
        auto const start = geometry->bounds.origin;
        window->simulate_drag({ start.x + 14, start.y + 20 }, { start.x + 120, start.y + 20 });
    }

    // The row's "part~text" with its placeholder filled in, and whether `parts` holds it.
    std::pair<std::string, std::string> shown_text(Row const& row)
    {
        auto const tilde = row.shows.find('~');
        auto const part = std::string(row.shows.substr(0, tilde));
        auto text = std::string(row.shows.substr(tilde + 1));
        // The size the pseudo-terminal reports to its program, as `stty size` prints it.
        if (text == "{size}") {
            auto const& g = active_pane().grid_dimensions();
            text = std::to_string(g.rows) + " " + std::to_string(g.columns);
        }
        if (text == "{home}")
            text = home.path().string();
        return { part, text };
    }
    bool shown_text_there(Row const& row, std::map<std::string, std::string> const& parts)
    {
        if (row.shows.empty())
            return true;
        auto const [part, text] = shown_text(row);
        return parts.contains(part) && parts.at(part).find(text) != std::string::npos;
    }

    // A resize rewraps the older history after its frame, in slices on the window's clock: they
    // are let run, so that each row compares whole histories.
    void settle_history()
    {
        auto waits = [&] {
            for (auto const& [id, entity] : view().panes())
                if (auto const* session = entity.read(cx.app()).session())
                    if (session->terminal()->lock()->has_deferred_history())
                        return true;
            return false;
        };
        for (int step = 0; step < 1000 && waits(); ++step) {
            cx.advance_clock(10ms);
            cx.run_until_parked();
        }
    }

    // Waits for the window's own watcher to reload the file.
    void wait_for_reload(std::function<bool()> done)
    {
        EXPECT_TRUE(terminal::test::wait_for(cx, done)) << "the window did not reload the settings file";
        // Layout-dependent effects (the grid's size) show in the frame after the reload.
        cx.run_until_parked();
    }

    void run(Row const& row)
    {
        std::string const name = std::string(row.section) + (row.section.empty() ? "" : ".") + std::string(row.key)
                                 + " = " + std::string(row.value);
        SCOPED_TRACE(name);
        // Each row sees only its own notices.
        root.update(cx.app(), [](Quorvex& q, ui::Context<Quorvex>& c) {
            std::vector<std::uint64_t> timed;
            for (auto const& toast : q.toasts())
                if (!toast.sticky)
                    timed.push_back(toast.id);
            for (auto id : timed)
                q.dismiss_toast(id, c);
        });
        cx.run_until_parked();
        if (!row.first.empty()) {
            press(row.first);
            terminal::test::wait_for(cx, [&] { return !view().indexing(); });
        }
        settle_history();
        auto const before = observe();
        auto const config_before = view().config();
        bool const refused = row.when == When::Refused || row.when == When::RefusedUntilNewWindow;
        if (refused) {
            write_settings(&row);
            wait_for_reload([&] {
                return std::any_of(view().toasts().begin(), view().toasts().end(), [](Toast const& t) { return t.sticky; })
                       && observe()["toasts"] != (before.contains("toasts") ? before.at("toasts") : "");
            });
        } else {
            set(kept, row);
            write_settings();
            wait_for_reload([&] { return view().config() != config_before; });
        }

        std::set<std::string> wanted;
        std::istringstream words { std::string(row.changes) };
        for (std::string word; words >> word;)
            wanted.insert(word);
        auto changed_parts = [&] {
            auto const now = observe();
            std::set<std::string> changed;
            for (auto const& [part, text] : now) {
                auto const was = before.find(part);
                if (was == before.end() ? !text.empty() : was->second != text)
                    changed.insert(part.substr(0, part.find(':'))); // one part for all panes
            }
            return changed;
        };
        if (!row.keys.empty()) {
            press(row.keys);
            terminal::test::wait_for(cx, [&] { return !view().indexing(); });
        }
        bool const typed_here = row.when != When::NewPane && !row.typed.empty();
        if (typed_here)
            type_into_focused_pane(row.typed);
        if (typed_here || !row.keys.empty()) {
            // What the pane's program answers arrives from its own thread.
            terminal::test::wait_for(cx, [&] {
                auto const changed = changed_parts();
                return std::includes(changed.begin(), changed.end(), wanted.begin(), wanted.end())
                       && shown_text_there(row, observe());
            });
            // The rest of the program's answer, if it comes in pieces, and the pane's repaint
            // of output, which waits for a short timer of the window's clock.
            std::this_thread::sleep_for(200ms);
            cx.run_until_parked();
            cx.advance_clock(20ms);
        }
        for (int frame = 0; frame < 3; ++frame) // what the reload repaints settles in a frame or two
            cx.run_until_parked();
        settle_history();
        auto const after = observe();
        auto changed = changed_parts();
        // The screen is compared only where a row expects it: a program's late echo is no change.
        if (!wanted.contains("screen"))
            changed.erase("screen");
        std::string diff;
        for (auto const& [part, text] : after)
            if (!before.contains(part) || before.at(part) != text)
                diff += part + ": \"" + (before.contains(part) ? before.at(part) : "") + "\" -> \"" + text + "\"\n";
        EXPECT_EQ(changed, wanted) << name << "\n" << diff;

        if (refused) {
            EXPECT_EQ(*view().config(), *config_before) << "a refused value changed the settings in use";
        }

        std::map<std::string, std::string> shown = after;
        if (row.when == When::NewPane) {
            act("tab::new");
            auto const id = model().active_pane();
            terminal::test::wait_for(cx, [&] { return !terminal::test::screen_text(pane(id)).empty(); });
            if (!row.typed.empty())
                window->simulate_input(row.typed);
            shown = observe();
        } else if (row.when == When::NewWindow || row.when == When::RefusedUntilNewWindow) {
            act("window::new");
            for (auto* other : cx.app().windows())
                if (other != &window->window()) {
                    auto const drawer = other->element_bounds("drawer");
                    shown["drawer"] = drawer ? "open " + std::to_string(drawer->size.width) : "";
                    shown["tree"] = other->painted_text("file-tree-rows").value_or("");
                    shown["toasts"] = other->painted_text("toasts").value_or("");
                    other->close();
                }
            cx.run_until_parked();
        }
        if (!row.shows.empty()) {
            auto const [part, text] = shown_text(row);
            if (row.when == When::NewPane && part == "screen") {
                EXPECT_TRUE(terminal::test::wait_for(cx, [&] {
                    return terminal::test::screen_text(pane(model().active_pane())).find(text) != std::string::npos;
                })) << name << ": the new pane shows\n" << terminal::test::screen_text(pane(model().active_pane()));
            } else {
                EXPECT_NE(shown[part].find(text), std::string::npos) << name << ": " << part << " is " << shown[part];
            }
        }
        if (row.when == When::NewPane)
            act("window::close");
        if (view().overlay()) {
            root.update(cx.app(), [](Quorvex& q, ui::Context<Quorvex>& c) { q.close_overlay(c); });
            act("drawer::focus_terminal");
        }
        // What the row's typing started ends here (a bell's flash), not in a later row; a
        // blinking cursor, which the typing showed, stays in its shown half.
        if (typed_here || !row.keys.empty())
            cx.advance_clock(terminal::bell_flash_length + 50ms);
    }

    std::map<std::string, std::string> saved_env;
    test::TempHome home;
    fs::path const work = home.path() / "work";
    Entries kept {
        { "shell", { { "program", "\"/bin/sh\"" }, { "args", "[]" }, { "integration", "false" } } },
        { "notifications", { { "enabled", "false" } } },
    };
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_F(EverySetting, ChangesTheWindowWhenItsKeySays)
{
    // Two panes side by side, the right one focused, the left one holding some history.
    press("ctrl-w v");
    act("pane::focus_left");
    window->simulate_input("seq 1 200; echo 'a -> b != c'$((6*7))\r");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] {
        return terminal::test::screen_text(active_pane()).find("a -> b != c42") != std::string::npos;
    }));
    // The tree shows docs/ open, so its indent shows.
    act("drawer::focus_tree");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return !view().file_tree().read(cx.app()).rows().empty(); }));
    act("tree::expand");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return view().file_tree().read(cx.app()).rows().size() == 3; }));
    act("drawer::focus_terminal");

    static constexpr Row rows[] = {
        // [font]: the grid, its cells and the pseudo-terminal's size follow at once; fewer rows
        // push lines to history. The chrome draws its text in the first family too.
        { "font", "family", "\"JetBrains Mono\"", When::Now, "grid history panes tabbar statusbar tree" },
        { "font", "size", "18", When::Now, "grid history panes" },
        { "font", "line_height", "1.5", When::Now, "grid history panes" },
        { "font", "weight", "\"bold\"", When::Now, "panes" },
        { "font", "ligatures", "true", When::Now, "panes" },
        { "font", "family", "[\"DejaVu Sans Mono\", \"JetBrains Mono\"]", When::Now, "grid panes tabbar statusbar tree" },
        { "font", "size", "14", When::Now, "grid history panes" },
        { "font", "size", "16", When::Now, "grid history panes screen", "screen~{size}", {}, "stty size\r" },
        { "font", "size", "\"big\"", When::Refused, "toasts", "toasts~config error: TOML parse error at line" },
        // [window]
        { "window", "padding", "{ x = 30, y = 20 }", When::Now, "grid history panes" },
        { "window", "opacity", "0.8", When::Now, "window panes tabbar statusbar tree" },
        { "window", "blur", "true", When::Now, "window" },
        { "window", "titlebar", "\"native\"", When::Now, "" },
        { "window", "inactive_pane_opacity", "0.5", When::Now, "panes" },
        { "window", "inactive_window_opacity", "0.5", When::Now, "" },
        { "window", "new_tab_directory", "\"home\"", When::NewPane, "", "screen~{home}", {}, "pwd\r" },
        { "window", "paddings", "1", When::Refused, "toasts", "toasts~config error: TOML parse error at line" },
        // [colors]: every part of the window takes the new theme at once.
        { "colors", "preset", "\"dracula\"", When::Now, "theme panes tabbar statusbar tree" },
        { "colors", "background", "\"#203040\"", When::Now, "theme panes tabbar statusbar tree" },
        { "colors", "preset", "\"nord\"", When::Now, "theme panes tabbar statusbar tree overlay", {}, {}, {}, "ctrl-shift-p" },
        // The test window's appearance is light: only the light choice shows, and without one
        // the preset stays.
        { "colors", "follow_system", "true", When::Now, "" },
        { "colors", "preset_dark", "\"gruvbox-dark\"", When::Now, "" },
        { "colors", "preset_light", "\"white\"", When::Now, "theme panes tabbar statusbar tree" },
        { "colors", "follow_system", "false", When::Now, "theme panes tabbar statusbar tree" },
        // Closing a previewing picker without a choice gives back the file's theme, not the one
        // the picker opened over.
        { "colors", "preset", "\"gruvbox-dark\"", When::Now, "theme panes tabbar statusbar tree overlay", "theme~gruvbox-dark", "escape", {}, "ctrl-w shift-t down" },
        { "colors", "preset", "\"no-such-theme\"", When::RefusedUntilNewWindow, "toasts", "toasts~unknown color preset \"no-such-theme\"" },
        // [tree]
        { "tree", "width", "360", When::Now, "drawer grid panes tabbar tree" },
        { "tree", "indent", "30", When::Now, "tree" },
        { "tree", "icons", "false", When::Now, "tree" },
        // The finder walks the files again under the new rules.
        { "tree", "respect_gitignore", "false", When::Now, "tree overlay", "overlay~notes.txt", "escape ctrl-shift-o", {}, "ctrl-shift-o" },
        { "tree", "git_status", "false", When::Now, "tree" },
        { "tree", "follow_cwd", "false", When::Now, "" },
        { "tree", "show_hidden", "true", When::NewWindow, "", "tree~.hidden" },
        { "tree", "open_on_startup", "false", When::NewWindow, "", "drawer~" },
        // [status_bar] and [tabs]
        { "status_bar", "tab", "\"name\"", When::Now, "statusbar" },
        { "status_bar", "position", "\"top\"", When::Now, "bars statusbar panes tabbar tree" },
        { "status_bar", "enabled", "false", When::Now, "bars statusbar grid history panes tabbar tree" },
        { "tabs", "show_numbers", "false", When::Now, "tabbar" },
        { "tabs", "enabled", "false", When::Now, "bars tabbar grid history panes" },
        { "tabs", "close_last", "\"new_tab\"", When::Now, "" },
        // The root keys act when they are used.
        { "", "bell", "\"visual\"", When::Now, "bell history panes", {}, {}, "printf '\\a'\r" },
        { "", "copy_on_select", "true", When::Now, "clipboard panes", {}, {}, "<drag>" },
        { "", "bell", "\"loud\"", When::Refused, "toasts", "toasts~config error: TOML parse error at line" },
        // [cursor]
        { "cursor", "style", "\"bar\"", When::Now, "cursor panes" },
        { "cursor", "blink", "false", When::Now, "cursor" },
        { "cursor", "unfocused", "\"hidden\"", When::Now, "panes" },
        { "cursor", "thickness", "0.4", When::Now, "panes" },
        { "cursor", "blink_interval", "900", When::Now, "" },
        { "cursor", "thickness", "2", When::Refused, "toasts", "toasts~thickness" },
        // [shell] and [prompt]: running shells keep what they started with; the notice says so.
        { "shell", "scrollback", "50", When::Now, "history toasts" },
        { "shell", "args", "[\"-c\", \"echo started-with-args; exec sh\"]", When::NewPane, "toasts", "screen~started-with-args" },
        { "shell", "program", "\"quorvex-fake-shell\"", When::NewPane, "toasts", "screen~fake-shell -c echo started-with-args" },
        { "shell", "option_as_meta", "\"both\"", When::Now, "toasts screen panes", "screen~^[x", "alt-x" },
        { "prompt", "enabled", "false", When::Now, "toasts" },
        { "prompt", "separator", "\">\"", When::Now, "toasts" },
        { "prompt", "newline_before_input", "true", When::Now, "toasts" },
        { "shell", "integration", "true", When::Now, "toasts" },
        // [keymap]: new bindings act at once; a bad one is told, the others still act.
        { "keymap", "\"ctrl-shift-y\"", "\"app::toggle_status_bar\"", When::Now, "bars statusbar grid panes tree", {}, "ctrl-shift-y" },
        { "keymap", "\"ctrl-shift-y\"", "\"\"", When::Now, "panes screen", "screen~^Y", "ctrl-shift-y" },
        { "keymap", "\"ctrl-shift-y\"", "\"app::toggle_status_bar\"", When::Now, "bars statusbar grid history panes tree", {}, "ctrl-shift-y" },
        // An open palette shows the keys in force.
        { "keymap", "\"ctrl-shift-j\"", "\"app::toggle_status_bar\"", When::Now, "overlay", {}, {}, {}, "ctrl-shift-p s t a t u s" },
        { "keymap", "\"ctrl-shift-u\"", "\"app::no_such_action\"", When::Now, "bars statusbar grid history panes tree toasts", "toasts~keymap: ", "ctrl-shift-y" },
        // Read where they are used: nothing shows on save.
        { "notifications", "min_duration", "\"5s\"", When::Now, "" },
        { "notifications", "only_when_unfocused", "false", When::Now, "" },
        { "notifications", "on_failure_always", "true", When::Now, "" },
        { "notifications", "passthrough_osc9", "false", When::Now, "" },
        { "commands", "max_entries", "20", When::Now, "" },
        { "commands", "track", "false", When::Now, "" },
        { "commands", "emit_cmdline", "false", When::Now, "" },
        { "editor", "open_in", "\"split\"", When::Now, "" },
        { "editor", "open_at_line", "\"vi +{line} {path}\"", When::Now, "" },
        { "markdown", "preview_in", "\"split\"", When::Now, "" },
        { "images", "preview_in", "\"split\"", When::Now, "" },
        // The launch decides for the life of its window: a reload leaves the window as it was.
        { "workspaces", "run_startup_commands", "false", When::NewWindow, "" },
        // A picture a program sends is drawn only while images are on.
        { "images", "enabled", "false", When::Now, "panes screen", "screen~sent", {}, "printf '\\033_Ga=T,f=24,s=2,v=2;AAAAAAAAAAAAAAAA\\033\\\\'; echo sent\r" },
        { "images", "enabled", "true", When::Now, "images panes screen", "screen~sent", {}, "printf '\\033_Ga=T,f=24,s=2,v=2;AAAAAAAAAAAAAAAA\\033\\\\'; echo sent\r" },
        { "images", "memory_limit", "-1", When::Refused, "toasts", "toasts~config error: TOML parse error at line" },
        { "workspaces", "startup_timeout", "\"1m\"", When::Now, "" },
        { "ssh", "hosts", "[{ match = \"*\", accent = \"red\" }]", When::Refused, "toasts", "toasts~ssh.hosts: bad accent \"red\" for \"*\"" },
    };
    for (auto const& row : rows)
        run(row);
}

}
}
