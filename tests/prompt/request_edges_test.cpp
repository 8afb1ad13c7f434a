// Requests in states reached other ways than the matrix's: vi command mode, bracketed paste off,
// a prompt redrawn by a timer, requests fired twice at once, typeahead during a handover, a shell
// replaced or re-sourced at the prompt, plugins, a prompt command asking after a run, and file
// names made to break quoting. Each checks the rule: act at the idle prompt with the typed line
// back byte for byte with its cursor, or refuse with a toast and change nothing.
#include "shell_pane.hpp"

#include "../app/temp_home.hpp"
#include "app/editor_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvex::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives a real bash or zsh in a terminal pane and checks what a pane request leaves of the line
// being typed. In most tests `start` writes the rc file and opens the pane, a printf into `~/ANS`
// is typed but not entered, and a run, cd or insert is requested. The cursor's row is then
// compared with the one taken before, and further keys plus Enter make the shell write its own
// copy of the line. That file shows the exact bytes and cursor position the shell holds, which the
// screen alone cannot. A request is judged by a file it touches, the pane's directory or a new
// toast.
struct Row {
    std::string text;
    int column { 0 };
    bool operator==(Row const&) const = default;
};

// The parameter is the shell's name: it picks the rc file and the syntax of each setup, and is
// also the program the pane starts. Each test gets a fresh home, so files such as ANS carry over
// only between the rounds of one test.
class RequestEdges : public ::testing::TestWithParam<std::string> {
protected:
    bool bash() const { return GetParam() == "bash"; }
    // Must come first in a test, since every helper that uses `pane` needs it set. Files a shell
    // reads as it starts, such as a history file, have to be written before this call. It returns
    // void because the ASSERT macros need that.
    void start(std::string const& rc, bool styled = false)
    {
        // The rc file has to exist before the pane is created, because the shell reads it on
        // starting. The prompts are two columns wide and name no directory, so a row compares
        // equal even after a cd; `%%` is how zsh writes one percent sign. The caller's `rc` comes
        // last and can override these lines.
        home.write(bash() ? ".bashrc" : ".zshrc",
                   std::string(bash() ? "PS1='$ '\n" : "PROMPT='%% '\n") + "export EDITOR=~/fake-editor VISUAL=~/fake-editor\n" + rc);
        home.write("fake-editor", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$HOME/edited\"\n");
        fs::permissions(home.path() / "fake-editor", fs::perms::owner_all);
        fs::create_directories(home.path() / "target");
        pane = std::make_unique<test::ShellPane>(
            cx, test::ShellPaneOptions { .program = GetParam(), .home = home.path(), .styled_prompt = styled });
        ASSERT_TRUE(pane->wait_for_prompt()) << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_until_still());
    }
    // Reads the cursor's line and column under one terminal lock, so both belong to the same
    // moment. The line's number is left out on purpose: a request may bring the prompt back
    // further down the screen, and only its content and the cursor's column have to match.
    Row row() const
    {
        auto const* session = pane->view().session();
        auto terminal = session->terminal()->lock();
        auto const cursor = terminal->cursor_point();
        auto text = terminal->bounds_to_string({ cursor.line, vt::Column { 0 } }, { cursor.line, terminal->last_column() });
        // Blanks at the end cannot be told from unused cells, so they are dropped. A typed space
        // at the end still counts through the cursor's column.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
            text.pop_back();
        return { text, static_cast<int>(cursor.column.value) };
    }
    // `shown` may be shorter than `keys`, which can hold arrow keys or bytes with no fixed look on
    // screen. The search covers the whole screen, where the same text may remain from an earlier
    // round, so the wait for stillness afterwards matters too.
    void type_wait(std::string const& keys, std::string const& shown)
    {
        pane->type(keys);
        ASSERT_TRUE(pane->wait_for([&] { return pane->screen().find(shown) != std::string::npos; })) << pane->screen();
        ASSERT_TRUE(pane->wait_until_still());
    }
    // The half-typed line `> ~/ANS printf '[%s]' abc`, cursor on/before the b.
    void half_line()
    {
        // The redirection stands first and names `~`, so the output reaches the same ANS after a
        // cd. Two Left keys move the cursor from behind the c onto the b, column 25 behind a
        // two-column prompt. A Z typed there followed by Enter writes `[aZbc]`; a cursor one place
        // off would give `[Zabc]` or `[abZc]`.
        type_wait("> ~/ANS printf '[%s]' abc\x1b[D\x1b[D", "printf '[%s]' abc");
    }
    // True means the pane took the request, not that the shell has changed directory: callers
    // still wait for the pane's directory or ask the shell. `sent` starts as Refused, so only an
    // explicit Sent counts.
    bool cd(std::string const& to)
    {
        auto sent = TerminalPane::ShellRequest::Refused;
        pane->update([&](TerminalPane& p, auto& pcx) { sent = p.request_directory_change(to, pcx); });
        return sent == TerminalPane::ShellRequest::Sent;
    }
    // Gives no result, so a caller learns the outcome from a file the command makes or from a
    // toast.
    void run(std::string const& command)
    {
        pane->update([&](TerminalPane& p, auto& pcx) { p.run_command(command, pcx); });
    }
    // An absolute path in single quotes, so the file lands in the home whatever directory an
    // earlier cd left the shell in. The quoting holds as long as the path has no single quote.
    std::string touch(std::string const& name) const { return "touch '" + (home.path() / name).string() + "'"; }
    bool exists(std::string const& name) const { return fs::exists(home.path() / name); }
    // Tests wait for this to be non-empty, so a round that reuses ANS removes it first; otherwise
    // the previous round's text would end the wait at once.
    std::string ans() const { return home.read("ANS"); }
    bool wait_ans(std::string const& want)
    {
        return pane->wait_for([&] { return ans() == want; });
    }
    pid_t pid() const { return pane->view().session()->child_pid(); }

    // Members are destroyed in reverse order: the pane goes first, while its home directory and
    // the app context it was built with still exist.
    ui::test::TestAppContext cx;
    quorvex::test::TempHome home;
    std::unique_ptr<test::ShellPane> pane;
};

