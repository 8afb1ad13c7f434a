/*
 * Supplies the built-in key bindings and the two spellings of each key context. The tables hold
 * plain text: the keystroke column follows the syntax that parse_keystrokes reads and the action
 * column holds catalogue identifiers, so a typing mistake in either still compiles. Context names
 * end up in framework predicates, while section names are the ones used in the settings. The
 * functions keep no state and return views of string literals, which stay valid for the whole run.
 */
#include "keymap/defaults.hpp"

#include "sys/verify.hpp"

namespace quorvex::keymap {

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a context is added. Such a change also needs a larger key_context_count, because
// ui_bindings sizes its predicate array by it: with the count at 7, a context numbered 7 would
// fail the check there. The returned text is parsed as a predicate, so it has to stay in a form
// which that parser accepts.
std::string_view context_name(KeyContext context)
{
    switch (context) {
    case KeyContext::Root:
        return "Root";
    case KeyContext::Terminal:
        return "Terminal";
    case KeyContext::TerminalVi:
        return "TerminalVi";
    case KeyContext::FileTree:
        return "FileTree";
    case KeyContext::Workspaces:
        return "Workspaces";
    case KeyContext::Overlay:
        return "Overlay";
    case KeyContext::OverlayList:
        return "OverlayList";
    }
    // Reached only by a value that is no enumerator, such as one cast from 7.
    QV_UNREACHABLE();
}

// Uses snake case where context_name uses capitals: TerminalVi is "terminal_vi" here and
// "TerminalVi" there, so the two are not interchangeable. Callers have to handle the empty result,
// which is a regular answer and not an error.
std::optional<std::string_view> section_name(KeyContext context)
{
    switch (context) {
    case KeyContext::Root:
        return "root";
    case KeyContext::Terminal:
        return "terminal";
    case KeyContext::TerminalVi:
        return "terminal_vi";
    case KeyContext::FileTree:
        return "file_tree";
    case KeyContext::Workspaces:
        return "workspaces";
    case KeyContext::Overlay:
        return "overlay";
    // Answered explicitly, since leaving it out of the switch would send a valid context to the
    // unreachable mark below. The default tables bind j and k in it.
    case KeyContext::OverlayList:
        return std::nullopt;
    }
    QV_UNREACHABLE();
}

}

