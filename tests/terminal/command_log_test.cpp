// The command log and prompt lines as the marks build them, which marks may name a command, and
// where their absolute lines land in the view once the scrollback is full.
#include "terminal/command_log.hpp"
#include "terminal/shell_position.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;

Clock::time_point const t0 {};

TEST(PromptLines, KeepsTheNewest500RisingOnly)
{
    PromptLines lines;
    for (std::uint64_t i = 0; i < 600; ++i)
        lines.push(i);
    ASSERT_EQ(lines.lines().size(), 500u);
    EXPECT_EQ(lines.lines().front(), 100u);
    EXPECT_EQ(lines.lines().back(), 599u);

    // A prompt drawn again, or drawn above recorded ones (the screen was erased), replaces them.
    PromptLines repeats;
    for (std::uint64_t line : { 3, 7, 7, 9, 12, 7 })
        repeats.push(line);
    EXPECT_EQ(std::vector(repeats.lines().begin(), repeats.lines().end()), (std::vector<std::uint64_t> { 3, 7 }));
}

// A prompt drawn at a line takes the prompts of the entries at or below it, unless it is the
// same prompt drawn again on its own row.
TEST(CommandLog, PromptDrawnOverEntriesTakesTheirPrompts)
{
    CommandLog log;
    for (std::uint64_t line : { 0, 2, 4 }) {
        log.prompt_start(line, t0);
        log.command_executed(line + 1, "cmd", std::nullopt, t0);
        log.command_finished(line + 2, 0, t0);
    }
    log.prompt_drawn(2, Redrawn::Yes);
    auto prompts = [&] {
        std::vector<std::optional<std::uint64_t>> lines;
        for (auto const& entry : log.entries())
            lines.push_back(entry.prompt_line);
        return lines;
    };
    EXPECT_EQ(prompts(), (std::vector<std::optional<std::uint64_t>> { 0, 2, std::nullopt }));
    log.prompt_drawn(2, Redrawn::No);
    EXPECT_EQ(prompts(), (std::vector<std::optional<std::uint64_t>> { 0, std::nullopt, std::nullopt }));
}

TEST(CommandLog, EvictsTheOldestAndKeepsAtLeastOne)
{
    CommandLog log(3);
    for (std::uint64_t i = 0; i < 5; ++i) {
        log.prompt_start(i * 10, t0);
        log.command_executed(i * 10 + 1, "cmd", std::nullopt, t0);
        log.command_finished(i * 10 + 5, 0, t0);
    }
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[0].id, 3u);
    EXPECT_EQ(log.entries()[2].id, 5u);
    EXPECT_EQ(log.find(2), nullptr);
    EXPECT_EQ(log.find(4)->prompt_line, 30u);

    CommandLog one(0);
    one.command_executed(1, "a", std::nullopt, t0);
    one.command_executed(2, "b", std::nullopt, t0);
    ASSERT_EQ(one.entries().size(), 1u);
    EXPECT_EQ(one.entries().front().command, "b");
}

TEST(CommandLog, FinishReportsDurationStatusAndWholeCommand)
{
    CommandLog log;
    log.prompt_start(4, t0);
    log.command_executed(5, "make  \r\nmake install", "/src", t0);
    EXPECT_NE(log.running(), nullptr);
    EXPECT_EQ(log.newest_finished(), nullptr);
    auto completed = log.command_finished(9, 0, t0 + 2500ms);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->seconds, 2u);
    EXPECT_EQ(completed->nanoseconds, 500'000'000u);
    EXPECT_EQ(completed->exit_status, 0);
    EXPECT_EQ(completed->command, "make  \r\nmake install") << "the whole command, for the notification";
    auto const& entry = log.entries().back();
    EXPECT_EQ(entry.output, (std::pair<std::uint64_t, std::uint64_t> { 5, 9 }));
    EXPECT_EQ(entry.cwd, "/src");
    EXPECT_EQ(entry.prompt_line, 4u);
    EXPECT_EQ(log.newest_finished(), &entry);
    // A second D finds no running entry.
    EXPECT_FALSE(log.command_finished(12, 1, t0));
}

