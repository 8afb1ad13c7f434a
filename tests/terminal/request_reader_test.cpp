// Who reads a request's keys, over a real bash and zsh: with something other than the line
// editor at its prompt in front (a picker a key binding started, a plain `read`, a line the user
// entered ahead), nothing is written, a toast says why, and what then reads the terminal gets
// the user's keys alone; a job the rc file left in the shell's group refuses nothing.
#include "../app/temp_home.hpp"
#include "../prompt/shell_pane.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string const program_reading = "a program started from the prompt is reading the terminal";

class RequestReader : public ::testing::TestWithParam<std::string> {
protected:
    bool bash() const { return GetParam() == "bash"; }
    std::string rc_name() const { return bash() ? ".bashrc" : ".zshrc"; }

    // A cd, a file opening, a re-run and an insert, each once the one before was refused: each
    // gets a toast saying why, but the file opening, which goes to a pane of its own.
    void each_request_refused(test::ShellPane& pane, std::string_view why)
    {
        auto const refused = [&](std::string_view what, auto request) {
            SCOPED_TRACE(what);
            auto const toasts = pane.toasts().size();
            auto const elsewhere = pane.count_events<pane_event::CommandRefused>();
            pane.update(request);
            ASSERT_TRUE(pane.wait_for([&] {
                return pane.toasts().size() > toasts || pane.count_events<pane_event::CommandRefused>() > elsewhere;
            })) << pane.toast_list();
            if (pane.toasts().size() > toasts)
                EXPECT_TRUE(pane.toasts().back().ends_with(why)) << pane.toast_list();
            else
                EXPECT_EQ(what, "open");
        };
        refused("cd", [&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change((home.path() / "target").string(), pcx); });
        refused("open", [&](TerminalPane& p, auto& pcx) {
            p.run_command("touch '" + (home.path() / "opened").string() + "'", pcx, "open opened");
        });
        refused("re-run", [&](TerminalPane& p, auto& pcx) { p.run_command("touch '" + (home.path() / "rerun").string() + "'", pcx); });
        refused("insert", [&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("INS", pcx); });
    }
    bool none_acted(test::ShellPane const& pane) const
    {
        return pane.view().cwd() == home.path().string() && !fs::exists(home.path() / "opened")
            && !fs::exists(home.path() / "rerun");
    }

    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
};

// fzf's history search, from the Debian package's key bindings: fzf runs below a command
// substitution of the shell's, in the shell's process group, with the terminal in the modes the
// line editor sets and the shell asleep. Its query stays what the user typed; once it is closed,
// every request acts.
TEST_P(RequestReader, APickerAKeyBindingStartedGetsNothing)
{
    fs::create_directories(home.path() / "target");
    home.write(rc_name(), bash() ? "source /usr/share/doc/fzf/examples/key-bindings.bash\n"
                                 : "source /usr/share/doc/fzf/examples/key-bindings.zsh\n");
    test::ShellPane pane(cx, { .program = GetParam(), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    ASSERT_TRUE(pane.run("echo one-entry")) << pane.screen();
    pane.type("\x12");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("> ") != std::string::npos; })) << pane.screen();
    pane.type("one");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("> one") != std::string::npos; })) << pane.screen();
    pane.settle(200ms);
    auto const picker = pane.screen();

    each_request_refused(pane, program_reading);
    pane.settle(200ms);
    EXPECT_EQ(pane.screen(), picker) << "typed into the picker";

    // Closed without a pick: the line editor has the terminal again.
    pane.type("\x1b");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("> one") == std::string::npos; })) << pane.screen();
    ASSERT_TRUE(pane.wait_until_reading()) << pane.screen();
    pane.update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change((home.path() / "target").string(), pcx); });
    EXPECT_TRUE(pane.wait_for([&] { return pane.view().cwd() == (home.path() / "target").string(); })) << pane.toast_list();
}

