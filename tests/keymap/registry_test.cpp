/*
 * Checks the action catalogue against a hand-written list and tests the lookups built on it. A row
 * ties an identifier to a type and its descriptive texts, and its position matters: the type
 * visitor and the type index must both follow row order. The tests reach actions by row, by
 * identifier, by type and by type name, and expect these ways to agree. The edit distance is
 * tested on its own and counts scalar values, not bytes.
 */
#include "keymap/registry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvex::keymap {
namespace {

// The catalogue as written down by hand, one row per line:
// row|id|type|label|category|keywords separated by ";"|scope
constexpr std::string_view catalogue_fixture = R"(
0|app::quit|Quit|Quit Quorvex|Application|exit|Global
1|app::about|About|About Quorvex|Application||Global
2|app::settings|OpenSettings|Open Settings|Application|config;preferences|Global
3|app::select_theme|SelectTheme|Select Theme|Application|colors;preset|Global
4|app::palette|CommandPalette|Command Palette|Application|commands|Global
5|app::file_finder|FileFinder|Find File|Application|fuzzy;open;cmd-p|Global
6|app::hide|Hide|Hide Quorvex|Application||Global
7|app::hide_others|HideOthers|Hide Others|Application||Global
8|app::help|OpenHelp|Open Help|Application|docs|Global
9|app::report_issue|ReportIssue|Report an Issue|Application|bug;github|Global
10|app::check_for_updates|CheckForUpdates|Check for Updates|Application|upgrade|Global
11|app::changelog|ShowChangelog|What's New|Application|changelog;release notes|Global
12|app::install_update|InstallUpdate|Install Downloaded Update|Application||Global
13|app::toggle_status_bar|ToggleStatusBar|Toggle Status Bar|Application||Global
14|app::toggle_tab_bar|ToggleTabBar|Toggle Tab Bar|Application|hide tabs;show tabs|Global
15|app::menu|ShowAppMenu|Show App Menu|Application|hamburger;menu bar|Global
16|window::new|NewWindow|New Window|Window||Global
17|window::close|CloseWindow|Close Pane or Window|Window|cmd-w|Global
18|window::minimize|Minimize|Minimize|Window||Global
19|window::zoom|Zoom|Zoom Window|Window|maximize|Global
20|window::toggle_fullscreen|ToggleFullscreen|Toggle Full Screen|Window||Global
21|tab::new|NewTab|New Tab|Tab||Global
22|tab::next|SelectNextTab|Next Tab|Tab||Global
23|tab::previous|SelectPreviousTab|Previous Tab|Tab|prev|Global
24|tab::rename|RenameTab|Rename Tab|Tab|title|Global
25|tab::reopen|ReopenClosedTab|Reopen Closed Tab|Tab|restore;undo close|Global
26|tab::move_left|MoveTabLeft|Move Tab Left|Tab|reorder|Global
27|tab::move_right|MoveTabRight|Move Tab Right|Tab|reorder|Global
28|tab::select_1|SelectTab1|Go to Tab 1|Tab||Global
29|tab::select_2|SelectTab2|Go to Tab 2|Tab||Global
30|tab::select_3|SelectTab3|Go to Tab 3|Tab||Global
31|tab::select_4|SelectTab4|Go to Tab 4|Tab||Global
32|tab::select_5|SelectTab5|Go to Tab 5|Tab||Global
33|tab::select_6|SelectTab6|Go to Tab 6|Tab||Global
34|tab::select_7|SelectTab7|Go to Tab 7|Tab||Global
35|tab::select_8|SelectTab8|Go to Tab 8|Tab||Global
36|tab::select_9|SelectTab9|Go to Tab 9|Tab||Global
37|pane::split_right|SplitRight|Split Right|Pane|vsplit;vertical|Global
38|pane::split_left|SplitLeft|Split Left|Pane|vsplit|Global
39|pane::split_up|SplitUp|Split Up|Pane|hsplit|Global
40|pane::split_down|SplitDown|Split Down|Pane|hsplit;horizontal|Global
41|pane::focus_left|FocusPaneLeft|Focus Pane Left|Pane||Global
42|pane::focus_right|FocusPaneRight|Focus Pane Right|Pane||Global
43|pane::focus_up|FocusPaneUp|Focus Pane Up|Pane||Global
44|pane::focus_down|FocusPaneDown|Focus Pane Down|Pane||Global
45|pane::close|ClosePane|Close Pane|Pane|kill|Global
46|pane::wider|PaneWider|Grow Pane Horizontally|Pane|resize;width|Global
47|pane::narrower|PaneNarrower|Shrink Pane Horizontally|Pane|resize;width|Global
48|pane::taller|PaneTaller|Grow Pane Vertically|Pane|resize;height|Global
49|pane::shorter|PaneShorter|Shrink Pane Vertically|Pane|resize;height|Global
50|pane::equalize|PaneEqualize|Equalize Splits|Pane|resize;even;balance|Global
51|pane::zoom|PaneZoom|Toggle Pane Zoom|Pane|maximize;fullscreen pane;only|Global
52|pane::broadcast|PaneBroadcast|Toggle Broadcast Input|Pane|synchronize;type to all|Global
53|pane::only|PaneOnly|Close Other Panes|Pane|only;kill others|Global
54|pane::swap|PaneSwap|Swap Pane with Neighbour|Pane|exchange;rotate|Global
55|pane::set_startup_command|SetStartupCommand|Set Startup Command…|Pane|run on restore;autorun;workspace;tmuxinator|Global
56|terminal::copy|Copy|Copy|Terminal||Global
57|terminal::paste|Paste|Paste|Terminal||Global
58|terminal::select_all|SelectAll|Select All|Terminal||Global
59|terminal::clear_scrollback|ClearScrollback|Clear Scrollback|Terminal|clear;history|Global
60|terminal::search|Search|Search Scrollback|Terminal|find|Global
61|terminal::prompt_up|PromptUp|Jump to Previous Prompt|Terminal||Global
62|terminal::prompt_down|PromptDown|Jump to Next Prompt|Terminal||Global
63|terminal::font_increase|FontIncrease|Increase Font Size|Terminal|zoom in;bigger|Global
64|terminal::font_decrease|FontDecrease|Decrease Font Size|Terminal|zoom out;smaller|Global
65|terminal::font_reset|FontReset|Reset Font Size|Terminal||Global
66|terminal::history|CommandHistory|Command History|Terminal|recent;search commands|Global
67|terminal::copy_last_output|CopyLastOutput|Copy Last Command's Output|Terminal|clipboard|Global
68|terminal::copy_last_command|CopyLastCommand|Copy Last Command|Terminal|clipboard|Global
69|terminal::copy_last_block|CopyLastBlock|Copy Last Command and Output|Terminal|clipboard;issue|Global
70|terminal::copy_mode|CopyMode|Copy Mode (vim scrollback)|Terminal|vi;vim;visual;scrollback|Global
71|terminal::search_regex|SearchToggleRegex|Search: Toggle Regex|Terminal|find;.*|Global
72|terminal::search_case|SearchToggleCase|Search: Toggle Case Sensitivity|Terminal|find;Aa|Global
73|terminal::search_word|SearchToggleWord|Search: Toggle Whole Word|Terminal|find|Global
74|drawer::toggle|ToggleDrawer|Toggle Drawer|Drawer|sidebar;file tree|Global
75|drawer::focus_tree|FocusTree|Focus File Tree|Drawer|sidebar|Global
76|drawer::focus_terminal|FocusTerminal|Focus Terminal|Drawer||Global
77|drawer::focus_toggle|FocusToggle|Toggle Focus: Drawer / Terminal|Drawer||Global
78|drawer::focus_workspaces|FocusWorkspaces|Focus Workspaces Panel|Drawer||Global
79|drawer::reveal|RevealInTree|Reveal Current Directory in Tree|Drawer|locate;find in tree|Global
80|workspace::new|NewWorkspace|New Workspace|Workspace||Global
81|workspace::select_1|SelectWorkspace1|Go to Workspace 1|Workspace|switch|Global
82|workspace::select_2|SelectWorkspace2|Go to Workspace 2|Workspace|switch|Global
83|workspace::select_3|SelectWorkspace3|Go to Workspace 3|Workspace|switch|Global
84|workspace::select_4|SelectWorkspace4|Go to Workspace 4|Workspace|switch|Global
85|workspace::select_5|SelectWorkspace5|Go to Workspace 5|Workspace|switch|Global
86|workspace::select_6|SelectWorkspace6|Go to Workspace 6|Workspace|switch|Global
87|workspace::select_7|SelectWorkspace7|Go to Workspace 7|Workspace|switch|Global
88|workspace::select_8|SelectWorkspace8|Go to Workspace 8|Workspace|switch|Global
89|workspace::select_9|SelectWorkspace9|Go to Workspace 9|Workspace|switch|Global
90|workspace::down|WsDown|Workspaces: Move Down|Workspace||Workspaces
91|workspace::up|WsUp|Workspaces: Move Up|Workspace||Workspaces
92|workspace::open|WsOpen|Workspaces: Switch to Selected|Workspace||Workspaces
93|workspace::add|WsAdd|Workspaces: Add Named|Workspace|create|Workspaces
94|workspace::delete|WsDelete|Workspaces: Delete Selected|Workspace|remove|Workspaces
95|workspace::rename|WsRename|Workspaces: Rename Selected|Workspace|rename workspace|Workspaces
96|workspace::toggle_persist|WsTogglePersist|Workspaces: Pin / Unpin|Workspace|pin workspace;unpin workspace;persist;save|Workspaces
97|workspace::edit_startup_commands|WsEditStartup|Workspaces: Edit Startup Commands…|Workspace|run on restore;autorun|Workspaces
98|workspace::escape|WsEscape|Workspaces: Dismiss|Workspace||Workspaces
99|tree::down|TreeDown|Tree: Move Down|File Tree||FileTree
100|tree::up|TreeUp|Tree: Move Up|File Tree||FileTree
101|tree::top|TreeTop|Tree: Go to Top|File Tree|first|FileTree
102|tree::bottom|TreeBottom|Tree: Go to Bottom|File Tree|last|FileTree
103|tree::half_page_down|TreeHalfPageDown|Tree: Half Page Down|File Tree||FileTree
104|tree::half_page_up|TreeHalfPageUp|Tree: Half Page Up|File Tree||FileTree
105|tree::expand|TreeExpand|Tree: Expand|File Tree|descend|FileTree
106|tree::collapse|TreeCollapse|Tree: Collapse|File Tree|ascend|FileTree
107|tree::open|TreeOpen|Tree: Open|File Tree|edit|FileTree
108|tree::parent|TreeParent|Tree: Select Parent|File Tree||FileTree
109|tree::set_root|TreeSetRoot|Tree: Re-root at Selection|File Tree|cd|FileTree
110|tree::root_up|TreeRootUp|Tree: Re-root One Level Up|File Tree|cd ..|FileTree
111|tree::toggle_hidden|TreeToggleHidden|Tree: Toggle Hidden Files|File Tree|dotfiles|FileTree
112|tree::refresh|TreeRefresh|Tree: Refresh|File Tree|reload|FileTree
113|tree::filter|TreeFilter|Tree: Filter|File Tree|search|FileTree
114|tree::add|TreeAdd|Tree: New File or Folder|File Tree|create|FileTree
115|tree::rename|TreeRename|Tree: Rename|File Tree||FileTree
116|tree::move|TreeMove|Tree: Move…|File Tree|mv;relocate|FileTree
117|tree::delete|TreeDelete|Tree: Delete to Trash|File Tree|remove|FileTree
118|tree::preview|TreePreview|Tree: Preview Markdown|File Tree|render;md|FileTree
119|tree::escape|TreeEscape|Tree: Dismiss|File Tree||FileTree
120|tree::yank_path|TreeYankPath|Tree: Insert Path at Prompt|File Tree|paste;relative|FileTree
121|tree::yank_path_absolute|TreeYankAbsolute|Tree: Insert Absolute Path at Prompt|File Tree|paste|FileTree
122|tree::copy_path|TreeCopyPath|Tree: Copy Path|File Tree|clipboard|FileTree
123|tree::cd|TreeCdHere|Tree: cd the Shell Here|File Tree|change directory|FileTree
124|tree::reveal_in_finder|TreeRevealFinder|Tree: Reveal in File Manager|File Tree|open in finder;file manager|FileTree
125|overlay::next|PickerNext|Overlay: Next Item|Overlay||Overlay
126|overlay::prev|PickerPrev|Overlay: Previous Item|Overlay||Overlay
127|overlay::confirm|PickerConfirm|Overlay: Confirm|Overlay||Overlay
128|overlay::confirm_alt|PickerConfirmAlt|Overlay: Confirm (alternate)|Overlay|run|Overlay
129|overlay::confirm_reveal|PickerConfirmReveal|Overlay: Reveal in Tree|Overlay||Overlay
130|overlay::cancel|PickerCancel|Overlay: Cancel|Overlay||Overlay
)";

