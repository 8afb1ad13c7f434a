#include "terminal/reader_check.hpp"

#include <algorithm>
#include <array>

namespace quorvex::terminal {

namespace {

// Where a shell sleeps in a read of the terminal (wait_woken since Linux 4.x, the others before
// it; a write held up by a full output queue sleeps in wait_woken too, for a moment), and where
// it sleeps in a poll or select over it (with the descriptors zle watches, or readline's).
constexpr std::array<std::string_view, 3> terminal_reads { "wait_woken", "n_tty_read", "tty_read" };
constexpr std::array<std::string_view, 5> select_waits {
    "poll_schedule_timeout", "do_select", "do_sys_poll", "core_sys_select", "ep_poll",
};

// A wchan the kernel does not show ("0", empty, or no file) tells nothing.
bool wchan_known(std::optional<std::string> const& wchan)
{
    return wchan && !wchan->empty() && *wchan != "0";
}

template<std::size_t Count>
bool wchan_among(std::optional<std::string> const& wchan, std::array<std::string_view, Count> const& waits)
{
    // Names may carry a compiler's suffix (".constprop.0").
    return wchan_known(wchan) && std::any_of(waits.begin(), waits.end(), [&](std::string_view wait) {
               return std::string_view(*wchan).starts_with(wait);
           });
}

// Without a `children` file, where the shell sleeps tells a wait for a child (a command
// substitution's pipe, a wait for its end) from its line editor's wait for a key; a wchan not
// shown leaves that half of the check out.
bool shell_waits_on_another(std::optional<std::string> const& wchan)
{
    return wchan_known(wchan) && !wchan_among(wchan, terminal_reads) && !wchan_among(wchan, select_waits);
}

}

std::string_view reader_busy_text(ReaderBusy why)
{
    switch (why) {
    case ReaderBusy::ProgramReading:
        return "a program started from the prompt is reading the terminal";
    case ReaderBusy::NotLineEditor:
        return "the terminal is not in the line editor's mode";
    case ReaderBusy::PromptPending:
        return "the shell has not drawn its prompt since the last request";
    case ReaderBusy::KeysUnread:
        break;
    }
    return "keys you typed have not been read yet";
}

namespace {

// The children of the shell in its group that count as reading the terminal.
template<typename Visit>
void for_each_member(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc, Visit visit)
{
    if (!snapshot.children)
        return;
    pid_t const group = snapshot.shell_group.value_or(snapshot.shell);
    for (auto const& child : *snapshot.children) {
        // The rc's jobs stay in the group for good, and read nothing of the terminal's; one that
        // has ended reads nothing either.
        if (child.group != group || child.state == 'Z' || child.state == 'X')
            continue;
        if (rc && started_by_rc(child, *rc))
            continue;
        visit(child);
    }
}

bool running(ShellChild const& child)
{
    return child.state == 'R' || child.state == 'D';
}

// Whether the look fails only for members that are all running: none waits for a key now.
bool only_running_members(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc)
{
    bool any = false;
    bool all_running = true;
    for_each_member(snapshot, rc, [&](ShellChild const& child) {
        any = true;
        all_running = all_running && running(child);
    });
    return any && all_running;
}

}

bool waits_in_select(std::optional<std::string> const& wchan)
{
    return wchan_among(wchan, select_waits);
}

bool child_running(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc)
{
    bool any = false;
    for_each_member(snapshot, rc, [&](ShellChild const& child) { any = any || running(child); });
    return any;
}

bool started_by_rc(ShellChild const& child, RcJobs const& rc)
{
    return std::find(rc.pids.begin(), rc.pids.end(), child.pid) != rc.pids.end() && child.start_tick <= rc.tick + 1;
}

std::optional<ReaderBusy> reader_busy(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc,
                                      EnteredLines lines)
{
    // The shell alone in front: the terminal's foreground group is the shell's ...
    pid_t const group = snapshot.shell_group.value_or(snapshot.shell);
    if (snapshot.foreground <= 0 || snapshot.foreground != group)
        return ReaderBusy::ProgramReading;
    // ... and nothing it started from the prompt is in that group.
    bool member = false;
    for_each_member(snapshot, rc, [&](ShellChild const&) { member = true; });
    if (member || (!snapshot.children && shell_waits_on_another(snapshot.wchan)))
        return ReaderBusy::ProgramReading;
    // The line editor has the terminal: readline and zle turn canonical mode and echo off.
    if (!snapshot.modes || snapshot.modes->canonical || snapshot.modes->echo)
        return ReaderBusy::NotLineEditor;
    // Nothing typed waits: none in the queue, none on its way there, none the shell is still
    // acting on (it is asleep; it sleeps while a child runs too, which the first check covers).
    if (!snapshot.queued_input || *snapshot.queued_input != 0 || snapshot.writes_waiting
        || snapshot.since_write < write_settle_time)
        return ReaderBusy::KeysUnread;
    if (snapshot.shell_state && *snapshot.shell_state != 'S')
        return ReaderBusy::KeysUnread;
    // Every line entered has had its prompt: until then the line may be starting a program the
    // request's keys would reach.
    if (snapshot.line_unsettled && lines == EnteredLines::Hold)
        return ReaderBusy::KeysUnread;
    // Nor may it go before the prompt after a line a request had accepted: the prompt commands
    // that run first may read an answer, as an entered line's program may.
    if (snapshot.prompt_pending)
        return ReaderBusy::PromptPending;
    // The shell sleeps where its line editor waits: in the line editor's modes, a `read` it runs
    // from a key binding would take the keys as its text.
    if (snapshot.editor_wait == EditorWait::Select && wchan_among(snapshot.wchan, terminal_reads))
        return ReaderBusy::ProgramReading;
    return std::nullopt;
}

ReaderVerdict judge_reader(ReaderSnapshot const& snapshot, std::optional<RcJobs> const& rc, EnteredLines lines,
                           ReaderWait waited)
{
    auto const why = reader_busy(snapshot, rc, lines);
    if (!why)
        return {};
    if (*why == ReaderBusy::PromptPending && waited.since_arrival < prompt_return_limit)
        return { ReaderVerdict::Kind::Retry, *why };
    if (waited.since_arrival < running_member_limit) {
        if (std::min(waited.since_arrival, waited.since_running_child) < reader_retry_limit)
            return { ReaderVerdict::Kind::Retry, *why };
        bool const shell_in_front
            = snapshot.foreground > 0 && snapshot.foreground == snapshot.shell_group.value_or(snapshot.shell);
        if (*why == ReaderBusy::ProgramReading && shell_in_front && only_running_members(snapshot, rc))
            return { ReaderVerdict::Kind::Retry, *why };
    }
    return { ReaderVerdict::Kind::Refuse, *why };
}

}
