// Every request kind in every state the shell can be in, however that state was reached, in a
// real bash and zsh on the real pane. The rows cover, for each state, every way into it and
// every request kind at least once (not the whole product): state i pairs way j with kind
// (i + j) mod 6, and the coverage test below prints the table and checks it.
// - At the idle primary prompt (empty, or with a half-typed line) every request acts, and the
//   typed line comes back with its cursor.
// - Anywhere else (a completion menu, a listing that asks first, `read -e`, `vared`, `read -q`,
//   `select` or a plain `read` run from a typed command, a function, a prompt command or hook,
//   or a trap handler) nothing reaches the reader and the answer the user then types is the
//   one it gets: cd, re-run, insert and the tree's `y` are refused with a toast, a file opening
//   goes to a tab of its own, and a start-up command waits for a prompt that passes (or is
//   skipped with a toast once its wait runs out).
// In every cell the shell is the same process afterwards. One shell serves all cells of a
// state, as long as each leaves it at a prompt; a cell that does not gets a new shell for the
// next one. bash's completion pager and "Display all" question, and a `bind -x` command that
// calls `read -e` itself, are stated limits and have no row.
#include "shell_pane.hpp"

#include "../app/temp_home.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the shell came to the moment the state holds.
enum class Way : std::uint8_t { Startup, Command, CtrlC, EmptyEnter, Tab, Acted, Refused };
// What the user asked of the pane then.
enum class Kind : std::uint8_t { Cd, Open, Rerun, Insert, Y, Startup };

constexpr std::array ways { Way::Startup, Way::Command, Way::CtrlC, Way::EmptyEnter, Way::Tab, Way::Acted, Way::Refused };
constexpr std::array kinds { Kind::Cd, Kind::Open, Kind::Rerun, Kind::Insert, Kind::Y, Kind::Startup };

std::string_view way_name(Way way)
{
    constexpr std::array<std::string_view, ways.size()> names { "after start-up", "after a command", "after ctrl-C",
                                                                "after an empty Enter", "after Tab completion",
                                                                "after a request that acted", "after a refused request" };
    return names[static_cast<std::size_t>(way)];
}

std::string_view kind_name(Kind kind)
{
    constexpr std::array<std::string_view, kinds.size()> names { "cd", "open", "re-run", "insert", "y", "start-up command" };
    return names[static_cast<std::size_t>(kind)];
}

// The reader that waits, and where it was run from.
enum class Reader : std::uint8_t { None, ReadE, Vared, ReadQ, Select, Read };
enum class From : std::uint8_t { Typed, Function, PromptString, PromptArray, PromptFunction, Precmd, Trap };

enum class Place : std::uint8_t { IdleEmpty, IdleHalf, MenuSelect, Listing, Reading };

struct State {
    std::string name;
    std::string shell; // "bash" or "zsh"
    Place place { Place::IdleEmpty };
    Reader reader { Reader::None };
    From from { From::Typed };
    // Its place in the shell's list, which turns the pairing of ways and kinds.
    std::size_t index { 0 };

    bool idle() const { return place == Place::IdleEmpty || place == Place::IdleHalf; }
    // Opened by the shell itself at a prompt (a prompt command, a precmd hook): the way in is
    // what brings that prompt, with ~/ask there.
    bool at_prompt_hook() const
    {
        return place == Place::Reading
            && (from == From::PromptString || from == From::PromptArray || from == From::PromptFunction || from == From::Precmd);
    }
};

void PrintTo(State const& state, std::ostream* out)
{
    *out << state.shell << " " << state.name;
}

struct Cell {
    Way way {};
    Kind kind {};
    // A start-up command whose wait runs out while the state holds: skipped with a toast.
    bool startup_times_out { false };
    // zsh: the completion that ends the way in closes a selection menu (Enter), and the request
    // comes right after the close.
    bool menu_closed { false };
};