// Runs one step past the end so that the last field is added without a trailing separator. For
// "config;preferences" it cuts at 6 and at the end, 18, giving substr(0, 6) and substr(7, 11).
// Empty fields are kept, which leaves the column positions fixed when a row has no keywords. An
// empty text therefore gives one empty field, not an empty list.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The size test comes first because text[i] must not be read when i equals the size.
        if (i == text.size() || text[i] == separator) {
            fields.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

std::string_view scope_name(ActionScope scope)
{
    switch (scope) {
    case ActionScope::Global:
        return "Global";
    case ActionScope::FileTree:
        return "FileTree";
    case ActionScope::Workspaces:
        return "Workspaces";
    case ActionScope::Overlay:
        return "Overlay";
    }
    // Reached only by a value outside the enumerators above; "?" is no scope in the fixture, so
    // the comparison fails and shows it.
    return "?";
}

// Here row counts the non-empty lines, so the n-th fixture row is compared with the n-th catalogue
// entry. Inserting an action in the middle means renumbering every fixture row after it and
// raising the totals here and in the tests below.
TEST(ActionCatalogue, EveryRowMatchesTheFixture)
{
    std::istringstream lines { std::string(catalogue_fixture) };
    std::string line;
    std::size_t row = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        auto const fields = split(line, '|');
        // A bar inside a label or keyword would add a field, so this stops before the wrong
        // columns are compared.
        ASSERT_EQ(fields.size(), 7u) << line;
        // A fixture longer than the catalogue must stop here, before row is used as an index.
        ASSERT_LT(row, registry::ACTIONS.size());
        auto const& info = registry::ACTIONS[row];
        SCOPED_TRACE(line);
        // Compares the fixture's own number with the count, which points to a fixture line that
        // was dropped, doubled or moved.
        EXPECT_EQ(std::to_string(row), fields[0]);
        EXPECT_EQ(info.id, fields[1]);
        // The type name cannot be worked out from the identifier: app::help makes
        // quorvex::OpenHelp, so the fixture lists both.
        EXPECT_EQ(info.make().name(), "quorvex::" + fields[2]);
        EXPECT_EQ(info.label, fields[3]);
        EXPECT_EQ(info.category, fields[4]);
        // split would turn an empty column into one empty keyword, while a row without keywords
        // has an empty list, so that case is handled apart.
        std::vector<std::string> const expected_keywords
            = fields[5].empty() ? std::vector<std::string> {} : split(fields[5], ';');
        std::vector<std::string> const keywords(info.keywords.begin(), info.keywords.end());
        EXPECT_EQ(keywords, expected_keywords);
        EXPECT_EQ(scope_name(info.scope), fields[6]);
        ++row;
    }
    // The loop alone would accept a fixture that ends early, so the number of rows read is pinned
    // as well as the catalogue size.
    EXPECT_EQ(row, 131u);
    EXPECT_EQ(registry::ACTIONS.size(), 131u);
}

