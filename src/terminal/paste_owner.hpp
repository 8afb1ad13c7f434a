#pragma once
// Who asked for bracketed paste: the process group that was in front of the pseudo-terminal as
// the pane read the request (?2004h). A paste goes to the program in front only when that program
// is the group that asked. A shell's line editor leaves the mode on while a key binding's command
// runs (bash's `bind -x`), and a `cat` or `less` that command starts never asked for the markers
// it would get: they would land in its input or its command line.

#include "sys/thread_safety.hpp"

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace quorvex::terminal {

struct ProcessGroup {
    pid_t id { 0 };
    // When its leader started (procfs's field 22, clock ticks since boot), so a later group that
    // the system gives the same number is told apart. None for the pane's own child, whose
    // number no other group takes while the session lasts, and where the leader has exited (its
    // group may live on, and its number is not given out again before the group ends).
    std::optional<std::uint64_t> leader_start;
    bool operator==(ProcessGroup const&) const = default;
};

// The group in front of the pseudo-terminal behind `master` now; none when the system does not
// say. The group of `shell` costs one system call, any other a procfs read as well.
[[nodiscard]] std::optional<ProcessGroup> group_in_front(int master, pid_t shell);

// Whether the group in front asked for bracketed paste itself: it is the group recorded as the
// mode last went on. Unknown groups never match. The pane's own child counts like any other: it
// may be the program itself (`-e vim`); an integrated shell in front takes an inserted name as a
// request, and one without the integration gets nothing, before this is asked.
[[nodiscard]] bool paste_owner_in_front(std::optional<ProcessGroup> const& owner,
                                        std::optional<ProcessGroup> const& front);

// The group recorded at the last ?2004h. The reader thread records it with the terminal held,
// after the slice of output that turned the mode on; the pane reads it with the terminal held, so
// it sees the owner together with the mode.
class PasteOwner {
public:
    void record(std::optional<ProcessGroup> group);
    [[nodiscard]] std::optional<ProcessGroup> get() const;

private:
    mutable sys::Mutex m_lock;
    std::optional<ProcessGroup> m_group QV_GUARDED_BY(m_lock);
};

}