namespace quorvex::keymap::resolve {

// The header's extern declaration, seen first, gives this constant the external linkage that a
// constexpr variable otherwise lacks. The size 77 stands in both places and must change with the
// rows: one row too many does not compile, while one too few leaves an empty row in Root, the
// enumerator with value 0. Root rows start with a ctrl keystroke, because Root is on the path
// whatever has focus, and a bare j there would also apply in a terminal. Bare keys belong to
// narrower contexts, where j can mean tree::down, workspace::down or overlay::next.
constexpr std::array<DefaultBinding, 77> DEFAULT_KEYS = { {
    { "ctrl-w h", "pane::focus_left", KeyContext::Root },
    { "ctrl-w j", "pane::focus_down", KeyContext::Root },
    { "ctrl-w k", "pane::focus_up", KeyContext::Root },
    { "ctrl-w l", "pane::focus_right", KeyContext::Root },
    { "ctrl-w v", "pane::split_right", KeyContext::Root },
    { "ctrl-w s", "pane::split_down", KeyContext::Root },
    { "ctrl-w shift-v", "pane::split_left", KeyContext::Root },
    { "ctrl-w shift-s", "pane::split_up", KeyContext::Root },
    { "ctrl-w q", "pane::close", KeyContext::Root },
    { "ctrl-w w", "drawer::focus_toggle", KeyContext::Root },
    { "ctrl-w z", "pane::zoom", KeyContext::Root },
    { "ctrl-w b", "pane::broadcast", KeyContext::Root },
    { "ctrl-w o", "pane::only", KeyContext::Root },
    { "ctrl-w x", "pane::swap", KeyContext::Root },
    { "ctrl-w [", "terminal::copy_mode", KeyContext::Root },
    { "ctrl-w ,", "tab::rename", KeyContext::Root },
    { "ctrl-w r", "pane::set_startup_command", KeyContext::Root },
    { "ctrl-w <", "pane::narrower", KeyContext::Root },
    { "ctrl-w >", "pane::wider", KeyContext::Root },
    { "ctrl-w -", "pane::shorter", KeyContext::Root },
    { "ctrl-w +", "pane::taller", KeyContext::Root },
    { "ctrl-w =", "pane::equalize", KeyContext::Root },
    { "ctrl-w t", "drawer::focus_tree", KeyContext::Root },
    { "ctrl-tab", "tab::next", KeyContext::Root },
    { "ctrl-shift-tab", "tab::previous", KeyContext::Root },
    { "ctrl-w p", "drawer::focus_workspaces", KeyContext::Root },
    { "down", "overlay::next", KeyContext::Overlay },
    { "ctrl-n", "overlay::next", KeyContext::Overlay },
    { "up", "overlay::prev", KeyContext::Overlay },
    { "ctrl-p", "overlay::prev", KeyContext::Overlay },
    { "enter", "overlay::confirm", KeyContext::Overlay },
    { "alt-enter", "overlay::confirm_reveal", KeyContext::Overlay },
    { "escape", "overlay::cancel", KeyContext::Overlay },
    { "j", "overlay::next", KeyContext::OverlayList },
    { "k", "overlay::prev", KeyContext::OverlayList },
    { "j", "tree::down", KeyContext::FileTree },
    { "down", "tree::down", KeyContext::FileTree },
    { "k", "tree::up", KeyContext::FileTree },
    { "up", "tree::up", KeyContext::FileTree },
    { "g g", "tree::top", KeyContext::FileTree },
    { "shift-g", "tree::bottom", KeyContext::FileTree },
    { "ctrl-d", "tree::half_page_down", KeyContext::FileTree },
    { "ctrl-u", "tree::half_page_up", KeyContext::FileTree },
    { "l", "tree::expand", KeyContext::FileTree },
    { "right", "tree::expand", KeyContext::FileTree },
    { "h", "tree::collapse", KeyContext::FileTree },
    { "left", "tree::collapse", KeyContext::FileTree },
    { "enter", "tree::open", KeyContext::FileTree },
    { "o", "tree::open", KeyContext::FileTree },
    { "p", "tree::parent", KeyContext::FileTree },
    { "c", "tree::set_root", KeyContext::FileTree },
    { "-", "tree::root_up", KeyContext::FileTree },
    { "shift-i", "tree::toggle_hidden", KeyContext::FileTree },
    { "shift-r", "tree::refresh", KeyContext::FileTree },
    { "/", "tree::filter", KeyContext::FileTree },
    { "a", "tree::add", KeyContext::FileTree },
    { "r", "tree::rename", KeyContext::FileTree },
    { "m", "tree::move", KeyContext::FileTree },
    { "d", "tree::delete", KeyContext::FileTree },
    { "shift-p", "tree::preview", KeyContext::FileTree },
    { "y", "tree::yank_path", KeyContext::FileTree },
    { "shift-y", "tree::yank_path_absolute", KeyContext::FileTree },
    { "escape", "tree::escape", KeyContext::FileTree },
    { "tab", "drawer::focus_workspaces", KeyContext::FileTree },
    { "j", "workspace::down", KeyContext::Workspaces },
    { "down", "workspace::down", KeyContext::Workspaces },
    { "k", "workspace::up", KeyContext::Workspaces },
    { "up", "workspace::up", KeyContext::Workspaces },
    { "enter", "workspace::open", KeyContext::Workspaces },
    { "o", "workspace::open", KeyContext::Workspaces },
    { "a", "workspace::add", KeyContext::Workspaces },
    { "d", "workspace::delete", KeyContext::Workspaces },
    { "r", "workspace::rename", KeyContext::Workspaces },
    { "p", "workspace::toggle_persist", KeyContext::Workspaces },
    { "e", "workspace::edit_startup_commands", KeyContext::Workspaces },
    { "escape", "workspace::escape", KeyContext::Workspaces },
    { "tab", "drawer::focus_tree", KeyContext::Workspaces },
} };

// Some rows give a second key to an action of DEFAULT_KEYS: tab::next has ctrl-tab there and
// ctrl-pagedown here. The row "ctrl--" means ctrl with the minus key. The canonical text of
// "ctrl-shift-alt-t" is "ctrl-alt-shift-t", so a comparison with the text as written here would
// miss it. One keystroke may stand in two contexts, as ctrl-shift-c does for terminal::copy in
// Root and tree::copy_path in FileTree. The size 51 is tied to the header in the same way as the
// 77 above.
constexpr std::array<DefaultBinding, 51> PLATFORM_KEYS = { {
    { "ctrl-shift-q", "app::quit", KeyContext::Root },
    { "ctrl-shift-c", "terminal::copy", KeyContext::Root },
    { "ctrl-shift-v", "terminal::paste", KeyContext::Root },
    { "ctrl-+", "terminal::font_increase", KeyContext::Root },
    { "ctrl-=", "terminal::font_increase", KeyContext::Root },
    { "ctrl--", "terminal::font_decrease", KeyContext::Root },
    { "ctrl-0", "terminal::font_reset", KeyContext::Root },
    { "ctrl-shift-f", "terminal::search", KeyContext::Root },
    { "ctrl-alt-r", "terminal::search_regex", KeyContext::Root },
    { "ctrl-alt-c", "terminal::search_case", KeyContext::Root },
    { "ctrl-alt-w", "terminal::search_word", KeyContext::Root },
    { "ctrl-shift-k", "terminal::clear_scrollback", KeyContext::Root },
    { "ctrl-shift-up", "terminal::prompt_up", KeyContext::Root },
    { "ctrl-shift-down", "terminal::prompt_down", KeyContext::Root },
    { "ctrl-shift-r", "terminal::history", KeyContext::Root },
    { "ctrl-shift-alt-c", "terminal::copy_last_output", KeyContext::Root },
    { "ctrl-shift-a", "terminal::select_all", KeyContext::Root },
    { "ctrl-shift-n", "window::new", KeyContext::Root },
    { "ctrl-shift-w", "window::close", KeyContext::Root },
    { "ctrl-shift-t", "tab::new", KeyContext::Root },
    { "ctrl-shift-alt-t", "tab::reopen", KeyContext::Root },
    { "ctrl-pageup", "tab::previous", KeyContext::Root },
    { "ctrl-pagedown", "tab::next", KeyContext::Root },
    { "alt-1", "tab::select_1", KeyContext::Root },
    { "alt-2", "tab::select_2", KeyContext::Root },
    { "alt-3", "tab::select_3", KeyContext::Root },
    { "alt-4", "tab::select_4", KeyContext::Root },
    { "alt-5", "tab::select_5", KeyContext::Root },
    { "alt-6", "tab::select_6", KeyContext::Root },
    { "alt-7", "tab::select_7", KeyContext::Root },
    { "alt-8", "tab::select_8", KeyContext::Root },
    { "alt-9", "tab::select_9", KeyContext::Root },
    { "ctrl-alt-1", "workspace::select_1", KeyContext::Root },
    { "ctrl-alt-2", "workspace::select_2", KeyContext::Root },
    { "ctrl-alt-3", "workspace::select_3", KeyContext::Root },
    { "ctrl-alt-4", "workspace::select_4", KeyContext::Root },
    { "ctrl-alt-5", "workspace::select_5", KeyContext::Root },
    { "ctrl-alt-6", "workspace::select_6", KeyContext::Root },
    { "ctrl-alt-7", "workspace::select_7", KeyContext::Root },
    { "ctrl-alt-8", "workspace::select_8", KeyContext::Root },
    { "ctrl-alt-9", "workspace::select_9", KeyContext::Root },
    { "ctrl-shift-b", "drawer::toggle", KeyContext::Root },
    { "ctrl-shift-e", "drawer::focus_tree", KeyContext::Root },
    { "ctrl-shift-alt-r", "drawer::reveal", KeyContext::Root },
    { "ctrl-shift-p", "app::palette", KeyContext::Root },
    { "ctrl-shift-o", "app::file_finder", KeyContext::Root },
    { "ctrl-w shift-t", "app::select_theme", KeyContext::Root },
    { "ctrl-,", "app::settings", KeyContext::Root },
    { "ctrl-enter", "overlay::confirm_alt", KeyContext::Overlay },
    { "ctrl-shift-c", "tree::copy_path", KeyContext::FileTree },
    { "ctrl-shift-o", "tree::reveal_in_finder", KeyContext::FileTree },
} };

}
