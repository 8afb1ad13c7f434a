// A request is handed over whole, in real zsh and bash on the real pane with default settings:
// keys the user types while the shell takes a file opening, a re-run or a start-up command never
// become part of the command's text, are read after the command line in the order typed, and no
// answer of the terminal's reaches a program's input. And zsh refuses every request while a
// completion's menu is open, whatever came before, without losing the shell or the typed line,
// and takes one again right after the menu closed.
#include "shell_pane.hpp"

#include "app/editor_command.hpp"

#include "../app/temp_home.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <csignal>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the pane's loop in real time for `time`: a key typed at a human pace, with the pane
// answering the shell meanwhile as it would in the app.
void pace(test::ShellPane& pane, std::chrono::milliseconds time)
{
    auto const until = std::chrono::steady_clock::now() + time;
    (void)pane.wait_for([&] { return std::chrono::steady_clock::now() >= until; });
}

std::string rc_name(std::string_view shell)
{
    return shell == "zsh" ? ".zshrc" : ".bashrc";
}

// How the command is asked for. The tree's `o` and the finder's Enter make one and the same
// call (the app's open_in_editor: a run of `_quorvex_edit` labelled as an opening).
enum class Drive {
    Opening,
    ReRun,
    // A start-up command behind an rc file that sleeps a second, typed through at 60 ms a key.
    StartupBehindSleep,
    // A start-up command that reads the terminal (`cat > ~/f`), typed through as it starts.
    StartupCat,
};

struct HandoverRow {
    std::string_view shell;
    Drive drive;
    // When the keys come after the request (Opening, ReRun): in the same turn, or that long after.
    std::chrono::milliseconds delay { 0 };
};

void PrintTo(HandoverRow const& row, std::ostream* out)
{
    *out << row.shell << " drive " << static_cast<int>(row.drive) << " +" << row.delay.count() << "ms";
}

constexpr std::string_view shells[] = { "zsh", "bash" };
constexpr Drive asked_drives[] = { Drive::Opening, Drive::ReRun };
constexpr std::chrono::milliseconds delays[] = { 0ms, 10ms, 25ms, 50ms };
constexpr Drive startup_drives[] = { Drive::StartupBehindSleep, Drive::StartupCat };

// Every shell with every asked drive at every delay, and every start-up drive.
std::vector<HandoverRow> handover_rows()
{
    std::vector<HandoverRow> rows;
    for (auto const shell : shells) {
        for (auto const drive : asked_drives) {
            for (auto const delay : delays)
                rows.push_back({ shell, drive, delay });
        }
        for (auto const drive : startup_drives)
            rows.push_back({ shell, drive });
    }
    return rows;
}

class Handover : public ::testing::TestWithParam<HandoverRow> {
protected:
    void asked(HandoverRow const& row);
    void startup_behind_sleep(HandoverRow const& row);
    void startup_cat(HandoverRow const& row);

    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
};

// The command's own files, written by what it ran exactly as its text says; the user's keys a
// command line of their own, read after it.
void Handover::asked(HandoverRow const& row)
{
    home.write(rc_name(row.shell), "export EDITOR=\"$HOME/ed\"\n");
    home.write("ed", "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > \"$HOME/edited\"\n");
    fs::permissions(home.path() / "ed", fs::perms::owner_exec, fs::perm_options::add);
    home.write("notes.txt", "notes\n");
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();

    auto const before = pane.finished();
    auto const notes = home.path() / "notes.txt";
    constexpr std::string_view rerun = "echo RR >> rr.txt";
    constexpr std::string_view typed = "echo typed-abcdefghij > typed.txt";
    pane.update([&](TerminalPane& p, auto& pcx) {
        if (row.drive == Drive::Opening)
            p.run_command(*app::integrated_editor_call(notes, std::nullopt, std::nullopt), pcx, "open notes.txt");
        else
            p.run_command(rerun, pcx);
    });
    if (row.delay > 0ms)
        pace(pane, row.delay);
    pane.type(typed);
    pane.type("\r");

    ASSERT_TRUE(pane.wait_for([&] { return test::read_file(home.path() / "typed.txt").find('\n') != std::string::npos; }))
        << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.wait_for_prompt_after(before + 1)) << pane.screen();
    EXPECT_EQ(pane.toast_list(), "");
    EXPECT_EQ(test::read_file(home.path() / "typed.txt"), "typed-abcdefghij\n") << pane.screen();
    if (row.drive == Drive::Opening)
        EXPECT_EQ(test::read_file(home.path() / "edited"), "[" + notes.string() + "]\n") << pane.screen();
    else
        EXPECT_EQ(test::read_file(home.path() / "rr.txt"), "RR\n") << pane.screen();
    // Nothing else made: no `rr.txte`, no `notes.txte`.
    for (auto const& entry : fs::directory_iterator(home.path())) {
        auto const name = entry.path().filename().string();
        EXPECT_TRUE(name == "rr.txt" || name == "notes.txt" || name == "typed.txt" || name == "edited" || name == "ed"
                    || name.starts_with("."))
            << name;
    }
    // The command log has the two lines as they ran, the request's first.
    std::vector<std::string> logged;
    for (auto const& entry : pane.view().command_log().entries())
        logged.push_back(entry.command.value_or(""));
    ASSERT_GE(logged.size(), 2U);
    EXPECT_EQ(logged[logged.size() - 2].find(row.drive == Drive::Opening ? "_quorvex_edit" : rerun), 0U) << logged[logged.size() - 2];
    EXPECT_EQ(logged.back(), typed);
}