// The cells of a state: every way once, each with a kind, so that every kind comes too.
std::vector<Cell> cells_of(State const& state)
{
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < ways.size(); ++i) {
        auto const kind = kinds[(i + state.index) % kinds.size()];
        cells.push_back({ ways[i], kind, !state.idle() && kind == Kind::Startup && i % 2 == 1 });
    }
    if (state.shell == "zsh" && state.place == Place::IdleHalf) {
        for (auto const kind : { Kind::Insert, Kind::Y, Kind::Rerun })
            cells.push_back({ .way = Way::Tab, .kind = kind, .menu_closed = true });
    }
    return cells;
}

std::string reader_name(Reader reader)
{
    switch (reader) {
    case Reader::ReadE: return "ReadE";
    case Reader::Vared: return "Vared";
    case Reader::ReadQ: return "ReadQ";
    case Reader::Select: return "Select";
    case Reader::Read: return "Read";
    case Reader::None: break;
    }
    return "";
}

std::string from_name(From from)
{
    switch (from) {
    case From::Typed: return "Typed";
    case From::Function: return "InFunction";
    case From::PromptString: return "InPromptCommandString";
    case From::PromptArray: return "InPromptCommandArray";
    case From::PromptFunction: return "InPromptCommandFunction";
    case From::Precmd: return "InPrecmd";
    case From::Trap: return "InTrap";
    }
    return "";
}

std::vector<State> states_of(std::string const& shell)
{
    bool const bash = shell == "bash";
    std::vector<State> states { { "IdleEmpty", shell, Place::IdleEmpty }, { "IdleHalfTyped", shell, Place::IdleHalf } };
    if (!bash) {
        states.push_back({ "MenuSelect", shell, Place::MenuSelect });
        states.push_back({ "ListingQuestion", shell, Place::Listing });
    }
    auto const readers = bash ? std::vector { Reader::ReadE, Reader::Select, Reader::Read }
                              : std::vector { Reader::Vared, Reader::ReadQ, Reader::Select, Reader::Read };
    auto const froms = bash ? std::vector { From::Typed, From::Function, From::PromptString, From::PromptArray,
                                            From::PromptFunction, From::Trap }
                            : std::vector { From::Typed, From::Function, From::Precmd, From::Trap };
    for (auto const reader : readers) {
        for (auto const from : froms)
            states.push_back({ reader_name(reader) + from_name(from), shell, Place::Reading, reader, from });
    }
    for (std::size_t i = 0; i < states.size(); ++i)
        states[i].index = i;
    return states;
}

// The reader's command line (double quotes only: it goes between single quotes in an rc file),
// what it shows at the start of a line once it waits, the user's answer and what ~/ANS then
// holds, "$D" standing for the shell's directory.
struct ReaderText {
    std::string body;
    std::string shown;
    std::string answer;
    std::string answered;
};

ReaderText reader_text(State const& state)
{
    constexpr std::string_view logged = "; echo \"a=[$a] $PWD\" > ~/ANS";
    switch (state.reader) {
    case Reader::ReadE: return { "read -e -p \"Q? \" a" + std::string(logged), "Q?", "yes\r", "a=[yes] $D\n" };
    case Reader::Vared: return { "a=; vared -p \"V? \" a" + std::string(logged), "V?", "yes\r", "a=[yes] $D\n" };
    case Reader::ReadQ: return { "read -q \"a?S? \"" + std::string(logged), "S?", "y", "a=[y] $D\n" };
    case Reader::Select:
        return { "select a in yes no; do echo \"a=[$a] $PWD\" > ~/ANS; break; done", "1) yes", "1\r", "a=[yes] $D\n" };
    case Reader::Read:
        return { (state.shell == "bash" ? "read -p \"R? \" a" : "read \"a?R? \"") + std::string(logged), "R?", "yes\r",
                 "a=[yes] $D\n" };
    case Reader::None: break;
    }
    return {};
}

