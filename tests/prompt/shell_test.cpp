// Real zsh and bash shells with the generated scripts, in a temporary HOME, on a pseudo-terminal.
// Their output goes through the pre-scanner, so these tests see the marks as the pane will.

#include "prompt/integration.hpp"
#include "terminal/foreground.hpp"
#include "terminal/pty.hpp"
#include "terminal/scanner.hpp"

#include "../app/temp_home.hpp"
#include "../terminal/describe.hpp"
#include "../git/hostile_repositories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::prompt::integration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view session_key = "test-1";
// How long a wait for the shell lasts before the test fails: only a failing test waits that
// long, and a sanitizer build on two busy cores takes seconds for what takes milliseconds alone.
constexpr std::chrono::milliseconds wait_limit = std::chrono::seconds(30);
constexpr std::string_view left = "\x1b[D";

class ShellSession {
public:
    ShellSession(std::string const& program, config::Config const& settings, test::TempHome const& home,
                 std::optional<std::string> user_zdotdir = std::nullopt)
        : m_home(home)
    {
        auto const launch = prepare_shell_in(settings, program, cache(), user_zdotdir);
        EXPECT_NE(launch.shell, IntegratedShell::None);
        m_shell = launch.shell;
        // As the pane does: zsh is woken through a FIFO, bash reads keys.
        if (m_shell == IntegratedShell::Zsh)
            m_wake = open_wake_channel_in(cache(), session_key);
        terminal::PtyCommand command;
        command.program = program;
        command.arguments = launch.args.value_or(settings.shell.args);
        command.working_directory = home.path();
        // A private runtime directory, as a desktop session has: bash passes the command line
        // through it rather than through a second process per command.
        auto const runtime = home.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        command.environment = { "PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "USER=tester",
                                "TERM=xterm-256color", "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + runtime.string(),
                                "QUORVEX_SESSION=" + std::string(session_key) };
        for (auto const& [name, value] : launch.env)
            command.environment.push_back(name + "=" + value);
        command.size = terminal::initial_window_size(120, 40, 8, 16, 1);
        auto pty = terminal::Pty::spawn(command);
        EXPECT_TRUE(pty);
        if (pty)
            m_pty = std::move(*pty);
    }

    fs::path cache() const { return m_home.path() / ".cache/quorvex"; }
    pid_t pid() const { return m_pty->child().pid(); }
    // The name of the program in front of the shell (the terminal's foreground process group);
    // empty while the shell itself is in front.
    std::string program_in_front() const
    {
        auto const group = ::tcgetpgrp(m_pty->leader());
        if (group <= 0 || group == m_pty->child().pid())
            return {};
        auto const process = terminal::foreground_process(m_pty->leader());
        return process ? process->name : std::string();
    }
    IntegratedShell shell() const { return m_shell; }

    void type(std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto const count = ::write(m_pty->leader(), bytes.data(), bytes.size());
            if (count > 0)
                bytes.remove_prefix(static_cast<std::size_t>(count));
            else if (count < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }

    // A run request carries `mark_key`, which the widget's D mark hands back. The request names
    // the newest primary prompt read so far, as the pane's does.
    void request(Request kind, std::string_view content, std::string_view mark_key = {})
    {
        auto const bytes = kind == Request::Run ? run_request(mark_key, content) : std::string(content);
        ASSERT_TRUE(write_target_in(cache(), kind, session_key, with_prompt(prompt_serial(), kind, bytes)));
        trigger(kind);
    }

    // Writes a request file as the pane does, naming the newest prompt read so far.
    [[nodiscard]] bool write_request(Request kind, std::string_view content)
    {
        return write_target_in(cache(), kind, session_key, with_prompt(m_prompt_serial, kind, content));
    }

    // The serial of the newest primary prompt read so far.
    std::uint64_t prompt_serial() const { return m_prompt_serial; }

    // Makes the shell act on a request file, the way the pane does.
    void trigger(Request kind)
    {
        if (m_shell == IntegratedShell::Zsh) {
            ASSERT_TRUE(m_wake);
            ASSERT_TRUE(wake_shell(m_wake.get()));
        } else {
            type(*widget_trigger(m_shell, kind));
        }
    }

    // Reads until an event equal to `expected` arrives after the events already consumed;
    // returns false after a timeout. Events passed over are kept in `skipped()`.
    bool wait_for_event(std::string const& expected, std::chrono::milliseconds timeout = wait_limit)
    {
        return wait_for_event_starting(expected, timeout, Whole::Event);
    }

    enum class Whole : bool { Start, Event };
    bool wait_for_event_starting(std::string const& start, std::chrono::milliseconds timeout = wait_limit,
                                 Whole whole = Whole::Start)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            while (m_next < m_events.size()) {
                auto const& event = m_events[m_next++];
                if (whole == Whole::Event ? event == start : event.starts_with(start))
                    return true;
            }
            if (std::chrono::steady_clock::now() >= deadline || !read_some(deadline))
                return false;
        }
    }

    bool wait_for_text(std::string const& text, std::chrono::milliseconds timeout = wait_limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (m_output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !read_some(deadline))
                return false;
        }
        return true;
    }

    // Waits for a file the shell makes, reading its output meanwhile: a shell whose output nobody
    // reads stops when the terminal's buffer is full.
    bool wait_for_file(fs::path const& path, std::chrono::milliseconds timeout = wait_limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            read_some(std::min(deadline, std::chrono::steady_clock::now() + 20ms));
        }
        return true;
    }

    // Waits until the shell has read every key typed so far and waits for more, reading its
    // output meanwhile: the state a key sequence leaves the line editor in, which nothing on the
    // screen may show (a pending Escape).
    bool wait_until_read(std::chrono::milliseconds timeout = wait_limit)
    {
        return wait_for([&] { return has_read_everything(); }, timeout);
    }

    // Waits for `done`, reading the shell's output meanwhile.
    template<typename F>
    bool wait_for(F done, std::chrono::milliseconds timeout = wait_limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            read_some(std::min(deadline, std::chrono::steady_clock::now() + 20ms));
        }
        return true;
    }

    std::vector<std::string> const& events() const { return m_events; }
    std::string const& output() const { return m_output; }

    void signal(int number) const { ::kill(m_pty->child().pid(), number); }

    // The events from `first` on, joined with " | ".
    std::string events_from(std::size_t first) const
    {
        std::string out;
        for (std::size_t index = first; index < m_events.size(); ++index)
            out += (out.empty() ? "" : " | ") + m_events[index];
        return out;
    }

