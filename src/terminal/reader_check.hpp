#pragma once
// Whether a request's keys (bash) or wake-up (zsh) would reach the shell's line editor at its
// prompt and nothing else: the decision over one look at the pseudo-terminal and the shell's own
// procfs entries (ReaderSnapshot, which reader_probe takes). Nothing in front of the line editor
// may read them: a program started from the prompt (a picker a key binding ran inside a command
// substitution stays in the shell's group, with the terminal in the line editor's modes and the
// shell asleep), a plain `read` or `cat` in canonical mode, a `read` bash runs from a key binding
// in its line editor's modes, or keys and lines the user typed that the shell has not acted on
// yet.
//
// Pure; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quorvex::terminal {

// Why a request may not go now.
enum class ReaderBusy : std::uint8_t {
    // Another process group is in front, or a child of the shell in its own group reads.
    ProgramReading,
    // Canonical mode or echo is on: a plain `read`, `cat`, a program reading lines.
    NotLineEditor,
    // Typed keys wait in the terminal, were written a moment ago, or the shell is not asleep; or
    // a line the user entered has had no prompt after it yet.
    KeysUnread,
    // bash was made to accept a line for a cd or a run, and has drawn no prompt after it yet: it
    // runs the user's prompt commands first, which may read an answer in the line editor's modes.
    PromptPending,
};

// The toast's words for `why` (after "cd not done: " and the like).
[[nodiscard]] std::string_view reader_busy_text(ReaderBusy why);

// A child of the shell, from its procfs stat.
struct ShellChild {
    pid_t pid { 0 };
    pid_t group { 0 };            // field 5
    std::uint64_t start_tick { 0 }; // field 22: clock ticks since boot
    char state { '?' };           // field 3
};

// What the shell's rc files left running, from the session's first prompt: the children listed
// then, and when the rc returned, in clock ticks since boot.
struct RcJobs {
    std::uint64_t tick { 0 };
    std::vector<pid_t> pids;
};

// How the shell's line editor waits for a key. A command the shell runs from inside its line
// editor (a `read` in a `bind -x` function, in the text C-x C-e runs) reads the terminal in the
// line editor's modes, as the shell's own process: only where the shell sleeps tells the two
// apart, and only where the line editor does not itself sleep in a read.
enum class EditorWait : std::uint8_t {
    // Not known to differ from a plain read: zsh's line editor sleeps in a read of the terminal,
    // as bash's did before readline 7.0 (bash 4.4).
    Unknown,
    // In poll or select, before a read of the key it found (readline since 7.0): a shell asleep
    // in a read of the terminal is running a command of its own that reads the keys.
    Select,
};

// The line discipline's modes that matter.
struct LineModes {
    bool canonical { false };
    bool echo { false };
};

// One look at the pseudo-terminal and the shell, taken just before a write.
struct ReaderSnapshot {
    pid_t shell { 0 };
    // The shell's process group (field 5 of its stat); none when its stat could not be read.
    std::optional<pid_t> shell_group;
    // The shell's state (field 3); none when its stat could not be read.
    std::optional<char> shell_state;
    // The terminal's foreground process group; not positive when it could not be read.
    pid_t foreground { -1 };
    std::optional<LineModes> modes;
    // Bytes waiting in the follower's input queue (FIONREAD); none when it could not be read.
    std::optional<int> queued_input;
    // The shell's children; none when the kernel has no `children` file.
    std::optional<std::vector<ShellChild>> children;
    // Where the shell sleeps in the kernel (its wchan); none, empty or "0" when not known.
    std::optional<std::string> wchan;
    // How this shell's line editor waits, as far as the writer has seen it.
    EditorWait editor_wait { EditorWait::Unknown };
    // Since the writer last wrote a byte to the terminal (a key, a reply or a request's own).
    std::chrono::nanoseconds since_write { std::chrono::hours(1) };
    // Input the writer holds and has not written yet.
    bool writes_waiting { false };
    // A line the user entered (CR or LF outside a bracketed paste, or the interrupt key) has had
    // no prompt after it.
    bool line_unsettled { false };
    // A request's accepted line has had no higher prompt after it (TypedLines::awaiting_prompt).
    bool prompt_pending { false };
};

// Whether a line the user entered holds the request back: always for keys, and for zsh's
// start-up command; a zsh request the user asked for is checked by its wake widget against the
// prompt it names, which a line run meanwhile has replaced.
enum class EnteredLines : std::uint8_t {
    Hold,
    Ignore,
};

// How long a failing look is taken again before the request is refused: a prompt's command
// substitution, an asynchronous suggestion's fetch or a key still on its way ends within it.
inline constexpr std::chrono::milliseconds reader_retry_limit { 100 };
// How long a child of the shell in its group that is running (not asleep, as a program waiting
// for a key is) is waited for: a prompt drawn again from a widget runs its command substitutions
// after its marks (powerline's right prompt starts python), which takes longer on a busy machine.
// Once it is gone, the shell has reader_retry_limit again to come back to its line editor.
inline constexpr std::chrono::milliseconds running_member_limit { 5000 };
// How long a written byte may take to show in the follower's queue: the kernel hands bytes from
// the master to the line discipline on a worker, a few microseconds to a few milliseconds later.
inline constexpr std::chrono::milliseconds write_settle_time { 20 };
// How long a request waits for the prompt after a cd or run the terminal had bash accept: the
// prompt commands and the prompt's own substitutions (a git status) run first, which takes
// longer on a busy machine. Past it, the request is refused: a prompt command asks a question.
inline constexpr std::chrono::milliseconds prompt_return_limit { 6000 };

struct ReaderVerdict {
    enum class Kind : std::uint8_t {
        Pass,
        // Look again shortly: the request has waited less than reader_retry_limit.
        Retry,
        Refuse,
    };
    Kind kind { Kind::Pass };
    ReaderBusy why { ReaderBusy::ProgramReading }; // unless Pass
    bool operator==(ReaderVerdict const&) const = default;
};

// The first check that fails, if any. `rc` none: no child of the shell in its group is excused.
[[nodiscard]] std::optional<ReaderBusy> reader_busy(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc,
                                                   EnteredLines lines);

// How long a request has waited.
struct ReaderWait {
    // Since it first came to the writer.
    std::chrono::nanoseconds since_arrival {};
    // Since a look last found a child of the shell in its group running; since_arrival when
    // none did.
    std::chrono::nanoseconds since_running_child {};
};

// The verdict for a request that has waited `waited`: a failing look is taken again within
// reader_retry_limit of its arrival or of the last running child, while it fails only for
// children that are all running, and never past running_member_limit; one that fails only for
// the prompt after a request's accepted line, within prompt_return_limit of its arrival.
[[nodiscard]] ReaderVerdict judge_reader(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc,
                                         EnteredLines lines, ReaderWait waited);

// Whether a child of the shell that counts as reading (see reader_busy) is running.
[[nodiscard]] bool child_running(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc);

// Whether `wchan` is where a shell's line editor waits in poll or select (see EditorWait).
[[nodiscard]] bool waits_in_select(std::optional<std::string> const& wchan);

// Whether a child of the shell was started by its rc files: listed at the rc's return, and
// started no later than the tick after it (so that the estimate of the rc's tick, made from the
// real-time clock, cannot leave out a job of the rc's last moment; the pid list settles a child
// started after the rc within that tick, which was not there to be listed).
[[nodiscard]] bool started_by_rc(ShellChild const& child, RcJobs const& rc);

}
