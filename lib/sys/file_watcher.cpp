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

constexpr std::uint32_t watch_mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

}

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::start(
    std::filesystem::path const& directory, std::chrono::milliseconds debounce, Handler handler)
{
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify)
        return std::unexpected(Error::from_errno("inotify_init1", errno));
    if (::inotify_add_watch(inotify.get(), directory.c_str(), watch_mask | IN_ONLYDIR) < 0)
        return std::unexpected(Error::from_errno("watching " + directory.string(), errno));
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake)
        return std::unexpected(Error::from_errno("eventfd", errno));
    return std::unique_ptr<DirectoryWatcher>(new DirectoryWatcher(
        directory, debounce, std::move(handler), std::move(inotify), std::move(wake)));
}

DirectoryWatcher::DirectoryWatcher(std::filesystem::path directory,
    std::chrono::milliseconds debounce, Handler handler, UniqueFd inotify, UniqueFd wake)
    : m_directory(std::move(directory))
    , m_debounce(debounce)
    , m_handler(std::move(handler))
    , m_inotify(std::move(inotify))
    , m_wake(std::move(wake))
{
    m_reader = std::thread([this] { read_events(); });
    m_debouncer = std::thread([this] { debounce_events(); });
    ::pthread_setname_np(m_reader.native_handle(), "quorvex-watch");
    ::pthread_setname_np(m_debouncer.native_handle(), "quorvex-debounce");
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
            auto found = std::find_if(m_pending.begin(), m_pending.end(),
                [&](Pending const& pending) { return pending.path == path; });
            if (found != m_pending.end())
                found->last_event = now;
            else
                m_pending.push_back({ std::move(path), now });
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
        for (;;) {
            ssize_t const length = ::read(m_inotify.get(), buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer + offset, sizeof event);
                char const* name = buffer + offset + sizeof(inotify_event);
                if (event.mask & IN_Q_OVERFLOW)
                    note({}, true);
                else if (event.len > 0 && *name)
                    note(m_directory / std::string(name, ::strnlen(name, event.len)), false);
                else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB))
                    note(m_directory, false);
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
                bool const any_ripe = std::any_of(m_pending.begin(), m_pending.end(),
                    [&](Pending const& pending) { return now - pending.last_event >= m_debounce; });
                auto const threshold = any_ripe ? m_debounce - m_debounce / 10 : m_debounce;
                auto next = Clock::time_point::max();
                for (auto it = m_pending.begin(); it != m_pending.end();) {
                    if (now - it->last_event >= threshold) {
                        ripe.push_back({ std::move(it->path) });
                        it = m_pending.erase(it);
                    } else {
                        next = std::min(next, it->last_event + m_debounce);
                        ++it;
                    }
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
