#pragma once
// Running helper programs (notify-send, sound players, git) and owning child processes.
//
// `run_process` starts a program found on PATH with default signal dispositions and an empty
// signal mask, whatever this process has changed, waits for it and optionally captures its
// standard output. The program ends with this process: its process group is killed at a clean
// exit (`end_helper_processes`), and the program itself gets a signal from the kernel when this
// process ends any other way (a crash, SIGKILL). `ChildProcess` owns one child through a process descriptor (pidfd), so a
// signal can never reach an unrelated process that has been given the same id after the child
// was reaped.

#include "sys/error.hpp"
#include "sys/unique_fd.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sys {

enum class Stdio {
    Null,
    Inherit,
    Capture, // standard output only
};

struct ProcessOptions {
    std::string program; // looked up on PATH when it has no "/"
    std::vector<std::string> arguments;
    Stdio input { Stdio::Null };
    Stdio output { Stdio::Null };
    Stdio error { Stdio::Null };
    // "NAME=value" entries set on top of this process's environment (replacing a same name).
    std::vector<std::string> environment {};
    // Captured output kept at most; past it the pipe is closed, so that a program that writes
    // without end gets EPIPE (or SIGPIPE) instead of growing this process.
    std::size_t max_output_bytes { SIZE_MAX };
    // How long the program may run; past it, it and what it started (its process group) are
    // killed and the result says so. None: as long as it takes.
    std::optional<std::chrono::milliseconds> time_limit {};
    // What the program gets when this process ends without killing it (a crash, SIGKILL): by
    // default SIGKILL; a watchdog that hands a signal on to what it runs (coreutils' timeout)
    // may get that one instead, so that its command ends too.
    int parent_death_signal { SIGKILL };
};

struct ProcessResult {
    int wait_status { 0 };
    std::string output; // captured standard output, else empty
    bool output_cut { false }; // the program wrote more than `max_output_bytes`
    bool timed_out { false };  // killed at the end of `time_limit`

    [[nodiscard]] bool succeeded() const;
};

// `word` single-quoted for a POSIX shell, byte for byte: ' becomes '\''. For command lines
// given to sh or typed into a user's shell.
[[nodiscard]] std::string shell_quote_word(std::string_view word);

// Fails only when the program cannot be started (or helpers have been ended, see below); its
// exit status is in the result. The program leads a process group of its own.
[[nodiscard]] Result<ProcessResult> run_process(ProcessOptions const& options);

// For a program that is quitting: kills every program `run_process` is waiting for, with the
// processes they started (their process groups), and makes every later `run_process` fail with
// ECANCELED. The threads waiting in `run_process` then return at once, so that whatever joins
// them (the background pool) does not wait for a slow network or a huge repository. One way;
// any thread.
void end_helper_processes();

// One child process of ours, held through a pidfd. Movable, not copyable; dropping it neither
// signals nor waits. Safe to use from one thread at a time.
class ChildProcess {
public:
    ChildProcess() = default;
    // Takes ownership of `pid`'s pidfd; `pid` must be an unreaped child of this process.
    [[nodiscard]] static Result<ChildProcess> adopt(pid_t pid);

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Readable once the child has exited; for pollers.
    [[nodiscard]] int descriptor() const { return m_pidfd ? m_pidfd->get() : -1; }
    // The same descriptor for other threads that may signal the child (see `signal_process`);
    // it stays open as long as any holder keeps it, so its number is never reused meanwhile.
    [[nodiscard]] std::shared_ptr<UniqueFd const> shared_descriptor() const { return m_pidfd; }
    [[nodiscard]] bool reaped() const { return m_status.has_value(); }
    [[nodiscard]] std::optional<int> status() const { return m_status; }

    // Sends `signal` unless the child has been reaped (by us, or ever): false when nothing was sent.
    bool send_signal(int signal) const;

    // Collects the exit status without blocking: none while the child runs.
    [[nodiscard]] Result<std::optional<int>> try_wait();
    // Blocks until the child exits and returns its wait status; at once when already collected.
    [[nodiscard]] Result<int> wait();

private:
    ChildProcess(UniqueFd pidfd, pid_t pid);
    [[nodiscard]] Result<std::optional<int>> wait_with(int flags);

    std::shared_ptr<UniqueFd const> m_pidfd;
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

// Sends `signal` through a pidfd; false when the process is gone or was reaped.
bool signal_process(int pidfd, int signal);

}
