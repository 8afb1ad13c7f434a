/*
 * Compares the built-in key bindings with two hand-written text fixtures, then checks rules that
 * span rows. Fixture text is cut into rows and matched with the constant tables by position, so
 * the order of rows counts as well as their content. A second test joins both tables and parses
 * the keystrokes, which brings out duplicates across the tables, unknown actions and actions left
 * without a key. The last test pins the context names that the third fixture column relies on. A
 * changed default binding therefore needs the same change in a fixture, at the same position.
 */
#include "keymap/defaults.hpp"

#include "keymap/keystroke.hpp"
#include "keymap/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::keymap {
namespace {

// Both tables as written down by hand, one row per line: keystroke|action|context.
constexpr std::string_view default_keys_fixture = R"(
ctrl-w h|pane::focus_left|Root
ctrl-w j|pane::focus_down|Root
ctrl-w k|pane::focus_up|Root
ctrl-w l|pane::focus_right|Root
ctrl-w v|pane::split_right|Root
ctrl-w s|pane::split_down|Root
ctrl-w shift-v|pane::split_left|Root
ctrl-w shift-s|pane::split_up|Root
ctrl-w q|pane::close|Root
ctrl-w w|drawer::focus_toggle|Root
ctrl-w z|pane::zoom|Root
ctrl-w b|pane::broadcast|Root
ctrl-w o|pane::only|Root
ctrl-w x|pane::swap|Root
ctrl-w [|terminal::copy_mode|Root
ctrl-w ,|tab::rename|Root
ctrl-w r|pane::set_startup_command|Root
ctrl-w <|pane::narrower|Root
ctrl-w >|pane::wider|Root
ctrl-w -|pane::shorter|Root
ctrl-w +|pane::taller|Root
ctrl-w =|pane::equalize|Root
ctrl-w t|drawer::focus_tree|Root
ctrl-tab|tab::next|Root
ctrl-shift-tab|tab::previous|Root
ctrl-w p|drawer::focus_workspaces|Root
down|overlay::next|Overlay
ctrl-n|overlay::next|Overlay
up|overlay::prev|Overlay
ctrl-p|overlay::prev|Overlay
enter|overlay::confirm|Overlay
alt-enter|overlay::confirm_reveal|Overlay
escape|overlay::cancel|Overlay
j|overlay::next|OverlayList
k|overlay::prev|OverlayList
j|tree::down|FileTree
down|tree::down|FileTree
k|tree::up|FileTree
up|tree::up|FileTree
g g|tree::top|FileTree
shift-g|tree::bottom|FileTree
ctrl-d|tree::half_page_down|FileTree
ctrl-u|tree::half_page_up|FileTree
l|tree::expand|FileTree
right|tree::expand|FileTree
h|tree::collapse|FileTree
left|tree::collapse|FileTree
enter|tree::open|FileTree
o|tree::open|FileTree
p|tree::parent|FileTree
c|tree::set_root|FileTree
-|tree::root_up|FileTree
shift-i|tree::toggle_hidden|FileTree
shift-r|tree::refresh|FileTree
/|tree::filter|FileTree
a|tree::add|FileTree
r|tree::rename|FileTree
m|tree::move|FileTree
d|tree::delete|FileTree
shift-p|tree::preview|FileTree
y|tree::yank_path|FileTree
shift-y|tree::yank_path_absolute|FileTree
escape|tree::escape|FileTree
tab|drawer::focus_workspaces|FileTree
j|workspace::down|Workspaces
down|workspace::down|Workspaces
k|workspace::up|Workspaces
up|workspace::up|Workspaces
enter|workspace::open|Workspaces
o|workspace::open|Workspaces
a|workspace::add|Workspaces
d|workspace::delete|Workspaces
r|workspace::rename|Workspaces
p|workspace::toggle_persist|Workspaces
e|workspace::edit_startup_commands|Workspaces
escape|workspace::escape|Workspaces
tab|drawer::focus_tree|Workspaces
)";

// The order matches PLATFORM_KEYS index by index; the spelling checks below rely on rows 15, 20
// and 43, counted from zero. Keystrokes are written as stored, so ctrl-shift-alt-c keeps that
// order here although its canonical form is ctrl-alt-shift-c. ctrl-shift-c occurs twice, which is
// allowed because one row belongs to Root and the other to FileTree.
constexpr std::string_view platform_keys_fixture = R"(
ctrl-shift-q|app::quit|Root
ctrl-shift-c|terminal::copy|Root
ctrl-shift-v|terminal::paste|Root
ctrl-+|terminal::font_increase|Root
ctrl-=|terminal::font_increase|Root
ctrl--|terminal::font_decrease|Root
ctrl-0|terminal::font_reset|Root
ctrl-shift-f|terminal::search|Root
ctrl-alt-r|terminal::search_regex|Root
ctrl-alt-c|terminal::search_case|Root
ctrl-alt-w|terminal::search_word|Root
ctrl-shift-k|terminal::clear_scrollback|Root
ctrl-shift-up|terminal::prompt_up|Root
ctrl-shift-down|terminal::prompt_down|Root
ctrl-shift-r|terminal::history|Root
ctrl-shift-alt-c|terminal::copy_last_output|Root
ctrl-shift-a|terminal::select_all|Root
ctrl-shift-n|window::new|Root
ctrl-shift-w|window::close|Root
ctrl-shift-t|tab::new|Root
ctrl-shift-alt-t|tab::reopen|Root
ctrl-pageup|tab::previous|Root
ctrl-pagedown|tab::next|Root
alt-1|tab::select_1|Root
alt-2|tab::select_2|Root
alt-3|tab::select_3|Root
alt-4|tab::select_4|Root
alt-5|tab::select_5|Root
alt-6|tab::select_6|Root
alt-7|tab::select_7|Root
alt-8|tab::select_8|Root
alt-9|tab::select_9|Root
ctrl-alt-1|workspace::select_1|Root
ctrl-alt-2|workspace::select_2|Root
ctrl-alt-3|workspace::select_3|Root
ctrl-alt-4|workspace::select_4|Root
ctrl-alt-5|workspace::select_5|Root
ctrl-alt-6|workspace::select_6|Root
ctrl-alt-7|workspace::select_7|Root
ctrl-alt-8|workspace::select_8|Root
ctrl-alt-9|workspace::select_9|Root
ctrl-shift-b|drawer::toggle|Root
ctrl-shift-e|drawer::focus_tree|Root
ctrl-shift-alt-r|drawer::reveal|Root
ctrl-shift-p|app::palette|Root
ctrl-shift-o|app::file_finder|Root
ctrl-w shift-t|app::select_theme|Root
ctrl-,|app::settings|Root
ctrl-enter|overlay::confirm_alt|Overlay
ctrl-shift-c|tree::copy_path|FileTree
ctrl-shift-o|tree::reveal_in_finder|FileTree
)";

