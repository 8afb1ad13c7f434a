// The typed line a tree cd puts aside and types back: runs bash with the integration's script on a
// fresh pseudo-terminal, and for each line length loads a line of that many bytes at the prompt
// (a key binding of the bench's own rc file), asks for a cd as the pane does (the request file,
// then the request's key), and times it until the line is back whole at the new prompt: a second
// key binding, typed right behind the request, reports the line's length, and readline reads it
// only once the request's keys, the put-back among them, are done. The shell's environment is this
// program's; HOME must be a scratch directory (the probe writes its rc file and requests there).
//
//   line_put_back_probe ROUNDS LENGTH... -- SHELL [ARGS...]
//
// Prints one line a length: "LENGTH MEDIAN MIN MAX" in milliseconds.

#include "../terminals/bare_pty.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The rc file: C-x C-l loads ~/line with the cursor in its middle, C-x C-d reports the line's
// length in bytes.
constexpr std::string_view rc = R"sh(
load() { READLINE_LINE=$(<~/line); READLINE_POINT=$(( ${#READLINE_LINE} / 2 )); }
report() { local LC_ALL=C; printf '\e]9999;len=%d\a' "${#READLINE_LINE}"; }
bind -x '"\C-x\C-l": load'
bind -x '"\C-x\C-d": report'
)sh";

class Reader {
public:
    explicit Reader(int leader)
        : m_leader(leader)
    {
    }

    // Reads until `start` comes, followed by `end` (or the time is up); what is between, into
    // `between`. Plain searches: the redraws of a long line are long.
    bool wait_for(std::string_view start, std::string_view end, std::string* between, std::chrono::seconds timeout)
    {
        auto const deadline = Clock::now() + timeout;
        for (;;) {
            if (auto const at = m_pending.find(start); at != std::string::npos) {
                if (auto const stop = m_pending.find(end, at + start.size()); stop != std::string::npos) {
                    if (between)
                        *between = m_pending.substr(at + start.size(), stop - at - start.size());
                    serials_in(std::string_view(m_pending).substr(0, stop + end.size()));
                    m_pending.erase(0, stop + end.size());
                    return true;
                }
            }
            if (!probe::read_more(m_leader, m_pending, deadline))
                return false;
        }
    }

    // The serial of the newest prompt whose A mark was read.
    std::string const& serial() const { return m_serial; }

private:
    void serials_in(std::string_view text)
    {
        static constexpr std::string_view mark = "\x1b]133;A;prompt=";
        for (auto at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + 1)) {
            auto const digits = text.substr(at + mark.size());
            m_serial = std::string(digits.substr(0, digits.find(';')));
        }
    }

    int m_leader;
    std::string m_pending;
    std::string m_serial;
};

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const put = ::write(fd, bytes.data(), bytes.size());
        if (put <= 0)
            return;
        bytes.remove_prefix(std::size_t(put));
    }
}

// A line of `length` bytes: words of text, with bytes past ASCII, some of them no valid UTF-8.
std::string line_of(std::size_t length)
{
    static constexpr std::string_view pattern = "echo caf\xe9 na\xc3\xafve \xff\xfe words and more ";
    std::string line;
    while (line.size() < length)
        line += pattern;
    line.resize(length);
    if (!line.empty() && line.back() == ' ')
        line.back() = 'x';
    return line;
}

}

int main(int argc, char** argv)
{
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0)
        ++split;
    char const* home = std::getenv("HOME");
    if (split < 3 || split + 1 >= argc || !home) {
        std::fprintf(stderr, "usage: HOME=scratch line_put_back_probe ROUNDS LENGTH... -- SHELL [ARGS...]\n");
        return 2;
    }
    int const rounds = std::atoi(argv[1]);
    namespace fs = std::filesystem;
    fs::path const dir(home);
    fs::create_directories(dir / ".cache/quorvex/cd");
    fs::create_directories(dir / "d0");
    fs::create_directories(dir / "d1");
    std::ofstream(dir / ".bashrc") << rc;

    auto const spawned = probe::spawn_on_pty(argv + split + 1, 200, 50, probe::ChildOutput::Terminal);
    if (!spawned) {
        std::perror(spawned.error());
        return 1;
    }
    int const leader = spawned->leader;
    Reader reader(leader);
    constexpr std::string_view report = "\x1b]9999;len=";
    int status = 0;
    if (!reader.wait_for("\x1b]133;B", ";", nullptr, std::chrono::seconds(20))) {
        std::fprintf(stderr, "no prompt\n");
        status = 1;
    }
    int turn = 0;
    for (int index = 2; index < split && status == 0; ++index) {
        auto const length = std::size_t(std::atol(argv[index]));
        auto const line = line_of(length);
        std::ofstream(dir / "line", std::ios::binary) << line;
        std::vector<double> times;
        for (int round = 0; round < rounds && status == 0; ++round) {
            std::string got;
            write_all(leader, "\x18\x0c\x18\x04");
            if (!reader.wait_for(report, "\x07", &got, std::chrono::seconds(60)) || got != std::to_string(length)) {
                std::fprintf(stderr, "the line did not load (%s)\n", got.c_str());
                status = 1;
                break;
            }
            auto const target = dir / ("d" + std::to_string(++turn % 2));
            std::ofstream(dir / ".cache/quorvex/cd/none") << "prompt=" << reader.serial() << "\n" << target.string();
            auto const start = Clock::now();
            write_all(leader, "\x1b[9001~\x18\x04");
            if (!reader.wait_for(report, "\x07", &got, std::chrono::seconds(600)) || got != std::to_string(length)) {
                std::fprintf(stderr, "the line did not come back whole (%s of %zu bytes)\n", got.c_str(), length);
                status = 1;
                break;
            }
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (times.empty())
            break;
        std::ranges::sort(times);
        std::printf("%zu %.1f %.1f %.1f\n", length, times[times.size() / 2], times.front(), times.back());
        std::fflush(stdout);
    }
    ::kill(spawned->pid, SIGKILL);
    ::waitpid(spawned->pid, nullptr, 0);
    ::close(leader);
    return status;
}
