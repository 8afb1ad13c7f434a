#include "terminal/shell_position.hpp"

namespace quorvex::terminal {

ShellAt after_continuation_mark(ShellAt was)
{
    switch (was) {
    case ShellAt::Prompt:
    case ShellAt::Continuation:
    case ShellAt::Requested:
        return ShellAt::Continuation;
    case ShellAt::Unknown:
    case ShellAt::Command:
        break;
    }
    return was;
}

bool vouches_for_command(ShellAt was, std::uint64_t prompt_serial)
{
    bool const from_prompt
        = was == ShellAt::Prompt || was == ShellAt::Continuation || was == ShellAt::Requested;
    return from_prompt && prompt_serial != 0;
}

}
