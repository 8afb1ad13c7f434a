/*
 * Turns settings text into a Config by way of tables that pair keys with the members they fill.
 * Config::deserialize parses the text, then hands the root table to read_entries, which looks keys
 * up in RecordInfo<Config> and descends into nested records through their own tables. Enumerations
 * are read through the names overloads, and [keymap] goes to a reader of its own. Values land in a
 * default-built Config, so keys left out keep their defaults, and the first error ends the read.
 */
#include "config/schema.hpp"

#include "config/reader.hpp"
#include "sys/unicode.hpp"

namespace quorvex::config {

namespace {

// In these lists the position of a name is the value of its enumerator: the enumeration reader
// finds the index and casts it, so "bar" at index 1 becomes static_cast<CursorStyle>(1).
// Reordering a list or its enumeration alone would silently give a different setting.
constexpr std::string_view open_in_names[] = { "tab", "split" };
constexpr std::string_view cursor_style_names[] = { "block", "bar", "underline" };
constexpr std::string_view unfocused_cursor_names[] = { "hollow", "solid", "hidden" };
constexpr std::string_view status_bar_position_names[] = { "top", "bottom" };
constexpr std::string_view close_last_names[] = { "workspace", "new_tab" };
constexpr std::string_view tab_chip_names[] = { "number", "name" };
constexpr std::string_view font_weight_names[] = { "normal", "medium", "bold" };
constexpr std::string_view new_tab_directory_names[] = { "pwd", "home" };
constexpr std::string_view titlebar_names[] = { "native", "hidden" };
constexpr std::string_view option_as_meta_names[] = { "none", "left", "right", "both" };
constexpr std::string_view segment_kind_names[]
    = { "cwd", "git", "exit_status", "time", "user", "host", "duration", "text", "env" };
constexpr std::string_view cwd_style_names[] = { "full", "truncate_to_repo", "basename" };
constexpr std::string_view bell_mode_names[] = { "none", "sound", "visual" };

}

// The argument only selects the overload and its value is ignored; Reader<T> passes T {}. The call
// is resolved through the enumeration's namespace, so an overload for a new enumeration belongs
// beside its type. The returned span refers to a static array and stays valid.
std::span<std::string_view const> names(OpenIn)
{
    return open_in_names;
}
std::span<std::string_view const> names(CursorStyle)
{
    return cursor_style_names;
}
std::span<std::string_view const> names(UnfocusedCursor)
{
    return unfocused_cursor_names;
}
std::span<std::string_view const> names(StatusBarPosition)
{
    return status_bar_position_names;
}
std::span<std::string_view const> names(CloseLast)
{
    return close_last_names;
}
std::span<std::string_view const> names(TabChip)
{
    return tab_chip_names;
}
std::span<std::string_view const> names(FontWeight)
{
    return font_weight_names;
}
std::span<std::string_view const> names(NewTabDirectory)
{
    return new_tab_directory_names;
}
std::span<std::string_view const> names(Titlebar)
{
    return titlebar_names;
}
std::span<std::string_view const> names(OptionAsMeta)
{
    return option_as_meta_names;
}
std::span<std::string_view const> names(SegmentKind)
{
    return segment_kind_names;
}
std::span<std::string_view const> names(CwdStyle)
{
    return cwd_style_names;
}
std::span<std::string_view const> names(BellMode)
{
    return bell_mode_names;
}

// These entries are not merged with the file: a `segments` array is read into a new vector that
// replaces the whole list. An entry written there does not pick up the max_len of 40 set here, and
// `segments = []` gives no segments at all.
std::vector<SegmentConfig> PromptConfig::default_segments()
{
    SegmentConfig cwd { SegmentKind::Cwd, "#11111b", "#89b4fa", true, {} };
    cwd.options.style = CwdStyle::TruncateToRepo;
    cwd.options.max_len = 40;
    SegmentConfig git { SegmentKind::Git, "#11111b", "#a6e3a1", false, {} };
    git.options.show_dirty = true;
    git.options.dirty_bg = "#f9e2af";
    git.options.ahead_behind = true;
    SegmentConfig exit_status { SegmentKind::ExitStatus, "#11111b", "#f38ba8", false, {} };
    exit_status.options.hide_on_success = true;
    return { std::move(cwd), std::move(git), std::move(exit_status) };
}

}

