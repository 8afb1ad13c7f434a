#pragma once
// Opening a window: its bounds from window.txt, its options, and its root view. The only way the
// program opens windows (the first at start, further ones by New Window).

#include "app/window_geometry.hpp"
#include "config/schema.hpp"
#include "config/theme.hpp"
#include "ui/app.hpp"
#include "ui/platform.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::app {

// Transparent below full opacity, blurred when [window] blur asks for it too.
[[nodiscard]] ui::WindowBackgroundAppearance background_appearance(config::WindowConfig const& window);

// The options of a new window: bounds from the text of window.txt (or the default 1200 x 800
// centred on `display`) kept inside the display's work area, title "quorvex", minimum size
// 400 x 300. An opaque window is filled with the background of the theme `appearance` picks
// until its first frame is drawn.
[[nodiscard]] ui::WindowOptions window_options(config::Config const& config,
                                               std::optional<std::string_view> window_text,
                                               std::optional<ui::DisplayInfo> display,
                                               std::string app_id,
                                               config::Appearance appearance = config::Appearance::Dark);

// The display a window with the saved bounds of `window_text` opens on: the one holding their
// top-left corner, else the first (the primary); none without displays.
[[nodiscard]] std::optional<ui::DisplayInfo> display_of_saved_bounds(std::optional<std::string_view> window_text,
                                                                     std::vector<ui::DisplayInfo> const& displays);

// The measure window.txt keeps and a window opens with: the frame's top-left corner (where a
// window manager places a window it frames) and the content size. Saving the outer size and
// opening with it as the content size grew the window by the frame at every launch.
[[nodiscard]] WindowBounds saved_bounds_of(ui::Window const& window);

// Opens a window whose root view is a Quorvex built from these arguments. A window the platform
// cannot open stops the process with "quorvex: failed to open window: " and the reason.
// `bounds` replaces the saved bounds (a window opened from another one).
ui::Window* open_window(ui::App& app, std::shared_ptr<config::Config const> config,
                        std::optional<std::string> initial_message,
                        std::optional<std::filesystem::path> directory,
                        std::optional<std::vector<std::string>> command, bool restore_workspaces,
                        std::optional<WindowBounds> bounds = std::nullopt);

}
