// quorvex-probe: runs one session without a window and prints what the pane would receive, then
// the grid text. For seeing a session work and for debugging; never installed.
//
//   quorvex-probe [--columns N] [--rows N] [--seconds S] [--input TEXT] [-e PROGRAM ARGS...]
//
// Without -e it starts the user's shell with the default settings' integration. TEXT is typed
// after the first wake-up; \r, \n, \t, \e and \\ are understood.

#include "terminal/environment.hpp"
#include "terminal/session.hpp"
#include "vt/terminal.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvex;

namespace {

std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\\' || index + 1 == text.size()) {
            out += text[index];
            continue;
        }
        switch (text[++index]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        default: out += text[index]; break;
        }
    }
    return out;
}

// std::visit needs an overload for every alternative of the event, and the visitor has no
// catch-all, so an alternative it cannot take stops the build here instead of printing nothing.
std::string describe(terminal::OscEvent const& event)
{
    struct Visitor {
        std::string operator()(terminal::osc::PromptStart const&) const { return "prompt-start"; }
        std::string operator()(terminal::osc::CommandStart const&) const { return "command-start"; }
        std::string operator()(terminal::osc::CommandExecuted const& e) const
        {
            return "command-executed" + (e.cmdline ? " cmdline=" + *e.cmdline : std::string());
        }
        std::string operator()(terminal::osc::CommandFinished const& e) const
        {
            // An absent exit code leaves the suffix out, which keeps "not reported" distinct from
            // exit=0.
            return "command-finished" + (e.exit ? " exit=" + std::to_string(*e.exit) : std::string());
        }
        std::string operator()(terminal::osc::Cwd const& e) const { return "cwd " + e.path; }
        std::string operator()(terminal::osc::Notify const& e) const
        {
            return "notify " + e.title.value_or("") + ": " + e.body;
        }
        std::string operator()(terminal::osc::RequestRefused const& e) const
        {
            return "request-refused " + e.request + " " + e.reason;
        }
        std::string operator()(terminal::osc::StatusWanted const&) const { return "status-wanted"; }
    };
    return std::visit(Visitor {}, event);
}

// Tests for shell and graphics events first and takes whatever remains as a TermEvent. std::get
// throws on any other alternative, so a LatestTermEvent has to be unwrapped before the call, as
// main does.
std::string describe(terminal::PaneEvent const& event)
{
    if (auto const* shell = std::get_if<terminal::ShellEvent>(&event))
        return "shell " + describe(shell->event) + " @" + std::to_string(shell->line) + ":"
            + std::to_string(shell->column) + (shell->alt_screen ? " alt" : "");
    if (std::holds_alternative<terminal::GraphicsEvent>(event))
        return "graphics";
    auto const& term = std::get<terminal::TermEvent>(event);
    // Indexed by the variant's index(), so the names must stay in the order of TermEvent's
    // alternatives, with one name for each.
    static char const* const names[] = { "mouse-cursor-dirty", "title", "reset-title", "clipboard-store",
                                         "clipboard-load", "color-request", "pty-write",
                                         "text-area-size-request", "cursor-blinking-change", "wakeup",
                                         "bell", "exit", "child-exit" };
    std::string text = names[term.index()];
    if (auto const* title = std::get_if<vt::event::Title>(&term))
        text += " " + title->title;
    if (auto const* exit = std::get_if<vt::event::ChildExit>(&term)) {
        // The status is in the form wait gives, so the macros must test it before a code is
        // extracted: on Linux a raw 256 prints status=1, and a raw 9 prints signal=9.
        if (WIFEXITED(exit->status))
            text += " status=" + std::to_string(WEXITSTATUS(exit->status));
        else if (WIFSIGNALED(exit->status))
            text += " signal=" + std::to_string(WTERMSIG(exit->status));
    }
    return text;
}

// Reads the terminal without locking it; the caller holds the lock for the whole call.
std::string grid_text(vt::Terminal const& terminal)
{
    auto const top = vt::Point { terminal.topmost_line(), vt::Column { 0 } };
    auto const bottom = vt::Point { terminal.bottommost_line(), terminal.last_column() };
    return terminal.bounds_to_string(top, bottom);
}

}

int main(int argc, char** argv)
{
    terminal::set_program_terminal_variables();
    config::Config settings;
    terminal::SpawnOptions options;
    // Only the address is stored, so settings has to outlive every use of options; both live until
    // main returns.
    options.config = &settings;
    char cwd[4096];
    // getcwd returns null when the path does not fit the buffer or the directory is gone, and the
    // session then starts in the root.
    options.working_directory = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    double seconds = 10;
    std::string input;
    for (int index = 1; index < argc; ++index) {
        std::string_view const argument = argv[index];
        // Moves index onto the value, so the loop does not go on to read it as an option. A
        // missing value comes back as an empty string.
        auto const value = [&]() -> std::string { return index + 1 < argc ? argv[++index] : ""; };
        if (argument == "--columns")
            options.columns = std::stoull(value());
        else if (argument == "--rows")
            options.rows = std::stoull(value());
        else if (argument == "--seconds")
            seconds = std::stod(value());
        else if (argument == "--input")
            input = unescape(value());
        else if (argument == "-e") {
            // Takes the rest of the command line, so -e must be the last option. Stopping here
            // leaves the program's own options alone: "-e ls -l" gives ls and -l.
            options.launch_command = std::vector<std::string>(argv + index + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "usage: quorvex-probe [--columns N] [--rows N] [--seconds S] "
                                 "[--input TEXT] [-e PROGRAM ARGS...]\n");
            return 2;
        }
    }

    auto session = terminal::spawn_session(options);
    if (!session) {
        std::printf("failed to spawn shell: %s\n", session.error().message().c_str());
        return 1;
    }
    // Fixed once, after the spawn, so a steady stream of events cannot prolong the run. Going
    // through a double duration keeps fractions: 0.5 waits half a second.
    auto const deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // Empty input counts as typed already, so no write is made for it.
    bool typed = input.empty();
    bool exited = false;
    while (!exited) {
        auto event = session->events.receive_until(deadline);
        if (!event)
            break;
        // A title or clipboard write waits in a replaceable slot: the pane takes its newest.
        if (auto* latest = std::get_if<terminal::LatestTermEvent>(&*event))
            event = terminal::PaneEvent(latest->latest->take());
        std::printf("event: %s\n", describe(*event).c_str());
        if (std::holds_alternative<terminal::TermEvent>(*event)) {
            auto const& term = std::get<terminal::TermEvent>(*event);
            // Only Exit ends the loop. A ChildExit is printed like other events, and the loop goes
            // on to receive what follows it.
            if (std::holds_alternative<vt::event::Exit>(term))
                exited = true;
            // The flag limits this to the first wake-up; later ones, including those the typed
            // text causes, write nothing.
            if (!typed && std::holds_alternative<vt::event::Wakeup>(term)) {
                session->handle->write(input);
                typed = true;
            }
        }
    }
    std::printf("--- grid ---\n");
    {
        // The guard lives to the end of this block, so the grid stays locked while its text is
        // built and printed.
        auto guard = session->handle->terminal()->lock();
        std::printf("%s\n", grid_text(*guard).c_str());
    }
    return 0;
}
