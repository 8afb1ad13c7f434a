/*
 * Finds out what a terminal is running by asking for the foreground process group of a master
 * descriptor and reading entries under /proc. The group number is used as a process id, so the
 * details are those of the group leader. The short command name and the executable's name are
 * joined into one display name, and when that is "ssh" the command line is parsed for its
 * destination. The host that comes out is a plain key, ready for the glob match that picks an
 * accent. Nothing is kept between calls, and a process may end between two reads, so an absent
 * value is a normal result.
 */
#include "terminal/foreground.hpp"

#include "git/query.hpp"
#include "sys/file.hpp"
#include "sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace quorvex::terminal {

namespace {

std::optional<std::string> read_link(std::string const& path)
{
    std::array<char, PATH_MAX> buffer {};
    auto const length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error and adds no terminator. A result that fills the
    // buffer may therefore be cut, and is refused rather than returned as a wrong path.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// /proc files report no size. comm holds at most 16 bytes; cmdline can hold megabytes of
// arguments, and its first 64 KiB are far more than any host argument needs.
constexpr std::size_t max_proc_file_bytes = 64 * 1024;

std::optional<std::string> read_small_file(std::string const& path)
{
    auto content = sys::read_regular_file_head(path, max_proc_file_bytes);
    if (!content)
        return std::nullopt;
    return std::move(*content);
}

// Needed because comm ends in a newline. The casts matter: std::isspace is undefined for a
// negative char, which bytes of 0x80 and above can be.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Gives -1 both for a missing descriptor and when tcgetpgrp fails, so callers test for a group
// above 0.
int foreground_group(int master_fd)
{
    if (master_fd < 0)
        return -1;
    return ::tcgetpgrp(master_fd);
}

}

// Linux cuts comm to 15 bytes, so "gnome-terminal-" with the executable "gnome-terminal-server"
// gives the full name. Any shorter prefix is extended too: "python3" run from "python3.12" shows
// as "python3.12". A comm that is no prefix, such as a name the program set itself, is kept.
std::string process_name(std::string_view comm, std::optional<std::string_view> exe_name)
{
    if (!exe_name || exe_name->empty())
        return std::string(comm);
    std::string exe(*exe_name);
    constexpr std::string_view deleted = " (deleted)";
    // The kernel adds this suffix to the link once the executable has been unlinked, for example
    // by an upgrade under a running program.
    while (exe.size() >= deleted.size() && exe.ends_with(deleted))
        exe.resize(exe.size() - deleted.size());
    auto bare = comm;
    while (!bare.empty() && bare.front() == '-')
        bare.remove_prefix(1);
    // The dash is left out of the prefix test and put back afterwards: "-zsh" with "zsh-5.9" gives
    // "-zsh-5.9". With "-bash" and "bash" comm is the longer one, so it is returned as it is.
    if (comm.size() < exe.size() && exe.starts_with(bare))
        return comm.starts_with('-') ? "-" + exe : exe;
    return std::string(comm);
}

// Only comm is required. The exe link can be unreadable, as for a process of another user, and
// then comm alone gives the name.
std::optional<ForegroundProcess> process_info(int pid)
{
    auto const base = "/proc/" + std::to_string(pid);
    auto const comm_file = read_small_file(base + "/comm");
    if (!comm_file)
        return std::nullopt;
    auto const comm = trim(*comm_file);
    if (comm.empty())
        return std::nullopt;
    std::optional<std::string> exe_name;
    if (auto const exe = read_link(base + "/exe")) {
        auto const slash = exe->rfind('/');
        auto name = slash == std::string::npos ? *exe : exe->substr(slash + 1);
        if (!name.empty() && name != "." && name != "..")
            exe_name = sys::unicode::to_valid_utf8(name);
    }
    ForegroundProcess process { process_name(comm, exe_name), std::nullopt };
    // The test is on the joined name, and the command line is read for ssh alone.
    if (process.name == "ssh") {
        if (auto const cmdline = read_small_file(base + "/cmdline")) {
            std::vector<std::string> argv;
            std::string_view rest = *cmdline;
            while (!rest.empty()) {
                // Arguments are separated by NUL bytes: "ssh", "-p", "22", "box" arrive as one
                // string with a NUL after each. A last piece without a NUL, as when the read was
                // cut at its cap, is still taken.
                auto const end = rest.find('\0');
                auto const piece = rest.substr(0, end);
                if (!piece.empty())
                    argv.push_back(sys::unicode::to_valid_utf8(piece));
                if (end == std::string_view::npos)
                    break;
                rest.remove_prefix(end + 1);
            }
            process.ssh_host = ssh_destination_host(argv);
        }
    }
    return process;
}

// Once the group leader has gone from /proc there is no result, even if other members of the group
// still run.
std::optional<ForegroundProcess> foreground_process(int master_fd)
{
    auto const group = foreground_group(master_fd);
    if (group <= 0)
        return std::nullopt;
    return process_info(group);
}

std::optional<std::string> foreground_cwd(int master_fd)
{
    auto const group = foreground_group(master_fd);
    if (group <= 0)
        return std::nullopt;
    return read_link("/proc/" + std::to_string(group) + "/cwd");
}

std::optional<std::string> ssh_destination_host(std::span<std::string const> argv)
{
    if (argv.size() < 2)
        return std::nullopt;
    // The ssh options that take a value. Without this list the "22" of "-p 22" would be taken for
    // the host.
    constexpr std::string_view takes_value = "BbcDEeFIiJLlmOoPpRSWw";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        auto const& argument = argv[i];
        if (argument.size() <= 1 || argument.front() != '-')
            return ssh_host_key(argument);
        if (argument == "--") {
            if (i + 1 < argv.size())
                return ssh_host_key(argv[i + 1]);
            return std::nullopt;
        }
        // Walks a cluster of short options up to the first that takes a value. In "-vp 22 box" the
        // p ends the argument, so the next one is skipped; in "-p22" the rest of the argument is
        // the value and nothing is skipped.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            if (takes_value.find(argument[k]) == std::string_view::npos)
                continue;
            if (k + 1 == argument.size())
                ++i; // the value is the next argument
            break;
        }
    }
    return std::nullopt;
}

