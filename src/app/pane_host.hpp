#pragma once
// What the window model asks of the window that owns it: the live panes (creating, dropping and
// querying them), keyboard focus, the drawer, toasts, repaints, the clock and the pinned-workspace
// file. The root view implements it over the real panes and framework; tests implement it with a
// recording fake. Every call happens on the main thread inside the root view's update.

#include "config/duration.hpp"
#include "panes/saved_layout.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
struct RawWorkspace;
}

namespace quorvex::app {

// A pane's startup command: the text typed into its shell once the shell is ready, and what
// follows the command's exit.
struct StartupCommand {
    std::string text;
    OnExit on_exit { OnExit::Shell };

    bool operator==(StartupCommand const&) const = default;
};

// Where a pane was drawn at its last layout, in window pixels.
struct PaneBounds {
    float x { 0 };
    float y { 0 };
    float width { 0 };
    float height { 0 };
};

struct CellSize {
    float width { 0 };
    float height { 0 };
};

// The program in the foreground of a pane, as far as the pane knows it.
struct ForegroundProcess {
    std::string name;
    bool is_shell { false };
    // The host of an ssh session the pane knows about, when there is one.
    std::optional<std::string> ssh_host;
};

// Which part of the window holds keyboard focus.
enum class FocusArea : std::uint8_t { Terminal, Tree, Workspaces, Other };

class PaneHost {
public:
    virtual ~PaneHost() = default;

    // Creates pane `id` with its session in `cwd`, running `command` instead of the login shell
    // when given, hands it the file tree's root and subscribes to its events. Never fails: a
    // session that cannot start shows its failure in the pane, which stays.
    virtual void spawn_pane(PaneId id, std::filesystem::path const& cwd,
                            std::optional<std::string> const& command)
        = 0;
    // Drops the pane and its subscription; its session ends.
    virtual void forget_pane(PaneId id) = 0;

    [[nodiscard]] virtual std::optional<std::filesystem::path> pane_cwd(PaneId id) const = 0;
    [[nodiscard]] virtual std::optional<ForegroundProcess> pane_foreground(PaneId id) const = 0;
    [[nodiscard]] virtual std::optional<PaneBounds> pane_bounds(PaneId id) const = 0;
    [[nodiscard]] virtual CellSize pane_cell_size(PaneId id) const = 0;

    [[nodiscard]] virtual std::optional<StartupCommand> startup_command(PaneId id) const = 0;
    // Stores (or clears) the pane's startup command without arming it.
    virtual void set_startup_command(PaneId id, std::optional<StartupCommand> command) = 0;
    // Makes the pane send its startup command once its shell is ready, or after `timeout`.
    virtual void arm_startup_command(PaneId id, config::Duration timeout) = 0;
    // A pane whose startup command still waits for its shell gives it up (its generation moves
    // on so that neither the prompt nor the timeout sends it) and repaints; true when it waited.
    virtual bool cancel_waiting_startup_command(PaneId id) = 0;
    // The armed command is sent only after `release_startup_command` (at once when the shell
    // was ready meanwhile); arming anew or cancelling ends the hold too.
    virtual void hold_startup_command(PaneId id) = 0;
    virtual void release_startup_command(PaneId id) = 0;

    virtual void set_pane_broadcast(PaneId id, bool broadcast) = 0;

    // Keyboard focus.
    [[nodiscard]] virtual FocusArea focused_area() const = 0;
    virtual void focus_pane(PaneId id) = 0;
    // Opens the drawer and gives keyboard focus to the file tree.
    virtual void focus_tree_in_drawer() = 0;
    // After the current update: re-roots the file tree at `directory` (when it is a directory
    // and not already the root) and refreshes the status bar's git state.
    virtual void follow_directory(std::filesystem::path const& directory) = 0;

    // The pinned workspaces to write; an empty list removes workspaces.json.
    virtual void write_pinned_workspaces(std::vector<RawWorkspace> workspaces) = 0;

    virtual void request_repaint() = 0;
    // An ordinary notice toast, dismissed after 4 seconds.
    virtual void show_notice(std::string message) = 0;

    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
    [[nodiscard]] virtual std::optional<std::filesystem::path> home_dir() const = 0;
};

}
