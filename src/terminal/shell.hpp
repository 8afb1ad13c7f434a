#pragma once
// Which program a pane runs as its shell, and whether that shell is one the integration scripts
// know (zsh or bash).

#include "config/schema.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

// What the shell choice looks at, gathered so the choice itself is a pure function.
struct ShellSources {
    std::optional<std::string_view> configured; // [shell] program
    std::optional<std::string_view> environment; // $SHELL, only when it is valid UTF-8
    std::optional<std::string_view> login_shell; // the password database's entry
    std::function<bool(std::string_view)> runnable;
};

// The configured program, else $SHELL, else "/bin/zsh"; an empty value counts as unset. When
// that program cannot be run, the user's login shell, then "/bin/sh": a pane whose shell does
// not exist could never start. The pane says so when the user named the missing one.
[[nodiscard]] std::string choose_shell(ShellSources const& sources);

// `choose_shell` with this process's SHELL, the password database entry of the real user and
// a search of PATH for an executable file.
[[nodiscard]] std::string shell_program(std::optional<std::string> const& configured);

// A shell the user named ([shell] program, else SHELL) that cannot be run, so that another one
// runs in its place: the user must be told, or a wrong setting goes unnoticed.
struct UnrunnableShell {
    std::string program;
    std::string named_by; // "[shell] program" or "SHELL"
    std::string reason;   // the system's message, or why the file is not a program
};
// None when the named shell can be run, or when neither names one: a missing default is
// nobody's choice, and its replacement needs no word.
[[nodiscard]] std::optional<UnrunnableShell> unrunnable_named_shell(std::optional<std::string> const& configured);

// Why `program` (a path, or a name looked up in PATH) cannot be run; none when it can.
[[nodiscard]] std::optional<std::string> unrunnable_reason(std::string_view program);

// Whether the last component of `program` begins with "zsh", or is longer than three bytes and
// begins with "bash" ("zsh-5.9" and "bash5" count).
[[nodiscard]] bool is_zsh_or_bash(std::string_view program);

// `is_zsh_or_bash` of the shell the settings choose.
[[nodiscard]] bool shell_is_zsh_or_bash(config::Config const& config);

// Whether `program` names an executable regular file, directly when it holds a "/", else on PATH.
[[nodiscard]] bool program_is_runnable(std::string_view program);

}
