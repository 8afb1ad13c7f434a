/*
 * Runs real `sh` scripts on pseudo-terminals and judges each spawn by what the child prints or how
 * the spawn fails, then checks window sizes and child environments as plain values. A test that
 * wants output builds its command with shell(), hands it to Pty::spawn and drains the leader side
 * with read_all(). The signal test and ScopedVariable change the test process itself, so both put
 * back what they found.
 */
#include "terminal/environment.hpp"
#include "terminal/pty.hpp"
#include "sys/own_environment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvex::terminal {
namespace {

// Everything the child writes until its side of the terminal closes.
std::string read_all(Pty& pty)
{
    std::string out;
    for (;;) {
        pollfd descriptor { pty.leader(), POLLIN, 0 };
        // Five seconds of silence, counted anew for each wait, end the loop with what has come so
        // far: a stuck child then fails the caller's expectation instead of hanging the run.
        if (::poll(&descriptor, 1, 5000) <= 0)
            break;
        char buffer[4096];
        auto const count = ::read(pty.leader(), buffer, sizeof buffer);
        if (count > 0)
            out.append(buffer, static_cast<std::size_t>(count));
        else if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        else
            break; // EIO: every follower descriptor is closed
    }
    return out;
}

PtyCommand shell(std::string script, std::vector<std::string> environment = {})
{
    PtyCommand command;
    command.program = "sh";
    command.arguments = { "-c", std::move(script) };
    command.environment = std::move(environment);
    command.environment.push_back("PATH=/usr/bin:/bin");
    return command;
}

TEST(Pty, ChildRunsOnItsOwnTerminalWithTheGivenSizeAndDirectory)
{
    auto command = shell("stty size; tty >/dev/null && echo tty; pwd; echo \"[$FOO]\"; "
                         "ps -o sid= -p $$ | tr -d ' '; echo $$",
                         { "FOO=bar baz" });
    command.size = initial_window_size(100, 30, 8.0f, 17.0f, 1.0f);
    command.working_directory = "/usr";
    auto pty = Pty::spawn(command);
    ASSERT_TRUE(pty) << pty.error().message();
    auto const output = read_all(**pty);
    // stty prints rows before columns, so 100 columns by 30 rows reads "30 100". The terminal's
    // output processing turns each newline into \r\n.
    EXPECT_NE(output.find("30 100\r\ntty\r\n/usr\r\n[bar baz]\r\n"), std::string::npos) << output;
    // The child leads a new session: its session id is its own pid.
    auto const pid = std::to_string((*pty)->child().pid());
    EXPECT_NE(output.find(pid + "\r\n" + pid), std::string::npos) << output;
}

TEST(Pty, ChildStartsWithDefaultSignalsAndAnEmptyMask)
{
    // An ignored signal and a blocked one both survive exec, so without a reset in the spawn the
    // child's grep would show them in its own status.
    auto const old = std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto pty = Pty::spawn(shell("grep -E 'Sig(Ign|Blk)' /proc/self/status"));
    // The spawning thread blocks every signal while the child starts: its own mask comes back.
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_TRUE(sigismember(&after, SIGUSR1));
    EXPECT_FALSE(sigismember(&after, SIGTERM));
    // Mask and handler are restored before the first ASSERT, which would otherwise return early
    // and leave them changed for later tests.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::signal(SIGPIPE, old);
    ASSERT_TRUE(pty) << pty.error().message();
    auto const output = read_all(**pty);
    for (std::string_view field : { "SigBlk:\t", "SigIgn:\t" }) {
        auto const at = output.find(field);
        ASSERT_NE(at, std::string::npos) << output;
        auto const mask = std::stoull(output.substr(at + field.size(), 16), nullptr, 16);
        // Signal n is bit n-1 of the hex mask: a leaked SIGUSR1 (10) would show as 0x200, SIGPIPE
        // (13) as 0x1000. The constant covers signals 1 to 31 and leaves the real-time ones out.
        EXPECT_EQ(mask & 0x7fffffffull, 0u) << field << output;
    }
}

TEST(Pty, MissingProgramAndMissingDirectory)
{
    PtyCommand command;
    command.program = "qv-no-such-shell";
    auto missing = Pty::spawn(command);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Failed to spawn command 'qv-no-such-shell': No such file or directory");

    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    auto lost = shell("pwd");
    lost.working_directory = "/nonexistent/qv-deleted";
    // Unlike a missing program, a missing directory does not fail the spawn: the shell starts in
    // this process's own directory.
    auto pty = Pty::spawn(lost);
    ASSERT_TRUE(pty);
    EXPECT_NE(read_all(**pty).find(std::string(here) + "\r\n"), std::string::npos);
}

TEST(Pty, DestructionHangsUpAndReapsTheChild)
{
    auto pty = Pty::spawn(shell("sleep 30"));
    ASSERT_TRUE(pty);
    auto const pid = (*pty)->child().pid();
    pty->reset();
    // WNOHANG would give 0 for a child still running and its pid for a zombie; -1 with ECHILD
    // means it has been waited for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
    EXPECT_EQ(errno, ECHILD);
}

TEST(WindowSize, RoundsClampsAndCuts)
{
    // The cell is rounded before it is multiplied: 8.4 becomes 8 and 17.5 becomes 18.
    auto const initial = initial_window_size(80, 24, 8.4f, 17.5f, 1.0f);
    EXPECT_EQ(initial.pixel_width, 80 * 8);
    EXPECT_EQ(initial.pixel_height, 24 * 18);
    // Columns are cut to 16 bits (70000 - 65536 = 4464), while the pixel width stops at 65535. The
    // scale applies to the cell: 24 * 17 * 2 = 816.
    auto const resized = resized_window_size(70000, 24, 8.0f, 17.0f, 2.0f);
    EXPECT_EQ(resized.columns, 4464);
    EXPECT_EQ(resized.pixel_width, 65535);
    EXPECT_EQ(resized.pixel_height, 816);
}

// Sets or unsets one variable of this process for the length of a test.
class ScopedVariable {
public:
    ScopedVariable(char const* name, char const* value)
        : m_name(name)
    {
        // Copied, since setenv may invalidate getenv's pointer. An unset variable leaves m_old
        // empty, so the destructor unsets it again.
        if (char const* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    char const* m_name;
    std::optional<std::string> m_old;
};

TEST(ChildEnvironment, SessionVariablesIdentityAndRemovedTokens)
{
    ScopedVariable lang("LANG", "de_DE.UTF-8");
    // Set by this process for its own driver: never a shell's.
    sys::set_own_variable("QV_PTY_TEST_OWN", "4");
    char const* base[] = { "PATH=/bin", "XDG_ACTIVATION_TOKEN=t", "DESKTOP_STARTUP_ID=d",
                           "TERM=dumb", "WINDOWID=77", "LANG=de_DE.UTF-8", "QV_PTY_TEST_OWN=4", nullptr };
    EnvironmentMap extra { { "ZDOTDIR", "/z" }, { "TERM", "mine" } };
    add_session_variables(extra, "42-7");
    auto const environment = child_environment(base, { "ann", "/home/ann" }, extra);
    // The comparison is exact, order by name included. TERM and WINDOWID replace the inherited
    // values, and TERM even the caller's "mine"; the startup tokens and this process's own
    // variable are gone.
    std::vector<std::string> const expected = {
        "COLORTERM=truecolor", "HOME=/home/ann", "LANG=de_DE.UTF-8", "PATH=/bin",
        "QUORVEX_SESSION=42-7", "QUORVEX_VERSION=0.9.0", "TARNU_SESSION=42-7",
        "TARNU_VERSION=0.9.0", "TERM=xterm-256color", "TERM_PROGRAM=Quorvex",
        "TERM_PROGRAM_VERSION=0.9.0", "USER=ann", "WINDOWID=0", "ZDOTDIR=/z",
    };
    EXPECT_EQ(environment, expected);
}

TEST(ChildEnvironment, LangIsAddedOnlyWhenTheProgramHasNone)
{
    {
        ScopedVariable lang("LANG", nullptr);
        EnvironmentMap added;
        add_session_variables(added, "1-0");
        EXPECT_EQ(added["LANG"], "en_US.UTF-8");
        EnvironmentMap own { { "LANG", "C" } };
        add_session_variables(own, "1-0");
        EXPECT_EQ(own["LANG"], "C");
    }
    ScopedVariable lang("LANG", "C.UTF-8");
    EnvironmentMap kept;
    add_session_variables(kept, "1-0");
    EXPECT_FALSE(kept.contains("LANG"));
}

// Holds only if nothing in this process took an id earlier; with pid 4242 the two are "4242-0" and
// "4242-1".
TEST(ChildEnvironment, SessionIdsCountFromZeroPerProcess)
{
    auto const first = next_session_id();
    auto const second = next_session_id();
    auto const prefix = std::to_string(::getpid()) + "-";
    EXPECT_EQ(first, prefix + "0");
    EXPECT_EQ(second, prefix + "1");
}

}
}
