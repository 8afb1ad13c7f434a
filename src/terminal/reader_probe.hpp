#pragma once
// ReaderProbe: takes a ReaderSnapshot of a session for the check of who will read a request's
// keys. It reads only the pseudo-terminal (its foreground group and modes through the master,
// the input queue through a follower descriptor opened for the look and closed after it) and the
// shell's own procfs entries (its stat, its wchan, its `children` file and each child's stat):
// fifteen system calls or so a look, and no scan of the system's processes.
//
// Owned by the session's reader/writer thread, which alone writes to the terminal.

#include "terminal/reader_check.hpp"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace quorvex::terminal {

class ReaderProbe {
public:
    ReaderProbe(int master, pid_t shell);

    // The terminal and the shell as they are now. The writer's own part (since its last write,
    // what it still holds, a line entered without its prompt) is the caller's to fill in.
    [[nodiscard]] ReaderSnapshot look() const;
    // The key the terminal's settings turn into an interrupt now (VINTR, where ISIG is on);
    // none when there is none or the settings cannot be read.
    [[nodiscard]] std::optional<char> interrupt_key() const;
    // Where the shell sleeps in the kernel now; none when the kernel does not say.
    [[nodiscard]] std::optional<std::string> wchan() const;

    // The clock tick since boot (procfs's unit for a process's start) of a moment given in
    // microseconds of the real-time clock, as the shell's rc mark gives it: the offset between
    // the two clocks is taken now.
    [[nodiscard]] static std::uint64_t boot_tick_of_real_time(std::int64_t real_time_us);

private:
    int m_master;
    pid_t m_shell;
    std::string m_stat_path;
    std::string m_children_path;
    std::string m_wchan_path;
};

// The state (field 3), process group (field 5) and start time (field 22) of a procfs stat line;
// none when it is not one. Public for its test.
[[nodiscard]] std::optional<ShellChild> parse_process_stat(std::string_view line);

}
