/*
 * Builds the action table as compile-time data, stops the build when its rows break the rules the
 * lookups rely on, and then answers questions about it. Each row call joins the texts of an action
 * with a pointer to the make_action instantiation for its type, and the static assertions walk the
 * finished table and call those pointers. Two lookups lean on what was proved: find_action scans
 * for an identifier and can stop at the first match, while row_of goes straight from an action's
 * type index to its row. The edit distance doesn't touch the table; the keymap resolver feeds it
 * identifiers from there to find suggestions for mistyped names. Nothing here changes at run time,
 * so the lookups share no mutable state.
 */
#include "keymap/registry.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <vector>

namespace quorvex::keymap::registry {

namespace {

// Every instantiation has the same signature, Action with no parameters, so pointers to them fit
// the one `make` field although each builds a different type. It has to stay constexpr because the
// check of row order calls it through that pointer during compilation.
template<ActionType T>
constexpr Action make_action()
{
    // The value-initialised T becomes an Action through an implicit conversion, so an action type
    // must be default-constructible and convertible to Action in a constant expression.
    return T {};
}

// The action type is given only as the template argument and survives in the result only as the
// function pointer, which lets rows of different action types share one array. The texts are
// views, so they must refer to static storage such as string literals.
template<ActionType T>
constexpr ActionInfo row(std::string_view id, std::string_view label, std::string_view category,
    Keywords keywords, ActionScope scope)
{
    // The initialisation is positional and must follow the member order of ActionInfo. The first
    // three members are all string views, so the compiler would accept them in a wrong order; the
    // prefix check further down is what rejects such a mix-up.
    return ActionInfo { id, label, category, keywords, &make_action<T>, scope };
}

}

// One row per line reads best as a table.
// clang-format off
constexpr std::array<ActionInfo, action_count> ACTIONS = {
    row<Quit>("app::quit", "Quit Quorvex", "Application", { "exit" }, ActionScope::Global),
    row<About>("app::about", "About Quorvex", "Application", {}, ActionScope::Global),
    row<OpenSettings>("app::settings", "Open Settings", "Application", { "config", "preferences" }, ActionScope::Global),
    row<SelectTheme>("app::select_theme", "Select Theme", "Application", { "colors", "preset" }, ActionScope::Global),
    row<CommandPalette>("app::palette", "Command Palette", "Application", { "commands" }, ActionScope::Global),
    row<FileFinder>("app::file_finder", "Find File", "Application", { "fuzzy", "open", "cmd-p" }, ActionScope::Global),
    row<Hide>("app::hide", "Hide Quorvex", "Application", {}, ActionScope::Global),
    row<HideOthers>("app::hide_others", "Hide Others", "Application", {}, ActionScope::Global),
    row<OpenHelp>("app::help", "Open Help", "Application", { "docs" }, ActionScope::Global),
    row<ReportIssue>("app::report_issue", "Report an Issue", "Application", { "bug", "github" }, ActionScope::Global),
    row<CheckForUpdates>("app::check_for_updates", "Check for Updates", "Application", { "upgrade" }, ActionScope::Global),
    row<ShowChangelog>("app::changelog", "What's New", "Application", { "changelog", "release notes" }, ActionScope::Global),
    row<InstallUpdate>("app::install_update", "Install Downloaded Update", "Application", {}, ActionScope::Global),
    row<ToggleStatusBar>("app::toggle_status_bar", "Toggle Status Bar", "Application", {}, ActionScope::Global),
    row<ToggleTabBar>("app::toggle_tab_bar", "Toggle Tab Bar", "Application", { "hide tabs", "show tabs" }, ActionScope::Global),
    row<ShowAppMenu>("app::menu", "Show App Menu", "Application", { "hamburger", "menu bar" }, ActionScope::Global),
    row<NewWindow>("window::new", "New Window", "Window", {}, ActionScope::Global),
    row<CloseWindow>("window::close", "Close Pane or Window", "Window", { "cmd-w" }, ActionScope::Global),
    row<Minimize>("window::minimize", "Minimize", "Window", {}, ActionScope::Global),
    row<Zoom>("window::zoom", "Zoom Window", "Window", { "maximize" }, ActionScope::Global),
    row<ToggleFullscreen>("window::toggle_fullscreen", "Toggle Full Screen", "Window", {}, ActionScope::Global),
    row<NewTab>("tab::new", "New Tab", "Tab", {}, ActionScope::Global),
    row<SelectNextTab>("tab::next", "Next Tab", "Tab", {}, ActionScope::Global),
    row<SelectPreviousTab>("tab::previous", "Previous Tab", "Tab", { "prev" }, ActionScope::Global),
    row<RenameTab>("tab::rename", "Rename Tab", "Tab", { "title" }, ActionScope::Global),
    row<ReopenClosedTab>("tab::reopen", "Reopen Closed Tab", "Tab", { "restore", "undo close" }, ActionScope::Global),
    row<MoveTabLeft>("tab::move_left", "Move Tab Left", "Tab", { "reorder" }, ActionScope::Global),
    row<MoveTabRight>("tab::move_right", "Move Tab Right", "Tab", { "reorder" }, ActionScope::Global),
    row<SelectTab1>("tab::select_1", "Go to Tab 1", "Tab", {}, ActionScope::Global),
    row<SelectTab2>("tab::select_2", "Go to Tab 2", "Tab", {}, ActionScope::Global),
    row<SelectTab3>("tab::select_3", "Go to Tab 3", "Tab", {}, ActionScope::Global),
    row<SelectTab4>("tab::select_4", "Go to Tab 4", "Tab", {}, ActionScope::Global),
    row<SelectTab5>("tab::select_5", "Go to Tab 5", "Tab", {}, ActionScope::Global),
    row<SelectTab6>("tab::select_6", "Go to Tab 6", "Tab", {}, ActionScope::Global),
    row<SelectTab7>("tab::select_7", "Go to Tab 7", "Tab", {}, ActionScope::Global),
    row<SelectTab8>("tab::select_8", "Go to Tab 8", "Tab", {}, ActionScope::Global),
    row<SelectTab9>("tab::select_9", "Go to Tab 9", "Tab", {}, ActionScope::Global),
    row<SplitRight>("pane::split_right", "Split Right", "Pane", { "vsplit", "vertical" }, ActionScope::Global),
    row<SplitLeft>("pane::split_left", "Split Left", "Pane", { "vsplit" }, ActionScope::Global),
    row<SplitUp>("pane::split_up", "Split Up", "Pane", { "hsplit" }, ActionScope::Global),
    row<SplitDown>("pane::split_down", "Split Down", "Pane", { "hsplit", "horizontal" }, ActionScope::Global),
    row<FocusPaneLeft>("pane::focus_left", "Focus Pane Left", "Pane", {}, ActionScope::Global),
    row<FocusPaneRight>("pane::focus_right", "Focus Pane Right", "Pane", {}, ActionScope::Global),
    row<FocusPaneUp>("pane::focus_up", "Focus Pane Up", "Pane", {}, ActionScope::Global),
    row<FocusPaneDown>("pane::focus_down", "Focus Pane Down", "Pane", {}, ActionScope::Global),
    row<ClosePane>("pane::close", "Close Pane", "Pane", { "kill" }, ActionScope::Global),
    row<PaneWider>("pane::wider", "Grow Pane Horizontally", "Pane", { "resize", "width" }, ActionScope::Global),
    row<PaneNarrower>("pane::narrower", "Shrink Pane Horizontally", "Pane", { "resize", "width" }, ActionScope::Global),
    row<PaneTaller>("pane::taller", "Grow Pane Vertically", "Pane", { "resize", "height" }, ActionScope::Global),
    row<PaneShorter>("pane::shorter", "Shrink Pane Vertically", "Pane", { "resize", "height" }, ActionScope::Global),
    row<PaneEqualize>("pane::equalize", "Equalize Splits", "Pane", { "resize", "even", "balance" }, ActionScope::Global),
    row<PaneZoom>("pane::zoom", "Toggle Pane Zoom", "Pane", { "maximize", "fullscreen pane", "only" }, ActionScope::Global),
    row<PaneBroadcast>("pane::broadcast", "Toggle Broadcast Input", "Pane", { "synchronize", "type to all" }, ActionScope::Global),
    row<PaneOnly>("pane::only", "Close Other Panes", "Pane", { "only", "kill others" }, ActionScope::Global),
    row<PaneSwap>("pane::swap", "Swap Pane with Neighbour", "Pane", { "exchange", "rotate" }, ActionScope::Global),
    row<SetStartupCommand>("pane::set_startup_command", "Set Startup Command…", "Pane", { "run on restore", "autorun", "workspace", "tmuxinator" }, ActionScope::Global),
    row<Copy>("terminal::copy", "Copy", "Terminal", {}, ActionScope::Global),
    row<Paste>("terminal::paste", "Paste", "Terminal", {}, ActionScope::Global),
    row<SelectAll>("terminal::select_all", "Select All", "Terminal", {}, ActionScope::Global),
    row<ClearScrollback>("terminal::clear_scrollback", "Clear Scrollback", "Terminal", { "clear", "history" }, ActionScope::Global),
    row<Search>("terminal::search", "Search Scrollback", "Terminal", { "find" }, ActionScope::Global),
    row<PromptUp>("terminal::prompt_up", "Jump to Previous Prompt", "Terminal", {}, ActionScope::Global),
    row<PromptDown>("terminal::prompt_down", "Jump to Next Prompt", "Terminal", {}, ActionScope::Global),
    row<FontIncrease>("terminal::font_increase", "Increase Font Size", "Terminal", { "zoom in", "bigger" }, ActionScope::Global),
    row<FontDecrease>("terminal::font_decrease", "Decrease Font Size", "Terminal", { "zoom out", "smaller" }, ActionScope::Global),
    row<FontReset>("terminal::font_reset", "Reset Font Size", "Terminal", {}, ActionScope::Global),
    row<CommandHistory>("terminal::history", "Command History", "Terminal", { "recent", "search commands" }, ActionScope::Global),
    row<CopyLastOutput>("terminal::copy_last_output", "Copy Last Command's Output", "Terminal", { "clipboard" }, ActionScope::Global),
    row<CopyLastCommand>("terminal::copy_last_command", "Copy Last Command", "Terminal", { "clipboard" }, ActionScope::Global),
    row<CopyLastBlock>("terminal::copy_last_block", "Copy Last Command and Output", "Terminal", { "clipboard", "issue" }, ActionScope::Global),
    row<CopyMode>("terminal::copy_mode", "Copy Mode (vim scrollback)", "Terminal", { "vi", "vim", "visual", "scrollback" }, ActionScope::Global),
    row<SearchToggleRegex>("terminal::search_regex", "Search: Toggle Regex", "Terminal", { "find", ".*" }, ActionScope::Global),
    row<SearchToggleCase>("terminal::search_case", "Search: Toggle Case Sensitivity", "Terminal", { "find", "Aa" }, ActionScope::Global),
    row<SearchToggleWord>("terminal::search_word", "Search: Toggle Whole Word", "Terminal", { "find" }, ActionScope::Global),
    row<ToggleDrawer>("drawer::toggle", "Toggle Drawer", "Drawer", { "sidebar", "file tree" }, ActionScope::Global),
    row<FocusTree>("drawer::focus_tree", "Focus File Tree", "Drawer", { "sidebar" }, ActionScope::Global),
    row<FocusTerminal>("drawer::focus_terminal", "Focus Terminal", "Drawer", {}, ActionScope::Global),
    row<FocusToggle>("drawer::focus_toggle", "Toggle Focus: Drawer / Terminal", "Drawer", {}, ActionScope::Global),
    row<FocusWorkspaces>("drawer::focus_workspaces", "Focus Workspaces Panel", "Drawer", {}, ActionScope::Global),
    row<RevealInTree>("drawer::reveal", "Reveal Current Directory in Tree", "Drawer", { "locate", "find in tree" }, ActionScope::Global),
    row<NewWorkspace>("workspace::new", "New Workspace", "Workspace", {}, ActionScope::Global),
    row<SelectWorkspace1>("workspace::select_1", "Go to Workspace 1", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace2>("workspace::select_2", "Go to Workspace 2", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace3>("workspace::select_3", "Go to Workspace 3", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace4>("workspace::select_4", "Go to Workspace 4", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace5>("workspace::select_5", "Go to Workspace 5", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace6>("workspace::select_6", "Go to Workspace 6", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace7>("workspace::select_7", "Go to Workspace 7", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace8>("workspace::select_8", "Go to Workspace 8", "Workspace", { "switch" }, ActionScope::Global),
    row<SelectWorkspace9>("workspace::select_9", "Go to Workspace 9", "Workspace", { "switch" }, ActionScope::Global),
    row<WsDown>("workspace::down", "Workspaces: Move Down", "Workspace", {}, ActionScope::Workspaces),
    row<WsUp>("workspace::up", "Workspaces: Move Up", "Workspace", {}, ActionScope::Workspaces),
    row<WsOpen>("workspace::open", "Workspaces: Switch to Selected", "Workspace", {}, ActionScope::Workspaces),
    row<WsAdd>("workspace::add", "Workspaces: Add Named", "Workspace", { "create" }, ActionScope::Workspaces),
    row<WsDelete>("workspace::delete", "Workspaces: Delete Selected", "Workspace", { "remove" }, ActionScope::Workspaces),
    row<WsRename>("workspace::rename", "Workspaces: Rename Selected", "Workspace", { "rename workspace" }, ActionScope::Workspaces),
    row<WsTogglePersist>("workspace::toggle_persist", "Workspaces: Pin / Unpin", "Workspace", { "pin workspace", "unpin workspace", "persist", "save" }, ActionScope::Workspaces),
    row<WsEditStartup>("workspace::edit_startup_commands", "Workspaces: Edit Startup Commands…", "Workspace", { "run on restore", "autorun" }, ActionScope::Workspaces),
    row<WsEscape>("workspace::escape", "Workspaces: Dismiss", "Workspace", {}, ActionScope::Workspaces),
    row<TreeDown>("tree::down", "Tree: Move Down", "File Tree", {}, ActionScope::FileTree),
    row<TreeUp>("tree::up", "Tree: Move Up", "File Tree", {}, ActionScope::FileTree),
    row<TreeTop>("tree::top", "Tree: Go to Top", "File Tree", { "first" }, ActionScope::FileTree),
    row<TreeBottom>("tree::bottom", "Tree: Go to Bottom", "File Tree", { "last" }, ActionScope::FileTree),
    row<TreeHalfPageDown>("tree::half_page_down", "Tree: Half Page Down", "File Tree", {}, ActionScope::FileTree),
    row<TreeHalfPageUp>("tree::half_page_up", "Tree: Half Page Up", "File Tree", {}, ActionScope::FileTree),
    row<TreeExpand>("tree::expand", "Tree: Expand", "File Tree", { "descend" }, ActionScope::FileTree),
    row<TreeCollapse>("tree::collapse", "Tree: Collapse", "File Tree", { "ascend" }, ActionScope::FileTree),
    row<TreeOpen>("tree::open", "Tree: Open", "File Tree", { "edit" }, ActionScope::FileTree),
    row<TreeParent>("tree::parent", "Tree: Select Parent", "File Tree", {}, ActionScope::FileTree),
    row<TreeSetRoot>("tree::set_root", "Tree: Re-root at Selection", "File Tree", { "cd" }, ActionScope::FileTree),
    row<TreeRootUp>("tree::root_up", "Tree: Re-root One Level Up", "File Tree", { "cd .." }, ActionScope::FileTree),
    row<TreeToggleHidden>("tree::toggle_hidden", "Tree: Toggle Hidden Files", "File Tree", { "dotfiles" }, ActionScope::FileTree),
    row<TreeRefresh>("tree::refresh", "Tree: Refresh", "File Tree", { "reload" }, ActionScope::FileTree),
    row<TreeFilter>("tree::filter", "Tree: Filter", "File Tree", { "search" }, ActionScope::FileTree),
    row<TreeAdd>("tree::add", "Tree: New File or Folder", "File Tree", { "create" }, ActionScope::FileTree),
    row<TreeRename>("tree::rename", "Tree: Rename", "File Tree", {}, ActionScope::FileTree),
    row<TreeMove>("tree::move", "Tree: Move…", "File Tree", { "mv", "relocate" }, ActionScope::FileTree),
    row<TreeDelete>("tree::delete", "Tree: Delete to Trash", "File Tree", { "remove" }, ActionScope::FileTree),
    row<TreePreview>("tree::preview", "Tree: Preview Markdown", "File Tree", { "render", "md" }, ActionScope::FileTree),
    row<TreeEscape>("tree::escape", "Tree: Dismiss", "File Tree", {}, ActionScope::FileTree),
    row<TreeYankPath>("tree::yank_path", "Tree: Insert Path at Prompt", "File Tree", { "paste", "relative" }, ActionScope::FileTree),
    row<TreeYankAbsolute>("tree::yank_path_absolute", "Tree: Insert Absolute Path at Prompt", "File Tree", { "paste" }, ActionScope::FileTree),
    row<TreeCopyPath>("tree::copy_path", "Tree: Copy Path", "File Tree", { "clipboard" }, ActionScope::FileTree),
    row<TreeCdHere>("tree::cd", "Tree: cd the Shell Here", "File Tree", { "change directory" }, ActionScope::FileTree),
    row<TreeRevealFinder>("tree::reveal_in_finder", "Tree: Reveal in File Manager", "File Tree", { "open in finder", "file manager" }, ActionScope::FileTree),
    row<PickerNext>("overlay::next", "Overlay: Next Item", "Overlay", {}, ActionScope::Overlay),
    row<PickerPrev>("overlay::prev", "Overlay: Previous Item", "Overlay", {}, ActionScope::Overlay),
    row<PickerConfirm>("overlay::confirm", "Overlay: Confirm", "Overlay", {}, ActionScope::Overlay),
    row<PickerConfirmAlt>("overlay::confirm_alt", "Overlay: Confirm (alternate)", "Overlay", { "run" }, ActionScope::Overlay),
    row<PickerConfirmReveal>("overlay::confirm_reveal", "Overlay: Reveal in Tree", "Overlay", {}, ActionScope::Overlay),
    row<PickerCancel>("overlay::cancel", "Overlay: Cancel", "Overlay", {}, ActionScope::Overlay),
};
// clang-format on

namespace {

// The catalogue's invariants, checked where the table is written so a broken row never builds.
constexpr bool rows_make_their_own_type()
{
    // The table has a fixed size, so a row forgotten at the end would leave an element whose
    // `make` is null. Calling it is not a constant expression, and the assertion then fails to
    // compile instead of passing over the gap.
    for (std::size_t i = 0; i < ACTIONS.size(); ++i) {
        // With Quit in row 0 and About in row 1, swapping the two makes row 0 produce type index
        // 1, and the check fails at i = 0. A new action therefore has to be inserted at the
        // position its type index dictates, not simply appended to its category.
        if (ACTIONS[i].make().type_index() != i)
            return false;
    }
    return true;
}

// A repeated identifier would leave its second row unreachable, since find_action returns the
// first match, and a key bound to that name would run the wrong action.
constexpr bool identifiers_are_unique()
{
    for (std::size_t i = 0; i < ACTIONS.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a row with itself. For 131 rows that
        // is 131 * 130 / 2 = 8515 comparisons, all spent while compiling.
        for (std::size_t j = i + 1; j < ACTIONS.size(); ++j) {
            if (ACTIONS[i].id == ACTIONS[j].id)
                return false;
        }
    }
    return true;
}

// Each category holds exactly the identifiers of one prefix, and categories stand in blocks.
constexpr bool categories_match_prefixes()
{
    // The order of these pairs is part of the check: it must equal the order in which the category
    // blocks stand in the table. A new category needs its pair here at the matching place, or its
    // first row fails.
    constexpr std::pair<std::string_view, std::string_view> prefixes[] = {
        { "app::", "Application" },
        { "window::", "Window" },
        { "tab::", "Tab" },
        { "pane::", "Pane" },
        { "terminal::", "Terminal" },
        { "drawer::", "Drawer" },
        { "workspace::", "Workspace" },
        { "tree::", "File Tree" },
        { "overlay::", "Overlay" },
    };
    // This index only moves forward through the prefixes and is never reset between rows, which is
    // how one pass can also prove that no category is split into two blocks.
    std::size_t block = 0;
    for (auto const& info : ACTIONS) {
        // At "window::new" the index steps from 0 to 1 and stays there for the rest of the window
        // rows. An "app::" row placed after them would find no match from 1 onwards and run the
        // index to the end. The bound is tested first so that the prefix array is never read past
        // its last element.
        while (block < std::size(prefixes) && !info.id.starts_with(prefixes[block].first))
            ++block;
        // Reaching the end means an unknown prefix or a row outside its block; otherwise the
        // prefix is right and the category text still has to agree with it. The order of the two
        // tests matters, because the second one indexes with `block`.
        if (block == std::size(prefixes) || info.category != prefixes[block].second)
            return false;
    }
    return true;
}

// row_of depends on this one: without it an action could be given the label and identifier of
// another.
static_assert(rows_make_their_own_type());
static_assert(identifiers_are_unique());
static_assert(categories_match_prefixes());

// Turns UTF-8 into one element per code point so that the distance counts characters rather than
// bytes: "é" in its two-byte form becomes one value, and replacing it with "e" costs 1 instead of
// 2.
std::vector<char32_t> scalar_values(std::string_view text)
{
    std::vector<char32_t> values;
    // A code point takes at least one byte, so the byte count is an upper bound and the loop
    // doesn't need to reallocate.
    values.reserve(text.size());
    while (!text.empty()) {
        auto const decoded = sys::unicode::decode_utf8(text);
        values.push_back(decoded.code_point);
        // Progress depends on the decoded length: it must be at least 1 for non-empty text, or the
        // loop would not end, and no more than the bytes that remain.
        text.remove_prefix(decoded.length);
    }
    return values;
}

}

// The pointer leads into the static table, so callers may keep it, or the views inside it, for the
// life of the process; the resolver stores `info->id` in its entries on that basis. An empty text
// yields null because each identifier carries a category prefix. Surrounding blanks have to be
// removed beforehand, as resolve_section does with the configured value.
ActionInfo const* find_action(std::string_view id)
{
    for (auto const& info : ACTIONS) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

// The subscript is not bounds-checked, so the type index must stay below action_count. Adding an
// action type means adding its row and raising that count together.
ActionInfo const& row_of(Action action)
{
    // Rows and types correspond one to one (checked above), so the type index is the row.
    return ACTIONS[action.type_index()];
}

// Time grows with the product of the two lengths, while the working rows grow only with the
// candidate, which is why suggestion_for compares lengths before calling this. The returned
// candidate is the caller's own view and is valid only as long as the text behind it.
EditDistance edit_distance(std::string_view text, std::string_view candidate)
{
    auto const a = scalar_values(text);
    auto const b = scalar_values(candidate);
    // Two rows of the dynamic programme: `previous` is row i-1, `current` row i.
    std::vector<std::size_t> previous(b.size() + 1);
    // The extra element in each row is column 0, which stands for the empty prefix of the
    // candidate.
    std::vector<std::size_t> current(b.size() + 1);
    // Row 0 is the cost of building the first j values of the candidate from nothing, so "tab"
    // gives 0 1 2 3. If `text` is empty the main loop doesn't run and this row already holds the
    // answer, the candidate's length.
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Turning i values into an empty candidate takes i deletions. This must be set in every
        // round, because after the swap the buffer still holds an older row.
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The diagonal cell pairs the two values, free when they are equal. For "tub" against
            // "tab" the rows become 1 0 1 2, then 2 1 1 2, then 3 2 2 1: the final "b" matches, so
            // the last cell takes the 1 left by replacing "u" with "a".
            std::size_t const substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            // The cell above plus 1 deletes a value of `text`, and the cell to the left plus 1
            // inserts one of the candidate. The left cell belongs to the row being filled, so the
            // columns have to be computed in ascending order.
            current[j] = std::min({ previous[j] + 1, current[j - 1] + 1, substitution });
        }
        // Exchanges the two buffers without copying their elements; the row just finished becomes
        // the input of the next round, and the older one is overwritten.
        std::swap(previous, current);
    }
    // The result is read from `previous` because the last round ended with a swap. The index is
    // valid for an empty candidate too, where the row has a single element holding the length of
    // `text`.
    return { previous[b.size()], candidate };
}

}
