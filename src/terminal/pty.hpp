#pragma once
// Pty: a pseudo-terminal with one child process running on it as the leader of a new session.
// The reader/writer thread owns it: the master ("leader") descriptor, non-blocking and
// close-on-exec; the child, held through a process descriptor that becomes readable when it
// exits (so no process-wide SIGCHLD handler is needed, and no signal can reach a reused id);
// destruction hangs the child up, waits for it and closes the master.

#include "sys/error.hpp"
#include "sys/process.hpp"
#include "sys/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::terminal {

// The four 16-bit fields of the kernel's window size.
struct WindowSize {
    std::uint16_t rows { 24 };
    std::uint16_t columns { 80 };
    std::uint16_t pixel_width { 0 };
    std::uint16_t pixel_height { 0 };
};

// The window size of a new pseudo-terminal: each cell's pixel size is rounded (half away from
// zero) and clamped first, then multiplied; products past 65535 are clamped, never wrapped.
[[nodiscard]] WindowSize initial_window_size(std::uint64_t columns, std::uint64_t rows,
                                             float cell_width, float cell_height, float scale);

// The window size a Resize message sets: rows and columns keep their low 16 bits, the pixel
// sizes are the rounded products clamped to 0..65535.
[[nodiscard]] WindowSize resized_window_size(std::uint64_t columns, std::uint64_t rows,
                                             float cell_width, float cell_height, float scale);

// A new descriptor of the follower (the child's side) of the pseudo-terminal whose master is
// `leader`, opened with `flags` (O_NOCTTY among them, or the caller would take it as its
// controlling terminal).
[[nodiscard]] sys::Result<sys::UniqueFd> open_follower(int leader, int flags);

struct PtyCommand {
    std::string program; // searched on PATH when it has no "/"
    std::vector<std::string> arguments;
    // Tried with chdir in the child; a missing directory leaves the child in ours.
    std::filesystem::path working_directory;
    // The complete environment of the child, "NAME=value" each.
    std::vector<std::string> environment;
    WindowSize size;
};

class Pty {
public:
    // Opens the pseudo-terminal and starts the child. A program that cannot be started fails
    // with "Failed to spawn command '{program}': {reason}".
    [[nodiscard]] static sys::Result<std::unique_ptr<Pty>> spawn(PtyCommand const& command);

    Pty(Pty const&) = delete;
    Pty& operator=(Pty const&) = delete;
    // How long a hung-up child has to exit before it is killed.
    static constexpr std::chrono::milliseconds kill_grace { 300 };

    // Closes the master, sends SIGHUP unless the child was reaped, and waits for the child;
    // one that is still there after `kill_grace` gets SIGKILL. No child is left unreaped.
    ~Pty();

    [[nodiscard]] int leader() const { return m_leader.get(); }
    [[nodiscard]] sys::ChildProcess& child() { return m_child; }
    [[nodiscard]] sys::ChildProcess const& child() const { return m_child; }
    // Readable once the child has exited.
    [[nodiscard]] int child_signals() const { return m_child.descriptor(); }

    // Closes the master, hangs the child up and waits for it as the destructor does; returns
    // the child's wait status. Idempotent.
    int close_and_reap();

    // TIOCSWINSZ on the master; the result is ignored, as a resize race is harmless.
    void set_window_size(WindowSize size) const;

private:
    Pty(sys::UniqueFd leader, sys::ChildProcess child);

    sys::UniqueFd m_leader;
    sys::ChildProcess m_child;
};

}