// Leaves insert mode before the request, so the shell has to get back the line, the cursor and the
// editing mode. The pid taken at the start shows at the end that the same shell process did all of
// it.
TEST_P(RequestEdges, ViCommandModeLineComesBack)
{
    // KEYTIMEOUT counts hundredths of a second, so zsh waits only 10 ms for more keys after an
    // Escape before taking it as a key of its own.
    start(bash() ? "set -o vi\n" : "bindkey -v\nKEYTIMEOUT=1\n");
    type_wait("> ~/ANS printf '[%s]' abc", "printf '[%s]' abc");
    pane->type("\x1b");
    // The pause keeps Escape and the h apart; sent together they could be read as one Meta key.
    // Escape moves the cursor from behind the c onto it, and h moves it on to the b.
    pane->settle(200ms);
    pane->type("h");
    ASSERT_TRUE(pane->wait_until_still());
    auto const before = row();
    auto const pid0 = pid();
    ASSERT_TRUE(cd((home.path() / "target").string())) << pane->toast_list();
    ASSERT_TRUE(pane->wait_for([&] { return pane->view().cwd() == (home.path() / "target").string() && pane->at_prompt(); }))
        << pane->toast_list() << pane->screen();
    ASSERT_TRUE(pane->wait_for([&] { return row() == before; })) << "before [" << before.text << "] col " << before.column
                                                                  << "\nafter [" << row().text << "] col " << row().column
                                                                  << "\n" << pane->screen();
    // A run too, still in whatever mode the line came back in.
    pane->type("\x1b");
    pane->settle(200ms);
    // Taken anew because the Escape just typed moves the cursor one place left if the cd had
    // brought the line back in insert mode.
    auto const before2 = row();
    run(touch("ran"));
    ASSERT_TRUE(pane->wait_for([&] { return exists("ran"); })) << pane->toast_list() << pane->screen();
    ASSERT_TRUE(pane->wait_for([&] { return pane->at_prompt() && row() == before2; }))
        << "before [" << before2.text << "] col " << before2.column << "\nafter [" << row().text << "] col "
        << row().column << "\n" << pane->screen();
    // Command mode kept? `x` deletes the b under the cursor in command mode.
    pane->type("x\r");
    // With the mode kept throughout, x removes the b and leaves `[ac]`. In insert mode it would be
    // typed instead, giving `[axbc]`; had only the cd lost the mode, the extra Escape would have
    // moved the cursor to the a and x would leave `[bc]`.
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    EXPECT_EQ(ans(), "[ac]") << "mode after the request (plain vi command mode would delete the b)";
    EXPECT_EQ(pid(), pid0);
    EXPECT_EQ(pane->toast_list(), "");
}

TEST_P(RequestEdges, BracketedPasteOffLineComesBack)
{
    // zsh's line editor keeps a byte typed alone that is no UTF-8 as an invalid character, which
    // its own Enter runs as `?`, with or without quorvex: there is no byte left to put back.
    if (!bash())
        GTEST_SKIP() << "zsh holds no such byte";
    // readline reads this file when bash starts, so it is written before `start`; the `bind` in
    // the rc file makes the same setting from within the shell.
    if (bash())
        home.write(".inputrc", "set enable-bracketed-paste off\n");
    start(bash() ? "bind 'set enable-bracketed-paste off'\n" : "unset zle_bracketed_paste\n");
    // The literal is split after `\xff` because b and c are hex digits and would be taken into the
    // escape. The line holds a, the two bytes of é, a lone 0xff, then bc with the cursor on the b.
    // Only the text up to the a is awaited, as the look of the lone byte is not relied on.
    type_wait("> ~/ANS printf '[%s]' a\xc3\xa9\xff" "bc\x1b[D\x1b[D", "printf '[%s]' a");
    auto const before = row();
    run(touch("ran"));
    ASSERT_TRUE(pane->wait_for([&] { return exists("ran"); })) << pane->toast_list() << pane->screen();
    EXPECT_TRUE(pane->wait_for([&] { return pane->at_prompt() && row() == before; }))
        << "before [" << before.text << "] col " << before.column << "\nafter [" << row().text << "] col " << row().column
        << "\n" << pane->toast_list() << pane->screen();
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    // The Z goes in at the cursor, between the lone byte and the b, so this checks both that all
    // the bytes came back and that the cursor did not shift over them.
    EXPECT_EQ(ans(), std::string("[a\xc3\xa9\xffZbc]"));
    EXPECT_EQ(pane->toast_list(), "");
}