// The scopes add up to 90 + 26 + 9 + 6 = 131. The scope does not follow from the prefix of the
// identifier: workspace::new and workspace::select_1 to workspace::select_9 are Global, while the
// other workspace:: rows belong to Workspaces.
TEST(ActionCatalogue, ScopeCountsAndOneTypePerRow)
{
    std::map<ActionScope, int> per_scope;
    std::set<std::size_t> types;
    for (auto const& info : registry::ACTIONS) {
        ++per_scope[info.scope];
        // A set drops repeats, so reaching 131 entries below means that no two rows give the same
        // type index.
        types.insert(info.make().type_index());
    }
    EXPECT_EQ(per_scope[ActionScope::Global], 90);
    EXPECT_EQ(per_scope[ActionScope::FileTree], 26);
    EXPECT_EQ(per_scope[ActionScope::Workspaces], 9);
    EXPECT_EQ(per_scope[ActionScope::Overlay], 6);
    EXPECT_EQ(types.size(), 131u);
}

// Lookup must not fold case, trim spaces or accept a prefix. A hit points into the catalogue
// itself, which is why addresses can be compared.
TEST(ActionCatalogue, FindActionComparesBytesExactly)
{
    auto const* quit = registry::find_action("app::quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit, &registry::ACTIONS[0]);
    // Near misses of "app::quit": changed case, a leading or trailing space, a missing last letter
    // and a single colon. The empty text must miss too.
    for (std::string_view miss :
        { "App::Quit", "APP::QUIT", " app::quit", "app::quit ", "app::qui", "app:quit", "" })
        EXPECT_EQ(registry::find_action(miss), nullptr) << miss;
    // The type name is not an identifier.
    EXPECT_EQ(registry::find_action("quorvex::Quit"), nullptr);
    EXPECT_EQ(registry::find_action("tree::cd")->make().name(), "quorvex::TreeCdHere");
}

// Builds the same action from its type, from its catalogue row and from its type name, and expects
// the results to be equal. from_name wants the qualified name, as in "quorvex::Copy"; the bare
// "Quit" is not found, nor is an unknown name.
TEST(ActionCatalogue, ActionsCompareByTypeWhateverMadeThem)
{
    Action const by_type = Copy {};
    Action const by_row = registry::find_action("terminal::copy")->make();
    auto const by_name = Action::from_name("quorvex::Copy");
    // by_name is dereferenced below, so a failed lookup must end the test.
    ASSERT_TRUE(by_name.has_value());
    EXPECT_EQ(by_type, by_row);
    EXPECT_EQ(by_type, *by_name);
    EXPECT_TRUE(by_row.is<Copy>());
    EXPECT_FALSE(by_row.is<Paste>());
    for (auto const& info : registry::ACTIONS) {
        // Both sides are booleans: equality must hold for terminal::copy and fail for every other
        // row.
        EXPECT_EQ(info.make() == by_type, info.id == "terminal::copy") << info.id;
    }
    // Compares addresses, so row_of must return a reference to the catalogue entry and not to a
    // copy.
    EXPECT_EQ(&registry::row_of(SplitRight {}), registry::find_action("pane::split_right"));
    EXPECT_EQ(registry::row_of(TreeCdHere {}).id, "tree::cd");
    EXPECT_FALSE(Action::from_name("quorvex::Nothing").has_value());
    EXPECT_FALSE(Action::from_name("Quit").has_value());
}

// Row order is what ties a type index to a catalogue row, so the visitor, the index and the table
// are checked against one another.
TEST(ActionCatalogue, TypeVisitorSeesEveryTypeInRowOrder)
{
    std::vector<std::string_view> names;
    // T is not an argument of the lambda, so the visitor has to name it explicitly as a template
    // argument. names is captured by reference because the collected list is read after the visit.
    for_each_action_type([&names]<ActionType T>() {
        names.push_back(T::name);
        // The name was pushed just before, so size() - 1 is the zero-based position of T: the
        // first type must have index 0 and the last 130.
        EXPECT_EQ(Action(T {}).type_index(), names.size() - 1);
    });
    // Must match before the loop uses positions in names as indices into ACTIONS.
    ASSERT_EQ(names.size(), 131u);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], registry::ACTIONS[i].make().name());
}

// The distance counts insertions, deletions and replacements of whole scalar values. "kitten" to
// "sitting" takes three: k to s, e to i, and an added g. "Tab::Next" is two away from "tab::next"
// because case counts, and "app:quit" needs one added colon.
TEST(EditDistance, CountsScalarValuesWithCaseSignificant)
{
    struct Case {
        std::string_view a, b;
        std::size_t distance;
    };
    constexpr Case cases[] = {
        { "", "", 0 }, { "", "abc", 3 }, { "abc", "", 3 }, { "app:quit", "app::quit", 1 },
        { "kitten", "sitting", 3 }, { "Tab::Next", "tab::next", 2 },
        { "é", "e", 1 }, // one scalar value, two bytes
        { "éé", "ée", 1 }, { "ab", "ba", 2 }, // a transposition is two edits
        { "\xff", "a", 1 }, // a stray byte counts as one replacement character
    };
    for (auto const& c : cases) {
        auto const result = registry::edit_distance(c.a, c.b);
        EXPECT_EQ(result.distance, c.distance) << c.a << " / " << c.b;
        // The second argument comes back as the candidate, so a result can be matched with the
        // text it was measured against.
        EXPECT_EQ(result.candidate, c.b);
    }
}

}
}
