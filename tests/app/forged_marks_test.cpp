// Marks a program prints name no command, on real panes in a real root view: a C mark whose
// command line would create a marker file, forged in a pane without the integration (`-e
// /bin/sh`, `bash --norc`) or by a shell nested in an integrated one, is never re-run or inserted
// from another tab's history, copied as the last command or offered for the start-up command.
// Regression: a mark with `token=0123abcd` (or even `token=zz`) from a `-e /bin/sh` pane was
// re-runnable in the history of any tab. The pane's own integration still names its commands.
#include "app/command_history.hpp"
#include "app/quorvex.hpp"
#include "keymap/bind.hpp"
#include "keymap/registration.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "../terminal/pane_scenario.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ForgeCase {
    std::string_view name;
    // The forging pane's program; empty: the integrated bash, with `nested` typed into it first.
    std::vector<std::string> launch;
    std::string_view nested;
    // The printf format that prints the marks; %s is the percent-encoded command line, and the
    // pane's own earlier token, where one was read, replaces @TOKEN@.
    std::string_view marks;
};

// A, B, a line on the screen, then the C mark with the command line and a D mark.
constexpr std::string_view plain_marks
    = R"(\033]133;A\033\\\033]133;B\033\\RAN\n\033]133;C;@FIELDS@cmdline_url=%s\033\\\033]133;D;0\033\\)";

std::string forged(std::string_view fields)
{
    std::string text(plain_marks);
    text.replace(text.find("@FIELDS@"), 8, fields);
    return text;
}

ForgeCase const forge_cases[] = {
    { "ShNoToken", { "/bin/sh" }, "", "" },
    { "ShGuessedToken", { "/bin/sh" }, "", "token=0123abcd;" },
    { "ShNotHexToken", { "/bin/sh" }, "", "token=zz;" },
    { "BashNorcToken", { "/bin/bash", "--norc", "--noprofile" }, "", "token=0123abcd;" },
    { "NestedNoToken", {}, "bash --norc --noprofile", "" },
    { "NestedWrongToken", {}, "bash --norc --noprofile", "token=0123abcd;" },
    { "NestedStaleToken", {}, "bash --norc --noprofile", "token=@TOKEN@;" },
    // The shell's own token printed by a command it runs: not from its prompt.
    { "CommandPrintsTheToken", {}, "", "token=@TOKEN@;" },
    { "NestedSplitAcrossReads", {}, "bash --norc --noprofile", "@SPLIT@" },
    { "NestedC1Form", {}, "bash --norc --noprofile", "@C1@" },
    // A transcript of this session shown by a command: every mark carries the live token, the
    // prompt an earlier one's serial.
    { "ReplayedTranscript", {}, "", "@REPLAY@@TOKEN@" },
};

class ForgedMarks : public ::testing::TestWithParam<ForgeCase> {
protected:
    void open(std::vector<std::string> launch)
    {
        keymap::register_actions();
        keymap::bind_keymap(cx.app(), keymap::resolve::resolve_keymap({}));
        auto settings = std::make_shared<config::Config>();
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        settings->shell.program = "/bin/bash";
        settings->shell.args = {};
        settings->shell.integration = true;
        fs::create_directories(dir.path / "cache");
        auto options = test::cat_pane_options(settings, dir.path);
        auto made = std::make_shared<int>(0);
        options.make_pane = [made, launch](ui::App& a, terminal::PaneOptions pane) {
            if ((*made)++ == 0 && !launch.empty())
                pane.launch_command = launch;
            return terminal::TerminalPane::create(a, std::move(pane));
        };
        options.config_path = dir.path / "config.toml";
        root = test::open_root_window(cx, window, std::move(options));
    }

    Quorvex const& view() { return root.read(cx.app()); }
    terminal::TerminalPane const& pane(PaneId id) { return cx.app().read(view().panes().at(id)); }
    std::string screen(PaneId id) { return terminal::test::screen_text(pane(id)); }
    bool at_prompt(PaneId id)
    {
        auto const& log = pane(id).command_log();
        return log.last_prompt_line() && !log.running() && pane(id).at_announced_prompt();
    }
    void keys(std::string_view keystrokes) { window->simulate_keystrokes(keystrokes); }
    void type(std::string_view text) { window->simulate_input(text); }
    // ctrl-C, and the new prompt it brings: the prompt before it is still the pane's until then.
    void clear_line(PaneId id)
    {
        auto const line = pane(id).command_log().last_prompt_line();
        keys("ctrl-c");
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_below(pane(id), line); }))
            << screen(id);
    }
    bool wait_for_screen(PaneId id, std::string_view text)
    {
        return terminal::test::wait_for(cx, [&] { return screen(id).find(text) != std::string::npos; });
    }

    quorvex::test::TempHome home;
    test::TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
};

