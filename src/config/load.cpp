/*
 * Finds the settings file, reads it and turns it into a checked Config or a message for the user.
 * load and reread take the same steps: a bounded read, the UTF-8 check, Config::deserialize, then
 * validate. They differ in what a problem costs: load falls back to the defaults, or keeps the
 * settings beside a validation message, while reread returns the message alone. Files are written
 * in config_path, which copies a legacy file, and in load, which creates the first-run file.
 */
#include "config/load.hpp"

#include "config/color.hpp"
#include "config/presets.hpp"
#include "sys/embed.hpp"
#include "sys/file.hpp"
#include "sys/unicode.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

QV_DECLARE_EMBEDDED(default_config)

namespace quorvex::config {

namespace fs = std::filesystem;

namespace {

void print_to_stderr(std::string const& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not matched again. The searched text must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool in_range(float value, float low, float high)
{
    return value >= low && value <= high; // false for NaN
}

}

std::string first_nonblank_line(std::string_view text)
{
    // Each turn drops one line with its newline; a last line without a newline ends the loop.
    // Blank lines are skipped whether they end in a line feed alone or with a carriage return
    // before it.
    while (!text.empty()) {
        auto const end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto const trimmed = sys::unicode::trim(line); !trimmed.empty())
            return std::string(trimmed);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return "parse failed";
}

std::string first_run_text()
{
    std::string text(sys::embedded_text(QV_EMBEDDED(default_config)));
    // The embedded text names keys in the command-key form; these turn its examples into the
    // keystrokes of this platform, in this order.
    static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
        { "\"cmd-shift-p\" = \"app::palette\"", "\"ctrl-shift-p\" = \"app::palette\"" },
        { "\"cmd-d\"       = \"\"  ", "\"ctrl-shift-k\" = \"\"" },
        { "the n in cmd-n", "the n in alt-n" },
        { "cmd-t", "ctrl-shift-t" },
        { "cmd-b", "ctrl-shift-b" },
        { "cmd-r", "ctrl-shift-r" },
    };
    // No replacement contains a later search text, so no key is rewritten twice. A search text
    // must match the embedded file down to its blanks; one that is not found changes nothing.
    for (auto const& [from, to] : replacements)
        replace_all(text, from, to);
    return text;
}

fs::path config_path()
{
    if (char const* path = std::getenv("QUORVEX_CONFIG"))
        return path;
    if (char const* path = std::getenv("TARNU_CONFIG"))
        return path;

    fs::path const home = sys::home_dir_or_root();
    fs::path const path = home / ".config" / "quorvex" / "config.toml";
    fs::path const legacy = home / ".config" / "tarnu" / "config.toml";

    std::error_code error;
    static_cast<void>(fs::status(path, error));
    // The copy is tried when the lookup of path fails, so a settings file that is found is not
    // overwritten. Failure to create the directory needs no test of its own: copy_file then fails
    // too and sets the error that is printed.
    if (error && fs::is_regular_file(legacy, error)) {
        fs::create_directories(path.parent_path(), error);
        if (fs::copy_file(legacy, path, fs::copy_options::overwrite_existing, error))
            print_to_stderr("quorvex: copied " + legacy.string() + " to " + path.string() + "\n");
        else
            print_to_stderr(
                "quorvex: couldn't copy " + legacy.string() + ": " + error.message() + "\n");
    }
    return path;
}

LoadedConfig load()
{
    fs::path const path = config_path();
    auto text = sys::read_regular_file(path, max_config_bytes);
    if (text && !sys::unicode::is_valid_utf8(*text))
        return { Config {}, std::nullopt };
    if (!text) {
        std::error_code error;
        static_cast<void>(fs::status(path, error));
        // The lookup tells a missing file from one that exists but could not be read; the latter
        // must not be replaced by the first-run text.
        if (error) {
            // First run: the file is absent. Failures here cost only the commented file.
            if (path.has_parent_path())
                fs::create_directories(path.parent_path(), error);
            static_cast<void>(sys::replace_file(path, first_run_text()));
        }
        return { Config {}, std::nullopt };
    }
    auto config = Config::deserialize(*text);
    if (!config)
        return { Config {}, "config error: " + first_nonblank_line(config.error()) };
    // Must run before the move on the next line takes the contents of config. A message does not
    // discard the settings here.
    auto message = config->validate();
    return { std::move(*config), std::move(message) };
}

std::expected<Config, std::string> reread(fs::path const& path)
{
    auto text = sys::read_regular_file(path, max_config_bytes);
    if (!text)
        return std::unexpected("config unreadable: " + text.error().message());
    if (!sys::unicode::is_valid_utf8(*text))
        return std::unexpected(
            std::string("config unreadable: stream did not contain valid UTF-8"));
    auto config = Config::deserialize(*text);
    if (!config)
        return std::unexpected("config error: " + first_nonblank_line(config.error()));
    if (auto message = config->validate())
        return std::unexpected(std::move(*message));
    return std::move(*config);
}

// Checks presets, then host accents, then number ranges, and stops at the first problem, so a bad
// preset hides a bad accent until it is corrected.
std::optional<std::string> Config::validate() const
{
    std::pair<std::string_view, std::optional<std::string> const*> const presets[] = {
        { "preset", &colors.preset },
        { "preset_dark", &colors.preset_dark },
        { "preset_light", &colors.preset_light },
    };
    for (auto const& [key, value] : presets) {
        // An unset preset passes, and so does the legacy alias, although the message below does
        // not list it.
        if (!*value || theme::canonical_preset_name(**value))
            continue;
        std::string available;
        for (auto const name : theme::PRESET_NAMES)
            available += (available.empty() ? "" : ", ") + std::string(name);
        return "unknown color " + std::string(key) + " \"" + **value
            + "\" — available: " + available;
    }
    for (auto const& host : ssh.hosts)
        if (!theme::parse_hex_color(host.accent))
            return "ssh.hosts: bad accent \"" + host.accent + "\" for \"" + host.match
                + "\" — use #rrggbb";
    if (!in_range(window.inactive_pane_opacity, 0.05f, 1.0f)
        || !in_range(window.inactive_window_opacity, 0.05f, 1.0f))
        return std::string(
            "window.inactive_pane_opacity / inactive_window_opacity must be between 0.05 and 1.0");
    if (!in_range(cursor.thickness, 0.0f, 1.0f))
        return std::string("cursor.thickness must be between 0 and 1 (a fraction of a cell)");
    return std::nullopt;
}

}
