/*
 * Turns a shell's prompt, start and finish marks into a bounded queue of command entries, and
 * absolute line numbers into rows of the view. A prompt leaves its line in m_last_prompt_line; the
 * next command moves that line into a new entry and makes the entry's id the running one. A
 * finish, a new prompt or the session's end takes the id out again, so an entry is closed at most
 * once. The free functions at the end keep no state and work only from the numbers and texts they
 * are given.
 */
#include "terminal/command_log.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <chrono>

namespace quorvex::terminal {

void PromptLines::push(std::uint64_t line)
{
    // The lines rise, so those above the new one are all at the back. With 10, 20, 30 held, a push
    // of 20 drops 30, finds 20 in place and leaves 10, 20.
    while (!m_lines.empty() && m_lines.back() > line)
        m_lines.pop_back();
    if (!m_lines.empty() && m_lines.back() == line)
        return;
    // Room is made only once a line is sure to be added, so redrawing the last prompt of a full
    // list does not cost the oldest one.
    if (m_lines.size() >= max_lines)
        m_lines.erase(m_lines.begin());
    m_lines.push_back(line);
}

// At least one entry is kept because command_executed reads the newest entry right after evicting,
// which needs a queue that is not empty.
CommandLog::CommandLog(std::uint64_t max_entries)
    : m_capacity(std::max<std::uint64_t>(max_entries, 1))
{
}

CommandEntry* CommandLog::find_mutable(std::uint64_t id)
{
    // Ids grow with the position, so the entry sits at a known distance from the oldest one.
    if (m_entries.empty() || id < m_entries.front().id)
        return nullptr;
    // Cannot wrap, as smaller ids were turned away above. With ids 5, 6, 7 held, id 6 gives index
    // 1, and id 8 gives 3 and fails the size test.
    auto const index = id - m_entries.front().id;
    if (index >= m_entries.size() || m_entries[index].id != id)
        return nullptr;
    return &m_entries[index];
}

CommandEntry const* CommandLog::find(std::uint64_t id) const
{
    // The cast only shares the lookup: find_mutable changes nothing itself and the result is const
    // again.
    return const_cast<CommandLog*>(this)->find_mutable(id);
}

CommandEntry const* CommandLog::running() const
{
    return m_running_entry ? find(*m_running_entry) : nullptr;
}

CommandEntry const* CommandLog::newest_finished() const
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->finished())
            return &*it;
    return nullptr;
}

void CommandLog::prompt_start(std::uint64_t line, Clock::time_point now)
{
    m_last_prompt_line = line;
    // Emptying the id here means a finish mark that arrives after this prompt closes nothing and
    // reports nothing.
    auto const running = std::exchange(m_running_entry, std::nullopt);
    if (!running)
        return;
    if (auto* entry = find_mutable(*running)) {
        entry->ended = now;
        // A prompt can be drawn above the output's start, after a screen erase for instance.
        // Output from 40 with a prompt at 12 becomes 40..40, which output_rows takes as empty.
        if (entry->output)
            entry->output->second = std::max(entry->output->first, line);
    }
}

std::uint64_t CommandLog::command_executed(std::uint64_t line, std::optional<std::string> command,
                                           std::optional<std::string> cwd, Clock::time_point now,
                                           std::optional<std::string> label, CommandFidelity fidelity,
                                           MarkedBy marked_by)
{
    CommandEntry entry;
    entry.id = m_next_entry_id++;
    // Taken, not copied: a second command without a prompt in between gets no prompt line.
    entry.prompt_line = std::exchange(m_last_prompt_line, std::nullopt);
    // The range stays empty until the entry is closed with a line, so a running command has no
    // output rows.
    entry.output = std::pair { line, line };
    entry.marked_by = marked_by;
    // Exact passed without a text, or with a program's marks, is lowered here.
    entry.fidelity = command && marked_by == MarkedBy::Shell ? fidelity : CommandFidelity::ShownOnly;
    entry.command = std::move(command);
    entry.label = std::move(label);
    entry.cwd = std::move(cwd);
    entry.started = now;
    m_entries.push_back(std::move(entry));
    // Dropping only from the front keeps the ids consecutive, which find_mutable's index relies
    // on.
    while (m_entries.size() > m_capacity)
        m_entries.pop_front();
    m_running_entry = m_entries.back().id;
    input_start.reset();
    return m_entries.back().id;
}

std::optional<pane_event::CommandCompleted> CommandLog::command_finished(std::uint64_t line,
                                                                         std::optional<std::int32_t> exit,
                                                                         Clock::time_point now)
{
    auto const running = std::exchange(m_running_entry, std::nullopt);
    if (!running)
        return std::nullopt;
    auto* entry = find_mutable(*running);
    if (!entry)
        return std::nullopt;
    entry->ended = now;
    entry->exit = exit;
    if (entry->output)
        entry->output->second = std::max(entry->output->first, line);
    // A `now` before the start counts as zero, since a negative duration would wrap in the
    // unsigned fields below. A run of 2.5 s is reported as 2 seconds and 500000000 nanoseconds.
    auto const took = std::max(now - entry->started, Clock::duration::zero());
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(took);
    return pane_event::CommandCompleted {
        .seconds = static_cast<std::uint64_t>(seconds.count()),
        .nanoseconds = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(took - seconds).count()),
        .exit_status = exit,
        .command = command_text(*entry),
    };
}

