#pragma once
// The application's start and quit: what the program does between the framework's launch
// and its end. All of it runs on the main thread inside the framework's run.

#include "config/load.hpp"
#include "ui/app.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::app {

// Once, when the framework has started, in this order: quits the application when its last
// window closes; registers the fonts (`register_fonts`, may be empty); registers the actions and
// binds the keymap of `settings` (its warnings are the windows' to show); installs the
// application-level handlers; installs the notification activation channel; opens the first
// window, which runs `command` when given and otherwise restores the pinned workspaces.
void start_application(ui::App& app, config::LoadedConfig settings,
                       std::optional<std::vector<std::string>> command,
                       std::function<void(ui::App&)> const& register_fonts = {});

// The handlers of the actions that concern the application rather than a window: quit, hide,
// hide others, the web pages (about, help, report issue) and a first window when none is open.
// A focused window's own handlers of About and NewWindow run instead of these. Install once.
void install_application_actions(ui::App& app);

// After a window closed: quits when none is left.
void quit_when_last_window_closed(ui::App& app);

}