struct Row {
    std::string keystroke, action, context;
};

// Cuts each non-empty line at its first two bars. In "ctrl-w h|pane::focus_left|Root" the bars are
// at 8 and 25, so the action is the 25 - 8 - 1 = 16 characters from position 9, and the context
// starts at 26. The bar itself can therefore not be written as a key in a fixture.
std::vector<Row> rows_of(std::string_view fixture)
{
    std::vector<Row> rows;
    std::istringstream lines { std::string(fixture) };
    std::string line;
    while (std::getline(lines, line)) {
        // The raw string opens with a newline, so the first line read is empty and must not become
        // a row.
        if (line.empty())
            continue;
        auto const first = line.find('|');
        auto const second = line.find('|', first + 1);
        rows.push_back({ line.substr(0, first), line.substr(first + 1, second - first - 1),
            line.substr(second + 1) });
    }
    return rows;
}

// N comes from the array type, so a row added to or removed from a table changes the expected size
// without an edit here. A failed assertion returns from this function alone, so the other table is
// still compared.
template<std::size_t N>
void expect_table(std::array<DefaultBinding, N> const& table, std::string_view fixture)
{
    auto const rows = rows_of(fixture);
    // Must stop here on a mismatch, since the loop indexes rows by the table's size.
    ASSERT_EQ(rows.size(), N);
    for (std::size_t i = 0; i < N; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(table[i].keystroke, rows[i].keystroke);
        EXPECT_EQ(table[i].action, rows[i].action);
        EXPECT_EQ(context_name(table[i].context), rows[i].context);
    }
}

TEST(DefaultKeys, TablesMatchTheFixtureRowByRow)
{
    expect_table(resolve::DEFAULT_KEYS, default_keys_fixture);
    expect_table(resolve::PLATFORM_KEYS, platform_keys_fixture);
}

