#pragma once
// The settings watcher of a window: config::watch_settings (the settings file's directory, not its
// subdirectories, one wake-up per quiet batch of changes naming the file) sending on a channel
// of the window's loop. The root view's reload task re-reads the file on each wake-up
// (Quorvex::reload_config), which config::compare_for_reload turns into what to apply.

#include "sys/file_watcher.hpp"
#include "ui/channel.hpp"

#include <filesystem>
#include <memory>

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
    std::unique_ptr<sys::DirectoryWatcher> m_watcher;
};

}
