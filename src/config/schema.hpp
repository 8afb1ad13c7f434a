#pragma once
// The settings tree: one record per section of config.toml, with the defaults every missing key
// and section takes, value equality (the reload compares whole trees) and the strict reader.
//
// A Config is immutable once built and shared read-only; a reload or the theme picker builds a
// new one and replaces the old one whole. Enumerations are stored as the position of their
// lower-case name in the list `names(E)` gives.

#include "config/duration.hpp"
#include "config/keymap_config.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::config {

enum class OpenIn : std::uint8_t { Tab, Split };
enum class CursorStyle : std::uint8_t { Block, Bar, Underline };
enum class UnfocusedCursor : std::uint8_t { Hollow, Solid, Hidden };
enum class StatusBarPosition : std::uint8_t { Top, Bottom };
enum class CloseLast : std::uint8_t { Workspace, NewTab };
enum class TabChip : std::uint8_t { Number, Name };
enum class FontWeight : std::uint8_t { Normal, Medium, Bold };
enum class NewTabDirectory : std::uint8_t { Pwd, Home };
enum class Titlebar : std::uint8_t { Native, Hidden };
enum class OptionAsMeta : std::uint8_t { None, Left, Right, Both };
enum class SegmentKind : std::uint8_t {
    Cwd,
    Git,
    ExitStatus,
    Time,
    User,
    Host,
    Duration,
    Text,
    Env
};
enum class CwdStyle : std::uint8_t { Full, TruncateToRepo, Basename };
enum class BellMode : std::uint8_t { None, Sound, Visual };

// The names of each enumeration in stored order, as the file writes them.
std::span<std::string_view const> names(OpenIn);
std::span<std::string_view const> names(CursorStyle);
std::span<std::string_view const> names(UnfocusedCursor);
std::span<std::string_view const> names(StatusBarPosition);
std::span<std::string_view const> names(CloseLast);
std::span<std::string_view const> names(TabChip);
std::span<std::string_view const> names(FontWeight);
std::span<std::string_view const> names(NewTabDirectory);
std::span<std::string_view const> names(Titlebar);
std::span<std::string_view const> names(OptionAsMeta);
std::span<std::string_view const> names(SegmentKind);
std::span<std::string_view const> names(CwdStyle);
std::span<std::string_view const> names(BellMode);

template<typename Enum>
[[nodiscard]] std::string_view name_of(Enum value)
{
    return names(Enum {})[static_cast<std::size_t>(value)];
}

inline constexpr std::string_view default_font_family = "JetBrainsMono Nerd Font Mono";

struct FontConfig {
    std::vector<std::string> family { std::string(default_font_family) };
    float size { 14.0f };
    float line_height { 1.25f };
    FontWeight weight { FontWeight::Normal };
    bool ligatures { false };
    bool operator==(FontConfig const&) const = default;
};

struct Padding {
    float x { 12.0f };
    float y { 8.0f };
    bool operator==(Padding const&) const = default;
};

struct WindowConfig {
    Padding padding;
    float opacity { 1.0f };
    bool blur { false };
    Titlebar titlebar { Titlebar::Hidden };
    NewTabDirectory new_tab_directory { NewTabDirectory::Pwd };
    float inactive_pane_opacity { 1.0f };
    float inactive_window_opacity { 1.0f };
    bool operator==(WindowConfig const&) const = default;
};

struct ShellConfig {
    std::optional<std::string> program;
    std::vector<std::string> args { "-l" };
    std::uint64_t scrollback { 10000 };
    OptionAsMeta option_as_meta { OptionAsMeta::None };
    bool integration { true };
    bool operator==(ShellConfig const&) const = default;
};

struct TreeConfig {
    float width { 280.0f };
    bool show_hidden { false };
    bool respect_gitignore { true };
    float indent { 16.0f };
    bool icons { true };
    bool follow_cwd { true };
    bool git_status { true };
    bool open_on_startup { true };
    bool operator==(TreeConfig const&) const = default;
};

// Every text is kept as written; an unset key differs from the empty text. Colours are parsed
// only when the theme is built.
struct ColorsConfig {
    std::optional<std::string> preset;
    std::optional<std::string> preset_dark;
    std::optional<std::string> preset_light;
    bool follow_system { false };
    std::optional<std::string> background;
    std::optional<std::string> foreground;
    std::optional<std::string> cursor;
    std::optional<std::string> selection_bg;
    std::optional<std::string> selection_fg;
    std::optional<std::string> black;
    std::optional<std::string> red;
    std::optional<std::string> green;
    std::optional<std::string> yellow;
    std::optional<std::string> blue;
    std::optional<std::string> magenta;
    std::optional<std::string> cyan;
    std::optional<std::string> white;
    std::optional<std::string> bright_black;
    std::optional<std::string> bright_red;
    std::optional<std::string> bright_green;
    std::optional<std::string> bright_yellow;
    std::optional<std::string> bright_blue;
    std::optional<std::string> bright_magenta;
    std::optional<std::string> bright_cyan;
    std::optional<std::string> bright_white;
    bool operator==(ColorsConfig const&) const = default;
};

