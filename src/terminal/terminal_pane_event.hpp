#pragma once
// What a terminal pane reports to the root view (TerminalPaneEvent), and the exit state of its
// child. A pane never calls the root view: it emits these after a batch or an action has finished
// changing it, and the root view handles them in emission order.

#include "terminal/keys.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quorvex::terminal {

// Whether the pane's child runs, exited normally with a code, or ended otherwise (killed by a
// signal, or the session could not be started).
struct ExitState {
    enum Tag : std::uint32_t { Ended = 0, Exited = 1, Running = 2 };
    std::uint32_t tag { Running };
    std::uint32_t code { 0 };

    // From a raw wait status: a normal exit when the low seven bits are zero; the code is bits
    // 8 to 15 either way.
    [[nodiscard]] static ExitState from_wait_status(std::int32_t status);
    [[nodiscard]] bool running() const { return tag == Running; }
    bool operator==(ExitState const&) const = default;
};

namespace pane_event {
struct Exited {
    std::uint32_t exited_normally { 0 };
    std::uint32_t code { 0 };
    bool operator==(Exited const&) const = default;
};
struct TitleChanged {
    bool operator==(TitleChanged const&) const = default;
};
struct CwdChanged {
    std::string path;
    bool operator==(CwdChanged const&) const = default;
};
struct Activity {
    bool operator==(Activity const&) const = default;
};
struct CommandStarted {
    bool operator==(CommandStarted const&) const = default;
};
struct CommandCompleted {
    std::uint64_t seconds { 0 };
    std::uint32_t nanoseconds { 0 };
    std::optional<std::int32_t> exit_status;
    std::string command;
    bool operator==(CommandCompleted const&) const = default;
};
struct Notification {
    std::optional<std::string> title;
    std::string body;
    bool operator==(Notification const&) const = default;
};
struct OpenFile {
    std::string path;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;
    bool operator==(OpenFile const&) const = default;
};
struct OpenDirectory {
    std::string path;
    bool operator==(OpenDirectory const&) const = default;
};
// A key press kept past its event: what each pane encodes for its own program's modes.
struct BroadcastKey {
    std::string key;
    std::optional<std::string> text;
    KeyModifiers modifiers;
    bool keypad { false };
    bool num_lock { false };
    bool operator==(BroadcastKey const&) const = default;
};
struct BroadcastInput {
    enum class Kind { Typed, Pasted };
    // Typed: the bytes the keys made, and the key itself when a press made them, which each pane
    // encodes again for its own program (cursor and keypad modes). Pasted: the pasted text as
    // the user gave it, which each pane frames for its own program, bracketed or not.
    std::string bytes;
    Kind kind { Kind::Typed };
    std::optional<BroadcastKey> key;
    bool operator==(BroadcastInput const&) const = default;
};
struct ShowToast {
    std::string message;
    bool operator==(ShowToast const&) const = default;
};
struct ProcessChanged {
    bool operator==(ProcessChanged const&) const = default;
};
struct ClosePaneRequested {
    bool operator==(ClosePaneRequested const&) const = default;
};
// The shell refused a command Quorvex asked it to run for itself (a file opening): it is for a
// pane of its own, as when the shell is busy.
struct CommandRefused {
    std::string command;
    std::string label;
    bool operator==(CommandRefused const&) const = default;
};
// The shell's integration stopped while a command was marked running (the shell replaced itself,
// `exec bash`): that command will never report its end, and the pane no longer counts it running.
struct IntegrationStopped {
    bool operator==(IntegrationStopped const&) const = default;
};
}

// The alternative's index is the event's kind (0 Exited .. 14 IntegrationStopped).
using TerminalPaneEvent = std::variant<pane_event::Exited, pane_event::TitleChanged,
    pane_event::CwdChanged, pane_event::Activity, pane_event::CommandStarted,
    pane_event::CommandCompleted, pane_event::Notification, pane_event::OpenFile,
    pane_event::OpenDirectory, pane_event::BroadcastInput, pane_event::ShowToast,
    pane_event::ProcessChanged, pane_event::ClosePaneRequested, pane_event::CommandRefused,
    pane_event::IntegrationStopped>;

}