void Handover::startup_behind_sleep(HandoverRow const& row)
{
    home.write(rc_name(row.shell), "sleep 1\n");
    constexpr std::string_view typed = "echo typed-abcdefghijklmnopqrstuvwxyz > ~/typed.txt";
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path(),
                               .startup = PaneStartupCommand { "echo ran >> ~/m", OnExit::Shell } });
    pace(pane, 900ms);
    for (char const key : typed) {
        pane.type(std::string_view(&key, 1));
        pace(pane, 60ms);
    }
    pane.type("\r");
    ASSERT_TRUE(pane.wait_for([&] { return test::read_file(home.path() / "typed.txt").find('\n') != std::string::npos; }))
        << pane.toast_list() << pane.screen();
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    EXPECT_EQ(test::read_file(home.path() / "m"), "ran\n") << pane.screen();
    EXPECT_EQ(test::read_file(home.path() / "typed.txt"), "typed-abcdefghijklmnopqrstuvwxyz\n") << pane.screen();
    EXPECT_EQ(pane.toast_list(), "");
}

// The keys typed before the shell took the start-up command are the typed line it puts aside
// and brings back at the next prompt; the rest are cat's. Together they are what was typed, in
// order, and cat read nothing else.
void Handover::startup_cat(HandoverRow const& row)
{
    constexpr std::string_view typed = "typed-abcdefghijklmnop";
    test::ShellPane pane(cx, { .program = std::string(row.shell), .home = home.path(),
                               .startup = PaneStartupCommand { "cat > ~/f", OnExit::Shell } });
    // From the shell's start on, through its first prompt and the command's start.
    for (char const key : typed) {
        pane.type(std::string_view(&key, 1));
        pace(pane, 60ms);
    }
    ASSERT_TRUE(pane.wait_for([&] { return test::program_in_front(pane.view()) == "cat"; })) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    pane.type("\r");
    pane.type("\x04");
    ASSERT_TRUE(pane.wait_for_prompt_after(0)) << pane.screen();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    // The line put aside, whole, to a file of its own.
    pane.type("\x01" "echo \x05 > ~/rest\r");
    ASSERT_TRUE(pane.wait_for([&] { return test::read_file(home.path() / "rest").find('\n') != std::string::npos; }))
        << pane.screen();
    auto const to_cat = test::read_file(home.path() / "f");
    auto const put_aside = test::read_file(home.path() / "rest");
    ASSERT_TRUE(to_cat.ends_with("\n")) << to_cat;
    EXPECT_EQ(put_aside.substr(0, put_aside.size() - 1) + to_cat.substr(0, to_cat.size() - 1), typed)
        << "put aside: " << put_aside << "cat read: " << to_cat;
    EXPECT_EQ(pane.toast_list(), "");
}

TEST_P(Handover, KeysTypedMeanwhileFollowTheCommand)
{
    auto const& row = GetParam();
    switch (row.drive) {
    case Drive::Opening:
    case Drive::ReRun:
        asked(row);
        break;
    case Drive::StartupBehindSleep:
        startup_behind_sleep(row);
        break;
    case Drive::StartupCat:
        startup_cat(row);
        break;
    }
}

std::string handover_row_name(::testing::TestParamInfo<HandoverRow> const& info)
{
    constexpr char const* names[] = { "Opening", "ReRun", "StartupBehindSleep", "StartupCat" };
    auto name = std::string(info.param.shell) + "_" + names[static_cast<int>(info.param.drive)];
    if (info.param.drive == Drive::Opening || info.param.drive == Drive::ReRun)
        name += "_" + std::to_string(info.param.delay.count()) + "ms";
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shells, Handover, ::testing::ValuesIn(handover_rows()), handover_row_name);

// zsh with `menu select`, as a new user sets it up. `keys` follow the typed `echo <word>`;
// where they leave a menu open, each request of `requests` (r: a history re-run, c: the tree's
// cd, o: a file opening, i: an insert) is refused with the menu's toast (an opening goes to a
// tab of its own), the shell is the same process and ctrl-G gives the line back as typed; then,
// or at once where the menu closed, a re-run acts, and the line comes back to be ended.
struct MenuRow {
    std::string_view name;
    std::string_view word;
    std::string_view keys;
    std::string_view requests {};
    // What the line prints once ended.
    std::string_view printed;
    // Added to the rc.
    std::string_view rc {};
};

constexpr std::string_view menu_rc = "HISTFILE=~/.zsh_history; SAVEHIST=1000; HISTSIZE=1000\n"
                                     "zstyle ':completion:*' menu select\n"
                                     "autoload -Uz compinit; compinit\n";

