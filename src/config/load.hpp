#pragma once
// The settings file: where it is, the fully commented file written on first run, loading (which
// never fails) and the re-reading a reload does (which reports every problem).

#include "config/schema.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::config {

// The largest settings file read. The file is the user's own, but a link to /dev/zero or a FIFO
// in its place must not grow or hold the program; a real one is a few KiB.
inline constexpr std::size_t max_config_bytes = 1u << 20;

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
// are used; an unreadable one (a FIFO, a device, a file past max_config_bytes among them) gives
// the defaults silently and stays untouched; a file the reader
// refuses gives the defaults and "config error: {}" with the position line; otherwise the file's
// settings with the first validation message, if any.
[[nodiscard]] LoadedConfig load();

// The reload's read of the file at `path`: the settings, or the message to show ("config
// unreadable: {}" with the reader's words, such as "not a regular file" or "file too large", "config error: {}", or the validation message).
[[nodiscard]] std::expected<Config, std::string> reread(std::filesystem::path const& path);

// The embedded first-run text with its keystroke examples turned into this platform's keys.
[[nodiscard]] std::string first_run_text();

// The first line with visible text, trimmed of white space; "parse failed" when there is none.
[[nodiscard]] std::string first_nonblank_line(std::string_view text);

}
