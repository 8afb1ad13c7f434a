#pragma once
// The window's one modal overlay: what is open, where keyboard focus goes back to when it
// closes, and the editable input it holds. The root view keeps at most one `Overlay`; opening
// another replaces it. The kinds built so far are the single-line prompts (renaming a tab,
// adding or renaming a workspace), the question before closing the other panes of a tab, and
// the startup-command prompt of one pane.

#include "app/window_model.hpp"
#include "line_edit/line_edit.hpp"
#include "panes/saved_layout.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

using Overlay = std::variant<PromptRequest, ConfirmCloseOthers, StartupCommandPrompt>;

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
