#include "terminal/shell_program.hpp"

#include <cstdlib>

namespace quorvex::terminal {

std::string shell_program(config::ShellConfig const& shell)
{
    if (shell.program)
        return *shell.program;
    if (char const* from_environment = std::getenv("SHELL"))
        return from_environment;
    return "/bin/zsh";
}

bool shell_is_zsh_or_bash(std::string_view program)
{
    auto const slash = program.rfind('/');
    auto const name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    return name.starts_with("zsh") || name.starts_with("bash");
}

}
