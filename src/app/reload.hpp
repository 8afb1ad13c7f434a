#pragma once
// The settings watcher of a window: config::watch_settings (the settings file's directory, not its
// subdirectories, one wake-up per quiet batch of changes naming the file) sending on a channel
// of the window's loop. The root view's reload task re-reads the file on each wake-up
// (Quorvex::reload_config), which config::compare_for_reload turns into what to apply.

#include "sys/file_watcher.hpp"
#include "ui/channel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quorvex::app {

struct SettingsChanged {};

// What the settings file is on disk (modification time and size): two that differ tell that the
// file changed in between. None when it cannot be read.
struct SettingsStamp {
    std::filesystem::file_time_type time;
    std::uintmax_t size { 0 };
    bool operator==(SettingsStamp const&) const = default;
};
[[nodiscard]] std::optional<SettingsStamp> settings_stamp(std::filesystem::path const& file);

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
