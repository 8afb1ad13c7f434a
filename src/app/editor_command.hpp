#pragma once
// The command lines the window types into a pane's shell to open a file in the user's editor,
// and the quoting that keeps a path one word of a POSIX shell whatever bytes it holds. Pure text,
// apart from the path file a non-Bourne shell needs for awkward names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::app {

// Where in a file to open it: a line, and maybe a column.
struct FilePosition {
    std::uint32_t line { 1 };
    std::optional<std::uint32_t> column;
    bool operator==(FilePosition const&) const = default;
};

// The path as one word of sh that stands for its very bytes (sys::shell_word): single-quoted
// (' becomes '\'') when it is text without control characters, else in the $'…' form.
[[nodiscard]] std::string shell_quote(std::filesystem::path const& path);
// The same for an argument: a leading "-" gets "./" first, so it is never taken for an option.
[[nodiscard]] std::string shell_quote_arg(std::string_view text);
// "~", "~/rest" below the home directory, else the path.
[[nodiscard]] std::string display_path(std::filesystem::path const& path,
                                       std::optional<std::filesystem::path> const& home);

// The sh script that starts the editor on the path expression `path` (already in shell syntax):
// $EDITOR with the position in the form its name understands, the template when one is given,
// or xdg-open without $EDITOR.
[[nodiscard]] std::string editor_invocation(std::string_view path, std::optional<FilePosition> position,
                                            std::optional<std::string> const& line_template);
// The command line an integrated zsh or bash runs to open the path: one call of the editor
// function its scripts define, `_quorvex_edit` with the quoted path (and the line and column),
// so that the line the user sees at the prompt reads as a command they would type. None with a
// line template, which is the user's own text and goes to editor_command as it is.
[[nodiscard]] std::optional<std::string> integrated_editor_call(std::filesystem::path const& path,
                                                                std::optional<FilePosition> position,
                                                                std::optional<std::string> const& line_template);
// One command line for the pane's shell `shell_program`, which reads as text with no control
// character, so it can be typed at a prompt: the script itself for a Bourne shell (for a name
// that needs the $'…' form, only one that reads it: bash, zsh, ksh, mksh), else the script run
// by /bin/sh with the path passed as a parameter, or, for a name with ! ' or \ or one that is not
// such text, through a file in the cache's "edit" directory that the command removes.
[[nodiscard]] std::string editor_command(std::filesystem::path const& path, std::optional<FilePosition> position,
                                         std::string_view shell_program,
                                         std::optional<std::string> const& line_template);
// The same with the cache directory given (none: always the positional form).
[[nodiscard]] std::string editor_command_in(std::filesystem::path const& path, std::optional<FilePosition> position,
                                            std::string_view shell_program,
                                            std::optional<std::string> const& line_template,
                                            std::optional<std::filesystem::path> const& cache);

}
