#include "terminal/paste_owner.hpp"

#include "sys/file.hpp"
#include "sys/unique_fd.hpp"
#include "terminal/reader_probe.hpp"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace quorvex::terminal {

namespace {

// A stat line is some 300 bytes; a name of blanks and parentheses cannot make it reach this.
constexpr std::size_t max_stat_bytes = 1024;

std::optional<std::uint64_t> leader_start(pid_t group)
{
    auto const path = "/proc/" + std::to_string(group) + "/stat";
    sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    auto const text = sys::read_up_to(file.get(), max_stat_bytes);
    if (!text)
        return std::nullopt;
    auto const stat = parse_process_stat(*text);
    // A zombie leader is as good as gone: its number is free to come back once it is reaped.
    if (!stat || stat->pid != group || stat->state == 'Z')
        return std::nullopt;
    return stat->start_tick;
}

}

std::optional<ProcessGroup> group_in_front(int master, pid_t shell)
{
    if (master < 0)
        return std::nullopt;
    pid_t const id = ::tcgetpgrp(master);
    if (id <= 0)
        return std::nullopt;
    if (id == shell)
        return ProcessGroup { id, std::nullopt };
    return ProcessGroup { id, leader_start(id) };
}

bool paste_owner_in_front(std::optional<ProcessGroup> const& owner, std::optional<ProcessGroup> const& front)
{
    return owner && front && *owner == *front;
}

void PasteOwner::record(std::optional<ProcessGroup> group)
{
    sys::MutexLocker locker(m_lock);
    m_group = group;
}

std::optional<ProcessGroup> PasteOwner::get() const
{
    sys::MutexLocker locker(m_lock);
    return m_group;
}

}
