#pragma once
// Key contexts and the two default key tables. A binding applies while its context's name is on
// the path from the window root to the focused element; the tables are read, in the order
// DEFAULT_KEYS then PLATFORM_KEYS, only by the keymap resolution. Immutable, any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex::keymap {

enum class KeyContext : std::uint8_t {
    Root = 0, // outermost element of every window's root view
    Terminal = 1, // a pane not in copy mode
    TerminalVi = 2, // a pane in copy mode, instead of Terminal
    FileTree = 3, // the drawer's file tree
    Workspaces = 4, // the drawer's workspaces panel
    Overlay = 5, // the container of an open modal overlay
    OverlayList = 6, // the theme picker's list, inside Overlay; no [keymap] section of its own
};

inline constexpr std::size_t key_context_count = 7;

// Names the tree and the workspaces panel carry instead of their own in some of their states;
// no binding names them, so none of their bindings apply then.
inline constexpr std::string_view file_tree_input_context = "FileTreeInput";
inline constexpr std::string_view workspaces_input_context = "WorkspacesInput";

// The framework context name: "Root", "Terminal", ..., "OverlayList".
[[nodiscard]] std::string_view context_name(KeyContext context);

// The sub-table of [keymap] that binds in `context` ("root", "terminal", "terminal_vi",
// "file_tree", "workspaces", "overlay"); none for OverlayList.
[[nodiscard]] std::optional<std::string_view> section_name(KeyContext context);

// One row of a default table; all texts static.
struct DefaultBinding {
    std::string_view keystroke; // one or more keystrokes separated by one blank
    std::string_view action; // an identifier of the action catalogue
    KeyContext context;
};

}

namespace quorvex::keymap::resolve {

// The ctrl-w chords, tab cycling, overlay keys and the single keys of tree and workspaces panel.
extern std::array<DefaultBinding, 77> const DEFAULT_KEYS;

// The ctrl-shift, ctrl-alt and alt chords, and two file-tree chords. Three rows are written with
// shift before alt; their canonical texts put alt first.
extern std::array<DefaultBinding, 51> const PLATFORM_KEYS;

}
