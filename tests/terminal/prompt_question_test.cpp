// A question the user's prompt commands ask in bash (`read -e` in PROMPT_COMMAND, as a string,
// as an array element, from a function, and as a string beside a DEBUG trap of the user's),
// reached every way a prompt comes without a command run: ctrl-C, a cd the tree asked for, an
// empty Enter, a comment-only line. bash expands no PS0 then, and runs the prompt commands before
// it draws the next prompt. Each request kind made while the
// question waits is refused (a toast; a file opening goes to a tab of its own), nothing reaches
// the question, whose answer is what the user then types, and the shell is the same process.
// The same ways in at an idle prompt, with no question, and a cd the shell refused: every
// request acts.
#include "../app/temp_home.hpp"
#include "../prompt/shell_pane.hpp"

#include "terminal/paste.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(fs::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::size_t lines_in(fs::path const& path)
{
    auto const text = read_file(path);
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

// Each prompt counts itself in ~/prompts; with ~/ask there, the question is asked once.
constexpr std::string_view question
    = R"(echo p >> ~/prompts; if [[ -e ~/ask ]]; then rm ~/ask; read -e -p "name? " n; echo "n=[$n] $PWD" >> ~/N; fi)";

enum class Form { String, ArrayElement, Function, StringWithDebugTrap };
enum class WayIn { CtrlC, TreeCd, EmptyEnter, CommentLine, RefusedCd };
enum class Kind { Cd, Open, Rerun, Insert, TreeY };
constexpr std::array kinds { Kind::Cd, Kind::Open, Kind::Rerun, Kind::Insert, Kind::TreeY };

std::string rc_of(Form form)
{
    std::string const text(question);
    switch (form) {
    case Form::String:
        return "PROMPT_COMMAND='" + text + "'\n";
    case Form::ArrayElement:
        return "PROMPT_COMMAND=('" + text + "' 'true')\n";
    case Form::Function:
        return "ask() { " + text + "; }\nPROMPT_COMMAND=ask\n";
    case Form::StringWithDebugTrap:
        // The integration then leaves its element out, and PS1 does its work.
        return "PROMPT_COMMAND='" + text + "'\ntrap ': debug' DEBUG\n";
    }
    return {};
}

std::string_view name_of(Form form)
{
    switch (form) {
    case Form::String:
        return "String";
    case Form::ArrayElement:
        return "ArrayElement";
    case Form::Function:
        return "Function";
    case Form::StringWithDebugTrap:
        return "StringWithDebugTrap";
    }
    return {};
}

std::string_view name_of(WayIn way)
{
    switch (way) {
    case WayIn::CtrlC:
        return "AfterCtrlC";
    case WayIn::TreeCd:
        return "AfterATreeCd";
    case WayIn::EmptyEnter:
        return "AfterAnEmptyEnter";
    case WayIn::CommentLine:
        return "AfterACommentLine";
    case WayIn::RefusedCd:
        return "AfterACdTheShellRefused";
    }
    return {};
}

std::string_view name_of(Kind kind)
{
    switch (kind) {
    case Kind::Cd:
        return "cd";
    case Kind::Open:
        return "open";
    case Kind::Rerun:
        return "re-run";
    case Kind::Insert:
        return "insert";
    case Kind::TreeY:
        return "tree y";
    }
    return {};
}

class PromptQuestion {
protected:
    void start(Form form)
    {
        fs::create_directories(home.path() / "adir");
        fs::create_directories(home.path() / "target");
        home.write(".bashrc", rc_of(form));
        pane.emplace(cx, test::ShellPaneOptions { .program = "bash", .home = home.path() });
        ASSERT_TRUE(pane->wait_for_prompt()) << pane->screen();
        ASSERT_TRUE(pane->run("echo one")) << pane->screen();
        shell = pane->view().session()->child_pid();
    }

    // Brings the shell to the prompt after the way in; `round` tells the tree's cds apart (to
    // adir and back home). With ~/ask there, the prompt commands ask their question first. The
    // directory the shell is then in.
    std::string go_in(WayIn way, int round)
    {
        auto directory = pane->view().cwd().value_or("");
        switch (way) {
        case WayIn::CtrlC:
            pane->type("\x03");
            break;
        case WayIn::TreeCd: {
            auto const to = round % 2 == 0 ? home.path() / "adir" : home.path();
            pane->update([&](TerminalPane& p, auto& pcx) { (void)p.request_directory_change(to.string(), pcx); });
            directory = to.string();
            break;
        }
        case WayIn::EmptyEnter:
            pane->type("\r");
            break;
        case WayIn::CommentLine:
            pane->type("# just a note\r");
            break;
        case WayIn::RefusedCd: {
            // Its directory is gone: the shell answers with a refusal, and stays at its prompt.
            auto const toasts = pane->toasts_starting(gone);
            pane->update([&](TerminalPane& p, auto& pcx) {
                (void)p.request_directory_change((home.path() / "gone").string(), pcx);
            });
            EXPECT_TRUE(pane->wait_for([&] { return pane->toasts_starting(gone) > toasts; })) << pane->toast_list();
            break;
        }
        }
        return directory;
    }

    // The file a request of `kind` in round `round` makes, or the text it puts in the line.
    std::string made(Kind kind, int round) const
    {
        return (home.path() / (std::string(kind == Kind::Open ? "opened" : "rerun") + std::to_string(round))).string();
    }
    std::string inserted(int round) const { return "INS" + std::to_string(round); }

    void request(Kind kind, int round)
    {
        pane->update([&](TerminalPane& p, auto& pcx) {
            switch (kind) {
            case Kind::Cd:
                (void)p.request_directory_change((home.path() / "target").string(), pcx);
                break;
            case Kind::Open:
                p.run_command("touch '" + made(kind, round) + "'", pcx, "open opened");
                break;
            case Kind::Rerun:
                p.run_command("touch '" + made(kind, round) + "'", pcx);
                break;
            case Kind::Insert:
                (void)p.insert_at_prompt(inserted(round), pcx);
                break;
            case Kind::TreeY:
                p.insert_text((home.path() / inserted(round)).string(), PathForm::Absolute, pcx);
                break;
            }
        });
    }

    static constexpr std::string_view gone = "cd not done: the directory is gone";
    quorvex::test::TempHome home;
    ui::test::TestAppContext cx;
    std::optional<test::ShellPane> pane;
    pid_t shell { 0 };
};

class QuestionRow : public PromptQuestion, public ::testing::TestWithParam<std::tuple<Form, WayIn>> {};

TEST_P(QuestionRow, EveryRequestIsRefusedAndTheAnswerIsTheUsers)
{
    auto const [form, way] = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(form));
    int round = 0;
    for (auto const kind : kinds) {
        SCOPED_TRACE(name_of(kind));
        home.write("ask", "");
        auto const cwd = go_in(way, round);
        ASSERT_TRUE(pane->wait_for([&] { return !fs::exists(home.path() / "ask"); })) << pane->screen();
        ASSERT_TRUE(pane->wait_until_reading()) << pane->screen();
        auto const toasts = pane->toasts().size();
        auto const elsewhere = pane->count_events<pane_event::CommandRefused>();
        request(kind, round);
        ASSERT_TRUE(pane->wait_for([&] {
            return pane->toasts().size() > toasts || pane->count_events<pane_event::CommandRefused>() > elsewhere;
        })) << pane->toast_list()
            << pane->screen();
        if (kind == Kind::Open)
            EXPECT_EQ(pane->count_events<pane_event::CommandRefused>(), elsewhere + 1) << pane->toast_list();
        else
            EXPECT_EQ(pane->toasts().size(), toasts + 1) << pane->toast_list();
        auto const answer = "ans" + std::to_string(round);
        auto const answers = lines_in(home.path() / "N");
        pane->type(answer + "\r");
        ASSERT_TRUE(pane->wait_for([&] { return lines_in(home.path() / "N") > answers; })) << pane->screen();
        auto const log = read_file(home.path() / "N");
        auto const before_last = log.rfind('\n', log.size() - 2);
        auto const last = log.substr(before_last == std::string::npos ? 0 : before_last + 1);
        EXPECT_EQ(last, "n=[" + answer + "] " + cwd + "\n") << log;
        ASSERT_TRUE(pane->wait_for_prompt()) << pane->screen();
        EXPECT_TRUE(pane->wait_for([&] { return pane->view().cwd() == cwd; })) << pane->view().cwd().value_or("");
        ASSERT_TRUE(pane->wait_until_reading()) << pane->screen();
        EXPECT_FALSE(fs::exists(made(Kind::Open, round)));
        EXPECT_FALSE(fs::exists(made(Kind::Rerun, round)));
        EXPECT_EQ(pane->screen().find(inserted(round)), std::string::npos) << pane->screen();
        ASSERT_NE(pane->view().session(), nullptr);
        EXPECT_EQ(pane->view().session()->child_pid(), shell);
        EXPECT_TRUE(pane->view().exit_state().running());
        ++round;
    }
}