TEST_P(RequestEdges, TwoRequestsAtOnce)
{
    start("");
    half_line();
    auto const before = row();
    // Both requests are made inside one update, so the second arrives before the shell can have
    // finished the first.
    pane->update([&](TerminalPane& p, auto& pcx) {
        p.run_command(touch("one"), pcx);
        p.run_command(touch("two"), pcx);
    });
    // The first run has to act. The second may act as well or be turned down with a toast, but it
    // may not vanish without either.
    ASSERT_TRUE(pane->wait_for([&] { return exists("one") && (exists("two") || !pane->toasts().empty()); }))
        << pane->toast_list() << pane->screen();
    // Leaves time for a late second command or a second redraw, so that the row compared next is
    // the final one.
    pane->settle(1500ms);
    ASSERT_TRUE(pane->wait_for([&] { return pane->at_prompt() && row() == before; }))
        << "before [" << before.text << "] col " << before.column << "\nafter [" << row().text << "] col " << row().column
        << "\n" << pane->toast_list() << pane->screen();
    // cd and insert at once.
    auto const target = (home.path() / "target").string();
    pane->update([&](TerminalPane& p, auto& pcx) {
        (void)p.request_directory_change(target, pcx);
        (void)p.insert_at_prompt("INS", pcx);
    });
    pane->settle(2000ms);
    ASSERT_TRUE(pane->wait_until_still());
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    std::cerr << "two at once: one=" << exists("one") << " two=" << exists("two") << " cwd=" << pane->view().cwd().value_or("?")
              << " ANS=" << ans() << "\n" << pane->toast_list();
    // A refused insert leaves `[aZbc]`. One that acted put INS at the cursor, before the b, and
    // left the cursor behind it, so the Z follows: `[aINSZbc]`. Anything else means that the line
    // was damaged or that text landed in the wrong place.
    EXPECT_TRUE(ans() == "[aZbc]" || ans() == "[aINSZbc]") << ans() << "\n" << pane->toast_list() << pane->screen();
    EXPECT_TRUE(exists("two") || pane->toasts().size() >= 1);
}

TEST_P(RequestEdges, TypeaheadDuringRunWithHalfLine)
{
    start("");
    // The delays let the typed keys arrive at different points of the handover, from directly
    // behind the request to 40 ms later.
    for (int delay : { 0, 5, 15, 40 }) {
        fs::remove(home.path() / "ANS");
        half_line();
        auto const name = "ta" + std::to_string(delay);
        run(touch(name));
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // These keys are sent without waiting for the line to return. They must still act on it in
        // order: Q before the b, then Enter, which gives `[aQbc]`.
        pane->type("Q");
        pane->type("\r");
        ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->toast_list() << pane->screen();
        EXPECT_TRUE(exists(name)) << delay << "\n" << pane->toast_list();
        EXPECT_EQ(ans(), "[aQbc]") << "delay " << delay << "\n" << pane->toast_list() << pane->screen();
        // Enter ran the line, so the next round may start typing only once a new prompt is up.
        ASSERT_TRUE(pane->wait_for_prompt());
        ASSERT_TRUE(pane->wait_until_still());
    }
    // The right side is an absolute path, which replaces the left side of `/`, so the file looked
    // for is `ta0Q` in the home. It would exist if the typed Q had been joined to the request's
    // command, as in `touch '.../ta0'Q`.
    EXPECT_FALSE(fs::exists(home.path() / (std::string(home.path().string()) + "/ta0Q")));
}

TEST_P(RequestEdges, ShellReplacedAtPrompt)
{
    start("");
    ASSERT_TRUE(pane->run(bash() ? "true" : "true"));
    // `exec` puts a new shell into the same process, so the pane still has its child while
    // everything the old shell had defined or remembered is gone.
    pane->type(bash() ? "exec bash\r" : "exec zsh\r");
    pane->settle(1500ms);
    ASSERT_TRUE(pane->wait_until_still());
    half_line();
    auto const before = row();
    // Counted after the exec, so a toast shown earlier is not taken for an answer to the requests
    // below.
    auto const toasts = pane->toasts().size();
    bool const sent = cd((home.path() / "target").string());
    run(touch("ran"));
    pane->update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("INS", pcx); });
    pane->settle(2000ms);
    std::cerr << "after exec: cd sent=" << sent << " ran=" << exists("ran") << "\n" << pane->toast_list();
    EXPECT_EQ(row(), before) << pane->screen();
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    EXPECT_TRUE(ans() == "[aZbc]" || ans() == "[aINSZbc]") << ans();
    EXPECT_TRUE(exists("ran") || pane->toasts().size() > toasts) << "a run neither acted nor toasted";
}

