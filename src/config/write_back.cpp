/*
 * Applies a theme pick twice: with_picked_preset changes a copy of the settings in memory, and
 * write_picked_preset edits the file's text. Both branch on follow_system and appearance in the
 * same way, and must stay in step so that a later reload reads back the same [colors].
 */
#include "config/write_back.hpp"

#include "config/document.hpp"
#include "config/load.hpp"
#include "sys/file.hpp"
#include "sys/toml_edit.hpp"
#include "sys/unicode.hpp"

#include <cerrno>

namespace quorvex::config {

Config with_picked_preset(Config const& current, std::string_view name, Appearance appearance)
{
    Config changed = current;
    if (!current.colors.follow_system) {
        // Old overrides would be painted over the picked preset by build_theme, so the whole
        // section starts afresh.
        changed.colors = ColorsConfig {};
        changed.colors.preset = std::string(name);
    } else if (appearance == Appearance::Dark) {
        changed.colors.preset_dark = std::string(name);
    } else {
        changed.colors.preset_light = std::string(name);
    }
    return changed;
}

std::optional<std::string> write_picked_preset(std::filesystem::path const& path,
    std::string_view name, bool follow_system, Appearance appearance)
{
    std::string text;
    // A missing file leaves the text empty and the edit builds on that; other read errors return
    // before anything is written.
    if (auto contents = sys::read_regular_file(path, max_config_bytes)) {
        text = std::move(*contents);
    } else if (contents.error().code() != ENOENT) {
        return "couldn't edit config: " + contents.error().message();
    }
    if (!sys::unicode::is_valid_utf8(text))
        return std::string("couldn't edit config: stream did not contain valid UTF-8");
    // Parsed only to catch syntax errors before editing; the result is dropped, since the edit
    // works on the text.
    if (auto parsed = document::parse(text); !parsed) {
        auto const& error = parsed.error();
        document::Span const span { error.position, error.position };
        return "couldn't edit config: "
            + first_nonblank_line(document::render_error(text, span, error.message));
    }

    auto edited = follow_system ? sys::toml_edit::set_table_string(text, "colors",
                      appearance == Appearance::Dark ? "preset_dark" : "preset_light", name)
                                : sys::toml_edit::replace_table(text, "colors", "preset", name);
    if (!edited)
        return "couldn't edit config: " + edited.error().message();

    // A failure here is left to the write below to report.
    std::error_code ignored;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ignored);
    if (auto written = sys::replace_file(path, *edited); !written)
        return "couldn't write config: " + written.error().message();
    return std::nullopt;
}

}
