#include "terminal/shell_program.hpp"

#include "terminal/shell.hpp"

namespace quorvex::terminal {

// One shell choice for the whole program: the rules (empty values unset, the login-shell and
// /bin/sh fallbacks) live in shell.cpp.
std::string shell_program(config::ShellConfig const& shell)
{
    return shell_program(shell.program);
}

bool shell_is_zsh_or_bash(std::string_view program)
{
    return is_zsh_or_bash(program);
}

}
