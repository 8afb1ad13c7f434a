#pragma once
// Which shell a pane runs.

#include "config/schema.hpp"

#include <string>
#include <string_view>

namespace quorvex::terminal {

// [shell] program when set, else the SHELL environment variable, else "/bin/zsh".
[[nodiscard]] std::string shell_program(config::ShellConfig const& shell);

// True when the program's last path component begins with "zsh" or "bash".
[[nodiscard]] bool shell_is_zsh_or_bash(std::string_view program);

}