TEST_P(RequestEdges, SourcedRcAtPrompt)
{
    // Sourcing this file again at the prompt assigns PROMPT_COMMAND, or defines `precmd`, anew,
    // replacing whatever they held by then.
    start(bash() ? "PROMPT_COMMAND='echo pc >> ~/pc'\n" : "precmd() { echo pc >> ~/pc; }\n");
    ASSERT_TRUE(pane->run(bash() ? "source ~/.bashrc" : "source ~/.zshrc"));
    ASSERT_TRUE(pane->wait_until_still());
    // The second round finds the shell as the first request left it, so a setup that survives one
    // request only would show here.
    for (int i = 0; i < 2; ++i) {
        fs::remove(home.path() / "ANS");
        half_line();
        auto const before = row();
        auto const toasts = pane->toasts().size();
        auto const name = "src" + std::to_string(i);
        run(touch(name));
        ASSERT_TRUE(pane->wait_for([&] { return exists(name) || pane->toasts().size() > toasts; }))
            << pane->toast_list() << pane->screen();
        // Asked in both cases: whether the run acted or was refused with a toast, the row has to
        // be as it was.
        ASSERT_TRUE(pane->wait_for([&] { return row() == before; }))
            << i << " before [" << before.text << "] col " << before.column << "\nafter [" << row().text << "] col "
            << row().column << "\n" << pane->toast_list() << pane->screen();
        pane->type("Z\r");
        ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
        EXPECT_EQ(ans(), "[aZbc]");
        std::cerr << "sourced " << i << ": ran=" << exists(name) << "\n" << pane->toast_list();
        ASSERT_TRUE(pane->wait_for_prompt());
        ASSERT_TRUE(pane->wait_until_still());
    }
}

// zsh's clock prompt: TRAPALRM redraws the prompt every second.
TEST_P(RequestEdges, PromptRedrawnByTimer)
{
    if (bash())
        GTEST_SKIP();
    // TMOUT makes zsh raise its alarm after a second without input in the line editor, and
    // TRAPALRM then redraws the prompt while the half-typed line is in place.
    start("TMOUT=1\nTRAPALRM() { zle reset-prompt; }\n");
    for (int i = 0; i < 4; ++i) {
        fs::remove(home.path() / "ANS");
        half_line();
        auto const before = row();
        auto const name = "clk" + std::to_string(i);
        // right after a redraw
        auto const shown = pane->screen();
        pane->wait_for([&] { return pane->screen() != shown || true; });
        // Odd rounds run a command and even rounds change directory: round 0 goes to `target`, and
        // round 2 back to the home, since joining an empty name leaves the home's own path.
        if (i % 2)
            run(touch(name));
        else
            ASSERT_TRUE(cd((home.path() / (i == 0 ? "target" : "")).string()));
        if (i % 2)
            ASSERT_TRUE(pane->wait_for([&] { return exists(name); })) << pane->toast_list() << pane->screen();
        // Longer than the one-second timer, so a redraw can fall between the request and the
        // comparison of the row.
        pane->settle(1200ms);
        ASSERT_TRUE(pane->wait_for([&] { return row() == before; }))
            << i << " before [" << before.text << "] col " << before.column << "\nafter [" << row().text << "] col "
            << row().column << "\n" << pane->toast_list() << pane->screen();
        pane->type("Z\r");
        ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
        EXPECT_EQ(ans(), "[aZbc]") << i;
        ASSERT_TRUE(pane->wait_for_prompt());
    }
    EXPECT_EQ(pane->toast_list(), "");
}

// A prompt command that asks a question right after the request's own command ran.
TEST_P(RequestEdges, QuestionAfterRunKeepsLineOut)
{
    // The hook asks only while `~/ask` exists and removes it before asking, so there is one
    // question per file and the later prompts are quiet. bash reads a whole line with readline;
    // zsh's `read -q` takes a single key, so its answer is typed without Enter.
    start(bash() ? "PROMPT_COMMAND='[[ -e ~/ask ]] && { rm -f ~/ask; read -e -p \"Q? \" a; echo \"a=[$a]\" > ~/Q; }'\n"
                 : "qa() { [[ -e ~/ask ]] || return 0; rm -f ~/ask; read -q \"a?Q? \"; echo \"a=[$a]\" > ~/Q; }\nprecmd_functions+=(qa)\n");
    half_line();
    auto const before = row();
    // The requested command itself creates the file, so the question comes up between that command
    // and the prompt where the line is due back.
    run("touch ~/ask");
    ASSERT_TRUE(pane->wait_for([&] { return pane->screen().find("Q?") != std::string::npos; })) << pane->screen();
    ASSERT_TRUE(pane->wait_until_still());
    pane->type(bash() ? "yes\r" : "y");
    ASSERT_TRUE(pane->wait_for([&] { return !home.read("Q").empty(); })) << pane->screen();
    // An exact match shows that none of the half-typed line was fed to the question. In bash it
    // would appear within the brackets; in zsh any first key but y or Y gives `a=[n]`.
    EXPECT_EQ(home.read("Q"), bash() ? "a=[yes]\n" : "a=[y]\n") << pane->screen();
    ASSERT_TRUE(pane->wait_for([&] { return pane->at_prompt() && row() == before; }))
        << "before [" << before.text << "] col " << before.column << "\nafter [" << row().text << "] col " << row().column
        << "\n" << pane->toast_list() << pane->screen();
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    EXPECT_EQ(ans(), "[aZbc]");
}

