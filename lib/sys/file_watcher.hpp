#pragma once
// DirectoryWatcher: inotify on one directory (not its subdirectories), debounced per path. A
// path is reported once no further event has come for it for the debounce interval, so a burst
// of writes, or an editor's save through a temporary file and a rename, settles into one batch.
// A path that keeps changing without a pause is reported anyway once its first unreported event
// is `max_delay` old (four debounce intervals), so a file rewritten more often than the interval
// still shows. Every kind of change counts (`WatchScope::Everything`): creation, modification,
// attribute change, removal, renaming in or out; events on the directory itself report the
// directory's path. `WatchScope::Names` hears only of entries that appear, vanish or are renamed,
// and of the directory itself going: the kernel then drops writes to files without waking anyone.
//
// Two threads of its own: one reads inotify (half the debounce interval after the first
// event of a burst, so a busy directory wakes it a few times a second, not once per write), one
// debounces and calls the handler. The handler runs
// on the debouncing thread only, never concurrently with itself, and never after the watcher's
// destructor has returned. It must not destroy its own watcher.

#include "sys/error.hpp"
#include "sys/thread_safety.hpp"
#include "sys/unique_fd.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sys {

enum class WatchScope : std::uint8_t { Everything, Names };

struct WatchEvent {
    std::filesystem::path path;
};

// One debounced batch in the order the paths first changed, or an error report (for example when
// the kernel's event queue overflowed and changes may have been lost).
using WatchBatch = Result<std::vector<WatchEvent>>;

class DirectoryWatcher {
public:
    using Handler = std::move_only_function<void(WatchBatch)>;

    [[nodiscard]] static Result<std::unique_ptr<DirectoryWatcher>> start(
        std::filesystem::path const& directory, std::chrono::milliseconds debounce,
        Handler handler);
    // A watcher of no directory yet; `watch` adds them.
    [[nodiscard]] static Result<std::unique_ptr<DirectoryWatcher>> start_empty(
        std::chrono::milliseconds debounce, Handler handler);

    // Watches one more directory (its direct entries only); for a directory watched already, the
    // new scope replaces the old.
    [[nodiscard]] Result<void> watch(std::filesystem::path const& directory, WatchScope scope = WatchScope::Everything);
    // Stops watching `directory`; an error when it was not watched.
    [[nodiscard]] Result<void> unwatch(std::filesystem::path const& directory);

    DirectoryWatcher(DirectoryWatcher const&) = delete;
    DirectoryWatcher& operator=(DirectoryWatcher const&) = delete;
    ~DirectoryWatcher();

private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        std::filesystem::path path;
        Clock::time_point first_event;
        Clock::time_point last_event;
    };

    DirectoryWatcher(std::chrono::milliseconds debounce, Handler handler, UniqueFd inotify,
        UniqueFd wake);

    void read_events();
    void debounce_events();
    void note(std::filesystem::path path, bool overflow);

    std::unordered_map<int, std::filesystem::path> m_directories QV_GUARDED_BY(m_lock);
    std::chrono::milliseconds m_debounce;
    std::chrono::milliseconds m_max_delay;
    // How long the reading thread lets events gather after the first of a burst.
    std::chrono::milliseconds m_coalesce;
    Handler m_handler; // touched by the debouncing thread only
    UniqueFd m_inotify;
    UniqueFd m_wake; // eventfd that stops the reading thread

    Mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Pending> m_pending QV_GUARDED_BY(m_lock);
    std::unordered_map<std::string, std::size_t> m_pending_index QV_GUARDED_BY(m_lock);
    bool m_overflow QV_GUARDED_BY(m_lock) { false };
    bool m_stopping QV_GUARDED_BY(m_lock) { false };

    std::thread m_reader;
    std::thread m_debouncer;
};

}
