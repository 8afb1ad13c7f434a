#pragma once
// The settings watcher: the directory holding the settings file is watched (inotify, 200 ms
// debounce), and each debounced batch that names the settings file sends one reload signal.

#include "sys/file_watcher.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvex::config {

inline constexpr std::chrono::milliseconds settings_debounce { 200 };

// Filters debounced batches by the settings file's name (its last path component, compared byte
// for byte; the directory part is not compared) and sends at most one signal per batch. Error
// reports are dropped. Runs on the watcher's debouncing thread; touches only its own members.
class WatchHandler {
public:
    // Sends one reload signal; returns false once the receiving reload task has gone.
    using Send = std::move_only_function<bool()>;

    WatchHandler(std::string file_name, Send send);

    void operator()(sys::WatchBatch const& batch);

private:
    std::string m_file_name;
    Send m_send;
    bool m_receiver_gone { false };
};

// Starts watching the directory of `path` for the settings file. Nothing (no watcher) when the
// path has no parent directory or no file name, or when the directory cannot be watched.
[[nodiscard]] std::unique_ptr<sys::DirectoryWatcher> watch_settings(
    std::filesystem::path const& path, WatchHandler::Send send);

}
