#include "sys/file_watcher.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sys {

namespace {

constexpr std::uint32_t names_mask = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t everything_mask = names_mask | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

}

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::start(
    std::filesystem::path const& directory, std::chrono::milliseconds debounce, Handler handler)
{
    auto watcher = start_empty(debounce, std::move(handler));
    if (!watcher)
        return watcher;
    if (auto watched = (*watcher)->watch(directory); !watched)
        return std::unexpected(watched.error());
    return watcher;
}

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::start_empty(
    std::chrono::milliseconds debounce, Handler handler)
{
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify)
        return std::unexpected(Error::from_errno("inotify_init1", errno));
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake)
        return std::unexpected(Error::from_errno("eventfd", errno));
    return std::unique_ptr<DirectoryWatcher>(
        new DirectoryWatcher(debounce, std::move(handler), std::move(inotify), std::move(wake)));
}

Result<void> DirectoryWatcher::watch(std::filesystem::path const& directory, WatchScope scope)
{
    MutexLocker locker(m_lock);
    // Adding a watch for a directory watched already replaces its mask and keeps its descriptor.
    auto const mask = scope == WatchScope::Names ? names_mask : everything_mask;
    int const descriptor = ::inotify_add_watch(m_inotify.get(), directory.c_str(), mask | IN_ONLYDIR);
    if (descriptor < 0)
        return std::unexpected(Error::from_errno("watching " + directory.string(), errno));
    m_directories[descriptor] = directory;
    return {};
}

Result<void> DirectoryWatcher::unwatch(std::filesystem::path const& directory)
{
    MutexLocker locker(m_lock);
    auto found = std::find_if(m_directories.begin(), m_directories.end(),
        [&](auto const& entry) { return entry.second == directory; });
    if (found == m_directories.end())
        return std::unexpected(Error(directory.string() + " is not watched", EINVAL));
    int const descriptor = found->first;
    m_directories.erase(found);
    if (::inotify_rm_watch(m_inotify.get(), descriptor) != 0)
        return std::unexpected(Error::from_errno("unwatching " + directory.string(), errno));
    return {};
}

DirectoryWatcher::DirectoryWatcher(
    std::chrono::milliseconds debounce, Handler handler, UniqueFd inotify, UniqueFd wake)
    : m_debounce(debounce)
    , m_max_delay(debounce * 4)
    , m_coalesce(debounce / 2)
    , m_handler(std::move(handler))
    , m_inotify(std::move(inotify))
    , m_wake(std::move(wake))
{
    m_reader = std::thread([this] { read_events(); });
    m_debouncer = std::thread([this] { debounce_events(); });
    ::pthread_setname_np(m_reader.native_handle(), "quorvex-watch");
    ::pthread_setname_np(m_debouncer.native_handle(), "quorvex-settle");
}

DirectoryWatcher::~DirectoryWatcher()
{
    {
        MutexLocker locker(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    std::uint64_t const one = 1;
    static_cast<void>(::write(m_wake.get(), &one, sizeof one));
    m_reader.join();
    m_debouncer.join();
}

void DirectoryWatcher::note(std::filesystem::path path, bool overflow)
{
    {
        MutexLocker locker(m_lock);
        auto const now = Clock::now();
        if (overflow) {
            m_overflow = true;
        } else {
            // Indexed by name: a burst of thousands of new files must not cost a scan per event.
            auto [found, inserted] = m_pending_index.try_emplace(path.native(), m_pending.size());
            // The debouncing thread needs waking only when it waits for nothing: a path that is
            // pending already, or one that joins others, is due no sooner than the deadline it
            // waits for (and, waking then, it finds the deadlines that moved on).
            bool const was_idle = m_pending.empty();
            if (inserted)
                m_pending.push_back({ std::move(path), now, now });
            else
                m_pending[found->second].last_event = now;
            if (!was_idle)
                return;
        }
    }
    m_changed.notify_all();
}

void DirectoryWatcher::read_events()
{
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1 + 4096];
    pollfd fds[2] { { m_inotify.get(), POLLIN, 0 }, { m_wake.get(), POLLIN, 0 } };
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        // Let a burst gather in the kernel's queue before reading it (which also merges repeated
        // identical events): a directory written a hundred times a second then costs a few reads
        // a second instead of one per write. The delay is small next to the debounce interval.
        pollfd wake { m_wake.get(), POLLIN, 0 };
        if (::poll(&wake, 1, static_cast<int>(m_coalesce.count())) > 0)
            return;
        for (;;) {
            ssize_t const length = ::read(m_inotify.get(), buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer + offset, sizeof event);
                char const* name = buffer + offset + sizeof(inotify_event);
                std::filesystem::path directory;
                {
                    MutexLocker locker(m_lock);
                    auto found = m_directories.find(event.wd);
                    if (found != m_directories.end())
                        directory = found->second;
                    if (event.mask & IN_IGNORED)
                        m_directories.erase(event.wd);
                }
                if (event.mask & IN_Q_OVERFLOW)
                    note({}, true);
                else if (directory.empty())
                    ; // a watch removed meanwhile
                else if (event.len > 0 && *name)
                    note(directory / std::string(name, ::strnlen(name, event.len)), false);
                else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB))
                    note(directory, false);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
    }
}

void DirectoryWatcher::debounce_events()
{
    for (;;) {
        std::vector<WatchEvent> ripe;
        bool overflow = false;
        {
            MutexLocker locker(m_lock);
            std::unique_lock native(m_lock.native(), std::adopt_lock);
            for (;;) {
                if (m_stopping)
                    break;
                auto const now = Clock::now();
                overflow = std::exchange(m_overflow, false);
                // Paths that settle within a tenth of the interval of a ripe one go along with it:
                // the events of one save (a temporary file, then the rename onto the name) arrive
                // microseconds apart and belong in one batch.
                // A path that never pauses is due `m_max_delay` after its first event.
                auto const due = [&](Pending const& pending) {
                    return std::min(pending.last_event + m_debounce, pending.first_event + m_max_delay);
                };
                bool const any_ripe = std::any_of(m_pending.begin(), m_pending.end(),
                    [&](Pending const& pending) { return due(pending) <= now; });
                auto const early = any_ripe ? m_debounce / 10 : std::chrono::milliseconds(0);
                auto next = Clock::time_point::max();
                std::vector<Pending> waiting;
                for (auto& pending : m_pending) {
                    if (due(pending) - early <= now) {
                        ripe.push_back({ std::move(pending.path) });
                    } else {
                        next = std::min(next, due(pending));
                        waiting.push_back(std::move(pending));
                    }
                }
                m_pending = std::move(waiting);
                if (!ripe.empty()) {
                    m_pending_index.clear();
                    for (std::size_t i = 0; i < m_pending.size(); ++i)
                        m_pending_index.emplace(m_pending[i].path.native(), i);
                }
                if (overflow || !ripe.empty())
                    break;
                if (next == Clock::time_point::max())
                    m_changed.wait(native);
                else
                    m_changed.wait_until(native, next);
            }
            native.release(); // the MutexLocker unlocks
            if (m_stopping)
                return;
        }
        if (overflow)
            m_handler(std::unexpected(
                Error("the file system's event queue overflowed; changes may have been missed")));
        if (!ripe.empty())
            m_handler(std::move(ripe));
    }
}

}