TEST(CommandLog, OutOfOrderMarks)
{
    CommandLog log;
    // D without C: nothing.
    EXPECT_FALSE(log.command_finished(3, 0, t0));
    EXPECT_TRUE(log.entries().empty());
    // A D above its C (the screen was cleared) leaves an empty output.
    log.command_executed(20, std::nullopt, std::nullopt, t0);
    log.command_finished(2, 0, t0);
    EXPECT_EQ(log.entries().back().output, (std::pair<std::uint64_t, std::uint64_t> { 20, 20 }));
    // An A while a command runs finishes it without a status.
    log.command_executed(30, "sleep 9", std::nullopt, t0);
    log.prompt_start(31, t0 + 1s);
    auto const& entry = log.entries().back();
    EXPECT_TRUE(entry.finished());
    EXPECT_FALSE(entry.exit);
    EXPECT_EQ(entry.output->second, 31u);
    // The evicted running entry's D emits nothing.
    CommandLog small(1);
    small.command_executed(1, "a", std::nullopt, t0);
    auto const id = small.entries().back().id;
    small.prompt_start(2, t0);
    small.command_executed(3, "b", std::nullopt, t0);
    EXPECT_EQ(small.find(id), nullptr);
}

TEST(CommandLog, ClearingTheScrollbackForgetsLinesNotTexts)
{
    CommandLog log;
    log.prompt_start(1, t0);
    log.command_executed(2, "ls", std::nullopt, t0);
    log.command_finished(5, 0, t0);
    log.forget_lines();
    auto const& entry = log.entries().back();
    EXPECT_FALSE(entry.output);
    EXPECT_FALSE(entry.prompt_line);
    EXPECT_EQ(entry.command, "ls");
    EXPECT_FALSE(log.last_prompt_line());
}

