#pragma once
// What a pane remembers of the commands its shell ran, from the shell-integration marks (OSC 133
// A, B, C, D): a bounded CommandLog of entries and the PromptLines the prompt jumps move between.
// The gutter, the copy actions, the status bar and the command history read them.
//
// Lines are absolute: every line the terminal ever pushed into its history counts (those the full
// scrollback dropped included), so a line number keeps naming the same text while output scrolls.
// `viewport_row` turns one into a row of the current view, and says when the line is gone.
//
// Main thread only; pure apart from the clock values it is handed.

#include "terminal/event_batch.hpp"
#include "terminal/terminal_pane_event.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::terminal {

// Whether an entry's command text is what the shell ran, byte for byte, line breaks included:
// the shell's own text (zsh's, or bash's history entry) or the text Quorvex itself had it run.
// Only such a text is offered for a re-run; one read off the screen, or reported by another
// integration that had already flattened it, is only shown, since running it could do
// something else than the command did (a here-document's lines joined into one).
enum class CommandFidelity : std::uint8_t { ShownOnly, Exact };

// Whose marks opened an entry: the pane's own integration (marks with its announced token), or
// marks that any program could have printed (a shell without the integration, another shell's
// integration). The text of a program's entry is only what the screen showed, and it is neither
// copied as the last command nor offered anywhere that could run it.
enum class MarkedBy : std::uint8_t { Program, Shell };

struct CommandEntry {
    std::optional<std::uint64_t> prompt_line;
    // Output lines start..end (end excluded).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> output;
    std::optional<std::string> command;
    CommandFidelity fidelity { CommandFidelity::ShownOnly };
    MarkedBy marked_by { MarkedBy::Program };
    // What the user asked for ("open notes.md") when Quorvex typed the command itself: shown in
    // place of the script, and the entry is left out of the command history.
    std::optional<std::string> label;
    std::optional<std::string> cwd;
    std::optional<std::int32_t> exit;
    Clock::time_point started {};
    std::optional<Clock::time_point> ended; // absent while the command runs
    std::uint64_t id { 0 };

    [[nodiscard]] bool finished() const { return ended.has_value(); }
    [[nodiscard]] bool internal() const { return label.has_value(); }
    // Whether running `command` again repeats what the shell ran.
    [[nodiscard]] bool rerunnable() const
    {
        return command && fidelity == CommandFidelity::Exact && marked_by == MarkedBy::Shell;
    }
    // Whether `command` is the pane's own shell's word for what ran (exact or as its screen showed
    // it): what "copy last command" takes.
    [[nodiscard]] bool vouched() const { return command && marked_by == MarkedBy::Shell; }
};

// Absolute prompt lines, oldest first and rising, at most 500. A line is only a candidate: the
// terminal's row marks say whether it still shows a prompt.
class PromptLines {
public:
    static constexpr std::size_t max_lines = 500;

    // A prompt drawn at `line` replaces those recorded at or below it: the cursor went back over
    // them (a screen erase, the shell redrawing its prompt), and they are gone or about to be.
    void push(std::uint64_t line);
    void clear() { m_lines.clear(); }
    [[nodiscard]] std::span<std::uint64_t const> lines() const { return m_lines; }

private:
    std::vector<std::uint64_t> m_lines;
};

struct InputStart {
    std::uint64_t line { 0 };
    std::uint64_t column { 0 };
    bool operator==(InputStart const&) const = default;
};

enum class Redrawn : bool { No, Yes };

class CommandLog {
public:
    // `max_entries` 0 still keeps the newest entry.
    explicit CommandLog(std::uint64_t max_entries = 500);

