/*
 * Builds a picture of a terminal session from two sources: requests on the pseudo-terminal's
 * descriptors and the text of procfs entries. A look fills its snapshot piece by piece, and a
 * piece that cannot be read does not stop the ones after it. The shell's stat line and those of
 * its children go through the same parser, which rejects a line rather than return it half filled.
 * The probe keeps only the descriptor, the pid and the paths made from it, so its calls need no
 * order and each one reads afresh.
 */
#include "terminal/reader_probe.hpp"

#include "sys/file.hpp"
#include "sys/unique_fd.hpp"
#include "terminal/pty.hpp"

#include <charconv>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace quorvex::terminal {

namespace {

// A procfs file whole (up to `capacity` bytes); none when it cannot be read.
std::optional<std::string> read_proc(std::string const& path, std::size_t capacity)
{
    sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    auto text = sys::read_up_to(file.get(), capacity);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

// The whole text must be the number: from_chars skips no blanks and reports overflow, so "", "
// 12", "12a" and a value too large for the type all give none.
template<typename Number>
std::optional<Number> number_at(std::string_view text)
{
    Number value {};
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

std::optional<ShellChild> parse_process_stat(std::string_view line)
{
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses, so the fields
    // are counted from the last ")".
    auto const open = line.find(" (");
    // For "7 (a) b) S 1 7 ..." this finds the second parenthesis: the pid is 7, and the fields
    // left start at "S".
    auto const close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    auto const pid = number_at<pid_t>(line.substr(0, open));
    if (!pid)
        return std::nullopt;
    ShellChild child;
    child.pid = *pid;
    auto rest = line.substr(close + 1);
    // Fields 3 (state), 5 (process group) and 22 (start time), counted from the state's 0.
    int field = 0;
    // These flags tell a field that was read as 0 from one that a short line never reached.
    bool group_seen = false;
    bool start_seen = false;
    while (!rest.empty() && field <= 19) {
        auto const start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // After the last field find gives npos, which min turns into the length left.
        auto const end = std::min(rest.find(' '), rest.size());
        auto const value = rest.substr(0, end);
        if (field == 0) {
            if (value.size() != 1)
                return std::nullopt;
            child.state = value.front();
        } else if (field == 2) {
            auto const group = number_at<pid_t>(value);
            if (!group)
                return std::nullopt;
            child.group = *group;
            group_seen = true;
        } else if (field == 19) {
            auto const tick = number_at<std::uint64_t>(value);
            if (!tick)
                return std::nullopt;
            child.start_tick = *tick;
            start_seen = true;
        }
        rest.remove_prefix(end);
        ++field;
    }
    if (!group_seen || !start_seen)
        return std::nullopt;
    return child;
}

// The descriptor is borrowed: nothing here closes it, so it must stay open while the probe is in
// use. The children path holds the pid twice because procfs lists children by thread, and a
// process's main thread has the process's own id.
ReaderProbe::ReaderProbe(int master, pid_t shell)
    : m_master(master)
    , m_shell(shell)
    , m_stat_path("/proc/" + std::to_string(shell) + "/stat")
    , m_children_path("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children")
    , m_wchan_path("/proc/" + std::to_string(shell) + "/wchan")
{
}

// The parts are read one after another, not at one instant, so processes may start or end between
// them. O_NOCTTY keeps the follower from becoming this process's controlling terminal.
ReaderSnapshot ReaderProbe::look() const
{
    ReaderSnapshot snapshot;
    snapshot.shell = m_shell;
    snapshot.foreground = ::tcgetpgrp(m_master);
    // On a pseudo-terminal's master, the mode requests act on the follower's line discipline:
    // the modes the shell's line editor set.
    termios modes {};
    if (::tcgetattr(m_master, &modes) == 0)
        snapshot.modes = LineModes { (modes.c_lflag & ICANON) != 0, (modes.c_lflag & ECHO) != 0 };
    // The master's own queue is the output; the keys wait in the follower's.
    if (auto follower = open_follower(m_master, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
        int queued = 0;
        // Assigned only on success, so a failed request is not reported as an empty queue.
        if (::ioctl(follower->get(), FIONREAD, &queued) == 0)
            snapshot.queued_input = queued;
    }
    if (auto const stat = read_proc(m_stat_path, 1024)) {
        if (auto const shell = parse_process_stat(*stat)) {
            snapshot.shell_group = shell->group;
            snapshot.shell_state = shell->state;
        }
    }
    snapshot.wchan = wchan();
    if (auto const listed = read_proc(m_children_path, 64 * 1024)) {
        // Filled apart and stored even when empty: a shell without children thus differs from a
        // list that could not be read.
        std::vector<ShellChild> children;
        std::string_view rest = *listed;
        while (!rest.empty()) {
            auto const start = rest.find_first_not_of(" \n");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            auto const end = std::min(rest.find_first_of(" \n"), rest.size());
            // A child that ended since the list was read has nothing to say.
            if (auto const pid = number_at<pid_t>(rest.substr(0, end))) {
                if (auto const stat = read_proc("/proc/" + std::to_string(*pid) + "/stat", 1024)) {
                    if (auto const child = parse_process_stat(*stat))
                        children.push_back(*child);
                }
            }
            // Runs whether or not the entry gave a child, so the loop moves on past each one.
            rest.remove_prefix(end);
        }
        snapshot.children = std::move(children);
    }
    return snapshot;
}

std::optional<char> ReaderProbe::interrupt_key() const
{
    termios modes {};
    // With ISIG off the key reaches the program as a plain byte and interrupts nothing.
    if (::tcgetattr(m_master, &modes) != 0 || (modes.c_lflag & ISIG) == 0)
        return std::nullopt;
    auto const key = modes.c_cc[VINTR];
    // A disabled key is stored as this value, which must not be taken for a character to type.
    if (key == _POSIX_VDISABLE)
        return std::nullopt;
    return static_cast<char>(key);
}

std::optional<std::string> ReaderProbe::wchan() const
{
    return read_proc(m_wchan_path, 128);
}

std::uint64_t ReaderProbe::boot_tick_of_real_time(std::int64_t real_time_us)
{
    timespec real {};
    // This clock also counts time spent suspended, as procfs start times do.
    timespec boot {};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    auto const nanoseconds = [](timespec const& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    // The clocks' difference is the real time of boot. With real at 1000 s and boot at 200 s, boot
    // was at 800 s, so a mark at 950 s lies 150 s after it: 15000 ticks at 100 per second.
    auto const since_boot = real_time_us * 1000 - (nanoseconds(real) - nanoseconds(boot));
    long const hertz = ::sysconf(_SC_CLK_TCK);
    // Zero stands for a moment not after boot or an unknown tick rate; past this check the
    // unsigned casts and the division hold.
    if (since_boot <= 0 || hertz <= 0)
        return 0;
    // As the kernel turns a start time into ticks: whole ticks, rounded down.
    return static_cast<std::uint64_t>(since_boot) / static_cast<std::uint64_t>(1'000'000'000 / hertz);
}

}
