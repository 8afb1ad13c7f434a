// The floor for key-to-glyph latency: the kernel's own share. Runs `cat >/dev/null` on a fresh
// pseudo-terminal, as bench/terminals/latency does in each terminal, writes one letter at a time
// to the leader side and times how long the echo takes to become readable there. Every terminal
// pays this between writing a key and reading its echo; under load it includes the wait for the
// kernel workers that carry the bytes through the line discipline and back.
//
//   pty_echo_probe [KEYS]      (KEYS default 60)
//
// Prints the same summary line as key_latency_probe: "median P95 MIN MAX COUNT" in milliseconds.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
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
    int const leader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (leader < 0 || ::grantpt(leader) != 0 || ::unlockpt(leader) != 0) {
        std::perror("pty_echo_probe: pseudo-terminal");
        return 1;
    }
    std::string const follower = ::ptsname(leader);
    pid_t const child = ::fork();
    if (child < 0) {
        std::perror("pty_echo_probe: fork");
        return 1;
    }
    if (child == 0) {
        ::setsid();
        int const fd = ::open(follower.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, 0);
        if (fd > 0) ::close(fd);
        int const null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execlp("cat", "cat", static_cast<char*>(nullptr));
        ::_exit(127);
    }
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
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size() - 1) + 0.5))]; };
    std::printf("%.2f %.2f %.2f %.2f %zu\n", at(0.5), at(0.95), samples.front(), samples.back(), samples.size());
    return 0;
}
