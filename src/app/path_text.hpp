#pragma once
// Directories as the window shows them to the user: compared by their components, written
// relative to the home directory, always as one line of visible text.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvex::app {

// Compares the normal components, so "/home/u/" and "/home//u" are "/home/u".
[[nodiscard]] bool same_directory(std::filesystem::path const& a, std::filesystem::path const& b);

// "~" for the home directory itself, "~/rest" below it (component by component, so /home/user
// is not below /home/u), else the whole path; as sys::unicode::to_visible_text shows it, since a
// program chose the directory it reports: a line feed would break the line it is shown on.
[[nodiscard]] std::string home_relative_text(std::filesystem::path const& path,
                                             std::optional<std::filesystem::path> const& home);

}
