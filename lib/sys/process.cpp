#include "sys/process.hpp"

#include "sys/own_environment.hpp"
#include "sys/thread_safety.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

// What the child of `run_process` needs, made before it starts: it runs in this process's memory
// until its exec, so it allocates nothing and takes no lock.
struct HelperStart {
    char const* program;
    char* const* argv;
    char* const* envp;
    bool null_input;
    bool null_output;
    bool null_error;
    int capture; // the output pipe's write end, or -1
    pid_t parent;
    int death_signal;
    int error { 0 }; // set by the child when it could not start the program
};

// In the child before exec: only async-signal-safe calls, and no memory written but the
// child's stack and `error`.
[[noreturn]] void become_helper(HelperStart& start)
{
    auto const fail = [&] {
        start.error = errno;
        ::_exit(127);
    };
    // Children start clean: a program that ignores SIGPIPE (or blocks signals on some thread)
    // must not hand that on to the tools it runs. Every signal stays blocked until the mask is
    // emptied before the exec, so no handler of this program runs here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &default_action, nullptr);
    }
    // It ends when this process ends, however that happens (a crash, SIGKILL): nothing here is
    // worth anything once nobody reads the result, and a git blocked opening a FIFO would
    // otherwise wait for ever. The signal comes when the thread that started it ends; that thread
    // waits in `run_process` until the child has been reaped, so it never ends first. If this
    // process ended before the request, the child was already given to another parent.
    if (::prctl(PR_SET_PDEATHSIG, start.death_signal) != 0)
        fail();
    if (::getppid() != start.parent)
        ::_exit(127);
    // A group of its own, so that ending it reaches what it started too (a grandchild holding the
    // output pipe would keep the read in `run_process` waiting).
    if (::setpgid(0, 0) != 0)
        fail();
    if (start.capture >= 0) {
        if (start.capture == STDOUT_FILENO ? ::fcntl(STDOUT_FILENO, F_SETFD, 0) != 0
                                           : ::dup2(start.capture, STDOUT_FILENO) < 0)
            fail();
    }
    auto const null_onto = [&](int target, int flags) {
        int const fd = ::open("/dev/null", flags);
        if (fd < 0)
            fail();
        if (fd != target) {
            if (::dup2(fd, target) < 0)
                fail();
            ::close(fd);
        }
    };
    if (start.null_input)
        null_onto(STDIN_FILENO, O_RDONLY);
    if (start.null_output)
        null_onto(STDOUT_FILENO, O_WRONLY);
    if (start.null_error)
        null_onto(STDERR_FILENO, O_WRONLY);
    // Descriptors some library opened without close-on-exec must not reach the program.
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.program, start.argv, start.envp);
    fail();
    ::_exit(127);
}

// Where exec would find `program`: itself when it names a path, else the first executable
// regular file of that name in PATH (the default path when PATH is unset), as execvp searches.
std::expected<std::string, int> program_on_path(std::string const& program)
{
    if (program.empty())
        return std::unexpected(ENOENT);
    if (program.find('/') != std::string::npos)
        return program;
    char const* path = ::getenv("PATH");
    std::string_view directories = path ? path : "/bin:/usr/bin";
    int error = ENOENT;
    while (true) {
        auto const end = directories.find(':');
        auto directory = directories.substr(0, end);
        std::string candidate = directory.empty() ? std::string(".") : std::string(directory);
        candidate += '/';
        candidate += program;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            error = EACCES;
        }
        if (end == std::string_view::npos)
            break;
        directories.remove_prefix(end + 1);
    }
    return std::unexpected(error);
}

int helper_entry(void* start)
{
    become_helper(*static_cast<HelperStart*>(start));
}

// Starts the child the way posix_spawn does (which cannot ask for a parent-death signal): in this
// process's memory, on a stack of its own, with this thread suspended until the child has exec'd
// or failed. A fork would copy the page tables of everything mapped here (the graphics driver
// among them) and stall every other thread meanwhile. Its pid, or the errno of what failed.
std::expected<pid_t, int> start_helper(HelperStart& start)
{
    constexpr std::size_t stack_size = 256 * 1024;
    void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return std::unexpected(errno);
    // Every signal, through the kernel's own call: glibc's mask functions leave out the two it
    // keeps for itself (thread cancellation, set*id), whose handlers must not run in the child
    // either.
    sigset_t all;
    sigset_t previous;
    std::memset(&all, 0xff, sizeof all);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, _NSIG / 8);
    pid_t const pid = ::clone(helper_entry, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int const error = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, _NSIG / 8);
    ::munmap(stack, stack_size);
    if (pid < 0)
        return std::unexpected(error);
    if (start.error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return std::unexpected(start.error);
    }
    return pid;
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
    UniqueFd read_end;
    UniqueFd write_end;
    if (options.output == Stdio::Capture) {
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            return std::unexpected(Error::from_errno("pipe2", errno));
        read_end.reset(pipe_ends[0]);
        write_end.reset(pipe_ends[1]);
    }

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

    // Found on PATH here, not by execvpe in the child: it would run a file without "#!" through
    // /bin/sh, which posix_spawnp never did, and its search is no business of a child that
    // shares this process's memory.
    auto const program = program_on_path(options.program);
    if (!program)
        return std::unexpected(Error::from_errno(options.program, program.error()));

    HelperStart start {
        .program = program->c_str(),
        .argv = argv.data(),
        .envp = environment.empty() ? environ : environment.data(),
        .null_input = options.input == Stdio::Null,
        .null_output = options.output == Stdio::Null,
        .null_error = options.error != Stdio::Inherit,
        .capture = write_end.get(),
        .parent = ::getpid(),
        .death_signal = options.parent_death_signal,
    };
    auto& helpers = running_helpers();
    pid_t pid = -1;
    {
        // Started and registered in one step, so that ending the helpers cannot miss it.
        MutexLocker lock(helpers.mutex);
        if (helpers.ended)
            return std::unexpected(Error("helper programs have been ended", ECANCELED));
        auto started = start_helper(start);
        if (!started)
            return std::unexpected(Error::from_errno(options.program, started.error()));
        pid = *started;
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