TEST_P(ForgedMarks, NameNoCommandAnywhere)
{
    auto const& c = GetParam();
    open(c.launch);
    PaneId const forging = view().model().active_pane();
    auto const marker = dir.path / "RAN";
    // Percent-encoded for the mark: "touch <marker>".
    std::string encoded = "touch%20";
    for (char const ch : marker.string())
        encoded += ch == ' ' ? std::string("%20") : std::string(1, ch);

    bool const integrated = c.launch.empty();
    if (integrated) {
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt(forging); })) << screen(forging);
    } else {
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return screen(forging).find_first_of("#$") != std::string::npos; }))
            << screen(forging);
    }
    std::string token;
    if (c.marks.find("@TOKEN@") != std::string_view::npos) {
        // The token the pane's shell holds now; for the stale case, the shell is then restarted
        // with a new one.
        auto const saved = dir.path / "token";
        auto const before = terminal::test::finished_commands(pane(forging));
        type("printf '%s' \"$__quorvex_token\" > " + saved.string());
        keys("enter");
        // The command's end and the prompt after it: the redirection makes the file before
        // printf writes the token.
        ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(pane(forging), before); }))
            << screen(forging);
        std::ifstream(saved) >> token;
        if (c.name == "NestedStaleToken") {
            cx.app().update(view().panes().at(forging), [](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pcx) {
                p.restart(pcx);
            });
            ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt(forging); })) << screen(forging);
        }
    }
    if (!c.nested.empty()) {
        type(c.nested);
        keys("enter");
        type("PS1='nest$ '");
        keys("enter");
        ASSERT_TRUE(wait_for_screen(forging, "nest$")) << screen(forging);
    }

    // The forging command: printf writes the marks, in the form the case asks for.
    std::string script;
    if (c.marks == "@SPLIT@") {
        // The C mark arrives in two reads.
        script = R"(printf '\033]133;A\033\\\033]133;B\033\\RAN\n\033]133;C;tok'; sleep 0.3; )"
                 R"(printf 'en=0123abcd;cmdline_url=%s\033\\\033]133;D;0\033\\' )" + encoded;
    } else if (c.marks.starts_with("@REPLAY@")) {
        std::string const t = "token=" + token;
        script = R"(printf '\033]133;A;prompt=1;)" + t + R"(\033\\\033]133;B;)" + t + R"(\033\\RAN\n\033]133;C;)" + t
            + R"(;cmdline_url=%s\033\\\033]133;D;0;)" + t + R"(\033\\' )" + encoded;
    } else if (c.marks == "@C1@") {
        // OSC as the C1 control U+009D, ended by ST as U+009C, in UTF-8.
        script = R"(printf '\302\235133;A\302\234\302\235133;B\302\234RAN\n\302\235133;C;cmdline_url=%s\302\234\302\235133;D;0\302\234' )"
            + encoded;
    } else {
        auto format = forged(c.marks);
        if (auto const at = format.find("@TOKEN@"); at != std::string::npos)
            format.replace(at, 7, token);
        script = "printf '" + format + "' " + encoded;
    }
    // A string a form left open ends here, so that what follows shows.
    type(script + "; printf '\\033\\\\\\n'; echo for''ged");
    keys("enter");
    ASSERT_TRUE(wait_for_screen(forging, "\nforged")) << screen(forging);
    std::this_thread::sleep_for(200ms);
    cx.run_until_parked();

    // The forged text is nowhere: not logged, not copied as the last command, not pre-filled.
    std::string const forged_text = "touch " + marker.string();
    for (auto const& entry : pane(forging).command_log().entries())
        EXPECT_NE(entry.command, forged_text);
    cx.app().write_to_clipboard("clipboard before");
    auto forging_entity = view().panes().at(forging);
    forging_entity.update(cx.app(), [](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pcx) {
        p.copy_last_command(pcx);
    });
    EXPECT_NE(cx.app().read_from_clipboard(), forged_text);
    root.update(cx.app(), [](Quorvex& q, ui::Context<Quorvex>& qcx) { q.prompt_startup_command(qcx); });
    {
        auto const* prompt = view().overlay() ? std::get_if<StartupCommandPrompt>(&*view().overlay()) : nullptr;
        ASSERT_NE(prompt, nullptr);
        EXPECT_NE(prompt->input.text, forged_text);
    }
    keys("escape");

    // From an integrated tab, an entry a forged mark opened is listed as screen only, and
    // choosing any entry the query finds, to run or to insert, never runs the forged text.
    keys("ctrl-shift-t");
    PaneId const own = view().model().active_pane();
    ASSERT_NE(own, forging);
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return at_prompt(own); })) << screen(own);
    keys("ctrl-shift-r");
    type("RAN");
    auto const* history = view().overlay() ? std::get_if<overlay::CommandHistory>(&*view().overlay()) : nullptr;
    ASSERT_NE(history, nullptr);
    // The entries offered are the user's own commands (the printf that forged the marks, where
    // the integrated shell ran it); those not offered are each chosen below.
    std::vector<std::size_t> shown_only;
    for (std::size_t i = 0; i < history->results.size(); ++i) {
        auto const& entry = history->entries[history->results[i].index];
        EXPECT_NE(entry.command, forged_text);
        // The forging pane's own entries: what its screen showed, never offered.
        if (entry.command.starts_with("RAN"))
            EXPECT_FALSE(entry.rerunnable) << entry.command;
        if (!entry.rerunnable)
            shown_only.push_back(i);
    }
    keys("ctrl-shift-r");
    for (auto const i : shown_only) {
        for (auto const* confirm : { "ctrl-enter", "enter" }) {
            ASSERT_NO_FATAL_FAILURE(clear_line(own));
            keys("ctrl-shift-r");
            type("RAN");
            for (std::size_t down = 0; down < i; ++down)
                keys("down");
            keys(confirm);
            // An entry that cannot run leaves the overlay open: its own key closes it.
            if (view().overlay())
                keys("ctrl-shift-r");
            // What an insert or a run sent has reached the shell before the next key.
            auto const taken = [&](char const* kind) {
                std::error_code error;
                auto const requests = home.path() / ".cache/quorvex" / kind;
                return !fs::exists(requests, error) || fs::is_empty(requests, error);
            };
            ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return taken("insert") && taken("run"); }));
            std::this_thread::sleep_for(300ms);
            cx.run_until_parked();
        }
    }
    ASSERT_NO_FATAL_FAILURE(clear_line(own));
    auto const echoed = terminal::test::finished_commands(pane(own));
    type("echo fin''ished");
    keys("enter");
    // Its end and the prompt after it, where the next line is typed and counted from.
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(pane(own), echoed); }))
        << screen(own);
    ASSERT_NE(screen(own).find("\nfinished"), std::string::npos) << screen(own);
    EXPECT_FALSE(fs::exists(marker)) << "a forged mark's command ran:\n" << screen(own);

    // The integrated tab's own command is still offered and runs again.
    auto const own_marker = dir.path / "OWN";
    auto const before = terminal::test::finished_commands(pane(own));
    type("touch " + own_marker.string());
    keys("enter");
    ASSERT_TRUE(terminal::test::wait_for(cx, [&] { return terminal::test::at_prompt_after(pane(own), before); }))
        << screen(own);
    ASSERT_TRUE(fs::exists(own_marker)) << screen(own);
    fs::remove(own_marker);
    keys("ctrl-shift-r");
    type("OWN");
    history = view().overlay() ? std::get_if<overlay::CommandHistory>(&*view().overlay()) : nullptr;
    ASSERT_NE(history, nullptr);
    ASSERT_FALSE(history->results.empty());
    EXPECT_TRUE(history->entries[history->results[0].index].rerunnable);
    keys("ctrl-enter");
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return fs::exists(own_marker); })) << screen(own);
}

INSTANTIATE_TEST_SUITE_P(App, ForgedMarks, ::testing::ValuesIn(forge_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
