#pragma once
// The theme picker's confirmation: the changed [colors] in memory, and the same change written
// into the settings file as a text edit that leaves the rest of the file as the user wrote it.

#include "config/schema.hpp"
#include "config/theme.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::config {

// A copy of `current` whose [colors] holds the picked preset: without follow_system only
// `preset` = `name` (overrides and the dark/light choices dropped); with it only preset_dark or
// preset_light, by `appearance`, changes.
[[nodiscard]] Config with_picked_preset(
    Config const& current, std::string_view name, Appearance appearance);

// Writes the same change into the file at `path`: without follow_system the [colors] table is
// replaced by one holding only `preset`; with it the one key is set. A missing file is created.
// The file is replaced through a temporary file beside its final target, so it is never left
// half-written. Returns the message for the user when something failed ("couldn't edit config:
// {}" when the file cannot be read or parsed, which leaves it untouched; "couldn't write config:
// {}" when the write fails).
[[nodiscard]] std::optional<std::string> write_picked_preset(std::filesystem::path const& path,
    std::string_view name, bool follow_system, Appearance appearance);

}