// Which C mark with the session's token names the command that starts: only one from under a
// primary prompt that carried its serial, entered there or at a continuation prompt after it.
// A copy of old marks (a saved log of the pane's output shown while a command runs) has a
// continuation prompt's mark and prompts without a serial, which vouch for nothing.
TEST(ShellPosition, OnlyANumberedPromptVouchesForACommand)
{
    struct Row {
        char const* name;
        ShellAt at;                // where the shell was at the last primary prompt's mark, or after it
        std::uint64_t serial;      // that prompt's serial, 0 for none
        bool continuation;         // a continuation prompt's mark came before the C mark
        ShellAt at_c;              // where the shell is when the C mark comes
        bool vouched;
    };
    Row const rows[] = {
        { "typed at a numbered prompt", ShellAt::Prompt, 7, false, ShellAt::Prompt, true },
        { "ended at its continuation prompt", ShellAt::Prompt, 7, true, ShellAt::Continuation, true },
        { "a second continuation line", ShellAt::Continuation, 7, true, ShellAt::Continuation, true },
        { "handed over by a request", ShellAt::Requested, 7, false, ShellAt::Requested, true },
        { "a copy while a command runs", ShellAt::Command, 7, false, ShellAt::Command, false },
        { "a copy with a continuation line", ShellAt::Command, 7, true, ShellAt::Command, false },
        { "a copy before any prompt", ShellAt::Unknown, 0, true, ShellAt::Unknown, false },
        { "under a prompt without a serial", ShellAt::Prompt, 0, false, ShellAt::Prompt, false },
        { "continued under a prompt without a serial", ShellAt::Prompt, 0, true, ShellAt::Continuation, false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto const at = row.continuation ? after_continuation_mark(row.at) : row.at;
        EXPECT_EQ(at, row.at_c);
        EXPECT_EQ(vouches_for_command(at, row.serial), row.vouched);
    }
}

TEST(CommandFirstLine, Table)
{
    struct Case {
        std::optional<std::string> command;
        std::string first;
    };
    for (auto const& c : std::vector<Case> {
             { std::nullopt, "command" }, { "", "command" }, { "  ls -l  ", "ls -l" },
             { "a\r\nb", "a" }, { "\nb", "" } }) {
        CommandEntry entry;
        entry.command = c.command;
        EXPECT_EQ(command_first_line(entry), c.first) << c.command.value_or("(none)");
    }
    CommandEntry labelled;
    labelled.command = "if [ -n \"${EDITOR:-}\" ]; then $EDITOR a; fi";
    labelled.label = "open a";
    EXPECT_EQ(command_first_line(labelled), "open a");
}

// The exact marks carry the text as sent, other integrations' marks control characters as
// spaces, and bash's history may add blanks at the ends; any other difference is another command.
TEST(SameCommandLine, Table)
{
    struct Case {
        std::string_view reported;
        std::string_view typed;
        bool same;
    };
    for (auto const& c : std::vector<Case> {
             { "vi a", "vi a", true }, { "vi a b", "vi a\tb", true }, { "  vi a ", "vi a\n", true },
             { "vi a\nvi b", "vi a\nvi b\n", true }, { "vi a\tb", "vi a b", false },
             { "vi b", "vi a", false }, { "vi a", "vi aa", false }, { "", "vi a", false } })
        EXPECT_EQ(same_command_line(c.reported, c.typed), c.same) << c.reported << " / " << c.typed;
}

// With 1000 lines dropped and 100 history lines over a 24-line screen: absolute line 1100 is the
// top screen row, 1000 the oldest history row, anything below 1000 is gone.
TEST(CommandLogRows, CountDroppedLines)
{
    EXPECT_EQ(viewport_row(1100, 1000, 100), 0);
    EXPECT_EQ(viewport_row(1000, 1000, 100), -100);
    EXPECT_EQ(viewport_row(999, 1000, 100), std::nullopt);

    struct Case {
        std::uint64_t start, end;
        std::optional<RowSpan> rows;
    };
    for (auto const& c : std::vector<Case> {
             { 1090, 1105, RowSpan { -10, 4 } },
             { 990, 1005, RowSpan { -100, -96 } }, // first lines dropped: from the oldest row
             { 900, 1000, std::nullopt },         // all of it dropped
             { 1120, 1200, RowSpan { 20, 23 } },  // clamped to the screen
             { 1050, 1050, std::nullopt } }) {
        CommandEntry entry;
        entry.output = std::pair { c.start, c.end };
        EXPECT_EQ(output_rows(entry, 1000, 100, 24), c.rows) << c.start << ".." << c.end;
    }

    EXPECT_EQ(gutter_fraction(1062, 1000, 124), 0.5f);
    EXPECT_EQ(gutter_fraction(5000, 1000, 124), 1.0f); // past the lines held: at the bottom
    EXPECT_EQ(gutter_fraction(999, 1000, 124), std::nullopt);

    EXPECT_EQ(input_rows({ 1101, 2 }, 1103, 1000, 100, 24), (InputRows { 1, 2, 2 }));
    EXPECT_EQ(input_rows({ 999, 2 }, 1103, 1000, 100, 24), std::nullopt); // input start dropped
    EXPECT_EQ(input_rows({ 1103, 2 }, 1103, 1000, 100, 24), std::nullopt); // empty
    EXPECT_EQ(input_rows({ 0, 0 }, 0, 0, 0, 24), std::nullopt);
}

}
}

namespace quorvex::terminal {
namespace {

// Only a text the shell ran, as its own marks said, is offered for a re-run; one the pane found
// elsewhere is shown, and one a program's marks brought is neither offered nor copied.
TEST(CommandLog, KeepsWhetherTheTextIsExact)
{
    CommandLog log;
    log.command_executed(1, "cat <<E\nx\nE", std::nullopt, t0, std::nullopt, CommandFidelity::Exact, MarkedBy::Shell);
    EXPECT_TRUE(log.entries().back().rerunnable());
    log.command_executed(2, "cat <<E x E", std::nullopt, t0, std::nullopt, CommandFidelity::ShownOnly, MarkedBy::Shell);
    EXPECT_FALSE(log.entries().back().rerunnable());
    EXPECT_TRUE(log.entries().back().vouched());
    log.command_executed(3, std::nullopt, std::nullopt, t0, std::nullopt, CommandFidelity::Exact, MarkedBy::Shell);
    EXPECT_FALSE(log.entries().back().rerunnable()) << "no text, nothing to run";
    log.command_executed(4, "touch x", std::nullopt, t0, std::nullopt, CommandFidelity::Exact);
    EXPECT_FALSE(log.entries().back().rerunnable()) << "a program's marks";
    EXPECT_FALSE(log.entries().back().vouched());
}

}
}
