#include "sys/process.hpp"

#include "sys/own_environment.hpp"
#include "sys/thread_safety.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sys {

namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

int pidfd_open(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Builds a wait status from waitid's siginfo the way waitpid reports it.
int wait_status_of(siginfo_t const& info)
{
    switch (info.si_code) {
    case CLD_EXITED:
        return (info.si_status & 0xff) << 8;
    case CLD_KILLED:
        return info.si_status & 0x7f;
    case CLD_DUMPED:
        return (info.si_status & 0x7f) | 0x80;
    default:
        return 0;
    }
}

// The helpers `run_process` is waiting for, each the leader of its own process group. A leader
// stays here until it has exited but before it is reaped, so its id (the group's id) cannot be
// given to another process while `end_helper_processes` may still signal it.
struct RunningHelpers {
    Mutex mutex;
    bool ended QV_GUARDED_BY(mutex) { false };
    std::vector<pid_t> leaders QV_GUARDED_BY(mutex);
};

RunningHelpers& running_helpers()
{
    static RunningHelpers helpers;
    return helpers;
}

}

void end_helper_processes()
{
    auto& helpers = running_helpers();
    MutexLocker lock(helpers.mutex);
    helpers.ended = true;
    for (pid_t const leader : helpers.leaders)
        ::kill(-leader, SIGKILL);
}

bool ProcessResult::succeeded() const
{
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string shell_quote_word(std::string_view word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

Result<ProcessResult> run_process(ProcessOptions const& options)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup()
        {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attributes);
        }
    } cleanup { &actions, &attributes };

    // Children start clean: a program that ignores SIGPIPE (or blocks signals on some thread)
    // must not hand that on to the tools it runs.
    sigset_t all_signals;
    sigfillset(&all_signals);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    // A group of its own, so that ending it reaches what it started too (a grandchild holding the
    // output pipe would keep the read below waiting).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    UniqueFd read_end;
    UniqueFd write_end;
    auto const stdio = [&](Stdio mode, int target, int open_flags) {
        if (mode == Stdio::Null)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", open_flags, 0);
        else if (mode == Stdio::Capture && target == STDOUT_FILENO)
            posix_spawn_file_actions_adddup2(&actions, write_end.get(), target);
    };
    if (options.output == Stdio::Capture) {
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            return std::unexpected(Error::from_errno("pipe2", errno));
        read_end.reset(pipe_ends[0]);
        write_end.reset(pipe_ends[1]);
    }
    stdio(options.input, STDIN_FILENO, O_RDONLY);
    stdio(options.output, STDOUT_FILENO, O_WRONLY);
    stdio(options.error == Stdio::Capture ? Stdio::Null : options.error, STDERR_FILENO, O_WRONLY);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (auto const& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child gets this process's environment with the extra variables in place of any of the
    // same name, less what this process set only for itself.
    std::vector<char*> environment;
    bool own_variables = false;
    for (char** entry = environ; *entry && !own_variables; ++entry)
        own_variables = is_own_entry(*entry);
    if (!options.environment.empty() || own_variables) {
        for (char** entry = environ; *entry; ++entry) {
            std::string_view const existing = *entry;
            if (is_own_entry(existing))
                continue;
            auto const name = existing.substr(0, existing.find('=') + 1);
            bool const replaced = std::any_of(options.environment.begin(),
                options.environment.end(), [&](std::string const& extra) {
                    return extra.compare(0, extra.find('=') + 1, name) == 0;
                });
            if (!replaced)
                environment.push_back(*entry);
        }
        for (auto const& extra : options.environment)
            environment.push_back(const_cast<char*>(extra.c_str()));
        environment.push_back(nullptr);
    }

    auto& helpers = running_helpers();
    pid_t pid = -1;
    {
        // Started and registered in one step, so that ending the helpers cannot miss it.
        MutexLocker lock(helpers.mutex);
        if (helpers.ended)
            return std::unexpected(Error("helper programs have been ended", ECANCELED));
        int const spawned = ::posix_spawnp(&pid, options.program.c_str(), &actions, &attributes,
            argv.data(), environment.empty() ? environ : environment.data());
        if (spawned != 0)
            return std::unexpected(Error::from_errno(options.program, spawned));
        helpers.leaders.push_back(pid);
    }
    write_end.reset();

    ProcessResult result;
    // With a time limit every wait below is a poll that ends at the deadline, on the output pipe
    // or on the process's descriptor; the group is killed then, which ends both waits.
    auto const deadline = options.time_limit ? std::optional(std::chrono::steady_clock::now() + *options.time_limit)
                                             : std::nullopt;
    UniqueFd process(deadline ? pidfd_open(pid) : -1);
    auto const wait_until_ready = [&](int fd) {
        if (!deadline || result.timed_out || fd < 0)
            return;
        for (;;) {
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            pollfd ready { fd, POLLIN, 0 };
            int const polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
            if (polled > 0 || (polled < 0 && errno != EINTR))
                return;
            if (polled == 0) {
                ::kill(-pid, SIGKILL);
                result.timed_out = true;
                return;
            }
        }
    };
    if (read_end) {
        char buffer[4096];
        for (;;) {
            wait_until_ready(read_end.get());
            auto const count = ::read(read_end.get(), buffer, sizeof buffer);
            if (count > 0) {
                auto const room = options.max_output_bytes - result.output.size();
                result.output.append(buffer, std::min(static_cast<std::size_t>(count), room));
                if (static_cast<std::size_t>(count) > room) {
                    result.output_cut = true;
                    break;
                }
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        read_end.reset();
    }
    // Waits for the exit without reaping, leaves the registry, then reaps.
    wait_until_ready(process.get());
    siginfo_t exited {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
    {
        MutexLocker lock(helpers.mutex);
        std::erase(helpers.leaders, pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("waitpid", errno));
    }
    result.wait_status = status;
    return result;
}

bool signal_process(int pidfd, int signal)
{
    if (pidfd < 0)
        return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

ChildProcess::ChildProcess(UniqueFd pidfd, pid_t pid)
    : m_pidfd(std::make_shared<UniqueFd const>(std::move(pidfd)))
    , m_pid(pid)
{
}

Result<ChildProcess> ChildProcess::adopt(pid_t pid)
{
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd)
        return std::unexpected(Error::from_errno("pidfd_open", errno));
    // pidfd_open gives close-on-exec already.
    return ChildProcess(std::move(pidfd), pid);
}

bool ChildProcess::send_signal(int signal) const
{
    if (m_status)
        return false;
    return signal_process(descriptor(), signal);
}

Result<std::optional<int>> ChildProcess::wait_with(int flags)
{
    if (m_status)
        return m_status;
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PIDFD, static_cast<id_t>(descriptor()), &info, WEXITED | flags) != 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("waitid", errno));
        }
        if (info.si_pid == 0)
            return std::optional<int> {};
        m_status = wait_status_of(info);
        return m_status;
    }
}

Result<std::optional<int>> ChildProcess::try_wait()
{
    return wait_with(WNOHANG);
}

Result<int> ChildProcess::wait()
{
    auto status = wait_with(0);
    if (!status)
        return std::unexpected(status.error());
    return status->value_or(0);
}

}