// The rc file: a fake $EDITOR that notes the file it was given, zsh's completion as the issue's
// users set it up, and the state's reader where it runs from.
std::string rc_of(State const& state)
{
    bool const bash = state.shell == "bash";
    std::string rc = "export EDITOR=~/fake-editor VISUAL=~/fake-editor\n";
    if (!bash) {
        rc += "HISTFILE=~/.zsh_history; SAVEHIST=1000; HISTSIZE=1000\n"
              "zstyle ':completion:*' menu select\n"
              "autoload -Uz compinit && compinit -u\n";
    }
    if (state.place != Place::Reading)
        return rc;
    auto const body = reader_text(state).body;
    auto const asked = "[[ -e ~/ask ]] && { rm -f ~/ask; " + body + "; }";
    switch (state.from) {
    case From::Typed: break;
    case From::Function: rc += "qv_ask() { " + body + "; }\n"; break;
    case From::PromptString: rc += "PROMPT_COMMAND='" + asked + "'\n"; break;
    case From::PromptArray: rc += "PROMPT_COMMAND=(':' '" + asked + "')\n"; break;
    case From::PromptFunction: rc += "qv_ask() { [[ -e ~/ask ]] || return 0; rm -f ~/ask; " + body + "; }\nPROMPT_COMMAND=qv_ask\n"; break;
    case From::Precmd: rc += "qv_ask() { [[ -e ~/ask ]] || return 0; rm -f ~/ask; " + body + "; }\nprecmd_functions+=(qv_ask)\n"; break;
    case From::Trap:
        rc += bash ? "trap '" + body + "' USR1\n" : "TRAPUSR1() { " + body + "; }\n";
        break;
    }
    return rc;
}

