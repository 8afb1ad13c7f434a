#include "terminal/pty.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace quorvex::terminal {

namespace {

std::uint16_t clamp_pixels(double value)
{
    double const rounded = std::round(value);
    if (!(rounded > 0))
        return 0;
    return rounded >= 65535.0 ? 65535 : static_cast<std::uint16_t>(rounded);
}

// What the child reports through the status pipe when a step before exec fails.
enum class ChildStage : int {
    NewSession = 1,
    ControllingTerminal = 2,
    Exec = 3,
};

struct ChildFailure {
    ChildStage stage;
    int error;
};

}

sys::Result<sys::UniqueFd> open_follower(int leader, int flags)
{
    int follower = ::ioctl(leader, TIOCGPTPEER, flags);
    if (follower >= 0)
        return sys::UniqueFd(follower);
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != ENOTTY)
        return std::unexpected(sys::Error::from_errno("TIOCGPTPEER", errno));
    unsigned number = 0;
    if (::ioctl(leader, TIOCGPTN, &number) != 0)
        return std::unexpected(sys::Error::from_errno("TIOCGPTN", errno));
    auto const path = "/dev/pts/" + std::to_string(number);
    follower = ::open(path.c_str(), flags);
    if (follower < 0)
        return std::unexpected(sys::Error::from_errno(path, errno));
    return sys::UniqueFd(follower);
}

namespace {

// Runs in the child before exec, in the parent's memory: only async-signal-safe calls, and
// nothing written but the child's own stack and descriptors.
[[noreturn]] void run_child(int leader, int follower, int status_pipe, char const* directory,
                            char const* program, char* const* argv, char* const* envp)
{
    auto const fail = [&](ChildStage stage) {
        ChildFailure const failure { stage, errno };
        [[maybe_unused]] auto written = ::write(status_pipe, &failure, sizeof failure);
        ::_exit(127);
    };

    // Whatever this program ignores or blocks (SIGPIPE, signals kept for its own threads) must not
    // reach the shell: every disposition goes back to its default and the mask is emptied.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &default_action, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    if (::setsid() < 0)
        fail(ChildStage::NewSession);
    if (directory) {
        [[maybe_unused]] int ignored = ::chdir(directory);
    }
    if (::ioctl(follower, TIOCSCTTY, 0) != 0)
        fail(ChildStage::ControllingTerminal);
    ::dup2(follower, STDIN_FILENO);
    ::dup2(follower, STDOUT_FILENO);
    ::dup2(follower, STDERR_FILENO);
    if (follower > STDERR_FILENO)
        ::close(follower);
    ::close(leader);
    // Descriptors some library opened without close-on-exec must not leak into the shell.
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execvpe(program, argv, envp);
    fail(ChildStage::Exec);
    ::_exit(127);
}

// What the child needs, prepared before it starts: it shares the parent's memory until exec.
struct ChildArguments {
    int leader;
    int follower;
    int status_pipe;
    char const* directory;
    char const* program;
    char* const* argv;
    char* const* envp;
};

int start_child(void* raw)
{
    auto const& a = *static_cast<ChildArguments const*>(raw);
    run_child(a.leader, a.follower, a.status_pipe, a.directory, a.program, a.argv, a.envp);
}

// Starts the child the way posix_spawn does: in this process's memory, on a stack of its own,
// with this thread suspended until the child has exec'd or failed. A fork would copy the page
// tables of everything mapped here (the graphics driver and its compiler among them, hundreds of
// megabytes) and stall every other thread meanwhile. Signals stay blocked until the child has set
// every disposition back to the default, so no handler of this program runs in the child.
pid_t start_child_process(ChildArguments& arguments)
{
    constexpr std::size_t stack_size = 256 * 1024;
    void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t const pid = ::clone(start_child, static_cast<char*>(stack) + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &arguments);
    int const error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stack_size);
    errno = error;
    return pid;
}

}

WindowSize initial_window_size(std::uint64_t columns, std::uint64_t rows, float cell_width,
                               float cell_height, float scale)
{
    double const cell_pixel_width = clamp_pixels(static_cast<double>(cell_width) * scale);
    double const cell_pixel_height = clamp_pixels(static_cast<double>(cell_height) * scale);
    return {
        .rows = static_cast<std::uint16_t>(std::min<std::uint64_t>(rows, 65535)),
        .columns = static_cast<std::uint16_t>(std::min<std::uint64_t>(columns, 65535)),
        .pixel_width = clamp_pixels(static_cast<double>(columns) * cell_pixel_width),
        .pixel_height = clamp_pixels(static_cast<double>(rows) * cell_pixel_height),
    };
}