namespace quorvex::config::schema {

std::vector<std::string> drop_blank_families(std::vector<std::string> families)
{
    // Trimming serves the test alone, so a kept name retains its outer spaces: { " ", " A " }
    // becomes { " A " }.
    std::erase_if(
        families, [](std::string const& name) { return sys::unicode::trim(name).empty(); });
    // A list that was empty or all blank gets one entry, so the result always holds at least one
    // family.
    if (families.empty())
        families.emplace_back(default_font_family);
    return families;
}

}

namespace quorvex::config::reader {

namespace {

// Ranges of the numbers that size or place what is drawn: outside them the pane would be blank
// or unusable, so the file is refused with the position of the value.
NumberRange font_size_range() { return { 1, 200 }; }
// Both ends are accepted, since the check refuses only values below min or above max: 0.5 and 5
// pass, while 5.5 fails with "expected a number from 0.5 to 5".
NumberRange line_height_range() { return { 0.5f, 5 }; }
NumberRange padding_range() { return { 0, 500 }; }
NumberRange opacity_range() { return { 0, 1 }; }
NumberRange tree_width_range() { return { 0, 5000 }; }
NumberRange tree_indent_range() { return { 0, 200 }; }

// The [keymap] hand-over: the content is copied into a table ordered by the bytes of its keys
// (nested tables too), which the keymap's own reader visits.
document::Item sorted_by_key(document::Item item)
{
    if (item.is_table_like()) {
        // Bytes compare as unsigned, so "Z" sorts before "a"; equal keys keep their file order.
        // Only `entries` are followed, so tables inside an array stay as written.
        std::stable_sort(item.entries.begin(), item.entries.end(),
            [](auto const& a, auto const& b) { return a.key < b.key; });
        for (auto& entry : item.entries)
            entry.item = sorted_by_key(std::move(entry.item));
    }
    return item;
}

// Gives KeymapConfig::visit_table a table to work on, as the keymap has no RecordInfo and so no
// generic reader. The item is copied before anything is changed, which leaves the parsed document
// as it was.
Read<KeymapConfig> read_keymap(Item const& item)
{
    Item table;
    // A date-time is presented as a one-entry table under datetime_marker, its value being a copy
    // of the item recast as a string, so that visit_table decides what to make of that key.
    if (item.kind == Kind::DateTime) {
        table.kind = Kind::InlineTable;
        table.span = item.span;
        Item text = item;
        text.kind = Kind::String;
        table.entries.push_back({ std::string(datetime_marker), item.span, std::move(text) });
    } else if (item.is_table_like()) {
        table = sorted_by_key(item);
    } else {
        return wrong_type(item, "a map");
    }
    auto keymap = KeymapConfig::visit_table(table);
    // The error from visit_table is only a message, so it takes the span of the whole keymap item
    // and not that of the entry at fault.
    if (!keymap)
        return fail(item, std::move(keymap.error()));
    return std::move(*keymap);
}

}

// `family` names its own reader because the generic vector reader accepts only a sequence and
// would refuse a single text. `size` and `line_height` take their limits from the range functions:
// a size of 300 is refused with "expected a number from 1 to 200".
template<>
struct RecordInfo<FontConfig> {
    static constexpr std::string_view name = "FontConfig";
    static constexpr FieldOf<FontConfig> fields[] = {
        field<&FontConfig::family, &schema::deserialize_font_family>("family"),
        field_in<&FontConfig::size, font_size_range>("size"),
        field_in<&FontConfig::line_height, line_height_range>("line_height"),
        field<&FontConfig::weight>("weight"),
        field<&FontConfig::ligatures>("ligatures"),
    };
};

// The order of the fields is part of the file format, because a record may also be written as an
// array: [8, 4] sets x to 8 and y to 4, [8] leaves y at its default, and a third element is
// ignored. This specialisation has to precede WindowConfig's, whose `padding` entry needs the
// reader it enables.
template<>
struct RecordInfo<Padding> {
    static constexpr std::string_view name = "Padding";
    static constexpr FieldOf<Padding> fields[] = {
        field_in<&Padding::x, padding_range>("x"),
        field_in<&Padding::y, padding_range>("y"),
    };
};

template<>
struct RecordInfo<WindowConfig> {
    static constexpr std::string_view name = "WindowConfig";
    static constexpr FieldOf<WindowConfig> fields[] = {
        field<&WindowConfig::padding>("padding"),
        field_in<&WindowConfig::opacity, opacity_range>("opacity"),
        field<&WindowConfig::blur>("blur"),
        field<&WindowConfig::titlebar>("titlebar"),
        field<&WindowConfig::new_tab_directory>("new_tab_directory"),
        field<&WindowConfig::inactive_pane_opacity>("inactive_pane_opacity"),
        field<&WindowConfig::inactive_window_opacity>("inactive_window_opacity"),
    };
};

template<>
struct RecordInfo<ShellConfig> {
    static constexpr std::string_view name = "ShellConfig";
    static constexpr FieldOf<ShellConfig> fields[] = {
        field<&ShellConfig::program>("program"),
        field<&ShellConfig::args>("args"),
        field<&ShellConfig::scrollback>("scrollback"),
        field<&ShellConfig::option_as_meta>("option_as_meta"),
        field<&ShellConfig::integration>("integration"),
    };
};

template<>
struct RecordInfo<TreeConfig> {
    static constexpr std::string_view name = "TreeConfig";
    static constexpr FieldOf<TreeConfig> fields[] = {
        field_in<&TreeConfig::width, tree_width_range>("width"),
        field<&TreeConfig::show_hidden>("show_hidden"),
        field<&TreeConfig::respect_gitignore>("respect_gitignore"),
        field_in<&TreeConfig::indent, tree_indent_range>("indent"),
        field<&TreeConfig::icons>("icons"),
        field<&TreeConfig::follow_cwd>("follow_cwd"),
        field<&TreeConfig::git_status>("git_status"),
        field<&TreeConfig::open_on_startup>("open_on_startup"),
    };
};

template<>
struct RecordInfo<ColorsConfig> {
    static constexpr std::string_view name = "ColorsConfig";
    static constexpr FieldOf<ColorsConfig> fields[] = {
        field<&ColorsConfig::preset>("preset"),
        field<&ColorsConfig::preset_dark>("preset_dark"),
        field<&ColorsConfig::preset_light>("preset_light"),
        field<&ColorsConfig::follow_system>("follow_system"),
        field<&ColorsConfig::background>("background"),
        field<&ColorsConfig::foreground>("foreground"),
        field<&ColorsConfig::cursor>("cursor"),
        field<&ColorsConfig::selection_bg>("selection_bg"),
        field<&ColorsConfig::selection_fg>("selection_fg"),
        field<&ColorsConfig::black>("black"),
        field<&ColorsConfig::red>("red"),
        field<&ColorsConfig::green>("green"),
        field<&ColorsConfig::yellow>("yellow"),
        field<&ColorsConfig::blue>("blue"),
        field<&ColorsConfig::magenta>("magenta"),
        field<&ColorsConfig::cyan>("cyan"),
        field<&ColorsConfig::white>("white"),
        field<&ColorsConfig::bright_black>("bright_black"),
        field<&ColorsConfig::bright_red>("bright_red"),
        field<&ColorsConfig::bright_green>("bright_green"),
        field<&ColorsConfig::bright_yellow>("bright_yellow"),
        field<&ColorsConfig::bright_blue>("bright_blue"),
        field<&ColorsConfig::bright_magenta>("bright_magenta"),
        field<&ColorsConfig::bright_cyan>("bright_cyan"),
        field<&ColorsConfig::bright_white>("bright_white"),
    };
};

// One record holds the options of all segment kinds, and its reader does not look at `kind`:
// `show_dirty` on a "cwd" segment is accepted and stored.
template<>
struct RecordInfo<SegmentOptions> {
    static constexpr std::string_view name = "SegmentOptions";
    static constexpr FieldOf<SegmentOptions> fields[] = {
        field<&SegmentOptions::style>("style"),
        field<&SegmentOptions::max_len>("max_len"),
        field<&SegmentOptions::show_dirty>("show_dirty"),
        field<&SegmentOptions::dirty_bg>("dirty_bg"),
        field<&SegmentOptions::ahead_behind>("ahead_behind"),
        field<&SegmentOptions::hide_on_success>("hide_on_success"),
        field<&SegmentOptions::format>("format"),
        field<&SegmentOptions::text>("text"),
        field<&SegmentOptions::var>("var"),
    };
};

// None of these keys is required, so a segment without `kind` keeps the kind of a default-built
// SegmentConfig and raises no error.
template<>
struct RecordInfo<SegmentConfig> {
    static constexpr std::string_view name = "SegmentConfig";
    static constexpr FieldOf<SegmentConfig> fields[] = {
        field<&SegmentConfig::kind>("kind"),
        field<&SegmentConfig::fg>("fg"),
        field<&SegmentConfig::bg>("bg"),
        field<&SegmentConfig::bold>("bold"),
        field<&SegmentConfig::options>("options"),
    };
};

template<>
struct RecordInfo<PromptConfig> {
    static constexpr std::string_view name = "PromptConfig";
    static constexpr FieldOf<PromptConfig> fields[] = {
        field<&PromptConfig::enabled>("enabled"),
        field<&PromptConfig::separator>("separator"),
        field<&PromptConfig::end>("end"),
        field<&PromptConfig::newline_before_input>("newline_before_input"),
        field<&PromptConfig::segments>("segments"),
    };
};

template<>
struct RecordInfo<StatusBarConfig> {
    static constexpr std::string_view name = "StatusBarConfig";
    static constexpr FieldOf<StatusBarConfig> fields[] = {
        field<&StatusBarConfig::enabled>("enabled"),
        field<&StatusBarConfig::position>("position"),
        field<&StatusBarConfig::tab>("tab"),
    };
};

template<>
struct RecordInfo<TabsConfig> {
    static constexpr std::string_view name = "TabsConfig";
    static constexpr FieldOf<TabsConfig> fields[] = {
        field<&TabsConfig::enabled>("enabled"),
        field<&TabsConfig::show_numbers>("show_numbers"),
        field<&TabsConfig::close_last>("close_last"),
    };
};

template<>
struct RecordInfo<NotificationsConfig> {
    static constexpr std::string_view name = "NotificationsConfig";
    static constexpr FieldOf<NotificationsConfig> fields[] = {
        field<&NotificationsConfig::enabled>("enabled"),
        field<&NotificationsConfig::min_duration>("min_duration"),
        field<&NotificationsConfig::only_when_unfocused>("only_when_unfocused"),
        field<&NotificationsConfig::on_failure_always>("on_failure_always"),
        field<&NotificationsConfig::passthrough_osc9>("passthrough_osc9"),
    };
};

template<>
struct RecordInfo<CommandsConfig> {
    static constexpr std::string_view name = "CommandsConfig";
    static constexpr FieldOf<CommandsConfig> fields[] = {
        field<&CommandsConfig::track>("track"),
        field<&CommandsConfig::emit_cmdline>("emit_cmdline"),
        field<&CommandsConfig::max_entries>("max_entries"),
    };
};

template<>
struct RecordInfo<EditorConfig> {
    static constexpr std::string_view name = "EditorConfig";
    static constexpr FieldOf<EditorConfig> fields[] = {
        field<&EditorConfig::open_at_line>("open_at_line"),
        field<&EditorConfig::open_in>("open_in"),
    };
};

template<>
struct RecordInfo<CursorConfig> {
    static constexpr std::string_view name = "CursorConfig";
    static constexpr FieldOf<CursorConfig> fields[] = {
        field<&CursorConfig::style>("style"),
        field<&CursorConfig::blink>("blink"),
        field<&CursorConfig::blink_interval>("blink_interval"),
        field<&CursorConfig::unfocused>("unfocused"),
        field<&CursorConfig::thickness>("thickness"),
    };
};

// The only record with required keys. A table without `accent` fails with "missing field `accent`"
// at the table's position; when both are absent, `match` is the one reported. In the array form a
// single element gives "invalid length 1, expected struct SshHost with 2 elements".
template<>
struct RecordInfo<SshHost> {
    static constexpr std::string_view name = "SshHost";
    static constexpr FieldOf<SshHost> fields[] = {
        required_field<&SshHost::match>("match"),
        required_field<&SshHost::accent>("accent"),
    };
};

// One faulty host refuses the whole file. The error's path holds keys but no array index, so a
// wrong `accent` in the second host gives ssh, hosts, accent, and only the span tells which host
// it was.
template<>
struct RecordInfo<SshConfig> {
    static constexpr std::string_view name = "SshConfig";
    static constexpr FieldOf<SshConfig> fields[] = {
        field<&SshConfig::hosts>("hosts"),
    };
};

template<>
struct RecordInfo<WorkspacesConfig> {
    static constexpr std::string_view name = "WorkspacesConfig";
    static constexpr FieldOf<WorkspacesConfig> fields[] = {
        field<&WorkspacesConfig::run_startup_commands>("run_startup_commands"),
        field<&WorkspacesConfig::startup_timeout>("startup_timeout"),
    };
};

// Even a record with one key needs its table: without it no Reader specialisation matches
// MarkdownConfig, and the `markdown` entry of the root would not compile.
template<>
struct RecordInfo<MarkdownConfig> {
    static constexpr std::string_view name = "MarkdownConfig";
    static constexpr FieldOf<MarkdownConfig> fields[] = {
        field<&MarkdownConfig::preview_in>("preview_in"),
    };
};

template<>
struct RecordInfo<ImagesConfig> {
    static constexpr std::string_view name = "ImagesConfig";
    static constexpr FieldOf<ImagesConfig> fields[] = {
        field<&ImagesConfig::enabled>("enabled"),
        field<&ImagesConfig::memory_limit>("memory_limit"),
        field<&ImagesConfig::preview_in>("preview_in"),
    };
};

// The root: its keys in declaration order. It is only ever read as the document's root table.
template<>
struct RecordInfo<Config> {
    static constexpr std::string_view name = "Config";
    // A new section needs an entry here as well as a member in Config, or its key is refused as an
    // unknown field. `keymap` is the one entry here with a custom reader.
    static constexpr FieldOf<Config> fields[] = {
        field<&Config::font>("font"),
        field<&Config::window>("window"),
        field<&Config::shell>("shell"),
        field<&Config::tree>("tree"),
        field<&Config::colors>("colors"),
        field<&Config::prompt>("prompt"),
        field<&Config::status_bar>("status_bar"),
        field<&Config::tabs>("tabs"),
        field<&Config::bell>("bell"),
        field<&Config::copy_on_select>("copy_on_select"),
        field<&Config::keymap, &read_keymap>("keymap"),
        field<&Config::notifications>("notifications"),
        field<&Config::commands>("commands"),
        field<&Config::editor>("editor"),
        field<&Config::cursor>("cursor"),
        field<&Config::ssh>("ssh"),
        field<&Config::workspaces>("workspaces"),
        field<&Config::markdown>("markdown"),
        field<&Config::images>("images"),
    };
};

}

namespace quorvex::config {

// Returns a complete Config or a rendered message, never a half-filled record: `config` is local
// and is dropped on the first error.
std::expected<Config, std::string> Config::deserialize(std::string_view text)
{
    auto root = document::parse(text);
    if (!root) {
        // A parse error has a single position, so the span starts and ends there.
        document::Span const span { root.error().position, root.error().position };
        return std::unexpected(document::render_error(text, span, root.error().message));
    }
    Config config;
    // Calling read_entries directly fills `config` in place and bypasses the array form that
    // Reader<Config> would allow. For a font size of 300 the nested call puts "size" in the
    // error's path and this call puts "font" before it.
    if (auto error = reader::read_entries(*root, config))
        return std::unexpected(document::render_error(text, error->span, error->message));
    return config;
}

}
