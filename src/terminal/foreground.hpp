#pragma once
// What runs in front of a pane, read from /proc without any help from the program: the foreground
// process group's working directory, its program name and, for ssh, the host it connects to; and
// the git repository around a directory. Each failure gives an absent value.

#include "config/schema.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::terminal {

struct ForegroundProcess {
    std::string name;
    std::optional<std::string> ssh_host;
    bool operator==(ForegroundProcess const&) const = default;
};

// The foreground process group of the pseudo-terminal behind `master_fd`.
[[nodiscard]] std::optional<ForegroundProcess> foreground_process(int master_fd);
// The same for a known process id (the /proc reads only).
[[nodiscard]] std::optional<ForegroundProcess> process_info(int pid);
// The target of /proc/{pgid}/cwd of the foreground process group, as raw bytes.
[[nodiscard]] std::optional<std::string> foreground_cwd(int master_fd);

// The name under which a process is shown: comm, unless comm is a truncated prefix of the
// executable's name (then that name, keeping a login shell's leading "-").
[[nodiscard]] std::string process_name(std::string_view comm, std::optional<std::string_view> exe_name);

// The host an ssh command line (arguments after the program name included) connects to.
[[nodiscard]] std::optional<std::string> ssh_destination_host(std::span<std::string const> argv);
// "ssh://user@host:22/" → "host"; a host followed by ":" and letters, or an IPv6 address, stays.
[[nodiscard]] std::string ssh_host_key(std::string_view destination);
// The accent of the first [[ssh.hosts]] entry whose glob matches the host, ASCII case folded.
[[nodiscard]] std::optional<std::string> ssh_host_accent(std::span<config::SshHost const> hosts,
                                                         std::string_view host);
[[nodiscard]] bool host_glob_matches(std::string_view pattern, std::string_view host);
// Whether a process name is an interactive shell ("-zsh", "bash-5.2" and "login" count).
[[nodiscard]] bool is_shell_process(std::string_view name);

// `git rev-parse --show-toplevel` in `directory`; none without git, outside a repository, or on
// any failure. Blocks: run it on the background executor.
[[nodiscard]] std::optional<std::string> git_toplevel(std::string const& directory);

}