private:
    // The terminal holds no key the shell has not read, then the shell sleeps waiting for input:
    // it has acted on them all. Asking whether the terminal's side is readable first moves along
    // what was written but is still on its way to where a read finds it; counting it would not.
    bool has_read_everything() const
    {
        sys::UniqueFd const follower(::ioctl(m_pty->leader(), TIOCGPTPEER, O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (!follower)
            return false;
        pollfd readable { follower.get(), POLLIN, 0 };
        if (::poll(&readable, 1, 0) != 0)
            return false;
        std::ifstream wchan_file("/proc/" + std::to_string(m_pty->child().pid()) + "/wchan");
        std::string wchan;
        std::getline(wchan_file, wchan);
        return wchan.starts_with("poll_schedule_timeout") || wchan.starts_with("do_select")
            || wchan.starts_with("wait_woken");
    }

    bool read_some(std::chrono::steady_clock::time_point deadline)
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd descriptor { m_pty->leader(), POLLIN, 0 };
        if (::poll(&descriptor, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
            return false;
        char buffer[65536];
        auto const count = ::read(m_pty->leader(), buffer, sizeof buffer);
        if (count <= 0)
            return errno == EAGAIN || errno == EINTR;
        std::string_view const chunk(buffer, static_cast<std::size_t>(count));
        m_output += chunk;
        // The terminal answers a status query, as the pane's does.
        for (std::size_t query; (query = m_output.find("\x1b[5n", m_answered)) != std::string::npos;) {
            m_answered = query + 4;
            type("\x1b[0n");
        }
        std::vector<terminal::ScanItem> items;
        m_scanner.scan_items({ reinterpret_cast<std::uint8_t const*>(chunk.data()), chunk.size() }, items);
        for (auto const& item : items) {
            if (!std::holds_alternative<terminal::OscEvent>(item))
                continue;
            // The prompt's serial is kept aside, for the requests, and its start-up facts left out
            // (a test of their own reads them): the events read as the marks did before.
            auto const& event = std::get<terminal::OscEvent>(item);
            if (auto const* prompt = std::get_if<terminal::osc::PromptStart>(&event); prompt && prompt->serial) {
                m_prompt_serial = *prompt->serial;
                auto bare = *prompt;
                bare.serial.reset();
                bare.rc_time_us.reset();
                bare.rc_jobs.reset();
                m_events.push_back(terminal::test::describe(terminal::OscEvent { bare }));
                continue;
            }
            m_events.push_back(terminal::test::describe(item));
        }
        return true;
    }

    test::TempHome const& m_home;
    IntegratedShell m_shell { IntegratedShell::None };
    sys::UniqueFd m_wake;
    std::unique_ptr<terminal::Pty> m_pty;
    terminal::OutputScanner m_scanner;
    std::vector<std::string> m_events;
    std::size_t m_next { 0 };
    std::string m_output;
    std::size_t m_answered { 0 };
    std::uint64_t m_prompt_serial { 0 };
};

// Enters `directory` through the cd request at the first prompt and runs a command there, so
// that a prompt showing the directory's name is built and drawn.
void run_a_command_in(ShellSession& shell, fs::path const& directory)
{
    ASSERT_TRUE(shell.wait_for_event("B"));
    shell.request(Request::Cd, directory.string());
    ASSERT_TRUE(shell.wait_for_event("cwd " + directory.string())) << shell.events_from(0);
    shell.type("\x15" "echo done\r");
    ASSERT_TRUE(shell.wait_for_event("C cmdline=[echo done]"));
    ASSERT_TRUE(shell.wait_for_event("B"));
}

// The name's payloads (`touch PWNED`, `touch PWNED2`) did not run, and the name shows as written.
void expect_name_stayed_text(ShellSession const& shell, fs::path const& directory, std::string const& name)
{
    EXPECT_FALSE(fs::exists(directory / "PWNED"));
    EXPECT_FALSE(fs::exists(directory / "PWNED2"));
    EXPECT_NE(shell.output().find(name + " "), std::string::npos) << "shown as written" << shell.output();
}

class Shells : public ::testing::TestWithParam<std::string> { };

TEST_P(Shells, MarksArriveInOrder)
{
    test::TempHome home;
    ShellSession shell(GetParam(), config::Config {}, home);
    auto const cwd = "cwd " + home.path().string();
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    EXPECT_EQ(shell.events_from(0), "D exit=0 | " + cwd + " | A | B");

    auto const mark = shell.events().size();
    shell.type("echo hi\x16\tthere\r"); // ^V inserts the tab itself, which the mark keeps
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(mark);
    EXPECT_EQ(shell.events_from(mark), "C cmdline=[echo hi\tthere] | D exit=0 | " + cwd + " | A | B");

    auto const second = shell.events().size();
    shell.type("false\r");
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(second);
    EXPECT_EQ(shell.events_from(second), "C cmdline=[false] | D exit=1 | " + cwd + " | A | B");
}

// A command whose output is redirected gets its command-start mark on the terminal, never in
// the file (bash runs its DEBUG trap with the command's redirections in place).
TEST_P(Shells, MarksNeverLandInRedirectedOutput)
{
    test::TempHome home;
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    auto const mark = shell.events().size();
    auto const file = home.path() / "out.txt";
    shell.type("{ echo one; echo two; } > '" + file.string() + "'\r");
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(mark);
    EXPECT_TRUE(shell.events_from(mark).starts_with("C cmdline=")) << shell.events_from(mark);
    std::ifstream in(file, std::ios::binary);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "one\ntwo\n");
}

TEST_P(Shells, CdAndRunWidgets)
{
    test::TempHome home;
    fs::create_directories(home.path() / "work dir");
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B"));

    // A half-typed command line must neither run nor get in the way of the cd.
    shell.type("echo HALF_TYPED");
    shell.request(Request::Cd, (home.path() / "work dir").string());
    ASSERT_TRUE(shell.wait_for_event("cwd " + (home.path() / "work dir").string())) << shell.output();
    ASSERT_TRUE(shell.wait_for_event("B")) << "the prompt is drawn again";
    EXPECT_FALSE(fs::exists(shell.cache() / "cd" / std::string(session_key))) << "consumed";
    if (shell.shell() == IntegratedShell::Zsh)
        shell.type("\x15"); // zsh keeps the typed line; clear it for the next step

    auto const mark = shell.events().size();
    shell.request(Request::Run, "echo from-widget\nfalse", "0af9");
    ASSERT_TRUE(shell.wait_for_event("D exit=1 key=0af9")) << shell.events_from(mark) << shell.output();
    // Both lines ran as one accepted command line, and the mark carries them whole.
    EXPECT_NE(shell.events_from(mark).find("C cmdline=[echo from-widget\nfalse] key=0af9 | D exit=1 key=0af9"), std::string::npos)
        << shell.events_from(mark);
    EXPECT_TRUE(shell.wait_for_text("from-widget\r\n"));
    EXPECT_EQ(shell.output().find("HALF_TYPED\r\n"), std::string::npos) << shell.output();
    for (auto const& event : shell.events())
        EXPECT_EQ(event.find("HALF_TYPED"), std::string::npos) << event;

    // The commands the shell runs do not inherit zsh's wake channel, which only it may read.
    shell.type("\x15ls -l /proc/self/fd/; echo listed-fds\r");
    ASSERT_TRUE(shell.wait_for_text("listed-fds\r\n")) << shell.output();
    EXPECT_EQ(shell.output().find("quorvex/wake"), std::string::npos) << shell.output();
}

// A state the line editor may be in when a request arrives. The user's line is typed with the
// cursor two characters from its end (or at the end, when completing), `enter` takes the editor
// into the state, and after the request `leave` takes it out again (the user's own keys: an
// Escape the user left pending stays pending in zsh), `insert` types an X at the cursor, and
// Enter runs the line.
struct EditorState {
    std::string_view name;
    std::string_view bashrc;
    std::string_view zshrc;
    std::string_view enter;
    std::string_view bash_leave;
    std::string_view zsh_leave;
    std::string_view insert { "X" };
    // The line ends in a directory whose entries are completed (before the cursor moves).
    bool completing { false };
    // The state moved the cursor to the start of "half".
    bool cursor_on_match { false };
    // False where no key sequence can reach the shell (bash's "Display all?" question reads
    // single keys): the request is not taken and the pane withdraws it with a toast.
    bool bash_takes_it { true };
    // False where zsh refuses a command to run, or text to insert: a completion's menu reads its
    // own keys and would never end the line, and its cancel would drop the text; a vi command
    // waiting for a key would be left unfinished, its key taken from the user's next ones.
    bool zsh_runs_it { true };
    bool zsh_inserts_it { true };
    // False where a key binding of zsh's reads keys itself (its incremental search, a
    // completion's menu): zsh refuses a cd too.
    bool zsh_takes_cd { true };
};

void PrintTo(EditorState const& state, std::ostream* out)
{
    *out << state.name;
}



EditorState const editor_states[] = {
    { .name = "EmacsMode", .enter = "" },
    { .name = "PendingEscape", .enter = "\x1b", .zsh_leave = "\x1b" },
    { .name = "PendingCtrlX", .enter = "\x18", .zsh_leave = "\x1b" },
    { .name = "ViInsert",
      .bashrc = "set -o vi\nbind 'set keyseq-timeout 50'\n",
      .zshrc = "bindkey -v\nKEYTIMEOUT=5\n",
      .enter = "" },
    // Escape steps back onto the last character; "l" steps forward again.
    { .name = "ViCommand",
      .bashrc = "set -o vi\nbind 'set keyseq-timeout 50'\n",
      .zshrc = "bindkey -v\nKEYTIMEOUT=5\n",
      .enter = "\x1b" "l",
      .insert = "iX" },
    // A vi command waits for its argument (a mark's name): in bash the request's ESC is taken for
    // it, a name that fails, and the rest of the request is still one; zsh's stays pending, and
    // zsh refuses a run there but takes an insert.
    { .name = "ViCommandPendingMark",
      .bashrc = "set -o vi\nbind 'set keyseq-timeout 50'\n",
      .zshrc = "bindkey -v\nKEYTIMEOUT=5\n",
      .enter = "\x1b" "lm",
      .zsh_leave = "a",
      .insert = "iX",
      .zsh_runs_it = false },
    // The search's Escape ends bash's search as the user's own would, with the cursor on the
    // match; zsh refuses every request while its search reads keys, until the user's Escape
    // ends it.
    { .name = "IncrementalSearch", .enter = "\x12half", .zsh_leave = "\x1b\x1b", .cursor_on_match = true,
      .zsh_runs_it = false, .zsh_inserts_it = false, .zsh_takes_cd = false },
    { .name = "CompletionMenu",
      .bashrc = "bind 'set completion-query-items 2'\n",
      .zshrc = "autoload -Uz compinit; compinit -u -D\nzmodload zsh/complist\nzstyle ':completion:*' menu select\n",
      .enter = "\t\t",
      .bash_leave = "n",
      .zsh_leave = "\x07",
      .completing = true,
      .bash_takes_it = false,
      .zsh_runs_it = false,
      .zsh_inserts_it = false,
      .zsh_takes_cd = false },
};

class LineEditorStates : public ::testing::TestWithParam<std::tuple<std::string, EditorState>> { };

// A cd, a run request and a startup command (a run request with a mark key) each reach the shell
// in the state; nothing the user typed runs before Enter, the line and its cursor survive
// (the X lands where the cursor was), and the request takes effect.
TEST_P(LineEditorStates, RequestsNeverRunChangeOrDropTheTypedLine)
{
    auto const& [program, state] = GetParam();
    test::TempHome home;
    home.write(".bashrc", std::string(state.bashrc));
    home.write(".zshrc", std::string(state.zshrc));
    for (char letter = 'a'; letter <= 'e'; ++letter)
        home.write(std::string("many/") + letter + "-entry", "");
    ShellSession shell(program, config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    bool const bash = shell.shell() == IntegratedShell::Bash;

    // Open is a run kept out of history; insert puts "INS" in at the cursor, before the X.
    enum class Kind { Cd, Run, Startup, Open, Insert };
    for (auto const kind : { Kind::Cd, Kind::Run, Kind::Startup, Kind::Open, Kind::Insert }) {
        bool const runs = kind == Kind::Run || kind == Kind::Startup || kind == Kind::Open;
        bool const taken = bash ? state.bash_takes_it
                                : kind == Kind::Cd       ? state.zsh_takes_cd
                                : kind == Kind::Insert   ? state.zsh_inserts_it
                                                         : state.zsh_runs_it;
        auto const round = std::to_string(static_cast<int>(kind));
        SCOPED_TRACE("request " + round);
        auto const half = home.path() / ("half-" + round);
        // The file the line creates is named after what it holds when it runs.
        std::string line = "touch " + half.string() + "-typed";
        std::string expected_file = half.string() + "-typXed";
        if (state.completing) {
            line += " " + (home.path() / "many").string() + "/";
            expected_file = (home.path() / "many" / "X").string();
        }
        if (state.cursor_on_match)
            expected_file = (home.path() / ("Xhalf-" + round + "-typed")).string();
        if (kind == Kind::Insert && taken)
            expected_file.insert(expected_file.rfind('X'), "INS");
        shell.type(line);
        if (!state.completing) {
            shell.type(left);
            shell.type(left);
        }
        ASSERT_TRUE(shell.wait_for_text(line.substr(line.size() - 8))) << shell.output();
        shell.type(state.enter);
        // In the state: zsh takes a request between keys, so keys it has not read yet would
        // come after it.
        ASSERT_TRUE(shell.wait_until_read()) << shell.output();

        auto const target = home.path() / ("dir-" + round);
        fs::create_directories(target);
        auto const ran = home.path() / ("ran-" + round);
        auto const events = shell.events().size();
        auto const request_kind = kind == Kind::Cd ? Request::Cd : kind == Kind::Insert ? Request::Insert : Request::Run;
        auto const request_file = shell.cache() / (kind == Kind::Cd ? "cd" : kind == Kind::Insert ? "insert" : "run")
            / std::string(session_key);
        if (kind == Kind::Cd)
            shell.request(Request::Cd, target.string());
        else if (kind == Kind::Insert)
            shell.request(Request::Insert, "INS");
        else if (kind == Kind::Open)
            ASSERT_TRUE(shell.write_request(Request::Run, run_request("", "touch '" + ran.string() + "'", History::Skip)));
        else
            shell.request(Request::Run, "touch '" + ran.string() + "'", kind == Kind::Startup ? "5eed" : "");
        if (kind == Kind::Open)
            shell.trigger(request_kind);
        if (taken) {
            if (kind == Kind::Insert)
                EXPECT_TRUE(shell.wait_for([&] { return !fs::exists(request_file); }));
            else if (kind == Kind::Cd)
                EXPECT_TRUE(shell.wait_for_event("cwd " + target.string())) << shell.events_from(events);
            else if (kind == Kind::Startup)
                EXPECT_TRUE(shell.wait_for_event("D exit=0 key=5eed")) << shell.events_from(events);
            else
                EXPECT_TRUE(shell.wait_for_file(ran)) << shell.events_from(events);
        }
        // zsh refuses what it will not do at once, and says so; bash's question never lets the
        // keys reach the widget.
        bool const refused = !bash && !taken;
        if (refused)
            EXPECT_TRUE(shell.wait_for_event_starting("Q refused=")) << shell.events_from(events);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(fs::exists(request_file), !taken && !refused);
        fs::remove(request_file); // as the pane withdraws one the shell did not take
        EXPECT_EQ(fs::exists(ran), taken && runs);
        for (auto const& entry : fs::directory_iterator(home.path()))
            EXPECT_EQ(entry.path().filename().string().find("half-"), std::string::npos) << "ran early: " << entry.path();

        // zsh runs a command as an accepted line: its line comes back at a fresh prompt, in the
        // keymap it was in, with nothing pending, as after any command.
        bool const fresh_prompt = !bash && runs && taken;
        auto const& leave = bash ? state.bash_leave : state.zsh_leave;
        shell.type(fresh_prompt ? "" : leave);
        ASSERT_TRUE(shell.wait_until_read()) << shell.output();
        shell.type(state.insert);
        shell.type("\r");
        EXPECT_TRUE(shell.wait_for_file(expected_file)) << "the line as typed, X at the cursor:\n" << shell.output();
        // The prompt after the command: the next keys go to the line editor, not to the
        // terminal's own line discipline (which takes C-r for itself).
        ASSERT_TRUE(shell.wait_for_event_starting("C cmdline=[touch " + home.path().string())) << shell.output();
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
        for (auto const& entry : fs::directory_iterator(home.path())) {
            if (entry.path().filename().string().find("half-") != std::string::npos)
                fs::remove(entry.path());
        }
        fs::remove(home.path() / "many" / "X");
        if (kind == Kind::Cd && taken) {
            // The shell is in the new directory: a relative path lands there.
            shell.type("touch here-" + round + "\r");
            EXPECT_TRUE(shell.wait_for_file(target / ("here-" + round))) << shell.output();
            ASSERT_TRUE(shell.wait_for_event("C cmdline=[touch here-" + round + "]")) << shell.output();
            ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Integration, LineEditorStates,
                         ::testing::Combine(::testing::Values("zsh", "bash"), ::testing::ValuesIn(editor_states)),
                         [](auto const& info) {
                             return std::get<0>(info.param) + "_" + std::string(std::get<1>(info.param).name);
                         });

// Directory names are data: never executed by the prompt, whatever options the user sets, and
// reported byte for byte through the percent-encoded OSC 7.
TEST_P(Shells, HostileDirectoryNamesStayText)
{
    test::TempHome home;
    home.write(".zshrc", "setopt prompt_subst\n");
    home.write(".bashrc", "shopt -s promptvars\n");
    std::string const name = "a b%41\xc3\xa9 $(touch PWNED) `touch PWNED2` ${HOME}";
    auto const directory = home.path() / name;
    fs::create_directories(directory);
    config::Config settings;
    settings.prompt.segments.front().options.max_len = 400;
    ShellSession shell(GetParam(), settings, home);
    ASSERT_NO_FATAL_FAILURE(run_a_command_in(shell, directory));
    expect_name_stayed_text(shell, directory, name);
}

// Control characters of a name are shown as "?" in the prompt: a directory could otherwise set
// the window title or send any sequence, through the full path, the repository-relative path
// and the basename alike.
TEST_P(Shells, ControlCharactersInNamesAreReplaced)
{
    test::TempHome home;
    std::string const name = "x\x1b]0;INJECTED\x07\x7f\xc2\x9d" "2;T\x1b\\y\tz";
    std::string const shown = "x?]0;INJECTED???2;T?\\y?z";
    fs::create_directories(home.path() / name);
    fs::create_directories(home.path() / "repo" / name);
    ASSERT_EQ(std::system(("git init -q " + (home.path() / "repo").string()).c_str()), 0);
    for (auto const style : { config::CwdStyle::TruncateToRepo, config::CwdStyle::Basename }) {
        config::Config settings;
        settings.prompt.segments.front().options.style = style;
        settings.prompt.segments.front().options.max_len = 400;
        ShellSession shell(GetParam(), settings, home);
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
        for (auto const& directory : { home.path() / name, home.path() / "repo" / name }) {
            shell.request(Request::Cd, directory.string());
            ASSERT_TRUE(shell.wait_for_event("cwd " + directory.string())) << shell.events_from(0);
            ASSERT_TRUE(shell.wait_for_event("B"));
        }
        EXPECT_EQ(shell.output().find("INJECTED\x07"), std::string::npos) << shell.output();
        EXPECT_EQ(shell.output().find("\xc2\x9d"), std::string::npos) << shell.output();
        EXPECT_NE(shell.output().find(shown + " "), std::string::npos) << shell.output();
        if (style == config::CwdStyle::TruncateToRepo) {
            EXPECT_NE(shell.output().find("repo/" + shown + " "), std::string::npos) << shell.output();
        }
    }
}

// Sends `signal` to each process below `ancestor` named `name`; how many there were.
int signal_descendants(pid_t ancestor, std::string_view name, int signal)
{
    int sent = 0;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        auto const pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        auto const parent_of = [](pid_t process, std::string* comm) -> pid_t {
            std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
            std::string line;
            std::getline(stat, line);
            auto const open = line.find('(');
            auto const close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open)
                return 0;
            if (comm)
                *comm = line.substr(open + 1, close - open - 1);
            std::istringstream fields(line.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            return parent;
        };
        std::string comm;
        auto parent = parent_of(pid, &comm);
        if (comm != name)
            continue;
        for (int depth = 0; depth < 8 && parent > 1 && parent != ancestor; ++depth)
            parent = parent_of(parent, nullptr);
        if (parent == ancestor && ::kill(pid, signal) == 0)
            ++sent;
    }
    return sent;
}

// A repository with a FIFO where git reads a file of its config (one that the config includes:
// the prompt gives up on a FIFO in the config's own place without running git) makes every git
// there wait for ever: the prompt in it still comes, once the prompt's first git reaches its
// limit; the prompt's other git runs do not start. A git put first on PATH logs each run. The
// limit is reached on the test's word, once that git has started (timeout(1) takes SIGALRM as
// its time running out), not after a time a loaded machine may take to start it.
TEST_P(Shells, RepositoryThatHoldsGitStillGetsAPrompt)
{
    test::TempHome home;
    auto const repository = home.path() / "stuck";
    fs::create_directories(repository / ".git/refs/heads");
    fs::create_directories(repository / ".git/objects");
    home.write("stuck/.git/HEAD", "ref: refs/heads/main\n");
    home.write("stuck/.git/config", "[include]\n\tpath = held\n");
    ASSERT_EQ(::mkfifo((repository / ".git/held").c_str(), 0600), 0);
    auto const real = sys::run_process({ .program = "sh", .arguments = { "-c", "command -v git" }, .output = sys::Stdio::Capture });
    ASSERT_TRUE(real && real->succeeded());
    auto const log = home.path() / "git-runs";
    auto const bin = home.path() / "bin";
    home.write("bin/git", "#!/bin/sh\necho \"$3\" >> '" + log.string() + "'\nexec " + real->output.substr(0, real->output.find('\n')) + " \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    shell.type("__quorvex_git_limit=600 PATH='" + bin.string() + "':$PATH\r");
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    if (shell.shell() == IntegratedShell::Zsh)
        shell.type("\x15");
    fs::remove(log);
    shell.request(Request::Cd, repository.string());
    ASSERT_TRUE(shell.wait_for_event("cwd " + repository.string())) << shell.events_from(0);
    auto const runs = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(shell.wait_for([&] { return runs() == "config\n"; })) << runs();
    ASSERT_TRUE(shell.wait_for([&] { return signal_descendants(shell.pid(), "timeout", SIGALRM) > 0; }));
    EXPECT_TRUE(shell.wait_for_event("B")) << shell.events_from(0);
    EXPECT_EQ(runs(), "config\n");
}

// The user's rc file may set -e and -u (zsh: err_exit and nounset): the shell survives failing
// git queries outside a repository and commands that fail, the marks all arrive, and the user's
// options are still set for the user's commands.
TEST_P(Shells, StrictUserOptionsNeitherEndTheShellNorLoseMarks)
{
    test::TempHome home;
    home.write(".zshrc", "setopt err_exit nounset\n");
    // A prompt command of the user's is handed a failing status (`! true` fails without ending
    // a shell under set -e) and must not end the shell for it.
    home.write(".bashrc", "set -eu\nPROMPT_COMMAND='hooked=1'\n");
    ShellSession shell(GetParam(), config::Config {}, home);
    auto const cwd = "cwd " + home.path().string();
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    EXPECT_EQ(shell.events_from(0), "D exit=0 | " + cwd + " | A | B") << shell.output();

    auto const mark = shell.events().size();
    shell.type("echo \"opts=$-\"; ! true\r");
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(mark) << shell.output();
    EXPECT_TRUE(shell.events_from(mark).starts_with("C cmdline=[echo \"opts=$-\"; ! true] | D exit=1"))
        << shell.events_from(mark);
    auto const options_line = shell.output().substr(shell.output().rfind("opts="));
    EXPECT_NE(options_line.substr(0, options_line.find('\r')).find('u'), std::string::npos) << options_line;

    shell.request(Request::Cd, "/");
    ASSERT_TRUE(shell.wait_for_event("cwd /")) << shell.output();
    ASSERT_TRUE(shell.wait_for_event("B"));
    if (shell.shell() == IntegratedShell::Zsh)
        shell.type("\x15");
    auto const run = shell.events().size();
    shell.request(Request::Run, "echo from-widget");
    ASSERT_TRUE(shell.wait_for_event("D exit=0")) << shell.events_from(run) << shell.output();
    shell.type("echo st''ill-here\r");
    EXPECT_TRUE(shell.wait_for_text("still-here\r\n")) << shell.output();
    EXPECT_EQ(shell.output().find("unbound"), std::string::npos) << shell.output();
    EXPECT_EQ(shell.output().find("parameter not set"), std::string::npos) << shell.output();
}

// Each kind of command Quorvex runs (a re-run, a start-up command with its key, an editor opening
// kept out of history) is an accepted command line: ctrl-C ends it with status 130, the line the
// user had half typed comes back with its cursor, the next line is echoed once and runs as typed,
// and a cd is taken after it. Only the re-run enters the history.
TEST_P(Shells, CtrlCOnARequestedCommandActsAsOnATypedOne)
{
    test::TempHome home;
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    struct Kind {
        std::string_view name;
        std::string_view key;
        History history;
    };
    Kind const kinds[] = { { "rerun", "", History::Keep },
                           { "startup", "5eed", History::Skip },
                           { "open", "", History::Skip } };
    int round = 0;
    for (auto const& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ++round;
        auto const tag = std::to_string(round);
        shell.type("echo half-" + tag + "-typed");
        shell.type(left);
        shell.type(left);
        ASSERT_TRUE(shell.wait_for_text("half-" + tag + "-typed")) << shell.output();
        ASSERT_TRUE(shell.wait_until_read()) << shell.output();
        auto const events = shell.events().size();
        ASSERT_TRUE(shell.write_request(Request::Run, run_request(kind.key, "sleep 30", kind.history)));
        shell.trigger(Request::Run);
        ASSERT_TRUE(shell.wait_for_event_starting("C")) << shell.events_from(events) << shell.output();
        // The command itself in front, as ctrl-C finds a typed one: not the shell about to start it.
        ASSERT_TRUE(shell.wait_for([&] { return shell.program_in_front() == "sleep"; })) << shell.output();
        shell.type("\x03");
        auto const end = std::string("D exit=130") + (kind.key.empty() ? "" : " key=" + std::string(kind.key));
        ASSERT_TRUE(shell.wait_for_event(end)) << shell.events_from(events) << shell.output();
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        ASSERT_TRUE(shell.wait_until_read()) << shell.output();
        // The half-typed line is back, the cursor where it was.
        auto const before = shell.output().size();
        shell.type("X\r");
        ASSERT_TRUE(shell.wait_for_text("half-" + tag + "-typXed\r\n")) << shell.output().substr(before);
        // Its end first: a B the line editor drew before (putting the line back) is not the
        // prompt after it, and a line typed then would reach the terminal's own echo.
        ASSERT_TRUE(shell.wait_for_event("D exit=0")) << shell.output().substr(before);
        ASSERT_TRUE(shell.wait_for_event("B"));
        // The terminal is the line editor's again: a typed line shows once.
        auto const typed_at = shell.output().size();
        shell.type("echo fresh-" + tag + "-line\r");
        ASSERT_TRUE(shell.wait_for_text("fresh-" + tag + "-line\r\n")) << shell.output().substr(typed_at);
        ASSERT_TRUE(shell.wait_for_event("D exit=0"));
        ASSERT_TRUE(shell.wait_for_event("B"));
        // What the screen shows: the marks (whose C carries the line) taken out.
        std::string shown = shell.output().substr(typed_at);
        for (auto mark = shown.find("\x1b]"); mark != std::string::npos; mark = shown.find("\x1b]", mark)) {
            auto const end = shown.find("\x1b\\", mark);
            shown.erase(mark, end == std::string::npos ? std::string::npos : end + 2 - mark);
        }
        std::size_t echoes = 0;
        for (auto at = shown.find("echo fresh-" + tag); at != std::string::npos; at = shown.find("echo fresh-" + tag, at + 1))
            ++echoes;
        EXPECT_EQ(echoes, 1u) << shown;
        auto const target = home.path() / ("after-" + tag);
        fs::create_directories(target);
        shell.request(Request::Cd, target.string());
        ASSERT_TRUE(shell.wait_for_event("cwd " + target.string())) << shell.events_from(events);
        ASSERT_TRUE(shell.wait_for_event("B"));
    }
    auto const at = shell.output().size();
    shell.type("echo count=$(fc -ln 1 | grep -c 'sleep 3[0]')\r");
    ASSERT_TRUE(shell.wait_for_text("count=")) << shell.output();
    EXPECT_TRUE(shell.wait_for_text("count=1\r\n")) << shell.output().substr(at);
}

// A command kept out of history leaves none of its lines there: bash saves its later lines as
// entries of their own, after the first one is gone.
TEST_P(Shells, ACommandKeptOutOfHistoryLeavesNoneOfItsLines)
{
    test::TempHome home;
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    shell.type("echo kept-line\r");
    ASSERT_TRUE(shell.wait_for_event("D exit=0")) << shell.output();
    ASSERT_TRUE(shell.wait_for_event("B"));
    auto const events = shell.events().size();
    ASSERT_TRUE(shell.write_request(Request::Run, run_request("", "echo f-one\necho f-two", History::Skip)));
    shell.trigger(Request::Run);
    ASSERT_TRUE(shell.wait_for_event("C cmdline=[echo f-one\necho f-two]")) << shell.events_from(events);
    ASSERT_TRUE(shell.wait_for_event("D exit=0")) << shell.events_from(events);
    ASSERT_TRUE(shell.wait_for_event("B"));
    auto const at = shell.output().size();
    shell.type("echo count=$(fc -ln 1 | grep -c -e 'kept-[l]ine' -e 'f-[o]ne' -e 'f-[t]wo')\r");
    EXPECT_TRUE(shell.wait_for_text("count=1\r\n")) << shell.output().substr(at);
}

// bash expands history references in a command it is handed as it reads it: the mark carries
// what ran, not the reference.
TEST(Bash, AHistoryReferenceInARequestIsLoggedAsItRan)
{
    test::TempHome home;
    ShellSession shell("bash", config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    shell.type("echo prev-line\r");
    ASSERT_TRUE(shell.wait_for_event("D exit=0")) << shell.output();
    ASSERT_TRUE(shell.wait_for_event("B"));
    auto const events = shell.events().size();
    shell.request(Request::Run, "echo !!");
    ASSERT_TRUE(shell.wait_for_event("C cmdline=[echo echo prev-line]")) << shell.events_from(events);
}

// A command with newlines (a here-document, a loop over three lines, a quoted string over two)
// runs from a request exactly as typed: the same effect, from a fresh start each time.
TEST_P(Shells, MultiLineCommandsRunExactlyAsTyped)
{
    test::TempHome home;
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    auto const h = home.path().string();
    struct Case {
        std::string command;
        std::string file;
        std::string content;
    };
    Case const cases[] = {
        { "cat > " + h + "/notes.txt <<E\nprecious data\nE", "notes.txt", "precious data\n" },
        { "for i in 1 2 3; do\n  echo $i >> " + h + "/loop.txt\ndone", "loop.txt", "1\n2\n3\n" },
        { "printf '[%s]' 'multi\nline' > " + h + "/quoted.txt", "quoted.txt", "[multi\nline]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        for (bool const requested : { false, true }) {
            fs::remove(home.path() / c.file);
            auto const events = shell.events().size();
            if (requested) {
                shell.request(Request::Run, c.command);
            } else {
                // As the user typed it, each line ended with Enter.
                std::string typed = c.command;
                std::ranges::replace(typed, '\n', '\r');
                shell.type(typed + "\r");
            }
            ASSERT_TRUE(shell.wait_for_event_starting("D exit=0")) << shell.events_from(events) << shell.output();
            ASSERT_TRUE(shell.wait_for_event("B"));
            EXPECT_EQ(home.read(c.file), c.content) << (requested ? "requested" : "typed");
        }
    }
}

// Insert puts the text in at the cursor as text, newlines included, in vi command mode too,
// where a "4" read as a key would be a count and "x" a deletion.
TEST_P(Shells, InsertPutsTextAtTheCursorInViCommandMode)
{
    test::TempHome home;
    home.write(".bashrc", "set -o vi\nbind 'set keyseq-timeout 50'\n");
    home.write(".zshrc", "bindkey -v\nKEYTIMEOUT=5\n");
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    // Escape steps back onto the closing quote, "h" onto the "b".
    shell.type("printf '%s|' 'ab'");
    ASSERT_TRUE(shell.wait_for_text("'ab'")) << shell.output();
    shell.type("\x1b");
    ASSERT_TRUE(shell.wait_until_read()) << shell.output();
    shell.type("h");
    ASSERT_TRUE(shell.wait_until_read()) << shell.output();
    shell.request(Request::Insert, "4x\ny");
    EXPECT_TRUE(shell.wait_for([&] { return !fs::exists(shell.cache() / "insert" / std::string(session_key)); }))
        << "taken";
    shell.type("\r");
    EXPECT_TRUE(shell.wait_for_text("a4x\r\nyb|")) << shell.output();
}

// The user's DEBUG trap keeps running, as without the integration but for the one prompt
// command the integration adds, and the user's prompt commands run at global scope: a
// `declare` in one makes a global.
TEST(Bash, UserDebugTrapAndPromptCommandsKeepTheirEffect)
{
    test::TempHome home;
    home.write(".bashrc", "trap 'debug_count=$((debug_count + 1))' DEBUG\n"
                          "PROMPT_COMMAND='declare from_hook=global'\n");
    ShellSession shell("bash", config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    shell.type("debug_count=0; true; true\r");
    ASSERT_TRUE(shell.wait_for_event("B"));
    // 4, as without the integration (the two `true`s, the user's prompt command, the `echo`):
    // with the user's trap, the integration's prompt command is left out from the prompt after
    // the first, whose element saw the user's prompt command leave PS1 alone.
    shell.type("echo \"count=$debug_count hook=$from_hook\"\r");
    EXPECT_TRUE(shell.wait_for_text("count=4 hook=global\r\n")) << shell.output();
}

// A request is read whole: a directory whose name ends in newlines is entered as it is named.
TEST_P(Shells, DirectoryNamedWithTrailingNewlinesIsEntered)
{
    test::TempHome home;
    auto const directory = home.path() / "ends\n\n";
    fs::create_directories(directory);
    fs::create_directories(home.path() / "ends");
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    shell.request(Request::Cd, directory.string());
    EXPECT_TRUE(shell.wait_for_event("cwd " + directory.string())) << shell.events_from(0);
}

// Requests that reach the shell at a continuation prompt anyway (sent just as the user pressed
// Enter) leave the half-entered command alone: the shell refuses each at once and says so, and
// the command runs when the user ends it, exactly as typed, where it was begun.
TEST_P(Shells, ContinuationPromptKeepsTheHalfEnteredCommand)
{
    test::TempHome home;
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    auto const first = home.path() / "part-a";
    auto const second = home.path() / "part-b";
    shell.type("touch " + first.string() + " \\\r");
    ASSERT_TRUE(shell.wait_for_event("A k=s")) << shell.events_from(0);
    shell.type(second.string());
    ASSERT_TRUE(shell.wait_until_read()) << shell.output();
    auto const target = home.path() / "target";
    fs::create_directories(target);
    shell.request(Request::Cd, target.string());
    std::this_thread::sleep_for(300ms);
    shell.request(Request::Run, "touch '" + (home.path() / "ran").string() + "'");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(first)) << "ran early:\n" << shell.output();
    EXPECT_FALSE(fs::exists(home.path() / "ran"));
    EXPECT_TRUE(shell.wait_for_event("Q refused=cd why=continuation")) << shell.events_from(0);
    EXPECT_TRUE(shell.wait_for_event("Q refused=run why=continuation")) << shell.events_from(0);
    EXPECT_FALSE(fs::exists(shell.cache() / "run" / std::string(session_key)));
    EXPECT_FALSE(fs::exists(shell.cache() / "cd" / std::string(session_key)));
    shell.type("\r");
    EXPECT_TRUE(shell.wait_for_file(second)) << shell.output();
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(target / "part-b"));
    EXPECT_EQ(shell.output().find("[900"), std::string::npos) << shell.output();
}

INSTANTIATE_TEST_SUITE_P(Integration, Shells, ::testing::Values("zsh", "bash"));

// Entering a repository whose own files name a program for git runs nothing it chose: the
// prompt shows the branch and leaves the dirty colour out where only git status could tell; a
// filter of the user's global config still runs and the colour shows. Both shells share one
// set of repositories, which are slow to build.
TEST(Prompt, RepositoryProgramsAreNeverRun)
{
    test::TempHome home;
    for (auto const& repository : test::hostile_repositories) {
        auto const place = home.path() / std::string(repository.name);
        fs::create_directories(place);
        ASSERT_TRUE(test::build_hostile_repository(repository, place, place / "marker"));
    }
    std::string const dirty_background = "\x1b[48;2;249;226;175m";
    for (std::string const program : { "zsh", "bash" }) {
        SCOPED_TRACE(program);
        for (auto const& repository : test::hostile_repositories)
            fs::remove(home.path() / std::string(repository.name) / "marker"); // building or the last shell
        ShellSession shell(program, config::Config {}, home);
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
        for (auto const& repository : test::hostile_repositories) {
            SCOPED_TRACE(repository.name);
            auto const place = home.path() / std::string(repository.name);
            shell.request(Request::Cd, (place / "repo").string());
            ASSERT_TRUE(shell.wait_for_event("cwd " + (place / "repo").string())) << shell.output();
            ASSERT_TRUE(shell.wait_for_event("B"));
            // The prompt drawn in the repository (the shell may redraw the one before first).
            auto const prompt = shell.output().substr(shell.output().rfind("\x1b]133;A"));
            EXPECT_EQ(fs::exists(place / "marker"), repository.program_runs);
            EXPECT_NE(prompt.find("\ue0a0 main"), std::string::npos) << prompt;
            EXPECT_EQ(prompt.find(dirty_background) != std::string::npos, repository.changes_shown) << prompt;
        }
    }
}

// The commands of a log a git put first on PATH writes, one "$*" a line: each run's first word
// that is neither an option nor an option's value, joined with " ".
std::string git_commands(std::string const& log)
{
    std::string commands;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::istringstream words(log.substr(start, end - start));
        std::string word;
        while (words >> word) {
            if (word == "-c" || word == "-C")
                words >> word;
            else if (!word.starts_with('-'))
                break;
        }
        commands += (commands.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return commands;
}

// What the prompt shows of each kind of place, and the git it runs for it: none outside a
// repository (below a ceiling directory too); inside one the filter probe and a single status,
// whatever the repository's files say; the branch, counts, dirty mark and the
// repository-relative directory as before. One set of repositories (slow to build) serves both
// shells.
TEST(Prompt, RepositoryFactsCostTheProbeAndOneStatus)
{
    test::TempHome home;
    home.write(".gitconfig", "[user]\n\tname = t\n\temail = t@t.invalid\n");
    auto const real = sys::run_process({ .program = "sh", .arguments = { "-c", "command -v git" }, .output = sys::Stdio::Capture });
    ASSERT_TRUE(real && real->succeeded());
    auto const log = home.path() / "git-runs";
    home.write("bin/git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec " + real->output.substr(0, real->output.find('\n')) + " \"$@\"\n");
    fs::permissions(home.path() / "bin/git", fs::perms::owner_all);
    std::string const rc = "export PATH=\"$HOME/bin:$PATH\" GIT_CEILING_DIRECTORIES=\"$HOME/alone/ceiling\"\n";
    home.write(".bashrc", rc);
    home.write(".zshrc", rc);
    auto const built = sys::run_process({ .program = "sh", .arguments = { "-c", R"(set -e
cd "$HOME"
commit() { git commit -q --allow-empty -m "$1"; }
git init -q -b main upstream && (cd upstream && echo one > a.txt && git add a.txt && commit one)
git clone -q upstream clone && mkdir clone/deep
(cd upstream && commit two && commit three)
(cd clone && git fetch -q && commit mine)
git clone -q upstream dirty && mkdir -p dirty/sub/deep && echo two > dirty/a.txt
git clone -q upstream detached && git -C detached checkout -q --detach HEAD~1
git init -q -b main alone && (cd alone && echo one > a.txt && git add a.txt && commit one)
mkdir -p alone/ceiling/below plain
git -C alone worktree add -q ../linked -b feature
git init -q -b trunk unborn
git init -q -b main filtered && cd filtered && echo 'a.txt filter=x' > .gitattributes && echo one > a.txt
git add -A && commit one && git config filter.x.clean 'cat' && echo two > a.txt
cd .. && ln -s clone/deep via
git init -q --bare bare.git
)" }, .error = sys::Stdio::Inherit });
    ASSERT_TRUE(built && built->succeeded());
    auto const detached = sys::run_process({ .program = "git",
        .arguments = { "-C", (home.path() / "detached").string(), "rev-parse", "HEAD" }, .output = sys::Stdio::Capture });
    ASSERT_TRUE(detached && detached->succeeded());

    struct Case {
        std::string_view directory;
        std::string git;  // the git segment's text; empty: none
        bool dirty;
        std::string cwd;  // the cwd segment's text
        std::string runs; // the commands of the git run for the prompt
    };
    std::string const inside = "config status";
    Case const cases[] = {
        { "plain", "", false, "~/plain", "" },
        { "clone", "\ue0a0 main \u21e11 \u21e32", false, "clone", inside },
        { "clone/.git", "\ue0a0 main \u21e11 \u21e32", false, "clone/.git", inside },
        { "via", "\ue0a0 main \u21e11 \u21e32", false, "~/via", inside }, // a link into clone/deep
        { "dirty/sub", "\ue0a0 main", true, "dirty/sub", inside },
        { "dirty/sub/deep", "\ue0a0 main", true, "dirty/sub/deep", inside },
        { "alone", "\ue0a0 main", false, "alone", inside }, // no upstream
        { "alone/ceiling/below", "", false, "~/alone/ceiling/below", "" },
        { "detached", "\ue0a0 " + detached->output.substr(0, 7), false, "detached", inside },
        { "unborn", "\ue0a0 trunk", false, "unborn", inside },
        { "linked", "\ue0a0 feature", false, "linked", inside }, // a .git file
        { "bare.git/refs", "", false, "~/bare.git/refs", "" },
        // The config names a filter: status may not look at a.txt.
        { "filtered", "\ue0a0 main", false, "filtered", inside },
    };
    std::string const dirty_background = "\x1b[48;2;249;226;175m";
    // A segment's text stands between the end of its colours and the start of the next escape.
    auto const segment = [](std::string const& text) { return "m " + text + " \x1b["; };
    for (std::string const program : { "bash", "zsh" }) {
        SCOPED_TRACE(program);
        ShellSession shell(program, config::Config {}, home);
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.directory);
            auto const directory = home.path() / c.directory;
            fs::remove(log);
            shell.request(Request::Cd, directory.string());
            ASSERT_TRUE(shell.wait_for_event("cwd " + directory.string())) << shell.output();
            ASSERT_TRUE(shell.wait_for_event("B"));
            auto const prompt = shell.output().substr(shell.output().rfind("\x1b]133;A"));
            EXPECT_NE(prompt.find(segment(c.cwd)), std::string::npos) << prompt;
            if (c.git.empty())
                EXPECT_EQ(prompt.find("\ue0a0"), std::string::npos) << prompt;
            else
                EXPECT_NE(prompt.find(segment(c.git)), std::string::npos) << prompt;
            EXPECT_EQ(prompt.find(dirty_background) != std::string::npos, c.dirty) << prompt;
            EXPECT_EQ(git_commands(home.read("git-runs")), c.runs);
        }
    }
}

TEST(Zsh, UsersZdotdirIsHonoured)
{
    test::TempHome home;
    auto const user_dir = home.path() / ".config/zsh";
    home.write(".config/zsh/.zshenv", "export FROM_ENV=1\n");
    home.write(".config/zsh/.zshrc", "export FROM_RC=1\n");
    ShellSession shell("zsh", config::Config {}, home, user_dir.string());
    ASSERT_TRUE(shell.wait_for_event("B"));
    shell.type("echo \"env=$FROM_ENV rc=$FROM_RC zd=$ZDOTDIR\"; zsh -c 'echo sub=$ZDOTDIR'\r");
    EXPECT_TRUE(shell.wait_for_text("env=1 rc=1 zd=" + user_dir.string() + "\r\n")) << shell.output();
    EXPECT_TRUE(shell.wait_for_text("sub=" + user_dir.string() + "\r\n")) << shell.output();
}

// A hook that runs after ours turns PROMPT_SUBST on once the prompt is built: a name in it must
// still not run (the prompt is expanded only when drawn).
TEST(Zsh, NamesStayTextWhenPromptSubstTurnsOnAfterTheBuild)
{
    test::TempHome home;
    home.write(".zshrc", "late() { setopt prompt_subst; }\n"
                         "first() { precmd_functions=(${precmd_functions:#late} late); }\n"
                         "precmd_functions+=(first)\n");
    std::string const name = "w $(touch PWNED) `touch PWNED2`";
    auto const directory = home.path() / name;
    fs::create_directories(directory);
    config::Config settings;
    settings.prompt.segments.front().options.max_len = 400;
    ShellSession shell("zsh", settings, home);
    ASSERT_NO_FATAL_FAILURE(run_a_command_in(shell, directory));
    shell.type("echo sub=$options[promptsubst]\r");
    EXPECT_TRUE(shell.wait_for_text("sub=on")) << shell.output();
    expect_name_stayed_text(shell, directory, name);
}

// After a cd request the user's own precmd hooks (a vcs_info branch) have run in the new
// directory, as after a typed cd; what a chpwd hook prints does not land on the prompt's row.
TEST(Zsh, CdRequestRunsTheUsersPrecmdHooks)
{
    test::TempHome home;
    home.write(".zshrc", "record() { seen_dir=$PWD }\nprecmd_functions+=(record)\nchpwd() { print chpwd-said-hi }\n");
    auto const target = home.path() / "there";
    fs::create_directories(target);
    ShellSession shell("zsh", config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    shell.request(Request::Cd, target.string());
    ASSERT_TRUE(shell.wait_for_event("cwd " + target.string())) << shell.events_from(0);
    ASSERT_TRUE(shell.wait_for_text("chpwd-said-hi\r\n")) << shell.output();
    shell.type("echo seen=$seen_dir\r");
    EXPECT_TRUE(shell.wait_for_text("seen=" + target.string() + "\r\n")) << shell.output();
}

TEST(Bash, UserPromptKeptWhenTheStyledPromptIsOff)
{
    test::TempHome home;
    home.write(".bashrc", "PS1='mine> '\nPROMPT_COMMAND='echo hook-ran-$?'\n");
    config::Config settings;
    settings.prompt.enabled = false;
    ShellSession shell("bash", settings, home);
    ASSERT_TRUE(shell.wait_for_text("mine> ")) << shell.output();
    shell.type("false\r");
    ASSERT_TRUE(shell.wait_for_text("hook-ran-1")) << shell.output();
    ASSERT_TRUE(shell.wait_for_event("C cmdline=[false]"));
    ASSERT_TRUE(shell.wait_for_event("A"));
    // The user's PS1 is drawn as it is, with the integration's invisible marks added.
    EXPECT_TRUE(shell.wait_for_event("B"));
    EXPECT_NE(shell.events_from(0).find("D exit=1 | cwd " + home.path().string() + " | A"),
              std::string::npos)
        << shell.events_from(0);
}

// bash runs some commands of its own from inside the line editor, with no PS0 between, so the
// primary prompt's flag is still set while their `read -e` waits: the text C-x C-e runs, a
// user's `bind -x` widget, a trap's handler run at the prompt. Every request is refused there
// (why=nested), nothing is typed, and the read gets the user's answer. A typed function and a
// typed `fc` had the flag cleared by PS0 already, and are refused as before (why=editor).
TEST(Bash, RequestsAreRefusedWhileTheShellRunsACommandOfItsOwn)
{
    test::TempHome home;
    home.write("keep", "#!/bin/sh\nexit 0\n");
    fs::permissions(home.path() / "keep", fs::perms::owner_all);
    std::string const ask = R"(read -e -p 'Proceed? ' a; echo "a=[$a] $PWD" > ~/ANS)";
    home.write(".bashrc", "EDITOR=~/keep VISUAL=~/keep\n"
                          "ask() { " + ask + "; }\n"
                          "bind -x '\"\\C-o\": ask'\n"
                          "trap '" + std::regex_replace(ask, std::regex("'"), "\"") + "' USR1\n"
                          // A key whose command lets a signal's trap run at the prompt.
                          "bind -x '\"\\C-g\": :'\n");
    auto const target = home.path() / "target";
    fs::create_directories(target);
    ShellSession shell("bash", config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();

    struct Case {
        std::string_view name;
        std::string keys; // leave the read waiting
        bool signal;      // USR1 first, whose trap the keys let run
        std::string_view why;
    };
    Case const cases[] = {
        { "typed function", "ask\r", false, "editor" },
        { "typed fc", "fc\r", false, "editor" }, // runs `ask` again, through the editor
        { "edit-and-execute", ask + "\x18\x05", false, "nested" },
        { "bind -x widget", "\x0f", false, "nested" },
        { "trap at the prompt", "\x07", true, "nested" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home.path() / "ANS");
        auto const events = shell.events().size();
        auto const at = shell.output().size();
        if (c.signal) {
            shell.signal(SIGUSR1);
            std::this_thread::sleep_for(100ms);
        }
        shell.type(c.keys);
        ASSERT_TRUE(shell.wait_for([&] { return shell.output().find("Proceed? ", at) != std::string::npos; }))
            << shell.output().substr(at);
        std::this_thread::sleep_for(200ms);
        shell.request(Request::Cd, target.string());
        shell.request(Request::Run, "touch ~/RAN", "0abc");
        shell.request(Request::Insert, "INS");
        for (std::string_view const kind : { "cd", "run", "insert" })
            EXPECT_TRUE(shell.wait_for_event("Q refused=" + std::string(kind) + " why=" + std::string(c.why)))
                << shell.events_from(events);
        // Answered. C-x C-e's text ran inside the line editor's call for the primary prompt,
        // which goes on reading with no new prompt (bash shows the read's): an empty line
        // brings one.
        shell.type("ok\r");
        ASSERT_TRUE(shell.wait_for([&] { return home.read("ANS").ends_with('\n'); })) << shell.output().substr(at);
        EXPECT_EQ(home.read("ANS"), "a=[ok] " + home.path().string() + "\n");
        std::this_thread::sleep_for(200ms);
        shell.type("\x15\r");
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        EXPECT_FALSE(fs::exists(home.path() / "RAN"));
        EXPECT_EQ(shell.events_from(events).find("cwd " + target.string()), std::string::npos) << shell.events_from(events);
    }
}

// A prompt reached without PS0 (bash expands it only for a line with a command in it): after a
// cd request's empty line, or a run of a comment, the user's PROMPT_COMMAND runs before the next
// PS1, and a `read -e` it asks is not the prompt. The widgets left the flag down, so a request
// made there is refused and its answer is the user's. With no question, the next prompt takes
// requests. A cd to a directory that is gone is answered too.
// Beside a DEBUG trap of the user's, PS1 does the prompt command's work.
class BashQuestion : public ::testing::TestWithParam<std::string_view> {};

TEST_P(BashQuestion, APromptCommandsQuestionAfterARequestTakesNone)
{
    test::TempHome home;
    home.write(".bashrc",
               R"(PROMPT_COMMAND='if [[ -e ~/ask ]]; then rm ~/ask; read -e -p "name? " n; echo "n=[$n] $PWD" >> ~/N; fi')"
               "\n" + std::string(GetParam()));
    auto const adir = home.path() / "adir";
    auto const target = home.path() / "target";
    fs::create_directories(adir);
    fs::create_directories(target);
    ShellSession shell("bash", config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    struct Case {
        std::string_view name;
        std::function<void()> way_in;
        std::string directory;
    };
    Case const cases[] = {
        { "cd", [&] { shell.request(Request::Cd, adir.string()); }, adir.string() },
        { "comment run", [&] { shell.request(Request::Run, "# a note", "0abc"); }, adir.string() },
        { "cd back", [&] { shell.request(Request::Cd, home.path().string()); }, home.path().string() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        home.write("ask", "");
        auto const events = shell.events().size();
        auto const at = shell.output().size();
        c.way_in();
        ASSERT_TRUE(shell.wait_for([&] { return shell.output().find("name? ", at) != std::string::npos; }))
            << shell.output().substr(at);
        std::this_thread::sleep_for(200ms);
        shell.request(Request::Cd, target.string());
        shell.request(Request::Run, "touch ~/RAN", "0abd");
        shell.request(Request::Insert, "INS");
        for (std::string_view const kind : { "cd", "run", "insert" })
            EXPECT_TRUE(shell.wait_for_event("Q refused=" + std::string(kind) + " why=editor")) << shell.events_from(events);
        auto const answers = home.read("N");
        shell.type("ok\r");
        ASSERT_TRUE(shell.wait_for([&] { return home.read("N").size() > answers.size(); })) << shell.output().substr(at);
        EXPECT_EQ(home.read("N").substr(answers.size()), "n=[ok] " + c.directory + "\n");
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        EXPECT_FALSE(fs::exists(home.path() / "RAN"));
        EXPECT_EQ(shell.events_from(events).find("cwd " + target.string()), std::string::npos) << shell.events_from(events);
    }
    // No question: the prompt after each takes the next request.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const events = shell.events().size();
        auto const serial = shell.prompt_serial();
        c.way_in();
        // Past the old prompt, which bash draws again after the key binding's command, to the
        // next one, whose line editor has read everything.
        ASSERT_TRUE(shell.wait_for([&] { return shell.prompt_serial() > serial; })) << shell.events_from(events);
        ASSERT_TRUE(shell.wait_until_read()) << shell.events_from(events);
        auto const at = shell.output().size();
        shell.request(Request::Insert, "INS");
        ASSERT_TRUE(shell.wait_for([&] { return shell.output().find("INS", at) != std::string::npos; }))
            << shell.events_from(events);
        shell.type("\x05\x15");
        EXPECT_EQ(shell.events_from(events).find("Q refused"), std::string::npos) << shell.events_from(events);
    }
    auto const events = shell.events().size();
    shell.request(Request::Cd, (home.path() / "gone").string());
    EXPECT_TRUE(shell.wait_for_event("Q refused=cd why=gone")) << shell.events_from(events);
}

INSTANTIATE_TEST_SUITE_P(Bash, BashQuestion, ::testing::Values("", "trap ': debug' DEBUG\n"),
                         [](auto const& info) { return info.param.empty() ? "PromptCommand" : "WithDebugTrap"; });

// An rc file that assigns PROMPT_COMMAND whole (an array, an empty one, unset, a string after
// unset, under nounset) leaves the integration's element out. At start-up it is put back right
// after the file returns: the first prompt has its marks and its directory. Sourced again at the
// prompt, the next prompt announces itself through PS1 alone (the command's end and the
// directory, a `cd` in the file included, and a new serial) and takes requests; a redraw of it
// (ctrl-l, a completion list, a key binding's command) moves no serial and repeats no end, and
// the element is back for the prompt after. Where the file assigns PS1 too, that prompt is not
// announced (nothing of the integration is left in it) and refuses requests; the next command's
// PS0 ends the one before (its directory too), announces the prompt the line was read at and
// sends the C mark with the line's text, and the prompt after it is announced.
TEST(Bash, PromptCommandAssignedWholeKeepsThePromptAnnounced)
{
    struct Case {
        std::string_view name;
        std::string_view rc;
        bool ps1 { false };
        // Sourced again, the file changes the directory to ~/target.
        bool moves { false };
    };
    Case const cases[] = {
        { "array", "PROMPT_COMMAND=('history -a')\n" },
        { "empty", "PROMPT_COMMAND=()\n" },
        { "unset", "unset PROMPT_COMMAND\n" },
        { "unset, then a string", "unset PROMPT_COMMAND\nPROMPT_COMMAND='history -a'\n" },
        { "its old place taken, under nounset",
          "set -u\nif [[ -v loaded ]]; then PROMPT_COMMAND=(a=1 b=2 c=3); else PROMPT_COMMAND=(a=1); fi\nloaded=1\n" },
        { "a cd in it", "PROMPT_COMMAND=('history -a')\nif [[ -v loaded ]]; then cd ~/target; fi\nloaded=1\n", false, true },
        { "PS1 too, and a cd",
          "PS1='mine\\$ '\nPROMPT_COMMAND=('history -a')\nif [[ -v loaded ]]; then cd ~/target; fi\nloaded=1\n", true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        home.write(".bashrc", std::string(c.rc));
        auto const target = home.path() / "target";
        fs::create_directories(target);
        for (auto const* name : { "la1", "lb1" })
            home.write("target/" + std::string(name), "");
        ShellSession shell("bash", config::Config {}, home);
        auto const cwd = "cwd " + home.path().string();
        auto const after = c.moves ? "cwd " + target.string() : cwd;
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
        EXPECT_EQ(shell.events_from(0), "D exit=0 | " + cwd + " | A | B");
        auto events = shell.events().size();
        shell.type("echo one\r");
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        EXPECT_EQ(shell.events_from(events), "C cmdline=[echo one] | D exit=0 | " + cwd + " | A | B");

        events = shell.events().size();
        auto const serial = shell.prompt_serial();
        shell.type("source ~/.bashrc\r");
        if (c.ps1) {
            ASSERT_TRUE(shell.wait_for_text("mine")) << shell.output();
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(shell.events_from(events), "C cmdline=[source ~/.bashrc]");
            shell.request(Request::Cd, target.string());
            EXPECT_TRUE(shell.wait_for_event("Q refused=cd why=editor")) << shell.events_from(events);
            events = shell.events().size();
            shell.type("echo two\r");
            ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
            EXPECT_EQ(shell.events_from(events), "D exit=0 | " + after + " | A | C cmdline=[echo two] | D exit=0 | " + after + " | A | B");
            continue;
        }
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        EXPECT_EQ(shell.events_from(events), "C cmdline=[source ~/.bashrc] | D exit=0 | " + after + " | A | B");
        EXPECT_GT(shell.prompt_serial(), serial);
        auto const recovered = shell.prompt_serial();
        events = shell.events().size();
        shell.type("\x0c");
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        shell.type(": ~/target/l\t\t");
        ASSERT_TRUE(shell.wait_for_text("lb1")) << shell.output();
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        shell.type("\x15");
        auto const at = shell.output().size();
        shell.request(Request::Insert, "echo two");
        ASSERT_TRUE(shell.wait_for([&] { return shell.output().find("echo two", at) != std::string::npos; }))
            << shell.events_from(events);
        EXPECT_EQ(shell.prompt_serial(), recovered) << "a redraw moves no serial";
        EXPECT_TRUE(std::all_of(shell.events().begin() + static_cast<std::ptrdiff_t>(events), shell.events().end(),
                                [](std::string const& event) { return event == "A" || event == "B"; }))
            << "a redraw repeats only the prompt's own marks: " << shell.events_from(events);
        // The prompt command runs again: the directory after the command.
        events = shell.events().size();
        shell.type("\r");
        ASSERT_TRUE(shell.wait_for_event("C cmdline=[echo two]")) << shell.events_from(events);
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.events_from(events);
        EXPECT_EQ(shell.events_from(events), "C cmdline=[echo two] | D exit=0 | " + after + " | A | B");
    }
}

// The marks' start-up facts: every primary prompt's A mark carries when the rc file returned
// (between the shell's start and its first prompt) and the jobs it started (`sleep 300 &`); a
// command a run request started has its key on its C mark, and a typed command after it none.
TEST_P(Shells, MarksCarryTheStartUpFactsAndARunsKey)
{
    test::TempHome home;
    std::string const rc = "sleep 300 &\necho $! > ~/sleep.pid\n";
    home.write(".bashrc", rc);
    home.write(".zshrc", rc);
    auto const seconds = [](auto time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); };
    auto const started = seconds(std::chrono::system_clock::now());
    ShellSession shell(GetParam(), config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    auto const prompted = seconds(std::chrono::system_clock::now());
    auto const sleeper = home.read("sleep.pid");
    pid_t pid = 0;
    std::from_chars(sleeper.data(), sleeper.data() + sleeper.size(), pid);
    ASSERT_GT(pid, 0) << sleeper;

    shell.type("echo typed-one\r");
    ASSERT_TRUE(shell.wait_for_event("C cmdline=[echo typed-one]")) << shell.events_from(0);
    ASSERT_TRUE(shell.wait_for_event("B"));
    if (shell.shell() == IntegratedShell::Zsh)
        shell.type("\x15");
    shell.request(Request::Run, "echo requested", "5eed");
    ASSERT_TRUE(shell.wait_for_event("D exit=0 key=5eed")) << shell.events_from(0);
    ASSERT_TRUE(shell.wait_for_event("B"));
    shell.type("echo typed-two\r");
    ASSERT_TRUE(shell.wait_for_event("C cmdline=[echo typed-two]")) << shell.events_from(0);
    ASSERT_TRUE(shell.wait_for_event("B"));
    ::kill(pid, SIGTERM);

    std::regex const a_mark("\x1b\\]133;A;prompt=\\d+;rc=(\\d+\\.\\d{6});rcjobs=([0-9,]*);token=");
    auto const& output = shell.output();
    std::set<std::string> facts;
    std::size_t prompts = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), a_mark), end; it != end; ++it) {
        facts.insert((*it)[1].str() + " " + (*it)[2].str());
        ++prompts;
    }
    EXPECT_GE(prompts, 4u) << output;
    ASSERT_EQ(facts.size(), 1u) << "the same facts at every prompt";
    auto const fact = *facts.begin();
    auto const rc_time = std::stod(fact.substr(0, fact.find(' ')));
    EXPECT_GE(rc_time, started - 0.01);
    EXPECT_LE(rc_time, prompted + 0.01);
    auto const jobs = "," + fact.substr(fact.find(' ') + 1) + ",";
    EXPECT_NE(jobs.find("," + std::to_string(pid) + ","), std::string::npos) << fact;

    // Every C mark names the command's key, or none: only the requested one has it.
    std::regex const c_mark("\x1b\\]133;C;(key=([0-9a-f]+);)?token=[0-9a-f]*;cmdline_url=([^\x1b]*)");
    std::string keyed;
    for (std::sregex_iterator it(output.begin(), output.end(), c_mark), end; it != end; ++it)
        keyed += (*it)[3].str() + "=" + (*it)[2].str() + " ";
    EXPECT_EQ(keyed, "echo typed-one= echo requested=5eed echo typed-two= ");
}

// zsh tells an open completion menu by the completion widget still running, however the prompt
// was reached. The typed line `echo typed-line <word>` is completed by `enter`; where a menu or
// listing is open, a run (twice), a cd, a run again and an insert are each refused, the shell is
// the same process, and `leave` closes the menu; then (or at once, where nothing is open) a run
// acts right away, and the line comes back to be ended with " > out".
struct CompletionCase {
    std::string_view name;
    std::string_view zshrc;
    std::string_view word;
    std::string_view enter;
    // A command run at the prompt first.
    std::string_view before {};
    bool open { false };
    std::string_view leave {};
    // What the line prints once ended.
    std::string_view printed;
};

void PrintTo(CompletionCase const& c, std::ostream* out)
{
    *out << c.name;
}

constexpr std::string_view menu_select_rc = "autoload -Uz compinit; compinit -u -D\nzstyle ':completion:*' menu select\n";
constexpr std::string_view compinit_rc = "autoload -Uz compinit; compinit -u -D\n";
constexpr std::string_view listmax_rc = "autoload -Uz compinit; compinit -u -D\nLISTMAX=3\n";

CompletionCase const completion_cases[] = {
    { .name = "MenuSelectOpen", .zshrc = menu_select_rc, .word = "many/", .enter = "\t\t", .open = true,
      .leave = "\x07", .printed = "typed-line many/\n" },
    // Bound by itself, with compinit run once more after the rc files, at the prompt.
    { .name = "MenuSelectBoundDirectly",
      .zshrc = "autoload -Uz compinit; compinit -u -D\nzmodload zsh/complist\nbindkey '^[m' menu-select\n",
      .word = "many/", .enter = "\x1bm", .before = "compinit -u -D", .open = true, .leave = "\x07",
      .printed = "typed-line many/a-entry\n" },
    // The directory's slash comes back as the line showed it: once the line went aside, it is no
    // longer a suffix the blank typed next takes away.
    { .name = "UniqueCompletion", .zshrc = menu_select_rc, .word = "uniq", .enter = "\t",
      .printed = "typed-line uniquedir/\n" },
    { .name = "MenuClosedByEnter", .zshrc = menu_select_rc, .word = "many/", .enter = "\t\t\r",
      .printed = "typed-line many/a-entry\n" },
    { .name = "MenuCancelled", .zshrc = menu_select_rc, .word = "many/", .enter = "\t\t\x07",
      .printed = "typed-line many/\n" },
    // auto_menu's cycle inserts a match and returns: no loop reads keys, and what it inserted is
    // the typed line's.
    { .name = "AutoMenuCycle", .zshrc = compinit_rc, .word = "many/", .enter = "\t\t",
      .printed = "typed-line many/a-entry\n" },
    { .name = "NoCompinit", .zshrc = "zmodload zsh/complist\nMENUSELECT=0\n", .word = "many/", .enter = "\t\t",
      .open = true, .leave = "\x07", .printed = "typed-line many/\n" },
    // The "do you wish to see all" question of a list longer than LISTMAX reads its answer once
    // the completion has returned, as the list is drawn; the answer is the question's either way.
    { .name = "ListingQuestion", .zshrc = listmax_rc, .word = "many/", .enter = "\t", .open = true, .leave = "n",
      .printed = "typed-line many/\n" },
    { .name = "ListingQuestionAnsweredYes", .zshrc = listmax_rc, .word = "many/", .enter = "\t", .open = true,
      .leave = "y", .printed = "typed-line many/\n" },
};

class ZshCompletion : public ::testing::TestWithParam<CompletionCase> { };

TEST_P(ZshCompletion, RequestsWaitForAnOpenMenuToClose)
{
    auto const& c = GetParam();
    test::TempHome home;
    home.write(".zshrc", std::string(c.zshrc));
    for (char letter = 'a'; letter <= 'e'; ++letter)
        home.write(std::string("many/") + letter + "-entry", "");
    fs::create_directories(home.path() / "uniquedir");
    fs::create_directories(home.path() / "target");
    ShellSession shell("zsh", config::Config {}, home);
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    auto const pid = shell.pid();

    if (!c.before.empty()) {
        shell.type(std::string(c.before) + "\r");
        ASSERT_TRUE(shell.wait_for_event_starting("D")) << shell.output();
        ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    }
    shell.type("echo typed-line " + std::string(c.word));
    ASSERT_TRUE(shell.wait_for_text(std::string(c.word))) << shell.output();
    shell.type(c.enter);
    ASSERT_TRUE(shell.wait_until_read()) << shell.output();

    auto const ran = home.path() / "ran";
    if (c.open) {
        for (auto const kind : { Request::Run, Request::Run, Request::Cd, Request::Run, Request::Insert }) {
            auto const name = kind == Request::Run ? "run" : kind == Request::Cd ? "cd" : "insert";
            if (kind == Request::Cd)
                shell.request(kind, (home.path() / "target").string());
            else
                shell.request(kind, kind == Request::Run ? "touch '" + ran.string() + "'" : "INS");
            EXPECT_TRUE(shell.wait_for_event("Q refused=" + std::string(name) + " why=completion")) << shell.output();
        }
        shell.type(c.leave);
        ASSERT_TRUE(shell.wait_until_read()) << shell.output();
        EXPECT_FALSE(fs::exists(ran));
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    // Right after the close, with nothing typed in between.
    shell.request(Request::Run, "touch '" + ran.string() + "'");
    EXPECT_TRUE(shell.wait_for_file(ran)) << shell.output();
    ASSERT_TRUE(shell.wait_for_event("B")) << shell.output();
    ASSERT_TRUE(shell.wait_until_read()) << shell.output();
    shell.type(" > out\r");
    auto const out = home.path() / "out";
    ASSERT_TRUE(shell.wait_for([&] {
        std::ifstream file(out);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text.find('\n') != std::string::npos;
    })) << shell.output();
    std::ifstream file(out);
    std::string const text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.printed) << shell.output();
    EXPECT_EQ(shell.pid(), pid);
    EXPECT_EQ(::kill(pid, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Integration, ZshCompletion, ::testing::ValuesIn(completion_cases),
                         [](auto const& info) { return std::string(info.param.name); });


}
}