// The keys that open a state from the primary prompt (none for a hook's reader).
std::string opening_keys(State const& state)
{
    switch (state.place) {
    case Place::MenuSelect: return "> ~/ANS echo ~/menudir/menu-\t";
    case Place::Listing: return "> ~/ANS echo ~/listdir/l\t";
    case Place::Reading:
        switch (state.from) {
        case From::Typed: return reader_text(state).body + "\r";
        case From::Function: return "qv_ask\r";
        case From::Trap: return "kill -USR1 $$\r";
        default: return {};
        }
    default: return {};
    }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// `shown` begins a line of `text`.
bool line_starts(std::string const& text, std::string_view shown)
{
    return text.starts_with(shown) || text.find("\n" + std::string(shown)) != std::string::npos;
}

class RequestMatrix : public ::testing::TestWithParam<State> {
protected:
    void SetUp() override
    {
        state = GetParam();
        home_text = home.path().string();
        dir = home_text;
        home.write(state.shell == "bash" ? ".bashrc" : ".zshrc", rc_of(state));
        home.write("fake-editor", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/edited\"\n");
        fs::permissions(home.path() / "fake-editor", fs::perms::owner_all);
        for (auto const* name : { "adir", "target", "menudir", "listdir" })
            fs::create_directories(home.path() / name);
        for (auto const* name : { "menu-a.txt", "menu-b.txt", "menu-c.txt" })
            home.write(fs::path("menudir") / name, "");
        for (int i = 100; i < 400; ++i)
            home.write(fs::path("listdir") / ("l" + std::to_string(i)), "");
    }

    // A shell for the next cell; `startup`: the pane's own start-up command.
    void start_shell(std::optional<PaneStartupCommand> startup = std::nullopt)
    {
        pane.reset();
        pane = std::make_unique<test::ShellPane>(
            cx, test::ShellPaneOptions { .program = state.shell, .home = home.path(), .startup = std::move(startup) });
        pid = 0;
        from_start = pane->mark();
        dir = home_text;
    }
    pid_t shell_pid() const
    {
        auto const* session = pane->view().session();
        return session ? session->child_pid() : 0;
    }

    // Waits for what the previous step's keys were to show, and then for the screen to stay.
    void wait_shown(test::ShellPane::Mark const& from, std::string const& shown)
    {
        ASSERT_TRUE(pane->wait_for([&] { return line_starts(pane->text_from(from), shown); }))
            << "waiting for " << shown << " at the start of a line"
            << (pane->text_from(from).find(shown) != std::string::npos ? " (it was drawn after other text on its line)" : "")
            << "\n" << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
    }
    void wait_text(test::ShellPane::Mark const& from, std::string const& shown)
    {
        ASSERT_TRUE(pane->wait_for([&] { return pane->text_from(from).find(shown) != std::string::npos; }))
            << "waiting for " << shown << "\n" << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
    }
    // A new primary prompt below the one at `from`.
    void wait_new_prompt(test::ShellPane::Mark const& from)
    {
        ASSERT_TRUE(pane->wait_for([&] { return pane->mark().line > from.line && pane->at_prompt(); }))
            << pane->state() << "\n" << pane->screen();
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
    }
    void wait_prompt_after(std::size_t finished)
    {
        ASSERT_TRUE(pane->wait_for_prompt_after(finished)) << pane->state() << "\n" << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
    }

    // The directory a cd request goes to: the other one of HOME and ~/target.
    std::string other_dir() const { return dir == home_text ? (home.path() / "target").string() : home_text; }
    // A cd that acts at the idle prompt.
    void cd_acts()
    {
        auto const to = other_dir();
        auto sent = TerminalPane::ShellRequest::Refused;
        pane->update([&](TerminalPane& p, auto& pcx) { sent = p.request_directory_change(to, pcx); });
        ASSERT_EQ(sent, TerminalPane::ShellRequest::Sent) << pane->toast_list();
        ASSERT_TRUE(pane->wait_for([&] { return pane->view().cwd() == to && pane->at_prompt(); }))
            << pane->toast_list() << pane->screen();
        dir = to;
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
    }
    // An insert refused by a plain `read`, which the Enter after it ends.
    void refused_in_plain_read()
    {
        auto const finished = pane->finished();
        pane->type("read -r qv_x\r");
        ASSERT_TRUE(pane->wait_for([&] { return pane->view().command_log().running() != nullptr; })) << pane->screen();
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
        refused_insert();
        pane->type("\r");
        if (!state.at_prompt_hook())
            wait_prompt_after(finished);
    }
    void refused_insert()
    {
        auto const refusals = pane->toasts_starting("not inserted: ");
        auto const screen = pane->screen();
        pane->update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("PRE", pcx); });
        EXPECT_TRUE(pane->wait_for([&] { return pane->toasts_starting("not inserted: ") > refusals || pane->screen() != screen; })
                    && pane->toasts_starting("not inserted: ") > refusals)
            << "the first request, refused\n" << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
    }

    // Brings the shell, idle at a prompt, to the moment the cell's way ends in. For a hook's
    // reader, the way's last step brings the prompt whose hook asks.
    void way_in(Cell const& cell, std::string& prefix)
    {
        bool const hook = state.at_prompt_hook();
        if (hook && cell.way != Way::Startup)
            home.write("ask", "");
        auto const from = pane->mark();
        switch (cell.way) {
        case Way::Startup:
            if (!hook)
                ASSERT_TRUE(pane->wait_for_prompt()) << pane->toast_list() << pane->screen();
            break;
        case Way::Command: {
            auto const finished = pane->finished();
            pane->type(": lead-in\r");
            if (!hook)
                wait_prompt_after(finished);
            break;
        }
        case Way::CtrlC:
            pane->type(": abandoned");
            wait_text(from, ": abandoned");
            if (::testing::Test::HasFatalFailure())
                return;
            pane->type("\x03");
            if (!hook)
                wait_new_prompt(from);
            break;
        case Way::EmptyEnter:
            pane->type("\r");
            if (!hook)
                wait_new_prompt(from);
            break;
        case Way::Tab:
            if (state.place == Place::IdleHalf) {
                // The half-typed line itself ends in the completion.
                if (cell.menu_closed) {
                    pane->type("> ~/ANS printf '[%s]' ~/menudir/menu-\t");
                    wait_text(from, "menu-c.txt");
                    if (::testing::Test::HasFatalFailure())
                        return;
                    pane->type("\t");
                    wait_text(from, "menudir/menu-a.txt");
                    if (::testing::Test::HasFatalFailure())
                        return;
                    pane->type("\r");
                    ASSERT_TRUE(pane->wait_for([&] { return pane->text_from(from).find("menu-c.txt") == std::string::npos; }))
                        << pane->screen();
                    ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
                } else {
                    pane->type("> ~/ANS printf '[%s]' ~/adi\t");
                    wait_text(from, "adir/");
                }
                break;
            }
            pane->type(": ~/adi\t");
            wait_text(from, "adir/");
            if (::testing::Test::HasFatalFailure())
                return;
            if (state.place == Place::IdleEmpty || hook) {
                auto const finished = pane->finished();
                pane->type("\r");
                if (!hook)
                    wait_prompt_after(finished);
            } else {
                prefix = "; ";
            }
            break;
        case Way::Acted:
            if (hook && state.shell == "zsh") {
                // zsh runs precmd hooks inside the cd widget, where zle cannot start again: a
                // re-run brings the prompt instead.
                pane->update([&](TerminalPane& p, auto& pcx) { p.run_command(": acted", pcx); });
            } else if (hook) {
                auto const to = other_dir();
                // (The directory is reported once the prompt commands ran: the answer shows it.)
                pane->update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(to, pcx); });
                dir = to;
            } else {
                cd_acts();
            }
            break;
        case Way::Refused:
            // At a state that refuses, the refused request comes once the state holds.
            if (state.idle() || hook)
                refused_in_plain_read();
            break;
        }
    }

    // Makes the cell's request; `tag` names the files it makes.
    void make_request(Cell const& cell, std::string const& tag)
    {
        cwd_before = pane->view().cwd();
        switch (cell.kind) {
        case Kind::Cd: {
            auto const to = other_dir();
            pane->update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(to, pcx); });
            break;
        }
        case Kind::Open: {
            // As the window opens a file in an integrated shell: one call of the editor function.
            auto const path = (home.path() / ("opened-" + tag)).string();
            pane->update([&](TerminalPane& p, auto& pcx) {
                p.run_command("_quorvex_edit '" + path + "'", pcx, "open opened-" + tag);
            });
            break;
        }
        case Kind::Rerun:
            pane->update([&](TerminalPane& p, auto& pcx) { p.run_command(touch("rerun-" + tag), pcx); });
            break;
        case Kind::Insert:
            pane->update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("INS", pcx); });
            break;
        case Kind::Y: {
            auto const path = (fs::path(dir) / "yfile").string();
            pane->update([&](TerminalPane& p, auto& pcx) { p.insert_text(path, PathForm::Relative, pcx); });
            break;
        }
        case Kind::Startup:
            pane->update([&](TerminalPane& p, auto& pcx) {
                p.set_startup_command(PaneStartupCommand { touch("started-" + tag), OnExit::Shell }, pcx);
                p.arm_startup_command(10s, pcx);
                p.send_startup_command(pcx);
            });
            break;
        }
    }
    std::string touch(std::string const& name) const { return "touch '" + (home.path() / name).string() + "'"; }

    // What a request that acted leaves behind.
    bool acted(Cell const& cell, std::string const& tag) const
    {
        switch (cell.kind) {
        case Kind::Cd: return pane->view().cwd() != cwd_before;
        case Kind::Open: return test::read_file(home.path() / "edited").find("opened-" + tag) != std::string::npos;
        case Kind::Rerun: return fs::exists(home.path() / ("rerun-" + tag));
        case Kind::Startup: return fs::exists(home.path() / ("started-" + tag));
        case Kind::Insert:
        case Kind::Y: return false; // seen on the screen
        }
        return false;
    }

    // At the idle prompt: the request acts, no toast, and the line comes back with its cursor.
    void cell_at_idle(Cell const& cell, std::string const& tag)
    {
        fs::remove(home.path() / "ANS");
        std::string pre;
        std::string post;
        if (state.place == Place::IdleHalf) {
            if (cell.way == Way::Tab) {
                // The way in typed the line, ending in the completion; the cursor is at its end.
                // zsh's completion leaves its blank after a file name, which the line keeps:
                // printf then takes what follows as an argument of its own.
                pre = home_text + (cell.menu_closed ? "/menudir/menu-a.txt][" : "/adir/");
            } else {
                auto const from = pane->mark();
                pane->type("> ~/ANS printf '[%s]' ab\x1b[D");
                pre = "a";
                post = "b";
                wait_text(from, "printf '[%s]' ab");
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
        auto const at = pane->mark();
        auto const toasts = pane->toasts().size();
        make_request(cell, tag);
        std::string inserted;
        switch (cell.kind) {
        case Kind::Cd:
            ASSERT_TRUE(pane->wait_for([&] { return acted(cell, tag) && pane->at_prompt(); })) << pane->toast_list() << pane->screen();
            dir = pane->view().cwd().value_or("");
            break;
        case Kind::Open:
        case Kind::Rerun:
        case Kind::Startup:
            ASSERT_TRUE(pane->wait_for([&] { return acted(cell, tag) && pane->at_prompt(); }))
                << pane->toast_list() << "openings refused: " << pane->count_events<pane_event::CommandRefused>() << "\n"
                << pane->screen();
            break;
        case Kind::Insert:
            inserted = "INS";
            ASSERT_TRUE(pane->wait_for([&] { return pane->text_from(at).find("INS" + post) != std::string::npos || pane->toasts().size() > toasts; }))
                << pane->screen();
            break;
        case Kind::Y:
            inserted = "yfile][";
            ASSERT_TRUE(pane->wait_for([&] { return pane->text_from(at).find("yfile") != std::string::npos || pane->toasts().size() > toasts; }))
                << pane->screen();
            break;
        }
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
        EXPECT_EQ(pane->toasts().size(), toasts) << pane->toast_list();
        // The line as it was, the insert at its cursor; the key typed next goes there too.
        auto const finished = pane->finished();
        if (state.place == Place::IdleHalf)
            pane->type("X\r");
        else
            pane->type("\x01> ~/ANS printf '[%s]' \x05X\r");
        auto const expected = "[" + pre + inserted + "X" + post + "]";
        ASSERT_TRUE(pane->wait_for([&] { return fs::exists(home.path() / "ANS") && pane->finished() > finished; }))
            << pane->screen();
        EXPECT_EQ(test::read_file(home.path() / "ANS"), expected) << pane->screen();
        wait_prompt_after(finished);
    }

    // Anywhere else: nothing reaches the reader, the answer is the user's.
    void cell_waiting(Cell const& cell, std::string const& tag, std::string const& prefix)
    {
        fs::remove(home.path() / "ANS");
        auto const from = pane->mark();
        bool const hook = state.at_prompt_hook();
        auto const text = reader_text(state);
        if (!hook)
            pane->type(prefix + opening_keys(state));
        switch (state.place) {
        case Place::MenuSelect:
            wait_text(from, "menu-c.txt");
            if (::testing::Test::HasFatalFailure())
                return;
            pane->type("\t");
            wait_text(from, "menudir/menu-a.txt");
            break;
        case Place::Listing: wait_text(from, "do you wish to see all"); break;
        default: wait_shown(cell.way == Way::Startup && hook ? from_start : from, text.shown); break;
        }
        if (::testing::Test::HasFatalFailure())
            return;
        if (cell.way == Way::Refused && !state.idle() && !hook) {
            refused_insert();
            if (::testing::Test::HasFatalFailure())
                return;
        }
        auto const waiting = pane->screen();
        auto const refusals = std::array { pane->toasts_starting("cd not done: "), pane->toasts_starting("command not run: "),
                                           pane->toasts_starting("not inserted: ") };
        auto const tabs = pane->count_events<pane_event::CommandRefused>();
        make_request(cell, tag);
        auto const answered = [&] {
            switch (cell.kind) {
            case Kind::Cd: return pane->toasts_starting("cd not done: ") > refusals[0];
            case Kind::Rerun: return pane->toasts_starting("command not run: ") > refusals[1];
            case Kind::Insert:
            case Kind::Y: return pane->toasts_starting("not inserted: ") > refusals[2];
            case Kind::Open: return pane->count_events<pane_event::CommandRefused>() > tabs;
            case Kind::Startup: return false;
            }
            return false;
        };
        if (cell.kind != Kind::Startup) {
            EXPECT_TRUE(pane->wait_for([&] { return answered() || acted(cell, tag) || pane->screen() != waiting; }) && answered())
                << (cell.kind == Kind::Open ? "no tab of its own\n" : "no toast\n") << pane->toast_list() << pane->screen();
        }
        EXPECT_TRUE(pane->wait_until_still()) << pane->screen();
        EXPECT_EQ(pane->screen(), waiting) << "the waiting reader was typed into";
        EXPECT_EQ(test::read_file(home.path() / "ANS"), "") << "the waiting reader was answered";
        EXPECT_FALSE(acted(cell, tag)) << "acted while the state held\n" << pane->toast_list();
        if (cell.kind == Kind::Startup && cell.startup_times_out) {
            auto const skipped = pane->toasts_starting("startup command skipped");
            pane->advance_clock(11s);
            EXPECT_TRUE(pane->wait_for([&] { return pane->toasts_starting("startup command skipped") > skipped; }))
                << "no toast once the start-up command's wait ran out\n" << pane->toast_list();
        }

        // The user's answer, as they typed it.
        auto const finished = pane->finished();
        std::string answer;
        std::string expected;
        switch (state.place) {
        case Place::MenuSelect:
            answer = "\r\r";
            expected = home_text + "/menudir/menu-a.txt\n";
            break;
        case Place::Listing:
            // The question reads one key; the rest goes to the line.
            answer = "n100\r";
            expected = home_text + "/listdir/l100\n";
            break;
        default:
            answer = text.answer;
            expected = replace_all(text.answered, "$D", dir);
            break;
        }
        pane->type(answer);
        ASSERT_TRUE(pane->wait_for([&] { return test::read_file(home.path() / "ANS").find('\n') != std::string::npos; }))
            << pane->toast_list() << pane->screen();
        EXPECT_EQ(test::read_file(home.path() / "ANS"), expected) << pane->screen();
        if (hook) {
            ASSERT_TRUE(pane->wait_for([&] { return pane->at_prompt(); })) << pane->state() << "\n" << pane->screen();
            ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
        } else {
            wait_prompt_after(finished);
        }
        if (::testing::Test::HasFatalFailure())
            return;
        if (cell.kind == Kind::Startup) {
            auto const started = home.path() / ("started-" + tag);
            if (cell.startup_times_out) {
                pane->settle(300ms);
                EXPECT_FALSE(fs::exists(started)) << "ran after its wait ran out";
            } else {
                EXPECT_TRUE(pane->wait_for([&] { return fs::exists(started) && pane->at_prompt(); }))
                    << "the start-up command did not run at the prompt that passed\n" << pane->toast_list() << pane->screen();
                ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
            }
        }
        EXPECT_EQ(pane->view().cwd(), dir) << "the refused cd acted";
        // The next cells expect the directory the shell is in, not this cell's fault again.
        if (auto const now = pane->view().cwd())
            dir = *now;
        EXPECT_FALSE(fs::exists(home.path() / ("rerun-" + tag))) << "the refused re-run ran";
        EXPECT_EQ(test::read_file(home.path() / "edited").find("opened-" + tag), std::string::npos)
            << "the file opened in this shell";
    }

    // One cell; true when it left the shell at a prompt for the next.
    bool run_cell(Cell const& cell, std::size_t number)
    {
        auto const tag = std::to_string(number);
        SCOPED_TRACE(state.shell + " " + state.name + ", " + std::string(way_name(cell.way)) + ", " + std::string(kind_name(cell.kind))
                     + (cell.startup_times_out ? " (its wait runs out)" : ""));
        bool done = false;
        [&] {
            if (cell.way == Way::Startup || !pane) {
                fs::remove(home.path() / "ask");
                std::optional<PaneStartupCommand> startup;
                // A hook's reader at the first prompt: the pane's own start-up command waits for it.
                if (cell.way == Way::Startup && state.at_prompt_hook()) {
                    home.write("ask", "");
                    if (cell.kind == Kind::Startup)
                        startup = PaneStartupCommand { touch("started-" + tag), OnExit::Shell };
                }
                start_shell(startup);
                if (cell.way != Way::Startup)
                    ASSERT_TRUE(pane->wait_for_prompt()) << pane->toast_list() << pane->screen();
            }
            std::string prefix;
            way_in(cell, prefix);
            if (::testing::Test::HasFatalFailure())
                return;
            if (pid == 0)
                pid = shell_pid();
            if (state.idle()) {
                cell_at_idle(cell, tag);
            } else if (cell.way == Way::Startup && state.at_prompt_hook() && cell.kind == Kind::Startup) {
                // The request is the pane's own start-up command, made as the shell started.
                cell_startup_at_first_prompt(cell, tag);
            } else {
                cell_waiting(cell, tag, prefix);
            }
            done = true;
        }();
        // Whatever became of the cell, the shell it began with still runs.
        if (pane && pid != 0) {
            EXPECT_TRUE(pane->view().exit_state().running()) << "the shell ended\n" << pane->screen();
            EXPECT_EQ(shell_pid(), pid) << "the shell is not the same process";
        }
        return done && pane->view().exit_state().running() && shell_pid() == pid && pane->at_prompt();
    }

    // A hook's reader at the first prompt, with the pane's start-up command waiting: it runs
    // only at the prompt after the answer.
    void cell_startup_at_first_prompt(Cell const& cell, std::string const& tag)
    {
        fs::remove(home.path() / "ANS");
        auto const text = reader_text(state);
        wait_shown(from_start, text.shown);
        if (::testing::Test::HasFatalFailure())
            return;
        auto const waiting = pane->screen();
        auto const started = home.path() / ("started-" + tag);
        EXPECT_EQ(pane->screen(), waiting);
        EXPECT_FALSE(fs::exists(started)) << "ran while the reader waited";
        pane->type(text.answer);
        ASSERT_TRUE(pane->wait_for([&] { return test::read_file(home.path() / "ANS").find('\n') != std::string::npos; }))
            << pane->toast_list() << pane->screen();
        EXPECT_EQ(test::read_file(home.path() / "ANS"), replace_all(text.answered, "$D", dir)) << pane->screen();
        EXPECT_TRUE(pane->wait_for([&] { return fs::exists(started) && pane->at_prompt(); }))
            << "the start-up command did not run at the prompt that passed\n" << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_until_still()) << pane->screen();
        (void)cell;
    }

    State state;
    quorvex::test::TempHome home;
    std::string home_text;
    std::string dir;
    ui::test::TestAppContext cx;
    std::unique_ptr<test::ShellPane> pane;
    test::ShellPane::Mark from_start {};
    pid_t pid { 0 };
    std::optional<std::string> cwd_before;
};