void CommandLog::running_not_whole()
{
    // Works only before the entry is closed; afterwards there is no running id and nothing
    // changes.
    if (auto* entry = m_running_entry ? find_mutable(*m_running_entry) : nullptr)
        entry->fidelity = CommandFidelity::ShownOnly;
}

bool CommandLog::session_ended(Clock::time_point now)
{
    auto const running = std::exchange(m_running_entry, std::nullopt);
    auto* entry = running ? find_mutable(*running) : nullptr;
    if (entry)
        entry->ended = now;
    // Otherwise the first command of a following session could take over a prompt line or input
    // start of this one.
    input_start.reset();
    m_last_prompt_line.reset();
    return entry != nullptr;
}

void CommandLog::forget_lines()
{
    m_last_prompt_line.reset();
    // Texts, statuses and times stay. A running entry loses its range too, which is why the
    // closing methods test `output` before setting its end.
    for (auto& entry : m_entries) {
        entry.prompt_line.reset();
        entry.output.reset();
    }
}

void CommandLog::prompt_drawn(std::uint64_t line, Redrawn redrawn)
{
    for (auto& entry : m_entries) {
        // With prompts at 10, 20 and 30, a new prompt at 20 clears 20 and 30, while a redrawn one
        // clears only 30.
        if (entry.prompt_line && (*entry.prompt_line > line || (*entry.prompt_line == line && redrawn == Redrawn::No)))
            entry.prompt_line.reset();
    }
}

std::string command_first_line(CommandEntry const& entry)
{
    auto const& shown = entry.label ? entry.label : entry.command;
    // A label that is present but empty still hides the command, and the placeholder is returned.
    if (!shown || shown->empty())
        return "command";
    std::string_view line = *shown;
    line = line.substr(0, line.find('\n'));
    return std::string(sys::unicode::trim_ascii(line));
}

std::string command_text(CommandEntry const& entry)
{
    auto const& shown = entry.label ? entry.label : entry.command;
    if (!shown || shown->empty())
        return "command";
    return *shown;
}

bool same_command_line(std::string_view reported, std::string_view typed)
{
    auto trim = [](std::string_view text) {
        // The cast matters where char is signed: the bytes of a UTF-8 character would be negative,
        // pass as below 0x20 and be trimmed.
        auto blank = [](char c) { return sys::unicode::is_ascii_space(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
        return text;
    };
    reported = trim(reported);
    typed = trim(typed);
    if (reported.size() != typed.size())
        return false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        auto const c = static_cast<unsigned char>(typed[i]);
        bool const control = c < 0x20 || c == 0x7f;
        // The allowance goes one way: typed "a\nb" matches a reported "a b", but typed "a b" does
        // not match a reported "a\nb".
        if (reported[i] != typed[i] && !(control && reported[i] == ' '))
            return false;
    }
    return true;
}

std::optional<std::int64_t> viewport_row(std::uint64_t line, std::uint64_t dropped, std::uint64_t history)
{
    if (line < dropped)
        return std::nullopt;
    return static_cast<std::int64_t>(line - dropped) - static_cast<std::int64_t>(history);
}

std::optional<float> gutter_fraction(std::uint64_t prompt_line, std::uint64_t dropped, std::uint64_t total)
{
    if (prompt_line < dropped || total == 0)
        return std::nullopt;
    return std::min(static_cast<float>(prompt_line - dropped) / static_cast<float>(total), 1.0f);
}

std::optional<RowSpan> output_rows(CommandEntry const& entry, std::uint64_t dropped,
                                   std::uint64_t history, std::uint64_t screen_lines)
{
    if (!entry.output || entry.output->first >= entry.output->second)
        return std::nullopt;
    auto const top = -static_cast<std::int64_t>(history);
    // Output whose first lines fell off the top is taken from the oldest row still held.
    auto const first = std::max(viewport_row(entry.output->first, dropped, history).value_or(top), top);
    auto const end = viewport_row(entry.output->second, dropped, history);
    if (!end)
        return std::nullopt;
    // The end is excluded, hence the -1. With nothing dropped, a history of 100 and 24 screen
    // lines, output 90..110 gives rows -10 to 9.
    auto const last = std::min(*end - 1, static_cast<std::int64_t>(screen_lines) - 1);
    if (last < first)
        return std::nullopt;
    return RowSpan { first, last };
}

std::optional<InputRows> input_rows(InputStart start, std::uint64_t c_line, std::uint64_t dropped,
                                    std::uint64_t history, std::uint64_t screen_lines)
{
    if (c_line == 0)
        return std::nullopt;
    auto const first = viewport_row(start.line, dropped, history);
    auto const below = viewport_row(c_line, dropped, history);
    if (!first || !below)
        return std::nullopt;
    auto const last = *below - 1;
    if (last > static_cast<std::int64_t>(screen_lines) - 1 || *first > last
        || *first < -static_cast<std::int64_t>(history))
        return std::nullopt;
    return InputRows { *first, start.column, last };
}

}
