// The floor for output throughput: a program that does nothing with a terminal's output but read
// it. It runs a command on a fresh pseudo-terminal of the given size, reads the leader side in
// 1 MiB steps and drops the bytes until the command's side is closed, then exits with the
// command's status. bench/terminals/run times it beside the terminals, on the same wrapper.
//
//   bare_pty_reader COLUMNS ROWS COMMAND [ARGUMENT...]

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bare_pty_reader COLUMNS ROWS COMMAND [ARGUMENT...]\n");
        return 2;
    }
    int const leader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (leader < 0 || ::grantpt(leader) != 0 || ::unlockpt(leader) != 0) {
        std::perror("bare_pty_reader: pseudo-terminal");
        return 1;
    }
    winsize size {};
    size.ws_col = static_cast<unsigned short>(std::atoi(argv[1]));
    size.ws_row = static_cast<unsigned short>(std::atoi(argv[2]));
    ::ioctl(leader, TIOCSWINSZ, &size);
    std::string const follower = ::ptsname(leader);
    pid_t const child = ::fork();
    if (child < 0) {
        std::perror("bare_pty_reader: fork");
        return 1;
    }
    if (child == 0) {
        ::setsid();
        int const fd = ::open(follower.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (fd > 2) ::close(fd);
        ::execvp(argv[3], argv + 3);
        ::_exit(127);
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        auto const got = ::read(leader, buffer.data(), buffer.size());
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break; // EIO: the command's side is closed and everything is read
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