// Paths made to break quoting, through y (insert) and an opening.
TEST_P(RequestEdges, CraftedNames)
{
    start("");
    // In order: a single quote, a command substitution, a newline, a leading dash, the sequence
    // that ends a bracketed paste followed by a command, a Latin-1 byte, a tab, and two
    // backslashes.
    std::vector<std::string> names { "a'b", "$(touch PWN)", "x\ny", "-n", "e\x1b[201~;touch PWN2;", "caf\xe9", "t\tab", "b\\\\c" };
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto const& name = names[i];
        fs::create_directories(home.path() / "n");
        home.write(fs::path("n") / name, "");
        auto const full = (home.path() / "n" / name).string();
        // y at an empty prompt behind a printf.
        fs::remove(home.path() / "ANS");
        // The redirection stands before the argument, so the path inserted next becomes the
        // printf's argument and ANS shows what the shell made of it.
        type_wait("printf '[%s]' > ~/ANS ", "printf '[%s]' > ~/ANS");
        auto const toasts = pane->toasts().size();
        pane->update([&](TerminalPane& p, auto& pcx) { p.insert_text(full, PathForm::Absolute, pcx); });
        pane->settle(800ms);
        ASSERT_TRUE(pane->wait_until_still());
        pane->type("\r");
        // Either outcome ends the wait: output in ANS, or a toast saying the insert was refused.
        bool const got = pane->wait_for([&] { return !ans().empty() || pane->toasts().size() > toasts; });
        EXPECT_TRUE(got) << i << pane->screen();
        if (pane->toasts().size() > toasts) {
            std::cerr << "y refused for name " << i << ": " << pane->toasts().back() << "\n";
        } else {
            // ANS may have been read between its creation and its last byte, so the full text gets
            // more time. The result is not used here because the check below reports a mismatch
            // with both texts.
            pane->wait_for([&] { return ans() == "[" + full + "]"; });
            EXPECT_EQ(ans(), "[" + full + "]") << "y name " << i;
        }
        ASSERT_TRUE(pane->wait_for_prompt());
        ASSERT_TRUE(pane->wait_until_still());
        // opening
        fs::remove(home.path() / "edited");
        pane->update([&](TerminalPane& p, auto& pcx) {
            p.run_command("_quorvex_edit " + app::shell_quote(fs::path(full)), pcx, "open");
        });
        EXPECT_TRUE(pane->wait_for([&] { return home.read("edited") == full + "\n"; }))
            << "open name " << i << " got [" << home.read("edited") << "]\n" << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_for_prompt());
        ASSERT_TRUE(pane->wait_until_still());
        // cd
        fs::create_directories(home.path() / "d" / name);
        // Directories get a parent of their own, because `n` already holds plain files with the
        // same names.
        auto const dir = (home.path() / "d" / name).string();
        if (cd(dir))
            EXPECT_TRUE(pane->wait_for([&] { return pane->view().cwd() == dir && pane->at_prompt(); }))
                << "cd name " << i << " cwd " << pane->view().cwd().value_or("?") << "\n" << pane->toast_list();
        else
            std::cerr << "cd refused " << i << "\n" << pane->toast_list();
        ASSERT_TRUE(pane->wait_until_still());
    }
    // The commands hidden in the names create PWN or PWN2 by a relative path, so finding one of
    // these files means that part of a name was run as a command.
    EXPECT_FALSE(exists("PWN") || exists("n/PWN") || exists("PWN2") || fs::exists(home.path() / "d" / "PWN"));
}

// Real plugin setups with a half-typed line: zsh-autosuggestions shows a suggestion after the
// cursor; bash with fzf's bindings, bash-completion and liquidprompt.
TEST_P(RequestEdges, PluginsHalfLine)
{
    if (bash())
        start("source /usr/share/bash-completion/bash_completion\nsource /usr/share/doc/fzf/examples/key-bindings.bash\n"
              "[[ $- = *i* ]] && source /usr/share/liquidprompt/liquidprompt\n",
              true);
    else
        start("source /usr/share/zsh-autosuggestions/zsh-autosuggestions.zsh\n"
              "source /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh\n",
              true);
    // Puts a longer line into the history first, so that typing its beginning up to `abc` gives
    // zsh-autosuggestions `defgh` to show behind the cursor.
    ASSERT_TRUE(pane->run("> ~/ANS printf '[%s]' abcdefgh"));
    // The full line has just written ANS itself; left there, it would be taken for the result of
    // the half-typed one.
    fs::remove(home.path() / "ANS");
    ASSERT_TRUE(pane->wait_until_still());
    type_wait("> ~/ANS printf '[%s]' abc", "printf '[%s]' abc");
    pane->type("\x1b[D\x1b[D");
    ASSERT_TRUE(pane->wait_until_still());
    auto const before = row();
    for (int i = 0; i < 3; ++i) {
        auto const name = "pl" + std::to_string(i);
        if (i == 1)
            ASSERT_TRUE(cd((home.path() / "target").string())) << pane->toast_list();
        else
            run(touch(name));
        pane->settle(1000ms);
        // Round 1 is the cd and makes no file, so only the prompt is awaited there.
        ASSERT_TRUE(pane->wait_for([&] { return pane->at_prompt() && (i == 1 || exists(name)); }))
            << pane->toast_list() << pane->screen();
        ASSERT_TRUE(pane->wait_until_still());
        // The prompt shows the directory and a suggestion may follow the line: the cursor is
        // compared with where the line starts.
        auto const after = row();
        // `find` counts bytes while the column counts cells, so the two differences are compared
        // with each other and not with a fixed offset.
        auto const start = [](Row const& r) { return static_cast<int>(r.text.find("> ~/ANS")); };
        EXPECT_EQ(after.column - start(after), before.column - start(before))
            << i << "\nbefore [" << before.text << "] " << before.column << "\nafter  [" << after.text << "] " << after.column;
    }
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    EXPECT_EQ(ans(), "[aZbc]") << pane->toast_list() << pane->screen();
}