    // A: closes a running entry without a status (the shell was interrupted) and remembers the
    // prompt line for the next command.
    void prompt_start(std::uint64_t line, Clock::time_point now);
    // C: opens an entry and returns its id. `command` is what the mark carried, or the text the
    // pane found for it otherwise, as exact as `fidelity` says; `label` marks a command Quorvex
    // ran itself. Only the shell's own marks give an exact text.
    std::uint64_t command_executed(std::uint64_t line, std::optional<std::string> command,
                                   std::optional<std::string> cwd, Clock::time_point now,
                                   std::optional<std::string> label = std::nullopt,
                                   CommandFidelity fidelity = CommandFidelity::ShownOnly,
                                   MarkedBy marked_by = MarkedBy::Program);
    // D: closes the running entry; the CommandCompleted to report (with the entry's whole text),
    // none when no entry was open or it has been evicted since.
    std::optional<pane_event::CommandCompleted> command_finished(std::uint64_t line,
                                                                 std::optional<std::int32_t> exit,
                                                                 Clock::time_point now);
    // The running entry's text was only part of what the shell ran: it is shown, never re-run.
    void running_not_whole();
    // The shell has ended: a command still running ended with it, with no status (none came).
    // Whether one was running.
    bool session_ended(Clock::time_point now);
    // The scrollback was cleared: no line number means anything any more.
    void forget_lines();
    // A prompt was drawn at `line`: the prompts of entries below it were erased or are about to
    // be written over, and so was one at `line` itself unless the prompt was only `redrawn` on
    // a row still holding it.
    void prompt_drawn(std::uint64_t line, Redrawn redrawn);

    [[nodiscard]] std::deque<CommandEntry> const& entries() const { return m_entries; }
    [[nodiscard]] CommandEntry const* find(std::uint64_t id) const;
    [[nodiscard]] CommandEntry const* running() const;
    // The newest entry that has finished; running ones are passed over.
    [[nodiscard]] CommandEntry const* newest_finished() const;
    [[nodiscard]] std::uint64_t capacity() const { return m_capacity; }
    [[nodiscard]] std::optional<std::uint64_t> last_prompt_line() const { return m_last_prompt_line; }

    // Where the user's input began (the last B mark outside the alternate screen); cleared by C.
    std::optional<InputStart> input_start;

private:
    CommandEntry* find_mutable(std::uint64_t id);

    std::optional<std::uint64_t> m_running_entry;
    std::optional<std::uint64_t> m_last_prompt_line;
    std::deque<CommandEntry> m_entries;
    std::uint64_t m_capacity;
    std::uint64_t m_next_entry_id { 1 };
};

// The first line of an entry's label, else of its command, for display: "command" without one.
[[nodiscard]] std::string command_first_line(CommandEntry const& entry);

// The label of an entry, else its command, whole; "command" without either.
[[nodiscard]] std::string command_text(CommandEntry const& entry);

// Where one line shows a command among other things (the status bar, a notification), this much
// of its shown form (sys::shown_text) is enough to know it by; a pasted here-document could be
// pages long.
inline constexpr std::size_t shown_command_characters = 200;

// Whether the command line a C mark reported is `typed`, the text Quorvex had the shell run: the
// exact marks carry it as it was sent, less the line breaks that end it; other integrations'
// marks carry control characters as spaces. The ends' blanks don't count.
[[nodiscard]] bool same_command_line(std::string_view reported, std::string_view typed);

// The row of the current view (top screen row 0, history rows negative) that shows absolute line
// `line`, given how many lines the full scrollback dropped and the history's length; none when
// the line was dropped.
[[nodiscard]] std::optional<std::int64_t> viewport_row(std::uint64_t line, std::uint64_t dropped,
                                                       std::uint64_t history);

// Where a prompt's gutter mark sits, as a fraction of the strip: its line among the `total` lines
// held (at most 1); none when the line was dropped.
[[nodiscard]] std::optional<float> gutter_fraction(std::uint64_t prompt_line, std::uint64_t dropped,
                                                   std::uint64_t total);

// Rows (viewport) from..to of an entry's output still held, clamped to the oldest history row and
// the last screen row; none when nothing of it is left or the entry has no output.
struct RowSpan {
    std::int64_t first { 0 };
    std::int64_t last { 0 };
    bool operator==(RowSpan const&) const = default;
};
[[nodiscard]] std::optional<RowSpan> output_rows(CommandEntry const& entry, std::uint64_t dropped,
                                                 std::uint64_t history, std::uint64_t screen_lines);

// Rows of the input a C mark at `line` closes: from the B position to the end of the row above
// the cursor; none when any of it has left the history or the range is empty.
struct InputRows {
    std::int64_t first_row { 0 };
    std::uint64_t first_column { 0 };
    std::int64_t last_row { 0 };
    bool operator==(InputRows const&) const = default;
};
[[nodiscard]] std::optional<InputRows> input_rows(InputStart start, std::uint64_t c_line,
                                                  std::uint64_t dropped, std::uint64_t history,
                                                  std::uint64_t screen_lines);

}
