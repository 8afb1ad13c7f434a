#pragma once
// The application's start, reopen and quit: what the program does between the framework's launch
// and its end. All of it runs on the main thread inside the framework's run.

#include "config/load.hpp"
#include "ui/app.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvex::app {

// Once, when the framework has started: quits the application when its last window closes, and
// opens the first window, which runs `command` when given and otherwise restores the pinned
// workspaces.
void start_application(ui::App& app, config::LoadedConfig settings,
                       std::optional<std::vector<std::string>> command);

// The desktop asked to reopen the application: one more window with freshly loaded settings and
// the pinned workspaces restored.
void reopen_window(ui::App& app);

// After a window closed: quits when none is left.
void quit_when_last_window_closed(ui::App& app);

}
