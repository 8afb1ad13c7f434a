#include "terminal/shell.hpp"

#include "sys/unicode.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvex::terminal {

namespace {

constexpr std::string_view default_shell = "/bin/zsh";
constexpr std::string_view last_resort_shell = "/bin/sh";

// Why the file at `path` is not a program this user may run; none when it is one.
std::optional<std::string> not_executable(std::string const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::string(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return std::string("not a regular file");
    if (::access(path.c_str(), X_OK) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

bool executable_file(std::string const& path) { return !not_executable(path); }

std::optional<std::string> login_shell()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_shell)
        return std::nullopt;
    return std::string(found->pw_shell);
}

}

std::string choose_shell(ShellSources const& sources)
{
    std::string_view chosen = default_shell;
    if (sources.configured && !sources.configured->empty())
        chosen = *sources.configured;
    else if (sources.environment && !sources.environment->empty())
        chosen = *sources.environment;

    if (!sources.runnable || sources.runnable(chosen))
        return std::string(chosen);
    if (sources.login_shell && !sources.login_shell->empty()
        && sources.runnable(*sources.login_shell))
        return std::string(*sources.login_shell);
    return std::string(last_resort_shell);
}

std::optional<std::string> unrunnable_reason(std::string_view program)
{
    if (program.find('/') != std::string_view::npos)
        return not_executable(std::string(program));
    if (program_is_runnable(program))
        return std::nullopt;
    return std::string("not found in PATH");
}

bool program_is_runnable(std::string_view program)
{
    if (program.empty())
        return false;
    if (program.find('/') != std::string_view::npos)
        return executable_file(std::string(program));
    char const* path = std::getenv("PATH");
    std::string_view directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto const colon = directories.find(':');
        auto directory = directories.substr(0, colon);
        // An empty PATH entry means the current directory.
        std::string candidate = directory.empty() ? std::string(".") : std::string(directory);
        candidate += '/';
        candidate += program;
        if (executable_file(candidate))
            return true;
        if (colon == std::string_view::npos)
            return false;
        directories.remove_prefix(colon + 1);
    }
}

std::string shell_program(std::optional<std::string> const& configured)
{
    ShellSources sources;
    if (configured)
        sources.configured = *configured;
    char const* environment = std::getenv("SHELL");
    if (environment && sys::unicode::is_valid_utf8(environment))
        sources.environment = environment;
    auto const login = login_shell();
    if (login)
        sources.login_shell = *login;
    sources.runnable = program_is_runnable;
    return choose_shell(sources);
}

std::optional<UnrunnableShell> unrunnable_named_shell(std::optional<std::string> const& configured)
{
    std::string program;
    std::string named_by;
    // The same order as `choose_shell`: an empty value names nothing.
    if (configured && !configured->empty()) {
        program = *configured;
        named_by = "[shell] program";
    } else if (char const* environment = std::getenv("SHELL");
               environment && *environment && sys::unicode::is_valid_utf8(environment)) {
        program = environment;
        named_by = "SHELL";
    } else {
        return std::nullopt;
    }
    auto reason = unrunnable_reason(program);
    if (!reason)
        return std::nullopt;
    return UnrunnableShell { std::move(program), std::move(named_by), std::move(*reason) };
}

bool is_zsh_or_bash(std::string_view program)
{
    while (!program.empty() && program.back() == '/')
        program.remove_suffix(1);
    auto const slash = program.rfind('/');
    auto const name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (name.size() < 3 || !sys::unicode::is_valid_utf8(name) || name == "." || name == "..")
        return false;
    if (name.starts_with("zsh"))
        return true;
    return name.size() > 3 && name.starts_with("bash");
}

bool shell_is_zsh_or_bash(config::Config const& config)
{
    return is_zsh_or_bash(shell_program(config.shell.program));
}

}
