#pragma once
// The settings watcher of a window: a thread watching the settings file's directory (not its
// subdirectories) that sends one wake-up per quiet batch of changes naming the file. The root
// view's reload task re-reads the file on each wake-up (Quorvex::reload_config).

#include "ui/channel.hpp"

#include <filesystem>
#include <memory>
#include <thread>

namespace quorvex::app {

struct SettingsChanged {};

class SettingsWatcher {
public:
    // None when the directory cannot be watched.
    static std::unique_ptr<SettingsWatcher> start(std::filesystem::path const& file,
                                                  ui::Sender<SettingsChanged> sender);
    ~SettingsWatcher();
    SettingsWatcher(SettingsWatcher const&) = delete;
    SettingsWatcher& operator=(SettingsWatcher const&) = delete;

private:
    SettingsWatcher() = default;
    int m_inotify { -1 };
    int m_stop { -1 };
    std::thread m_thread;
};

}
