#pragma once
// A command on a fresh pseudo-terminal with nothing between it and the kernel: the floor the
// terminals are measured against (output read and dropped, a key's echo). Every floor starts its
// command the same way, so their figures stay comparable. Plain POSIX; the command is the bench's
// own.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace probe {

// The leader side of the pseudo-terminal and the command's process; the caller closes and waits.
struct PtyChild {
    int leader = -1;
    pid_t pid = -1;
};

// Where the command's standard output and error go: to the pseudo-terminal, or (for a command
// whose output must not look like an echo) standard output to /dev/null and standard error
// left as the caller's.
enum class ChildOutput { Terminal, Discard };

// Runs `argv` (argv[0] searched in PATH) with the follower side as its controlling terminal and
// standard input; a size of 0 × 0 leaves the kernel's. On failure, the step that failed
// ("pseudo-terminal" or "fork"), with errno still set by it.
inline std::expected<PtyChild, char const*> spawn_on_pty(char* const* argv, unsigned short columns,
                                                         unsigned short rows, ChildOutput output)
{
    int const leader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (leader < 0 || ::grantpt(leader) != 0 || ::unlockpt(leader) != 0) return std::unexpected("pseudo-terminal");
    if (columns != 0 || rows != 0) {
        winsize size {};
        size.ws_col = columns;
        size.ws_row = rows;
        ::ioctl(leader, TIOCSWINSZ, &size);
    }
    std::string const follower = ::ptsname(leader);
    pid_t const child = ::fork();
    if (child < 0) return std::unexpected("fork");
    if (child == 0) {
        ::setsid();
        int const fd = ::open(follower.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, 0);
        if (output == ChildOutput::Terminal) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (fd > 2) ::close(fd);
        if (output == ChildOutput::Discard) ::dup2(::open("/dev/null", O_WRONLY), 1);
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    return PtyChild { leader, child };
}

// Reads the leader side in 1 MiB steps and drops the bytes until the command's side is closed
// (EIO: everything it wrote is read).
inline void drain(int leader)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        auto const got = ::read(leader, buffer.data(), buffer.size());
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;
    }
}

// Waits until the leader side has bytes or `deadline` passes, and appends what one read gives to
// `pending`. False once the deadline passed or the command's side is closed; true otherwise, even
// where the wait ended with nothing read (a signal), so that the caller looks again.
inline bool read_more(int leader, std::string& pending, std::chrono::steady_clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return false;
    pollfd ready { leader, POLLIN, 0 };
    if (::poll(&ready, 1, int(left)) <= 0)
        return true;
    char buffer[65536];
    auto const got = ::read(leader, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    pending.append(buffer, std::size_t(got));
    return true;
}

}
