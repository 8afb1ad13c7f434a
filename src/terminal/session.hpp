#pragma once
// Starting a session: what TerminalPane::spawn_pty does up to the point where the pane stores the
// handle. Picks the program (the launch command, or the user's shell prepared for integration),
// builds the child's environment, opens the pseudo-terminal, creates the terminal model and starts
// the "PTY reader" thread.

#include "config/schema.hpp"
#include "prompt/integration.hpp"
#include "sys/error.hpp"
#include "terminal/pane_event.hpp"
#include "terminal/pty_handle.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::terminal {

struct SpawnOptions {
    // The settings snapshot: [shell], [prompt], [commands], [cursor], [images].
    config::Config const* config { nullptr };
    // The "-e" command: program and arguments; never empty when present.
    std::optional<std::vector<std::string>> launch_command;
    std::filesystem::path working_directory;
    std::uint64_t columns { 80 };
    std::uint64_t rows { 24 };
    float cell_width { 8.0f };  // logical pixels
    float cell_height { 17.0f };
    float scale { 1.0f };
};

struct Session {
    std::unique_ptr<PtyHandle> handle;
    // The pane's end of the event channel.
    PaneEventReceiver events;
    // Which integration scripts the child was started with: widget triggers go only to a shell
    // that binds them.
    prompt::integration::IntegratedShell integration { prompt::integration::IntegratedShell::None };
    // The token the scripts send with their marks, handed to them in a 0600 file they read and
    // delete as they start. Empty when the shell has no scripts, or none could be handed over.
    std::string mark_token;
    // For the user, when the shell the settings or SHELL name could not be run and another runs
    // in its place: which one, why, and what runs instead.
    std::optional<std::string> shell_notice;
    // A zsh or bash whose options keep the integration scripts from loading ("--norc"): the user
    // may be typing at it, so nothing is typed into it, not even a start-up command.
    bool integration_off { false };
};

// The options record of the terminal model for these settings.
[[nodiscard]] vt::Options terminal_options(config::Config const& config);

// Fails with the message the pane puts in its title after "failed to spawn shell: ".
[[nodiscard]] sys::Result<Session> spawn_session(SpawnOptions const& options);

}