// Every option is unset unless the file gives it; the prompt generator decides what unset means.
struct SegmentOptions {
    std::optional<CwdStyle> style;
    std::optional<std::uint64_t> max_len;
    std::optional<bool> show_dirty;
    std::optional<std::string> dirty_bg;
    std::optional<bool> ahead_behind;
    std::optional<bool> hide_on_success;
    std::optional<std::string> format;
    std::optional<std::string> text;
    std::optional<std::string> var;
    bool operator==(SegmentOptions const&) const = default;
};

struct SegmentConfig {
    SegmentKind kind { SegmentKind::Text };
    std::optional<std::string> fg;
    std::optional<std::string> bg;
    bool bold { false };
    SegmentOptions options;
    bool operator==(SegmentConfig const&) const = default;
};

// U+E0B0, the powerline right arrow.
inline constexpr std::string_view powerline_arrow = "\xEE\x82\xB0";

struct PromptConfig {
    bool enabled { true };
    std::string separator { powerline_arrow };
    std::string end { powerline_arrow };
    bool newline_before_input { false };
    std::vector<SegmentConfig> segments { default_segments() };
    bool operator==(PromptConfig const&) const = default;

    // cwd, git and exit_status with the colours of the default dark preset.
    static std::vector<SegmentConfig> default_segments();
};

struct StatusBarConfig {
    bool enabled { true };
    StatusBarPosition position { StatusBarPosition::Bottom };
    TabChip tab { TabChip::Number };
    bool operator==(StatusBarConfig const&) const = default;
};

struct TabsConfig {
    bool enabled { true };
    bool show_numbers { true };
    CloseLast close_last { CloseLast::Workspace };
    bool operator==(TabsConfig const&) const = default;
};

struct NotificationsConfig {
    bool enabled { true };
    Duration min_duration { 30, 0 };
    bool only_when_unfocused { true };
    bool on_failure_always { false };
    bool passthrough_osc9 { true };
    bool operator==(NotificationsConfig const&) const = default;
};

struct CommandsConfig {
    bool track { true };
    bool emit_cmdline { true };
    std::uint64_t max_entries { 500 };
    bool operator==(CommandsConfig const&) const = default;
};

struct EditorConfig {
    std::optional<std::string> open_at_line;
    OpenIn open_in { OpenIn::Tab };
    bool operator==(EditorConfig const&) const = default;
};

struct CursorConfig {
    CursorStyle style { CursorStyle::Block };
    bool blink { true };
    std::uint64_t blink_interval { 530 }; // milliseconds per half-cycle
    UnfocusedCursor unfocused { UnfocusedCursor::Hollow };
    float thickness { 0.15f };
    bool operator==(CursorConfig const&) const = default;
};

// Both keys are required; `accent` is checked as a hex colour by validation, not by the reader.
struct SshHost {
    std::string match;
    std::string accent;
    bool operator==(SshHost const&) const = default;
};

struct SshConfig {
    std::vector<SshHost> hosts;
    bool operator==(SshConfig const&) const = default;
};

struct WorkspacesConfig {
    bool run_startup_commands { true };
    Duration startup_timeout { 5, 0 };
    bool operator==(WorkspacesConfig const&) const = default;
};

struct MarkdownConfig {
    OpenIn preview_in { OpenIn::Tab };
    bool operator==(MarkdownConfig const&) const = default;
};

struct ImagesConfig {
    bool enabled { true };
    std::uint64_t memory_limit { 128 }; // units of 1,048,576 bytes, per pane
    OpenIn preview_in { OpenIn::Tab };
    bool operator==(ImagesConfig const&) const = default;
};

// The whole settings tree. A default-constructed Config is the default tree. Floats compare
// numerically (NaN equals nothing, so a file holding NaN never equals the current settings).
struct Config {
    FontConfig font;
    WindowConfig window;
    ShellConfig shell;
    TreeConfig tree;
    ColorsConfig colors;
    PromptConfig prompt;
    StatusBarConfig status_bar;
    TabsConfig tabs;
    BellMode bell { BellMode::None };
    bool copy_on_select { false };
    KeymapConfig keymap;
    NotificationsConfig notifications;
    CommandsConfig commands;
    EditorConfig editor;
    CursorConfig cursor;
    SshConfig ssh;
    WorkspacesConfig workspaces;
    MarkdownConfig markdown;
    ImagesConfig images;
    bool operator==(Config const&) const = default;

    // Reads a whole settings text strictly: the first problem (TOML syntax, a key the record does
    // not declare, a value of the wrong kind) discards the file. The error is the rendered text
    // whose first line is "TOML parse error at line {}, column {}".
    [[nodiscard]] static std::expected<Config, std::string> deserialize(std::string_view text);

    // What the reader cannot check: preset names, ssh accents, the two opacities and the cursor
    // thickness. Returns the message of the first check that fails.
    [[nodiscard]] std::optional<std::string> validate() const;
};

}

namespace quorvex::config::schema {

// Removes empty and blank names (kept names are not trimmed); an empty result becomes the
// one-name default list.
[[nodiscard]] std::vector<std::string> drop_blank_families(std::vector<std::string> families);

}
