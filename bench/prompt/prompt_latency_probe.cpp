// Enter on an empty line to the next prompt drawn: runs a shell on a fresh pseudo-terminal, waits
// for its first prompt, then presses Enter PROMPTS times, each after a short random pause, and
// times each press until the shell has written its next prompt's mark (OSC 133;B, the end of
// every prompt bench/prompt/prompt-cost starts: the styled prompt's own and the one it puts at
// the end of a plain PS1). The shell's environment is this program's.
//
//   prompt_latency_probe PROMPTS [--trace FILE] -- SHELL [ARGS...]
//
// Prints the summary line of the key latency probes: "MEDIAN P95 MIN MAX COUNT" in milliseconds.
// With --trace, `strace -f -ff -e trace=execve` follows the shell (attached once its first prompt
// is drawn, detached before it exits) into FILE.PID, one file a process, so that the processes the
// prompts start can be counted; those prompts' times then include strace's own cost.

#include "../terminals/bare_pty.hpp"
#include "../terminals/key_summary.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view prompt_mark = "\x1b]133;B";

// Reads the leader side until the mark arrives (or the time is up); keeps what follows it, the
// start of whatever the shell writes next.
class MarkReader {
public:
    explicit MarkReader(int leader)
        : m_leader(leader)
    {
    }

    bool wait_for_mark(std::chrono::milliseconds timeout)
    {
        auto const deadline = Clock::now() + timeout;
        for (;;) {
            if (auto const at = m_pending.find(prompt_mark); at != std::string::npos) {
                m_pending.erase(0, at + prompt_mark.size());
                return true;
            }
            // A mark split across reads is found once its rest arrives.
            if (m_pending.size() > prompt_mark.size())
                m_pending.erase(0, m_pending.size() - prompt_mark.size());
            if (!probe::read_more(m_leader, m_pending, deadline))
                return false;
        }
    }

    // Drops what has arrived so far without waiting.
    void drain()
    {
        char buffer[4096];
        for (;;) {
            pollfd ready { m_leader, POLLIN, 0 };
            if (::poll(&ready, 1, 0) <= 0 || ::read(m_leader, buffer, sizeof buffer) <= 0)
                break;
        }
        m_pending.clear();
    }

private:
    int m_leader;
    std::string m_pending;
};

pid_t start_strace(pid_t shell, char const* file)
{
    pid_t const child = ::fork();
    if (child == 0) {
        std::string const target = std::to_string(shell);
        ::execlp("strace", "strace", "-f", "-ff", "-qq", "-e", "trace=execve", "-o", file, "-p", target.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: prompt_latency_probe PROMPTS [--trace FILE] -- SHELL [ARGS...]\n");
        return 2;
    }
    int const prompts = std::max(1, std::atoi(argv[1]));
    char const* trace = nullptr;
    int index = 2;
    if (std::strcmp(argv[index], "--trace") == 0 && index + 1 < argc) {
        trace = argv[index + 1];
        index += 2;
    }
    if (index >= argc || std::strcmp(argv[index], "--") != 0 || index + 1 >= argc) {
        std::fprintf(stderr, "prompt_latency_probe: no shell after --\n");
        return 2;
    }
    auto const spawned = probe::spawn_on_pty(argv + index + 1, 120, 40, probe::ChildOutput::Terminal);
    if (!spawned) {
        std::perror((std::string("prompt_latency_probe: ") + spawned.error()).c_str());
        return 1;
    }
    int const leader = spawned->leader;
    pid_t const shell = spawned->pid;
    MarkReader reader(leader);
    int status = 1;
    pid_t tracer = -1;
    if (!reader.wait_for_mark(std::chrono::seconds(30))) {
        std::fprintf(stderr, "prompt_latency_probe: no first prompt within 30 s\n");
    } else {
        if (trace) {
            tracer = start_strace(shell, trace);
            // strace stops the shell once to attach; what the shell starts afterwards is followed.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        std::mt19937 random(49);
        std::vector<double> samples;
        for (int k = 0; k < prompts; ++k) {
            // The prompt has settled (its redraws, a zsh's line editor) before the key.
            std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 20));
            reader.drain();
            auto const pressed = Clock::now();
            if (::write(leader, "\r", 1) != 1)
                break;
            if (!reader.wait_for_mark(std::chrono::seconds(30))) {
                std::fprintf(stderr, "prompt_latency_probe: prompt %d not drawn within 30 s\n", k);
                break;
            }
            samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
        }
        if (tracer > 0) {
            ::kill(tracer, SIGINT); // strace detaches and writes the rest of its log
            ::waitpid(tracer, nullptr, 0);
        }
        if (!samples.empty()) {
            probe::print_key_summary(samples);
            status = 0;
        }
    }
    (void)!::write(leader, "exit\r", 5);
    for (int waited = 0; waited < 50; ++waited) {
        if (::waitpid(shell, nullptr, WNOHANG) == shell) {
            ::close(leader);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    ::close(leader);
    return status;
}