constexpr MenuRow menu_rows[] = {
    { .name = "ReRunTwice", .word = "m", .keys = "\t\t", .requests = "rr", .printed = "m\n" },
    { .name = "TreeCdThenReRun", .word = "m", .keys = "\t\t", .requests = "cr", .printed = "m\n" },
    { .name = "EveryKind", .word = "m", .keys = "\t\t", .requests = "rcoicr", .printed = "m\n" },
    { .name = "UniqueCompletion", .word = "no", .keys = "\t", .printed = "notes.txt\n" },
    { .name = "EnterInTheMenu", .word = "m", .keys = "\t\t\r", .printed = "m1.txt\n" },
    { .name = "CtrlGInTheMenu", .word = "m", .keys = "\t\t\x07", .printed = "m\n" },
    // A list longer than LISTMAX first asks "do you wish to see all"; ctrl-G answers no.
    { .name = "ListingQuestion", .word = "m", .keys = "\t", .requests = "rcoir", .printed = "m\n",
      .rc = "LISTMAX=1\n" },
};

void PrintTo(MenuRow const& row, std::ostream* out)
{
    *out << row.name;
}

class ZshMenu : public ::testing::TestWithParam<MenuRow> { };

TEST_P(ZshMenu, RequestsWaitForTheMenuAndActRightAfterIt)
{
    auto const& row = GetParam();
    quorvex::test::TempHome home;
    home.write(".zshrc", std::string(menu_rc) + std::string(row.rc));
    home.write("m1.txt", "");
    home.write("m2.txt", "");
    home.write("notes.txt", "notes\n");
    fs::create_directories(home.path() / "adir");
    ui::test::TestAppContext cx;
    test::ShellPane pane(cx, { .program = "zsh", .home = home.path() });
    ASSERT_TRUE(pane.wait_for_prompt()) << pane.screen();
    constexpr std::string_view rerun = "echo rr >> ~/rr.txt";
    ASSERT_TRUE(pane.run(rerun)) << pane.screen();
    auto const shell = pane.view().session()->child_pid();

    pane.type("echo " + std::string(row.word));
    pane.type(row.keys);
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    auto const menu_screen = pane.screen();
    std::size_t refused = 0;
    for (char const request : row.requests) {
        auto const toasts = pane.toasts().size();
        auto const refusals = pane.count_events<pane_event::CommandRefused>();
        pane.update([&](TerminalPane& p, auto& pcx) {
            switch (request) {
            case 'r':
                p.run_command(rerun, pcx);
                break;
            case 'c':
                (void)p.request_directory_change((home.path() / "adir").string(), pcx);
                break;
            case 'o':
                p.run_command(*app::integrated_editor_call(home.path() / "notes.txt", std::nullopt, std::nullopt), pcx,
                              "open notes.txt");
                break;
            default:
                (void)p.insert_at_prompt("INS", pcx);
            }
        });
        ASSERT_TRUE(pane.wait_for([&] {
            return pane.toasts().size() > toasts || pane.count_events<pane_event::CommandRefused>() > refusals;
        })) << pane.screen();
        if (request != 'o') {
            auto const toast = pane.toasts().back();
            EXPECT_TRUE(toast.ends_with("a completion menu is open")) << toast;
        }
        ++refused;
        EXPECT_EQ(pane.view().session()->child_pid(), shell);
    }
    if (refused > 0) {
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
        EXPECT_EQ(pane.screen(), menu_screen) << "the menu changed";
        EXPECT_EQ(pane.view().cwd(), home.path().string());
        pane.type("\x07");
        ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    }
    EXPECT_EQ(test::read_file(home.path() / "rr.txt"), "rr\n");

    // Right after the close, nothing typed in between.
    auto const before = pane.finished();
    pane.update([&](TerminalPane& p, auto& pcx) { p.run_command(rerun, pcx); });
    ASSERT_TRUE(pane.wait_for_prompt_after(before)) << pane.toast_list() << pane.screen();
    EXPECT_EQ(test::read_file(home.path() / "rr.txt"), "rr\nrr\n") << pane.toast_list();
    ASSERT_TRUE(pane.wait_until_still()) << pane.screen();
    pane.type(" > ~/line.txt\r");
    ASSERT_TRUE(pane.wait_for([&] { return test::read_file(home.path() / "line.txt").find('\n') != std::string::npos; }))
        << pane.screen();
    EXPECT_EQ(test::read_file(home.path() / "line.txt"), row.printed) << pane.screen();
    EXPECT_EQ(pane.view().session()->child_pid(), shell);
    EXPECT_EQ(::kill(shell, 0), 0) << "the shell ended";
    EXPECT_EQ(pane.toasts_starting("command not run"), row.requests.size() - std::ranges::count(row.requests, 'c')
                                                              - std::ranges::count(row.requests, 'i')
                                                              - std::ranges::count(row.requests, 'o'));
}

INSTANTIATE_TEST_SUITE_P(Zsh, ZshMenu, ::testing::ValuesIn(menu_rows),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