INSTANTIATE_TEST_SUITE_P(Bash, QuestionRow,
                         ::testing::Combine(::testing::Values(Form::String, Form::ArrayElement, Form::Function,
                                                              Form::StringWithDebugTrap),
                                            ::testing::Values(WayIn::CtrlC, WayIn::TreeCd, WayIn::EmptyEnter,
                                                              WayIn::CommentLine)),
                         [](auto const& info) {
                             return std::string(name_of(std::get<0>(info.param))) + std::string(name_of(std::get<1>(info.param)));
                         });

// No question: the prompt after each way in takes every request. After the tree's cd the next
// request is made at once, before that prompt is drawn, and waits for it.
class IdleRow : public PromptQuestion, public ::testing::TestWithParam<WayIn> {};

TEST_P(IdleRow, EveryRequestActs)
{
    auto const way = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(Form::String));
    int round = 0;
    for (auto const kind : kinds) {
        SCOPED_TRACE(name_of(kind));
        // Back home, for the cd to act.
        if (pane->view().cwd() != home.path().string() && way != WayIn::TreeCd) {
            ASSERT_TRUE(pane->run("cd ~")) << pane->screen();
        }
        auto const prompts = lines_in(home.path() / "prompts");
        (void)go_in(way, round);
        if (way != WayIn::TreeCd && way != WayIn::RefusedCd) {
            ASSERT_TRUE(pane->wait_for([&] { return lines_in(home.path() / "prompts") > prompts; })) << pane->screen();
            ASSERT_TRUE(pane->wait_until_reading()) << pane->screen();
        }
        request(kind, round);
        switch (kind) {
        case Kind::Cd:
            EXPECT_TRUE(pane->wait_for([&] { return pane->view().cwd() == (home.path() / "target").string(); }))
                << pane->toast_list() << pane->screen();
            if (way == WayIn::TreeCd) {
                ASSERT_TRUE(pane->run("cd ~")) << pane->screen();
            }
            break;
        case Kind::Open:
        case Kind::Rerun:
            EXPECT_TRUE(pane->wait_for([&] { return fs::exists(made(kind, round)); })) << pane->toast_list() << pane->screen();
            break;
        case Kind::Insert:
        case Kind::TreeY:
            EXPECT_TRUE(pane->wait_for([&] { return pane->screen().find(inserted(round)) != std::string::npos; }))
                << pane->toast_list() << pane->screen();
            ASSERT_TRUE(pane->wait_until_reading()) << pane->screen();
            // The line is emptied for the next round.
            pane->type("\x05\x15");
            ASSERT_TRUE(pane->wait_for([&] { return pane->screen().find(inserted(round)) == std::string::npos; }))
                << pane->screen();
            break;
        }
        ASSERT_TRUE(pane->wait_for_prompt()) << pane->screen();
        ASSERT_TRUE(pane->wait_until_reading()) << pane->screen();
        EXPECT_EQ(pane->view().session()->child_pid(), shell);
        ++round;
    }
    EXPECT_EQ(pane->toasts().size(), pane->toasts_starting(gone)) << pane->toast_list();
    EXPECT_EQ(pane->count_events<pane_event::CommandRefused>(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bash, IdleRow,
                         ::testing::Values(WayIn::CtrlC, WayIn::TreeCd, WayIn::EmptyEnter, WayIn::CommentLine,
                                           WayIn::RefusedCd),
                         [](auto const& info) { return std::string(name_of(info.param)); });

}
}
