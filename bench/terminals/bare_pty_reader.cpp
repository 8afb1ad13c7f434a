// The floor for output throughput: a program that does nothing with a terminal's output but read
// it. It runs a command on a fresh pseudo-terminal of the given size, reads the leader side in
// 1 MiB steps and drops the bytes until the command's side is closed, then exits with the
// command's status. bench/terminals/run times it beside the terminals, on the same wrapper.
//
//   bare_pty_reader COLUMNS ROWS COMMAND [ARGUMENT...]

#include "bare_pty.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bare_pty_reader COLUMNS ROWS COMMAND [ARGUMENT...]\n");
        return 2;
    }
    auto const child = probe::spawn_on_pty(argv + 3, static_cast<unsigned short>(std::atoi(argv[1])),
                                           static_cast<unsigned short>(std::atoi(argv[2])),
                                           probe::ChildOutput::Terminal);
    if (!child) {
        std::perror((std::string("bare_pty_reader: ") + child.error()).c_str());
        return 1;
    }
    probe::drain(child->leader);
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
