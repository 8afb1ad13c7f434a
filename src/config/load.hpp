#pragma once
// The settings file: where it is, the fully commented file written on first run, loading (which
// never fails) and the re-reading a reload does (which reports every problem).

#include "config/schema.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::config {

// A Config as loaded when the program starts or a window opens, with at most one message for the
// user (shown as an error toast without a dismiss timer).
struct LoadedConfig {
    Config config;
    std::optional<std::string> error;
};

// QUORVEX_CONFIG when set (even empty), else TARNU_CONFIG when set, else
// ~/.config/quorvex/config.toml. In the last case a missing file is first copied from the legacy
// ~/.config/tarnu/config.toml when that is a regular file, with one line on standard error saying
// how it went. Never fails.
[[nodiscard]] std::filesystem::path config_path();

// Reads the settings file. A missing file is written with the first-run text and the defaults
// are used; an unreadable one gives the defaults silently and stays untouched; a file the reader
// refuses gives the defaults and "config error: {}" with the position line; otherwise the file's
// settings with the first validation message, if any.
[[nodiscard]] LoadedConfig load();

// The reload's read of the file at `path`: the settings, or the message to show ("config
// unreadable: {}", "config error: {}", or the validation message).
[[nodiscard]] std::expected<Config, std::string> reread(std::filesystem::path const& path);

// The embedded first-run text with its keystroke examples turned into this platform's keys.
[[nodiscard]] std::string first_run_text();

// The first line with visible text, trimmed of white space; "parse failed" when there is none.
[[nodiscard]] std::string first_nonblank_line(std::string_view text);

}
