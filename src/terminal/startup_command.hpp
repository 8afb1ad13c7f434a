#pragma once
// A pane's startup command: the command line typed into its shell once the shell is ready, and
// what follows the command's end (stay at the shell, close the pane, or run it again, at most five
// times a minute with growing delays). This is the state machine alone; the pane drives it from
// its marks and timers and carries out what it asks for.
//
// Main thread only; pure apart from the clock values it is handed.

#include "panes/saved_layout.hpp"
#include "terminal/event_batch.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::terminal {

struct PaneStartupCommand {
    std::string text;
    OnExit on_exit { OnExit::Shell };
    bool operator==(PaneStartupCommand const&) const = default;
};

enum class StartupState : std::uint8_t {
    None = 0,
    WaitingForPrompt = 1,
    Sent = 2,      // through an integrated shell: its C mark is awaited
    Running = 3,
    RestartScheduled = 4,
    Done = 5,      // finished, skipped, or sent where no marks will follow
    // Handed to the session's writer, which sends it at a prompt where nothing but the line
    // editor will read its keys.
    Offered = 6,
};

inline constexpr std::chrono::milliseconds send_without_integration_delay { 500 };
inline constexpr std::chrono::seconds restart_window { 60 };
inline constexpr std::size_t restarts_in_window = 4;

// What the end of the running command asks for.
struct StartupExit {
    enum class Kind : std::uint8_t { Nothing, ClosePane, Toast, Restart } kind { Kind::Nothing };
    std::string toast;
    Clock::duration delay {};     // Restart
    std::uint64_t generation { 0 }; // Restart: the generation the delayed send must still find
};

class StartupCommandMachine {
public:
    // False (and nothing changes) when the value is the one held.
    bool set_command(std::optional<PaneStartupCommand> command);
    [[nodiscard]] std::optional<PaneStartupCommand> const& command() const { return m_command; }
    [[nodiscard]] StartupState state() const { return m_state; }
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }

    // Starts a wait for the prompt; the generation the timeout must still find, none without a
    // command.
    std::optional<std::uint64_t> arm();
    // Gives up a wait for the prompt (a late shift); true when one was waiting.
    bool cancel_waiting();
    // Holds back the send of the command that waits for the prompt until `release`: its window
    // does not know yet whether the user asked to skip it. A new `arm` or a cancel ends the hold.
    void hold();
    // Whether a send due now is held back; it is then remembered for `release`.
    bool defer_send();
    // Ends the hold: true when the prompt came meanwhile and the command is to be sent now.
    bool release();
    // The text to type now into a shell that reports no marks, none without a command.
    std::optional<std::string> send_typed(Clock::time_point now);
    // The text to hand to the integrated shell's writer now (again, at a later prompt, while
    // offered), none without a command.
    std::optional<std::string> offer(Clock::time_point now);
    // The writer sent the offered command: its C mark is awaited. False when none was offered.
    bool written();
    // The offer is taken back before the writer sent it (a run the user asked for goes first):
    // the command waits for the next prompt again. False when none was offered.
    bool retract_offer();
    // The key the command's marks carry, while one is expected.
    [[nodiscard]] std::optional<std::string> const& key() const { return m_key; }
    // The timeout of generation `generation` ran out (while the command waits for a prompt, or
    // is offered at one that has not let it go): the toast to show, none when it is stale or
    // the shell was ready and only a hold keeps the command back.
    std::optional<std::string> timeout_expired(std::uint64_t generation, Clock::duration timeout);
    // Output arrived from a shell that reports no marks: the generation of the send to schedule
    // after 500 ms, none when no wait is on or one is scheduled already.
    std::optional<std::uint64_t> output_without_marks();
    // Whether a delayed send of `generation` still applies (the 500 ms send waits for the prompt;
    // a restart needs the shell still running).
    [[nodiscard]] bool delayed_send_due(std::uint64_t generation, bool shell_running) const;

    // C mark carrying `key`: true when it is the startup command's (the command log takes the
    // text then). Only the mark with the command's key is: a command the user typed meanwhile
    // carries none.
    bool command_executed(std::optional<std::string> const& key);
    // The command goes through the integration's run widget, whose C and D marks carry `key`
    // back. A program the command runs may print D marks of its own: once a key is expected,
    // only the D mark with it ends the command.
    void expect_key(std::string key);
    // The command sent never reached the shell (refused, or withdrawn unread): nothing is awaited
    // any more, so that no later command's marks are taken for its end.
    void abandon_sent();
    // The command sent was refused as meant for a prompt already gone: it waits for the prompt
    // again, as armed. False when nothing was sent.
    bool send_again();
    // D mark.
    StartupExit command_finished(std::optional<std::int32_t> status, std::optional<std::string> const& key,
                                 Clock::time_point now);

private:
    std::optional<PaneStartupCommand> m_command;
    StartupState m_state { StartupState::None };
    std::uint64_t m_generation { 0 };
    bool m_send_scheduled { false };
    bool m_held { false };
    bool m_due_when_released { false };
    std::optional<Clock::time_point> m_sent_at;
    std::optional<std::string> m_key;
    std::vector<Clock::time_point> m_exits;
};

}
