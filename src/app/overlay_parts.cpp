// The building blocks every overlay kind draws with: the colours taken from the theme, the hint
// and input rows, the on-exit badge, match highlighting, key hints and the single-line text
// field with its caret and pointer selection.

#include "app/overlay_parts.hpp"

#include "chrome/caret.hpp"
#include "chrome/chrome.hpp"
#include "app/quorvex.hpp"
#include "keymap/keystroke.hpp"
#include "sys/unicode.hpp"

namespace quorvex::app {

using Cx = ui::Context<Quorvex>;

namespace {

// A pointer position over a text field as a character index of the editor's text.
std::size_t character_at(ui::TextLayoutHandle const& layout, ui::Point point, std::string_view text)
{
    // Counted as the editor counts them: a byte inside a character counts that character.
    auto const byte = layout.closest_index_for_point(point).value_or(0);
    return sys::unicode::code_point_count(text.substr(0, std::min(byte, text.size())));
}

}

std::vector<ui::Highlight> highlight_match_chars(std::string_view text, std::span<std::size_t const> positions,
                                                 ui::Rgba color)
{
    // Byte start of every character, plus the end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); i += sys::unicode::decode_utf8(text.substr(i)).length)
        starts.push_back(i);
    std::size_t const count = starts.size();
    starts.push_back(text.size());
    ui::HighlightStyle style;
    style.color = color;
    style.font_weight = ui::FontWeight::Bold;
    std::vector<ui::Highlight> runs;
    for (std::size_t position : positions) {
        if (position >= count)
            continue;
        std::size_t const start = starts[position];
        std::size_t const end = starts[position + 1];
        if (!runs.empty() && runs.back().end == start)
            runs.back().end = end;
        else
            runs.push_back({ start, end, style });
    }
    return runs;
}

std::string keystroke_hint(keymap::ResolvedKeymap const& keymap,
                           std::span<std::pair<std::string_view, std::string_view> const> pairs)
{
    std::string hint;
    for (auto const& [action, verb] : pairs) {
        if (auto const* binding = keymap.first_binding(action))
            hint += keymap::resolve::display_keystrokes(binding->keystroke) + " " + std::string(verb) + " · ";
    }
    return hint;
}



OverlayColors colors_of(config::Theme const& theme)
{
    OverlayColors p;
    p.box_fill = chrome::blend(theme.background, config::HslColor { 0, 0, 0, 1 }, 0.2f);
    p.box_border = chrome::to_ui(theme.ansi[8]);
    p.dim = chrome::blend(theme.foreground, theme.background, 0.45f);
    p.separator = chrome::blend(theme.foreground, theme.background, 0.85f);
    p.title = chrome::blend(theme.foreground, theme.background, 0.3f);
    p.accent = chrome::to_ui(theme.ansi[4]);
    p.foreground = chrome::to_ui(theme.foreground);
    p.selection = chrome::to_ui(theme.selection_bg);
    if (theme.selection_fg)
        p.selection_text = chrome::to_ui(*theme.selection_fg);
    p.badge = chrome::to_ui(theme.ansi[0]);
    p.failed = chrome::to_ui(theme.ansi[1]);
    p.succeeded = chrome::blend(theme.ansi[2], theme.background, 0.2f);
    return p;
}

ui::Div overlay_title(OverlayColors const& p, std::string text)
{
    return ui::div()
        .id("overlay-title")
        .flex_none()
        .p_x(ui::rems(0.75f))
        .p_y(ui::rems(0.375f))
        .border_b(1)
        .border_color(p.separator)
        .text_color(p.title)
        .child(ui::text(std::move(text)));
}

ui::Div hint_row(OverlayColors const& p, std::string text)
{
    // A hint is one line: the startup prompt's, in its 560 px box, is wider than the room left
    // by the padding by less than a pixel and would otherwise wrap its last word.
    return ui::div()
        .flex_none()
        .p_x(ui::rems(0.75f))
        .p_y(ui::rems(0.25f))
        .whitespace_nowrap()
        .text_size(ui::px(11))
        .text_color(p.dim)
        .child(ui::text(std::move(text)));
}

ui::Div footer_hint(OverlayColors const& p, std::string text)
{
    return hint_row(p, std::move(text)).id("overlay-hint").border_t(1).border_color(p.separator);
}

ui::Div ruled_row(OverlayColors const& p)
{
    return ui::div()
        .flex()
        .flex_row()
        .items_center()
        .gap(ui::rems(0.5f))
        .p_x(ui::rems(0.75f))
        .p_y(ui::rems(0.5f))
        .border_b(1)
        .border_color(p.separator);
}

ui::Div input_row(OverlayColors const& p, std::string_view glyph)
{
    return ruled_row(p).child(ui::div().text_color(p.accent).child(ui::text(std::string(glyph))));
}

ui::Div on_exit_badge(OverlayColors const& p, OnExit value, bool selected)
{
    return ui::div()
        .flex_none()
        .p_x(ui::rems(0.375f))
        .rounded(ui::rems(0.25f))
        .bg(p.badge)
        .text_size(ui::px(11))
        .text_color(selected ? p.foreground : p.dim)
        .child(ui::text("on exit: " + std::string(on_exit_name(value))));
}

// One line of editable text: the text or its placeholder, the selection and a caret that does
// not blink. Presses place the caret (shift extends the selection); a drag selects.
ui::AnyElement text_field(OverlayColors const& p, line_edit::LineEdit const& edit, std::string placeholder,
                          ui::WeakEntity<Quorvex> weak)
{
    bool const empty = edit.text.empty();
    std::string shown = !empty ? edit.text : placeholder.empty() ? std::string(" ") : std::move(placeholder);
    std::vector<ui::Highlight> highlights;
    if (!empty) {
        if (auto range = edit.selection_range()) {
            ui::HighlightStyle style;
            style.background = p.selection;
            style.color = p.selection_text;
            highlights.push_back({ range->start, range->end, style });
        }
    }
    std::size_t const caret = empty ? 0 : sys::unicode::byte_offset(edit.text, edit.cursor);
    ui::TextLayoutHandle layout;
    auto text_box = ui::div().whitespace_nowrap().child(ui::styled_text(std::move(shown), std::move(highlights)).track_layout(layout));
    if (empty)
        text_box = std::move(text_box).text_color(p.dim);
    auto caret_paint = chrome::caret(layout, caret, p.foreground);

    auto place = [weak, layout](ui::Point point, bool extend, bool always_anchor, ui::App& app) {
        weak.update(app, [&](Quorvex& root, Cx& cx) {
            auto* editor = root.overlay_line_edit();
            if (!editor)
                return;
            auto const index = character_at(layout, point, editor->text);
            if (extend || always_anchor) {
                if (!editor->anchor)
                    editor->anchor = editor->cursor;
            } else {
                editor->anchor.reset();
            }
            editor->cursor = index;
            cx.notify();
        });
    };
    return ui::into_element(
        ui::div()
            .id("overlay-field")
            .flex_1()
            .min_w(ui::px(0))
            .overflow_hidden()
            .relative_position()
            .cursor(ui::CursorStyle::IBeam)
            .on_mouse_down(ui::MouseButton::Left,
                           [place](ui::MouseDownEvent const& e, ui::Window&, ui::App& app) {
                               place(e.position, e.modifiers.shift, false, app);
                           })
            .on_mouse_move([place](ui::MouseMoveEvent const& e, ui::Window&, ui::App& app) {
                if (e.pressed_button == ui::MouseButton::Left)
                    place(e.position, false, true, app);
            })
            .child(std::move(text_box))
            .child(std::move(caret_paint)));
}
}
