#pragma once
// The receiving end of a clicked desktop notification: the process-wide activation channel and
// the task that brings the pane which raised the notification to the front, in whichever window
// holds it. Main thread only.

#include "ui/app.hpp"
#include "ui/entity.hpp"

#include <cstdint>

namespace quorvex::app {

// Creates the activation channel, installs its sender for the notification threads and starts
// the task that applies every id it receives. Once per process, before the first window opens.
void start_notification_activation(ui::App& app);

class Quorvex;

// Makes a window's root view known to the activation walk; Quorvex::create calls it.
void register_root_view(ui::WeakEntity<Quorvex> view);

// Applies one activated notification id: walks the open windows in the framework's order and
// lets the first root view that recorded the id show its pane (activating the application and
// that window); other windows are not searched. An id no window holds changes nothing.
void apply_notification_activation(ui::App& app, std::uint64_t id);

}