WindowSize resized_window_size(std::uint64_t columns, std::uint64_t rows, float cell_width,
                               float cell_height, float scale)
{
    float const cell_pixel_width = cell_width * scale;
    float const cell_pixel_height = cell_height * scale;
    return {
        .rows = static_cast<std::uint16_t>(rows & 0xffff),
        .columns = static_cast<std::uint16_t>(columns & 0xffff),
        .pixel_width = clamp_pixels(static_cast<double>(columns) * cell_pixel_width),
        .pixel_height = clamp_pixels(static_cast<double>(rows) * cell_pixel_height),
    };
}

Pty::Pty(sys::UniqueFd leader, sys::ChildProcess child)
    : m_leader(std::move(leader))
    , m_child(std::move(child))
{
}

Pty::~Pty()
{
    (void)close_and_reap();
}

int Pty::close_and_reap()
{
    // The master goes first: a child that is writing, or draining its output before it exits
    // (readline resets the terminal with TCSADRAIN), would otherwise wait for a reader that will
    // never come. Closing it also hangs up the child's terminal.
    m_leader.reset();
    m_child.send_signal(SIGHUP);
    if (!m_child.reaped()) {
        pollfd exited { m_child.descriptor(), POLLIN, 0 };
        int ready;
        do {
            ready = ::poll(&exited, 1, static_cast<int>(kill_grace.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            m_child.send_signal(SIGKILL);
    }
    return m_child.wait().value_or(0);
}

void Pty::set_window_size(WindowSize size) const
{
    winsize value {};
    value.ws_row = size.rows;
    value.ws_col = size.columns;
    value.ws_xpixel = size.pixel_width;
    value.ws_ypixel = size.pixel_height;
    ::ioctl(m_leader.get(), TIOCSWINSZ, &value);
}

sys::Result<std::unique_ptr<Pty>> Pty::spawn(PtyCommand const& command)
{
    sys::UniqueFd leader(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!leader)
        return std::unexpected(sys::Error::from_errno("/dev/ptmx", errno));
    int unlock = 0;
    if (::ioctl(leader.get(), TIOCSPTLCK, &unlock) != 0)
        return std::unexpected(sys::Error::from_errno("TIOCSPTLCK", errno));
    auto follower = open_follower(leader.get(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!follower)
        return std::unexpected(follower.error());

    winsize size {};
    size.ws_row = command.size.rows;
    size.ws_col = command.size.columns;
    size.ws_xpixel = command.size.pixel_width;
    size.ws_ypixel = command.size.pixel_height;
    if (::ioctl(follower->get(), TIOCSWINSZ, &size) != 0)
        return std::unexpected(sys::Error::from_errno("TIOCSWINSZ", errno));

    // The child's line discipline must know the input is UTF-8 so that erasing a character
    // erases all of its bytes. Not fatal when the kernel refuses.
    termios attributes {};
    if (::tcgetattr(leader.get(), &attributes) == 0) {
        attributes.c_iflag |= IUTF8;
        ::tcsetattr(leader.get(), TCSANOW, &attributes);
    }

    // Everything the child needs is built before it starts: in it, only async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (auto const& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& entry : command.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    auto const& directory = command.working_directory.native();
    bool const directory_usable
        = !directory.empty() && directory.find('\0') == std::string::npos;

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0)
        return std::unexpected(sys::Error::from_errno("pipe2", errno));
    sys::UniqueFd status_read(status_pipe[0]);
    sys::UniqueFd status_write(status_pipe[1]);

    ChildArguments arguments { leader.get(), follower->get(), status_write.get(),
                               directory_usable ? directory.c_str() : nullptr, command.program.c_str(),
                               argv.data(), envp.data() };
    pid_t const pid = start_child_process(arguments);
    if (pid < 0)
        return std::unexpected(sys::Error::from_errno("clone", errno));

    status_write.reset();
    follower->reset();
    auto child = sys::ChildProcess::adopt(pid);
    ChildFailure failure {};
    ssize_t got;
    do {
        got = ::read(status_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (!child) {
        ::kill(pid, SIGKILL);
        int ignored;
        ::waitpid(pid, &ignored, 0);
        return std::unexpected(child.error());
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
        (void)child->wait();
        if (failure.stage == ChildStage::Exec) {
            return std::unexpected(sys::Error("Failed to spawn command '" + command.program
                                                  + "': " + std::strerror(failure.error),
                                              failure.error));
        }
        char const* what = failure.stage == ChildStage::NewSession ? "setsid" : "TIOCSCTTY";
        return std::unexpected(sys::Error::from_errno(what, failure.error));
    }

    int const flags = ::fcntl(leader.get(), F_GETFL);
    ::fcntl(leader.get(), F_SETFL, flags | O_NONBLOCK);
    return std::unique_ptr<Pty>(new Pty(std::move(leader), std::move(*child)));
}

}
