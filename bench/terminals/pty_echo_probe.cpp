// The floor for key-to-glyph latency: the kernel's own share. Runs `cat >/dev/null` on a fresh
// pseudo-terminal, as bench/terminals/latency does in each terminal, writes one letter at a time
// to the leader side and times how long the echo takes to become readable there. Every terminal
// pays this between writing a key and reading its echo; under load it includes the wait for the
// kernel workers that carry the bytes through the line discipline and back.
//
//   pty_echo_probe [KEYS]      (KEYS default 60)
//
// Prints the same summary line as key_latency_probe: "median P95 MIN MAX COUNT" in milliseconds.

#include "bare_pty.hpp"
#include "key_summary.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    int const keys = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    char cat[] = "cat";
    char* command[] = { cat, nullptr };
    auto const spawned = probe::spawn_on_pty(command, 0, 0, probe::ChildOutput::Discard);
    if (!spawned) {
        std::perror((std::string("pty_echo_probe: ") + spawned.error()).c_str());
        return 1;
    }
    int const leader = spawned->leader;
    pid_t const child = spawned->pid;
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // cat is up and reading
    std::mt19937 random(24);
    std::vector<double> samples;
    char buffer[256];
    for (int k = 0; k < keys; ++k) {
        // Whatever arrived meanwhile (nothing, normally) is not this key's echo.
        while (true) {
            pollfd ready { leader, POLLIN, 0 };
            if (::poll(&ready, 1, 0) <= 0 || ::read(leader, buffer, sizeof buffer) <= 0) break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 17000));
        char const letter = char('a' + k % 26);
        auto const written = Clock::now();
        if (::write(leader, &letter, 1) != 1) break;
        pollfd ready { leader, POLLIN, 0 };
        if (::poll(&ready, 1, 2000) <= 0) {
            std::fprintf(stderr, "key %d: no echo within 2 s\n", k);
            continue;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
        [[maybe_unused]] auto const got = ::read(leader, buffer, sizeof buffer);
    }
    ::kill(child, SIGTERM);
    ::close(leader);
    ::waitpid(child, nullptr, 0);
    if (samples.size() < 2) return 1;
    probe::print_key_summary(samples);
    return 0;
}
