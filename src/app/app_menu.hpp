#pragma once
// The application's menus as the window draws them: six fixed menus of labelled actions, and the
// key hint shown beside an entry. Nothing is handed to the desktop as a native menu bar; the
// root view draws the button and the panel (app_menu.cpp). Immutable data, any thread.

#include "keymap/actions.hpp"
#include "keymap/resolve.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::app {

// A separator (no action) or a labelled action.
struct AppMenuEntry {
    std::string_view label;
    std::optional<Action> action;

    [[nodiscard]] bool is_separator() const { return !action; }
    bool operator==(AppMenuEntry const&) const = default;
};

struct AppMenu {
    std::string_view name;
    std::vector<AppMenuEntry> entries;
};

// "Quorvex", "File", "Edit", "View", "Window" and "Help", in that order.
[[nodiscard]] std::vector<AppMenu> app_menus();

// The display text of the first binding of the catalogue row of `action` (the user's before the
// defaults); none when the action has no binding.
[[nodiscard]] std::optional<std::string> menu_key_hint(Action action, keymap::ResolvedKeymap const& keymap);

}