std::string ssh_host_key(std::string_view destination)
{
    if (destination.size() > 5 && destination.starts_with("ssh://"))
        destination.remove_prefix(6);
    if (auto const at = destination.find('@'); at != std::string_view::npos)
        destination.remove_prefix(at + 1);
    if (auto const colon = destination.find(':'); colon != std::string_view::npos) {
        auto port = destination.substr(colon + 1);
        while (!port.empty() && port.back() == '/')
            port.remove_suffix(1);
        // An empty port passes this test as well, so "host:" becomes "host". For "::1" the text
        // after the first colon is ":1", which is not all digits, so the address stays whole.
        if (std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
            destination = destination.substr(0, colon);
    }
    while (!destination.empty() && destination.back() == '/')
        destination.remove_suffix(1);
    return std::string(destination);
}

// Matches greedily and goes back to the latest star on a mismatch; earlier stars need no second
// try. The whole host must match, not a part of it.
bool host_glob_matches(std::string_view pattern, std::string_view host)
{
    auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Matched on characters: decode both into code points first.
    auto const decode = [](std::string_view text) {
        std::vector<char32_t> out;
        for (std::size_t i = 0; i < text.size();) {
            auto const c = static_cast<unsigned char>(text[i]);
            std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            length = std::min(length, text.size() - i);
            char32_t value = 0;
            // Packs the bytes of one character into a single value, so "é" becomes 0xC3A9. That is
            // enough for comparing, and lets "?" stand for one character rather than one byte.
            for (std::size_t k = 0; k < length; ++k)
                value = (value << 8) | static_cast<unsigned char>(text[i + k]);
            out.push_back(value);
            i += length;
        }
        return out;
    };
    auto p = decode(pattern);
    auto h = decode(host);
    for (auto* text : { &p, &h })
        for (auto& c : *text)
            if (c < 0x80)
                c = static_cast<char32_t>(lower(static_cast<char>(c)));
    std::size_t pi = 0, hi = 0;
    std::optional<std::size_t> star;
    std::size_t star_host = 0;
    while (hi < h.size()) {
        // A star first: taken as a literal where the host holds a star too, it would be lost.
        if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            star_host = hi;
        } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == h[hi])) {
            ++pi;
            ++hi;
        } else if (star) {
            // The star takes one more character of the host and matching restarts behind it. For
            // "*.lan" and "a.b.lan" the first dot fails at "b", so the star grows until it holds
            // "a.b".
            pi = *star + 1;
            hi = ++star_host;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "box*" matches "box".
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

// The first match wins, so a narrow pattern has to stand before a broad one such as "*".
std::optional<std::string> ssh_host_accent(std::span<config::SshHost const> hosts, std::string_view host)
{
    for (auto const& entry : hosts)
        if (host_glob_matches(entry.match, host))
            return entry.accent;
    return std::nullopt;
}

bool is_shell_process(std::string_view name)
{
    while (!name.empty() && name.front() == '-')
        name.remove_prefix(1);
    static constexpr std::array<std::string_view, 13> shells {
        "sh", "nu", "zsh", "ksh", "csh", "bash", "fish", "dash", "mksh", "tcsh", "xonsh", "login", "elvish",
    };
    // The versioned forms are accepted because process_name can extend "bash" to "bash-5.2".
    return std::ranges::find(shells, name) != shells.end() || name.starts_with("bash-") || name.starts_with("zsh-");
}

std::optional<std::string> git_toplevel(std::string const& directory)
{
    // The same git as the status bar and the tree: the process-wide probe first, and the shared
    // command line (no fsmonitor, no optional locks, no transport), so a pane never takes the
    // user's index lock nor runs a program the repository names. It never runs git status.
    if (!git::git_available())
        return std::nullopt;
    auto top = git::git_command(directory, { "rev-parse", "--show-toplevel" });
    // Empty output counts as no repository, so a caller that gets a path gets one with text in it.
    if (!top || top->empty())
        return std::nullopt;
    return top;
}

}
