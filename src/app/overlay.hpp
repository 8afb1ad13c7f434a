#pragma once
// The window's one modal overlay: what is open, where keyboard focus goes back to when it
// closes, and the editable input it holds. The root view keeps at most one `Overlay`; opening
// another replaces it. Nine kinds: the command palette, the theme picker, the command history,
// the file finder, the single-line prompts (renaming a tab, adding or renaming a workspace), the
// question before closing the other panes of a tab, the startup-command prompt of one pane, the
// startup-commands editor of a workspace and the About box.
//
// The overlay code is split by model and view. The model files change the overlay and draw
// nothing: overlay.cpp (opening, closing, the prompts, keys, confirming) and overlay_lists.cpp
// (the kinds that list things: filtering, moving the selection, confirming, and the actions that
// open an overlay). The view files draw it and change nothing themselves, only through the
// handlers they attach: overlay_render.cpp (backdrop, box, prompts), overlay_list_render.cpp
// (the rows of the list kinds) and overlay_parts.cpp (the pieces both draw with).

#include "app/window_model.hpp"
#include "config/theme.hpp"
#include "line_edit/line_edit.hpp"
#include "palette/ranking.hpp"
#include "panes/saved_layout.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvex::app {

// What a confirmed prompt does with its answer.
enum class PromptKind : std::uint8_t {
    // A new workspace named by the answer.
    AddWorkspace,
    // Workspace `target` takes the answer as its name.
    RenameWorkspace,
    // Tab `target` of the shown workspace takes the answer as its title; an empty answer brings
    // back the automatic title.
    RenameTab,
    // A new file or directory (an answer ending in "/") inside the directory `entry`.
    NewEntry,
    // The file-tree entry `entry` takes the answer as its name.
    RenameEntry,
    // The file-tree entry `entry` moves to the answer (relative to the tree root, "~" or absolute).
    MoveEntry,
};

// A single-line question.
struct PromptRequest {
    line_edit::LineEdit input;
    FocusOrigin return_to;
    PromptKind kind { PromptKind::AddWorkspace };
    // The workspace or tab index the answer applies to (unused for AddWorkspace). Checked
    // against the model again on confirmation: the lists may change while the prompt is open.
    std::size_t target { 0 };
    // The file-tree entry or directory the answer applies to (tree prompts only).
    std::filesystem::path entry;
    std::string title;
    // A dimmed line under the input; may be empty.
    std::string_view hint;
};

// "Close the other {} panes in this tab?"
struct ConfirmCloseOthers {
    FocusOrigin return_to;
    std::string question;
};

// Sets or clears one pane's startup command and what follows its exit.
struct StartupCommandPrompt {
    line_edit::LineEdit input;
    FocusOrigin return_to;
    // The pane's working directory, shown beside the title.
    std::optional<std::string> directory;
    PaneId pane { 0 };
    OnExit on_exit { OnExit::Shell };
};

// The list kinds show at most this many rows; the selection keeps inside them.
inline constexpr std::size_t visible_rows = 12;

// One gathered command of the history.
struct HistoryEntry {
    // As the pane's log holds it, byte for byte: what a re-run or an insert hands the pane.
    std::string command;
    std::optional<std::string> directory;
    std::optional<std::int32_t> exit_status;
    // When it ended; none while it runs.
    std::optional<std::chrono::steady_clock::time_point> finished;
    // Whether the text is what the shell ran (see terminal::CommandFidelity). One read off the
    // screen is listed but neither run nor inserted.
    bool rerunnable { true };
    // `command` on one line as the list shows it and the query matches it, each line break a
    // visible mark (sys::shown_text); filled in by gather_history.
    std::string shown {};

    bool operator==(HistoryEntry const&) const = default;
};

// One pane's row of the startup-commands editor.
struct StartupRow {
    line_edit::LineEdit input;
    std::string label;
    PaneId pane { 0 };
    OnExit on_exit { OnExit::Shell };
};

namespace overlay {

struct CommandPalette {
    line_edit::LineEdit query;
    FocusOrigin return_to;
    std::vector<palette::PaletteItem> results;
    std::size_t selected { 0 };
    std::size_t first_visible { 0 };
};

// Lists the 25 presets; moving previews one, cancelling brings back `saved`.
struct ThemePicker {
    FocusOrigin return_to;
    // The theme in force when the picker opened.
    std::shared_ptr<config::Theme const> saved;
    std::size_t selected { 0 };
    std::size_t first_visible { 0 };
};

struct CommandHistory {
    line_edit::LineEdit query;
    FocusOrigin return_to;
    std::vector<HistoryEntry> entries;
    // Index into `entries`.
    std::vector<palette::FinderHit> results;
    std::size_t selected { 0 };
    std::size_t first_visible { 0 };
};

struct FileFinder {
    line_edit::LineEdit query;
    FocusOrigin return_to;
    // Index into the root view's file index.
    std::vector<palette::FinderHit> results;
    std::size_t selected { 0 };
    std::size_t first_visible { 0 };
};

struct StartupCommandsEditor {
    FocusOrigin return_to;
    std::string workspace_name;
    std::vector<StartupRow> rows;
    std::size_t workspace { 0 };
    std::size_t selected { 0 };
};

struct About {
    FocusOrigin return_to;
};

}

// The kinds that share a name with the action opening them live in `overlay`, so neither hides
// the other inside this namespace.
using Overlay = std::variant<overlay::CommandPalette, overlay::ThemePicker, overlay::CommandHistory,
                             overlay::FileFinder, PromptRequest, ConfirmCloseOthers, StartupCommandPrompt,
                             overlay::StartupCommandsEditor, overlay::About>;

// Moves a list's selection by `step`, wrapping over `count` rows, and keeps it inside the
// 12-row window that starts at `first_visible`. Nothing for an empty list.
void move_list_selection(std::size_t& selected, std::size_t& first_visible, std::size_t count,
                         std::ptrdiff_t step);

[[nodiscard]] FocusOrigin return_target(Overlay const& overlay);

// The overlay's editable input; none for the confirmation question.
[[nodiscard]] line_edit::LineEdit* line_edit_of(Overlay& overlay);

// shell -> close -> restart -> shell.
[[nodiscard]] OnExit next_on_exit(OnExit value);
[[nodiscard]] std::string_view on_exit_name(OnExit value);

inline constexpr std::string_view rename_tab_hint = "empty name restores the automatic title";

// The text a prompt's hint row shows.
[[nodiscard]] std::string prompt_hint_line(std::string_view hint);

}