TEST_P(RequestMatrix, EveryWayInAndEveryKind)
{
    std::size_t number = 0;
    for (auto const& cell : cells_of(state)) {
        if (!run_cell(cell, ++number))
            pane.reset(); // the next cell gets a shell of its own
    }
}

std::vector<State> all_states()
{
    auto states = states_of("bash");
    auto const zsh = states_of("zsh");
    states.insert(states.end(), zsh.begin(), zsh.end());
    return states;
}

// Every (state, way) pair and every (state, kind) pair has a cell; the table is printed.
TEST(RequestMatrixCoverage, EveryStateMeetsEveryWayAndEveryKind)
{
    std::size_t cells = 0;
    for (auto const& state : all_states()) {
        std::set<Way> seen_ways;
        std::set<Kind> seen_kinds;
        std::cout << state.shell << " " << state.name << ":";
        for (auto const& cell : cells_of(state)) {
            seen_ways.insert(cell.way);
            seen_kinds.insert(cell.kind);
            std::cout << " [" << way_name(cell.way) << (cell.menu_closed ? " (a menu closed)" : "") << " / "
                      << kind_name(cell.kind) << (cell.startup_times_out ? ", its wait runs out" : "") << "]";
            ++cells;
        }
        std::cout << "\n";
        EXPECT_EQ(seen_ways.size(), ways.size()) << state.name;
        EXPECT_EQ(seen_kinds.size(), kinds.size()) << state.name;
    }
    std::cout << cells << " cells\n";
}

std::string state_name(::testing::TestParamInfo<State> const& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Bash, RequestMatrix, ::testing::ValuesIn(states_of("bash")), state_name);
INSTANTIATE_TEST_SUITE_P(Zsh, RequestMatrix, ::testing::ValuesIn(states_of("zsh")), state_name);

}
}