std::vector<DefaultBinding> all_defaults()
{
    std::vector<DefaultBinding> rows(resolve::DEFAULT_KEYS.begin(), resolve::DEFAULT_KEYS.end());
    rows.insert(rows.end(), resolve::PLATFORM_KEYS.begin(), resolve::PLATFORM_KEYS.end());
    return rows;
}

TEST(DefaultKeys, RowsKeepTheTableInvariants)
{
    // Keyed by context and canonical text: j may be bound in OverlayList, FileTree and Workspaces,
    // but two spellings of one keystroke in a single context collide, even if they come from
    // different tables.
    std::set<std::pair<KeyContext, std::string>> seen;
    std::set<std::string_view> bound;
    std::size_t stored_other_than_canonical = 0;
    for (auto const& row : all_defaults()) {
        SCOPED_TRACE(std::string(row.keystroke));
        auto const parsed = resolve::parse_keystrokes(row.keystroke);
        // Fatal, because parsed is dereferenced below.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_NE(registry::find_action(row.action), nullptr);
        EXPECT_TRUE(seen.insert({ row.context, parsed->canonical }).second) << "duplicate key";
        // Just the first keystroke of a Root sequence needs control or alt; in "ctrl-w h" the h
        // may be bare. Shift, super or fn alone does not satisfy this.
        if (row.context == KeyContext::Root) {
            auto const& first = parsed->keystrokes.front().modifiers;
            EXPECT_TRUE(first.control || first.alt);
        }
        EXPECT_NE(row.context, KeyContext::Terminal);
        EXPECT_NE(row.context, KeyContext::TerminalVi);
        if (parsed->canonical != row.keystroke)
            ++stored_other_than_canonical;
        bound.insert(row.action);
    }
    // Only the three shift-before-alt rows are stored in another spelling.
    EXPECT_EQ(stored_other_than_canonical, 3u);
    // The indices are positions in PLATFORM_KEYS, so a row inserted earlier in that table shifts
    // them and these checks must move with it.
    EXPECT_EQ(resolve::parse_keystrokes(resolve::PLATFORM_KEYS[15].keystroke)->canonical,
        "ctrl-alt-shift-c");
    EXPECT_EQ(resolve::parse_keystrokes(resolve::PLATFORM_KEYS[20].keystroke)->canonical,
        "ctrl-alt-shift-t");
    EXPECT_EQ(resolve::parse_keystrokes(resolve::PLATFORM_KEYS[43].keystroke)->canonical,
        "ctrl-alt-shift-r");

    // Collected in catalogue order and compared as a vector, so the expected list must keep that
    // order too. A new action without a default key fails here until it is listed, and giving a
    // listed action a key means removing it from the list.
    std::vector<std::string_view> unbound;
    for (auto const& info : registry::ACTIONS) {
        if (!bound.contains(info.id))
            unbound.push_back(info.id);
    }
    std::vector<std::string_view> const expected_unbound = {
        "app::about",
        "app::hide",
        "app::hide_others",
        "app::help",
        "app::report_issue",
        "app::check_for_updates",
        "app::changelog",
        "app::install_update",
        "app::toggle_status_bar",
        "app::toggle_tab_bar",
        "app::menu",
        "window::minimize",
        "window::zoom",
        "window::toggle_fullscreen",
        "tab::move_left",
        "tab::move_right",
        "terminal::copy_last_command",
        "terminal::copy_last_block",
        "drawer::focus_terminal",
        "workspace::new",
        "tree::cd",
    };
    EXPECT_EQ(unbound, expected_unbound);
}

TEST(KeyContexts, NamesAndSections)
{
    struct Case {
        KeyContext context;
        std::string_view name;
        // Empty for a context that has a name but no section, as OverlayList.
        std::optional<std::string_view> section;
    };
    Case const cases[] = {
        { KeyContext::Root, "Root", "root" },
        { KeyContext::Terminal, "Terminal", "terminal" },
        { KeyContext::TerminalVi, "TerminalVi", "terminal_vi" },
        { KeyContext::FileTree, "FileTree", "file_tree" },
        { KeyContext::Workspaces, "Workspaces", "workspaces" },
        { KeyContext::Overlay, "Overlay", "overlay" },
        { KeyContext::OverlayList, "OverlayList", std::nullopt },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(context_name(c.context), c.name);
        EXPECT_EQ(section_name(c.context), c.section);
    }
}

}
}