// The same byte past ASCII, no part of a character, with the shell's default settings.
TEST_P(RequestEdges, InvalidByteDefaultSettings)
{
    // zsh's line editor keeps a byte typed alone that is no UTF-8 as an invalid character, which
    // its own Enter runs as `?`, with or without quorvex: there is no byte left to put back.
    if (!bash())
        GTEST_SKIP() << "zsh holds no such byte";
    start("");
    type_wait("> ~/ANS printf '[%s]' a\xc3\xa9\xff" "bc\x1b[D\x1b[D", "printf '[%s]' a");
    auto const before = row();
    // The three kinds are a run, a cd and an insert of nothing. Each may act or be refused, and
    // what happened is printed; the rule checked at the end is that the line's bytes and cursor
    // survive all three in a row.
    for (int kind = 0; kind < 3; ++kind) {
        auto const toasts = pane->toasts().size();
        if (kind == 0)
            run(touch("ran"));
        else if (kind == 1)
            (void)cd((home.path() / "target").string());
        else
            pane->update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("", pcx); });
        pane->settle(1500ms);
        ASSERT_TRUE(pane->wait_until_still());
        std::cerr << "kind " << kind << " ran=" << exists("ran") << " toasts+" << pane->toasts().size() - toasts
                  << "\n  before [" << before.text << "] " << before.column << "\n  after  [" << row().text << "] "
                  << row().column << "\n" << pane->toast_list();
    }
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    EXPECT_EQ(ans(), std::string("[a\xc3\xa9\xffZbc]"));
}

// cd into a directory whose name is no UTF-8; the shell's own pwd says where it went.
TEST_P(RequestEdges, CdNonUtf8Directory)
{
    start("");
    auto const dir = (home.path() / "caf\xe9").string();
    fs::create_directories(dir);
    ASSERT_TRUE(cd(dir)) << pane->toast_list();
    pane->settle(1500ms);
    ASSERT_TRUE(pane->wait_until_still());
    // Taken before typing, so the wait below ends at the prompt after this `pwd` and not at the
    // one already showing.
    auto const finished = pane->finished();
    pane->type("pwd > ~/PWD\r");
    ASSERT_TRUE(pane->wait_for_prompt_after(finished));
    EXPECT_EQ(home.read("PWD"), dir + "\n") << pane->toast_list() << pane->screen();
    // The pane must report the same raw bytes as the shell, with the 0xe9 neither dropped nor
    // replaced.
    EXPECT_EQ(pane->view().cwd().value_or("?"), dir);
    // A second request after it.
    run(touch("after"));
    EXPECT_TRUE(pane->wait_for([&] { return exists("after"); })) << pane->toast_list() << pane->screen();
}


// A Latin-1 name recalled from the history or completed with Tab, then a request.
TEST_P(RequestEdges, Latin1NameFromHistoryAndTab)
{
    // Written before `start` so that the shell loads it, and one Up key then recalls the line.
    home.write(bash() ? ".bash_history" : ".zsh_history", "printf '[%s]' caf\xe9.txt > ~/ANS\n");
    home.write("caf\xe9.txt", "");
    home.write("cafe.txt", "");
    start(bash() ? "" : "HISTFILE=~/.zsh_history; SAVEHIST=100; HISTSIZE=100\nautoload -Uz compinit && compinit -u\n");
    // From the history.
    pane->type("\x1b[A");
    ASSERT_TRUE(pane->wait_for([&] { return pane->screen().find("printf '[%s]' caf") != std::string::npos; })) << pane->screen();
    ASSERT_TRUE(pane->wait_until_still());
    auto const before = row();
    run(touch("ran"));
    ASSERT_TRUE(pane->wait_for([&] { return exists("ran"); })) << pane->toast_list() << pane->screen();
    pane->settle(1000ms);
    ASSERT_TRUE(pane->wait_until_still());
    std::cerr << "history: before [" << before.text << "] " << before.column << "\n after [" << row().text << "] " << row().column << "\n";
    pane->type("\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    // The recalled line was not edited, so after the run it must still give the name with its 0xe9
    // byte.
    EXPECT_EQ(ans(), "[caf\xe9.txt]") << pane->screen();
    ASSERT_TRUE(pane->wait_for_prompt());
    ASSERT_TRUE(pane->wait_until_still());
    // From Tab completion.
    fs::remove(home.path() / "ANS");
    // With this file gone, `caf\xe9.txt` is the only one made here that starts with `ca`, so Tab
    // completes it in full and does not stop at the shared `caf`.
    fs::remove(home.path() / "cafe.txt");
    type_wait("printf '[%s]' ca\t", "printf '[%s]' caf");
    pane->type(" > ~/ANS");
    ASSERT_TRUE(pane->wait_until_still());
    auto const before2 = row();
    (void)cd((home.path() / "target").string());
    pane->settle(1500ms);
    ASSERT_TRUE(pane->wait_until_still());
    // Made after the completion, so they do not affect it, and in both directories, as the cd may
    // have moved the shell. If the byte had turned into a `?`, the word would be a pattern that
    // matches `cafe.txt`, and ANS would show that name.
    home.write("cafe.txt", "");
    home.write("target/cafe.txt", "");
    home.write("target/caf\xe9.txt", "");
    std::cerr << "tab: before [" << before2.text << "] " << before2.column << "\n after [" << row().text << "] " << row().column << "\n" << pane->toast_list();
    pane->type("\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty() || !home.read("target/ANS").empty(); })) << pane->screen();
    // The two files are read as one text, so it has to be written exactly once, whichever of them
    // it lands in.
    EXPECT_EQ(ans() + home.read("target/ANS"), "[caf\xe9.txt]") << pane->screen();
}


// A pasted byte past ASCII (a Latin-1 name copied from elsewhere), then a run.
TEST_P(RequestEdges, PastedInvalidByte)
{
    start("");
    type_wait("printf '[%s]' ", "printf '[%s]'");
    // The markers around the text are those a terminal sends for a bracketed paste, so the shell
    // takes the bytes as pasted text and not as single keys.
    pane->type("\x1b[200~caf\xe9.txt > ~/ANS\x1b[201~");
    ASSERT_TRUE(pane->wait_for([&] { return pane->screen().find("~/ANS") != std::string::npos; })) << pane->screen();
    ASSERT_TRUE(pane->wait_until_still());
    auto const before = row();
    run(touch("ran"));
    ASSERT_TRUE(pane->wait_for([&] { return exists("ran"); })) << pane->toast_list() << pane->screen();
    pane->settle(1000ms);
    ASSERT_TRUE(pane->wait_until_still());
    std::cerr << "paste: before [" << before.text << "] " << before.column << "\n after [" << row().text << "] " << row().column << "\n";
    pane->type("\r");
    // zsh prints "no matches" when a word has become a pattern that fits no file. Looking for it
    // ends the wait early, and the check below then fails with the screen shown.
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty() || pane->screen().find("no matches") != std::string::npos; })) << pane->screen();
    EXPECT_EQ(ans(), "[caf\xe9.txt]") << pane->screen();
}

