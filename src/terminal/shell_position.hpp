#pragma once
// Where the shell is, as its own marks (those with the session's token) tell, and which of its
// C marks may name the command that starts: a request goes only to a primary prompt it
// announced, with no command running, and only a command begun at such a prompt is the shell's.
//
// Pure; the pane keeps the place and moves it on each mark of the main screen.

#include <cstdint>

namespace quorvex::terminal {

enum class ShellAt : std::uint8_t {
    // Until the first prompt, and for a shell whose integration never announced itself.
    Unknown,
    Prompt,
    // PS2: a command is half entered.
    Continuation,
    // A command was handed over and has not started yet.
    Requested,
    Command,
};

// Where a continuation prompt's mark (A with `k=s`) leaves the shell that was at `was`. It
// carries no prompt serial, so nothing tells it from a copy of an old one (a saved log of the
// pane's output shown with `cat` while a command runs, with the live token): only a command
// being entered goes on at it, and anywhere else the shell stays where it was.
[[nodiscard]] ShellAt after_continuation_mark(ShellAt was);

// Whether a C mark with the session's token names the command the shell starts, the shell having
// been at `was` under the primary prompt numbered `prompt_serial` (0: the last one carried no
// number). Only a prompt whose number is the newest the shell announced vouches for it: a
// prompt with no number could be a copy as well, and so could a continuation prompt, which
// moves nothing by itself.
[[nodiscard]] bool vouches_for_command(ShellAt was, std::uint64_t prompt_serial);

}