// A line the user typed and entered just before the request, which starts a builtin that reads
// one key with the terminal in the line editor's modes (bash's `read -s -n 1`, zsh's
// `read -s -k 1`): nothing but the line not yet followed by its prompt tells it from an idle
// prompt. The key the user then types is the one the command gets, and no request acts.
TEST_P(RequestReader, ALineEnteredAheadKeepsItsProgramsKeys)
{
    fs::create_directories(home.path() / "target");
    test::ShellPane pane(cx, { .program = GetParam(), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    std::string const line = bash() ? "read -rsn1 x; echo \"x=[$x]\" > ~/ANS\r" : "read -sk1 x; echo \"x=[$x]\" > ~/ANS\r";
    // In one turn of the loop, as a click right after Enter: the pane has seen no mark of the
    // line yet, and takes the shell to be at its prompt.
    pane.update([&](TerminalPane& p, auto& pcx) {
        p.write_input(line);
        (void)p.request_directory_change((home.path() / "target").string(), pcx);
        p.run_command("touch '" + (home.path() / "rerun").string() + "'", pcx);
    });
    if (bash()) {
        ASSERT_TRUE(pane.wait_for([&] { return pane.toasts().size() >= 2; })) << pane.toast_list();
    }
    ASSERT_TRUE(pane.wait_until_reading()) << pane.screen();
    pane.settle(200ms);
    EXPECT_FALSE(fs::exists(home.path() / "ANS")) << read_file(home.path() / "ANS");
    pane.type("z");
    ASSERT_TRUE(pane.wait_for([&] { return read_file(home.path() / "ANS") == "x=[z]\n"; }))
        << read_file(home.path() / "ANS") << pane.screen();
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    // zsh's widget refuses the wake-up at the next prompt, as meant for the one before.
    EXPECT_TRUE(pane.wait_for([&] { return pane.toasts().size() >= 2; })) << pane.toast_list();
    pane.settle(200ms);
    EXPECT_TRUE(none_acted(pane)) << pane.toast_list();
    if (bash()) {
        EXPECT_EQ(pane.toasts_starting("cd not done: keys you typed have not been read yet"), 1u) << pane.toast_list();
    }
}

// The rc file sleeps while the user types a line that starts `cat -v` and Enter: the start-up
// command waits until the prompt after cat, whose input is the user's alone; the user's line is
// logged as itself, never as the start-up command.
TEST_P(RequestReader, AStartupCommandWaitsForTheProgramATypedLineStarted)
{
    home.write(rc_name(), "sleep 1\n");
    auto const started = home.path() / "m";
    test::ShellPane pane(cx, { .program = GetParam(), .home = home.path(),
                               .startup = PaneStartupCommand { "echo ran >> " + started.string(), OnExit::Shell } });
    pane.type("cat -v > ~/typed.txt\r");
    ASSERT_TRUE(pane.wait_for([&] { return pane.view().command_log().running() != nullptr; })) << pane.screen();
    pane.settle(300ms);
    EXPECT_FALSE(fs::exists(started));
    pane.type("hello\r");
    ASSERT_TRUE(pane.wait_for([&] { return read_file(home.path() / "typed.txt") == "hello\n"; }))
        << read_file(home.path() / "typed.txt");
    pane.type("\x04");
    ASSERT_TRUE(pane.wait_for([&] { return read_file(started) == "ran\n"; })) << pane.screen() << pane.toast_list();
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    EXPECT_EQ(read_file(home.path() / "typed.txt"), "hello\n");
    EXPECT_TRUE(pane.toasts().empty()) << pane.toast_list();
    auto const& entries = pane.view().command_log().entries();
    std::string logged;
    for (auto const& entry : entries)
        logged += entry.command.value_or("(none)") + (entry.finished() ? "\n" : " (running)\n");
    ASSERT_EQ(entries.size(), 2u) << logged;
    EXPECT_EQ(entries[0].command, "cat -v > ~/typed.txt");
    EXPECT_EQ(entries[1].command, "echo ran >> " + started.string());
}

INSTANTIATE_TEST_SUITE_P(Shells, RequestReader, ::testing::Values("bash", "zsh"));

// A plain `read` (the terminal in canonical mode) run from text the line editor handed to an
// editor and ran (C-x C-e): the shell takes itself to be at its prompt, and only the terminal's
// modes show otherwise. The answer the user then types is the one `read` gets.
TEST(RequestReaderBash, APlainReadGetsNothing)
{
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
    fs::create_directories(home.path() / "target");
    home.write(".bashrc", "export VISUAL=true EDITOR=true\n");
    test::ShellPane pane(cx, { .program = "bash", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    pane.type("read -p 'name? ' n; echo \"n=[$n]\" > ~/ANS");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("> ~/ANS") != std::string::npos; })) << pane.screen();
    pane.type("\x18\x05");
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("name? ") != std::string::npos; })) << pane.screen();
    ASSERT_TRUE(pane.wait_until_reading()) << pane.screen();
    pane.settle(100ms);
    auto const waiting = pane.screen();
    pane.update([&](TerminalPane& p, auto& pcx) {
        (void)p.request_directory_change((home.path() / "target").string(), pcx);
        (void)p.insert_at_prompt("INS", pcx);
    });
    ASSERT_TRUE(pane.wait_for([&] { return pane.toasts().size() >= 2; })) << pane.toast_list();
    EXPECT_EQ(pane.toasts_starting("cd not done: the terminal is not in the line editor's mode"), 1u) << pane.toast_list();
    EXPECT_EQ(pane.toasts_starting("not inserted: the terminal is not in the line editor's mode"), 1u) << pane.toast_list();
    pane.settle(200ms);
    EXPECT_EQ(pane.screen(), waiting);
    pane.type("bob\r");
    ASSERT_TRUE(pane.wait_for([&] { return read_file(home.path() / "ANS") == "n=[bob]\n"; }))
        << read_file(home.path() / "ANS") << pane.screen();
    EXPECT_EQ(pane.view().cwd(), home.path().string());
}

// bash keeps a job its rc file started (`sleep 300 &`) in its own process group for good. It is
// no program started from the prompt: the first prompt's mark lists it, and requests act beside
// it.
TEST(RequestReaderBash, AJobTheRcStartedRefusesNothing)
{
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
    fs::create_directories(home.path() / "target");
    home.write(".bashrc", "sleep 300 &\necho $! > ~/job\n");
    test::ShellPane pane(cx, { .program = "bash", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    auto const job = std::stoi(read_file(home.path() / "job"));
    // The job is in the shell's group (else this shows nothing).
    auto const stat = read_file("/proc/" + std::to_string(job) + "/stat");
    auto const fields = stat.substr(stat.rfind(')') + 2);
    auto const group = std::stoi(fields.substr(fields.find(' ', 2) + 1));
    EXPECT_EQ(group, pane.view().session()->child_pid());
    pane.update([&](TerminalPane& p, auto& pcx) {
        (void)p.request_directory_change((home.path() / "target").string(), pcx);
    });
    EXPECT_TRUE(pane.wait_for([&] { return pane.view().cwd() == (home.path() / "target").string(); })) << pane.toast_list();
    EXPECT_TRUE(pane.toasts().empty()) << pane.toast_list();
    ::kill(job, SIGKILL);
}

}
}