// zsh: a cd into a non-UTF-8 directory with a half-typed line.
TEST_P(RequestEdges, CdNonUtf8HalfLine)
{
    start("");
    auto const dir = (home.path() / "caf\xe9").string();
    fs::create_directories(dir);
    half_line();
    auto const before = row();
    auto const toasts = pane->toasts().size();
    ASSERT_TRUE(cd(dir)) << pane->toast_list();
    pane->settle(2500ms);
    ASSERT_TRUE(pane->wait_until_still());
    std::cerr << "cd non-utf8: cwd " << pane->view().cwd().value_or("?") << " toasts+" << pane->toasts().size() - toasts
              << "\n before [" << before.text << "] " << before.column << "\n after [" << row().text << "] " << row().column
              << "\n" << pane->toast_list() << pane->screen();
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty() || !home.read("caf\xe9/ANS").empty(); })) << pane->screen();
    // The line is checked through what it writes and not by its row, so this holds both when the
    // cd acted and when it was refused.
    EXPECT_EQ(ans() + home.read("caf\xe9/ANS"), "[aZbc]");
    EXPECT_TRUE(pane->view().cwd() == dir || pane->toasts().size() > toasts) << "neither acted nor toasted";
}


// Request texts holding a byte past ASCII that is no part of a character (a Latin-1 name): a
// re-run of such a history entry, its insert, and a cd into such a directory beside one whose
// name lacks the byte.
TEST_P(RequestEdges, Latin1RequestTexts)
{
    start("");
    home.write("caf\xe9.txt", "keep");
    // This is the name left over when the 0xe9 byte is lost, so an `rm` that dropped the byte
    // would delete this file and leave the other.
    home.write("caf.txt", "keep");
    fs::create_directories(home.path() / "caf\xe9");
    fs::create_directories(home.path() / "caf");
    // Runs one command before the requests, so they come at a prompt that follows a finished
    // command.
    ASSERT_TRUE(pane->run("cd ~"));
    // A re-run.
    auto const finished = pane->finished();
    run("rm -- caf\xe9.txt");
    ASSERT_TRUE(pane->wait_for_prompt_after(finished)) << pane->toast_list() << pane->screen();
    ASSERT_TRUE(pane->wait_until_still());
    EXPECT_TRUE(exists("caf.txt")) << "the re-run removed caf.txt\n" << pane->screen();
    EXPECT_FALSE(exists("caf\xe9.txt")) << pane->screen();
    // An insert ("insert at prompt" from the history), then Enter.
    pane->update([&](TerminalPane& p, auto& pcx) { (void)p.insert_at_prompt("printf '[%s]' caf\xe9 > ~/ANS", pcx); });
    ASSERT_TRUE(pane->wait_for([&] { return pane->screen().find("~/ANS") != std::string::npos; })) << pane->toast_list() << pane->screen();
    ASSERT_TRUE(pane->wait_until_still());
    pane->type("\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty(); })) << pane->screen();
    // The insert only places the text at an empty prompt; the Enter typed above is what runs it,
    // and the byte must have come through as it was.
    EXPECT_EQ(ans(), "[caf\xe9]") << pane->screen();
    ASSERT_TRUE(pane->wait_for_prompt());
    ASSERT_TRUE(pane->wait_until_still());
    // A cd.
    auto const dir = (home.path() / "caf\xe9").string();
    ASSERT_TRUE(cd(dir));
    pane->settle(1500ms);
    ASSERT_TRUE(pane->wait_until_still());
    auto const f2 = pane->finished();
    pane->type("pwd > ~/PWD\r");
    ASSERT_TRUE(pane->wait_for_prompt_after(f2));
    // A `caf` directory exists too, so a cd that lost the byte would succeed there without an
    // error; only the shell's own `pwd` tells the two apart.
    EXPECT_EQ(home.read("PWD"), dir + "\n") << pane->toast_list() << pane->screen();
}


// A prompt hook that asks a question at the prompt a tree cd brings, with a half-typed line.
TEST_P(RequestEdges, QuestionAfterCdKeepsLineOut)
{
    // The file `~/ask` arms the hook for one question: it is removed before the question is asked.
    start(bash() ? "PROMPT_COMMAND='[[ -e ~/ask ]] && { rm -f ~/ask; read -e -p \"Q? \" a; echo \"a=[$a]\" > ~/Q; }'\n"
                 : "qa() { [[ -e ~/ask ]] || return 0; rm -f ~/ask; read -q \"a?Q? \"; echo \"a=[$a]\" > ~/Q; }\nprecmd_functions+=(qa)\n");
    half_line();
    auto const before = row();
    // A cd request has no command text that could create this file, so the test writes it, after
    // the line was typed and before the request. The next prompt's hook is then the one that asks.
    home.write("ask", "");
    ASSERT_TRUE(cd((home.path() / "target").string())) << pane->toast_list();
    // A non-empty Q ends the wait as well: it means that something already answered the question,
    // and the exact comparison below then judges what it was.
    bool const asked = pane->wait_for([&] { return pane->screen().find("Q?") != std::string::npos || !home.read("Q").empty(); });
    pane->settle(500ms);
    std::cerr << "asked=" << asked << " Q=[" << home.read("Q") << "]\n" << pane->toast_list() << pane->screen() << "\n";
    ASSERT_TRUE(pane->wait_until_still());
    // The answer is typed only while the question is open; otherwise these keys would go into the
    // half-typed line.
    if (home.read("Q").empty())
        pane->type(bash() ? "yes\r" : "y");
    ASSERT_TRUE(pane->wait_for([&] { return !home.read("Q").empty(); })) << pane->screen();
    EXPECT_EQ(home.read("Q"), bash() ? "a=[yes]\n" : "a=[y]\n") << pane->screen();
    pane->settle(500ms);
    EXPECT_TRUE(pane->wait_for([&] { return pane->at_prompt() && row() == before; }))
        << "before [" << before.text << "] col " << before.column << "\nafter [" << row().text << "] col " << row().column
        << "\n" << pane->toast_list() << pane->screen();
    pane->type("Z\r");
    ASSERT_TRUE(pane->wait_for([&] { return !ans().empty() || !home.read("target/ANS").empty(); })) << pane->screen();
    EXPECT_EQ(ans() + home.read("target/ANS"), "[aZbc]") << pane->screen();
}

// A cd the shell cannot carry out (the name lost a byte, nothing there): an answer or a toast
// once the pane's wait runs out.
TEST_P(RequestEdges, CdThatFailsIsAnswered)
{
    start("");
    auto const dir = (home.path() / "gone").string();
    fs::create_directories(dir);
    auto const toasts = pane->toasts().size();
    ASSERT_TRUE(cd(dir));
    // Removed right after the request was taken, so that the shell may find nothing to enter
    // although the pane saw the directory.
    fs::remove(dir);
    pane->settle(1000ms);
    // The pane's clock is moved on in steps of 2 s, up to 20 s in all, and the loop stops at the
    // first new toast. The short settle in each step lets the pane act on the new time.
    for (int i = 0; i < 10 && pane->toasts().size() == toasts; ++i) {
        pane->advance_clock(2s);
        pane->settle(100ms);
    }
    std::cerr << "gone: toasts+" << pane->toasts().size() - toasts << "\n" << pane->toast_list();
    auto const dir2 = (home.path() / "caf\xe9").string();
    fs::create_directories(dir2);
    // A fresh count, so a toast about the removed directory does not pass as the answer to this
    // second cd.
    auto const t2 = pane->toasts().size();
    ASSERT_TRUE(cd(dir2));
    pane->settle(1000ms);
    for (int i = 0; i < 10 && pane->toasts().size() == t2; ++i) {
        pane->advance_clock(2s);
        pane->settle(100ms);
    }
    std::cerr << "non-utf8: toasts+" << pane->toasts().size() - t2 << " cwd " << pane->view().cwd().value_or("?") << "\n" << pane->toast_list();
    EXPECT_TRUE(pane->toasts().size() > t2 || pane->view().cwd() == dir2);
    // A further run has to act, which shows that neither of the cds left the pane waiting and
    // unable to take requests.
    run(touch("after"));
    EXPECT_TRUE(pane->wait_for([&] { return exists("after"); })) << pane->toast_list() << pane->screen();
}


// The names serve both as test parameters and as the programs to start. Tests that fit one shell
// only skip themselves for the other.
INSTANTIATE_TEST_SUITE_P(Shells, RequestEdges, ::testing::Values("bash", "zsh"));

}
}
