// The modal overlay of a window: opening (focus moves to the overlay, any open one is replaced),
// closing (focus goes back where it was), the keys no binding took, confirming each kind, and
// the drawing of the layer, its box and the single-line text field.

#include "app/overlay.hpp"

#include "app/chrome.hpp"
#include "app/path_text.hpp"
#include "app/quorvex.hpp"
#include "keymap/registration.hpp"
#include "sys/unicode.hpp"
#include "ui/elements.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;
template<typename T>
using Act = keymap::UiAction<T>;

constexpr std::string_view confirm_cancel_hint = "⏎ confirm · esc cancel";

// Characters of `text` that start before byte `offset`.
std::size_t characters_before(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

// Byte length of the first `characters` characters of `text` (all of it when shorter).
std::size_t byte_offset(std::string_view text, std::size_t characters)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == characters)
                return i;
            ++seen;
        }
    }
    return text.size();
}

line_edit::Keystroke editor_keystroke(ui::Keystroke const& k)
{
    line_edit::Keystroke out { k.key, std::nullopt,
                               { k.modifiers.control, k.modifiers.alt, k.modifiers.shift,
                                 k.modifiers.super, k.modifiers.function } };
    if (k.key_char)
        out.text = *k.key_char;
    return out;
}

// A pointer position over a text field as a character index of the editor's text.
std::size_t character_at(ui::TextLayoutHandle const& layout, ui::Point point, std::string_view text)
{
    auto const byte = layout.closest_index_for_point(point).value_or(0);
    return characters_before(text, byte);
}

}

// --- State ---------------------------------------------------------------------------------------

FocusOrigin return_target(Overlay const& overlay)
{
    return std::visit([](auto const& o) { return o.return_to; }, overlay);
}

line_edit::LineEdit* line_edit_of(Overlay& overlay)
{
    if (auto* prompt = std::get_if<PromptRequest>(&overlay))
        return &prompt->input;
    if (auto* startup = std::get_if<StartupCommandPrompt>(&overlay))
        return &startup->input;
    return nullptr;
}

OnExit next_on_exit(OnExit value)
{
    switch (value) {
    case OnExit::Shell:
        return OnExit::Close;
    case OnExit::Close:
        return OnExit::Restart;
    case OnExit::Restart:
        break;
    }
    return OnExit::Shell;
}

std::string_view on_exit_name(OnExit value)
{
    switch (value) {
    case OnExit::Shell:
        return "shell";
    case OnExit::Close:
        return "close";
    case OnExit::Restart:
        break;
    }
    return "restart";
}

std::string prompt_hint_line(std::string_view hint)
{
    std::string line(confirm_cancel_hint);
    if (!hint.empty())
        line += " · " + std::string(hint);
    return line;
}

// --- Opening and closing -------------------------------------------------------------------------

void Quorvex::open_overlay(Overlay overlay, Cx& cx)
{
    m_overlay = std::move(overlay);
    if (auto* w = window())
        w->focus(m_overlay_focus);
    cx.notify();
}

void Quorvex::close_overlay(Cx& cx)
{
    if (!m_overlay)
        return;
    auto const origin = return_target(*m_overlay);
    m_overlay.reset();
    restore_focus_after_overlay(origin);
    cx.notify();
}

void Quorvex::restore_focus_after_overlay(FocusOrigin origin)
{
    auto* w = window();
    if (!w)
        return;
    switch (origin.kind) {
    case FocusOrigin::Kind::Tree:
        if (m_drawer_open) {
            w->focus(m_tree_focus);
            return;
        }
        break;
    case FocusOrigin::Kind::Workspaces:
        if (m_drawer_open) {
            m_model->select_workspace(m_model->active_workspace());
            w->focus(m_workspaces_focus);
            return;
        }
        break;
    case FocusOrigin::Kind::Terminal:
        if (m_panes.contains(origin.pane)) {
            focus_pane(origin.pane);
            return;
        }
        break;
    }
    focus_active_pane();
}

void Quorvex::prompt_rename_tab(std::size_t tab, Cx& cx)
{
    auto const& workspace = m_model->shown_workspace();
    if (tab >= workspace.tabs.size())
        return;
    auto const& title = workspace.tabs[tab].title;
    PromptRequest request;
    request.input = line_edit::LineEdit(title ? *title : std::string());
    request.return_to = m_model->focus_location();
    request.kind = PromptKind::RenameTab;
    request.target = tab;
    request.title = "Rename tab";
    request.hint = rename_tab_hint;
    open_overlay(std::move(request), cx);
}

void Quorvex::prompt_rename_workspace(std::size_t workspace, Cx& cx)
{
    auto const& workspaces = m_model->workspaces();
    if (workspace >= workspaces.size())
        return;
    PromptRequest request;
    request.input = line_edit::LineEdit(workspaces[workspace].name);
    request.return_to = m_model->focus_location();
    request.kind = PromptKind::RenameWorkspace;
    request.target = workspace;
    request.title = "Rename " + workspaces[workspace].name;
    open_overlay(std::move(request), cx);
}

void Quorvex::prompt_add_workspace(Cx& cx)
{
    PromptRequest request;
    request.return_to = m_model->focus_location();
    request.kind = PromptKind::AddWorkspace;
    request.title = "New workspace";
    open_overlay(std::move(request), cx);
}

void Quorvex::confirm_close_others(std::size_t others, ui::Window&, Cx& cx)
{
    ConfirmCloseOthers confirm;
    confirm.return_to = m_model->focus_location();
    confirm.question = "Close the other " + std::to_string(others) + " panes in this tab?";
    open_overlay(std::move(confirm), cx);
}

void Quorvex::prompt_startup_command(Cx& cx)
{
    PaneId const pane = m_model->active_pane();
    if (!m_panes.contains(pane))
        return;
    StartupCommandPrompt prompt;
    if (auto command = startup_command(pane)) {
        prompt.input = line_edit::LineEdit(command->text);
        prompt.on_exit = command->on_exit;
    }
    if (auto cwd = pane_cwd(pane))
        prompt.directory = home_relative_text(*cwd, home_dir());
    prompt.pane = pane;
    prompt.return_to = m_model->focus_location();
    open_overlay(std::move(prompt), cx);
}

// --- Input ---------------------------------------------------------------------------------------

line_edit::LineEdit* Quorvex::overlay_line_edit()
{
    return m_overlay ? line_edit_of(*m_overlay) : nullptr;
}

void Quorvex::copy_overlay_selection(Cx& cx)
{
    auto* edit = overlay_line_edit();
    if (!edit)
        return;
    auto const range = edit->selection_range();
    if (!range)
        return;
    cx.app().write_to_clipboard(edit->text.substr(range->start, range->end - range->start));
}

bool Quorvex::on_overlay_key_down(ui::Keystroke const& keystroke, Cx& cx)
{
    if (!m_overlay)
        return false;
    if (std::holds_alternative<ConfirmCloseOthers>(*m_overlay)) {
        // The question swallows every key: nothing typed here may reach the panes behind it.
        if (keystroke.key == "y") {
            close_overlay(cx);
            m_model->close_other_panes();
        } else if (keystroke.key == "n") {
            close_overlay(cx);
        }
        return true;
    }
    if (keystroke.key == "tab") {
        if (auto* startup = std::get_if<StartupCommandPrompt>(&*m_overlay)) {
            startup->on_exit = next_on_exit(startup->on_exit);
            cx.notify();
            return true;
        }
    }
    auto const& mods = keystroke.modifiers;
    if (keystroke.key == "x" && ((mods.control && mods.shift) || mods.super)) {
        copy_overlay_selection(cx);
        if (auto* edit = overlay_line_edit())
            edit->insert("");
        cx.notify();
        return true;
    }
    auto* edit = overlay_line_edit();
    if (!edit || !edit->handle_key(editor_keystroke(keystroke)))
        return false;
    cx.notify();
    return true;
}

void Quorvex::confirm_overlay(Cx& cx)
{
    if (!m_overlay)
        return;
    if (std::holds_alternative<ConfirmCloseOthers>(*m_overlay)) {
        close_overlay(cx);
        m_model->close_other_panes();
        return;
    }
    if (auto* startup = std::get_if<StartupCommandPrompt>(&*m_overlay)) {
        auto const text = std::string(sys::unicode::trim(startup->input.text));
        PaneId const pane = startup->pane;
        std::optional<StartupCommand> command;
        if (!text.empty())
            command = StartupCommand { text, startup->on_exit };
        bool const set = command.has_value();
        if (m_panes.contains(pane))
            set_startup_command(pane, std::move(command));
        close_overlay(cx);
        auto const where = m_model->locate_pane(pane);
        m_model->confirm_startup_command(where ? std::optional(where->workspace) : std::nullopt, set);
        return;
    }
    auto request = std::get<PromptRequest>(std::move(*m_overlay));
    m_overlay.reset();
    restore_focus_after_overlay(request.return_to);
    auto const answer = sys::unicode::trim(request.input.text);
    switch (request.kind) {
    case PromptKind::RenameTab:
        m_model->rename_tab(request.target, answer);
        break;
    case PromptKind::AddWorkspace:
        m_model->add_workspace(answer);
        break;
    case PromptKind::RenameWorkspace:
        m_model->rename_workspace(request.target, answer);
        break;
    case PromptKind::NewEntry:
    case PromptKind::RenameEntry:
    case PromptKind::MoveEntry:
        if (!answer.empty())
            apply_tree_prompt(request.kind, request.entry, answer);
        break;
    }
    cx.notify();
}

// --- Drawing -------------------------------------------------------------------------------------

namespace {

struct Palette {
    ui::Rgba box_fill;
    ui::Rgba box_border;
    ui::Rgba dim;
    ui::Rgba separator;
    ui::Rgba title;
    ui::Rgba accent;
    ui::Rgba foreground;
    ui::Rgba selection;
    std::optional<ui::Rgba> selection_text;
    ui::Rgba badge;
};

Palette palette_of(config::Theme const& theme)
{
    Palette p;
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
    return p;
}

ui::Div hint_row(Palette const& p, std::string text)
{
    return ui::div()
        .flex_none()
        .p_x(ui::rems(0.75f))
        .p_y(ui::rems(0.25f))
        .text_size(ui::px(11))
        .text_color(p.dim)
        .child(ui::text(std::move(text)));
}

ui::Div input_row(Palette const& p)
{
    return ui::div()
        .flex()
        .flex_row()
        .items_center()
        .gap(ui::rems(0.5f))
        .p_x(ui::rems(0.75f))
        .p_y(ui::rems(0.5f))
        .border_b(1)
        .border_color(p.separator)
        .child(ui::div().text_color(p.accent).child(ui::text("▸")));
}

ui::Div on_exit_badge(Palette const& p, OnExit value, bool selected)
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
ui::AnyElement text_field(Palette const& p, line_edit::LineEdit const& edit, std::string placeholder,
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
    std::size_t const caret = empty ? 0 : byte_offset(edit.text, edit.cursor);
    ui::TextLayoutHandle layout;
    auto text_box = ui::div().whitespace_nowrap().child(ui::styled_text(std::move(shown), std::move(highlights)).track_layout(layout));
    if (empty)
        text_box = std::move(text_box).text_color(p.dim);
    auto caret_color = p.foreground;
    auto caret_paint = ui::canvas([layout, caret, caret_color](ui::Bounds, ui::Window& w, ui::App&) {
                           auto const at = layout.position_for_index(caret);
                           if (!at)
                               return;
                           ui::Quad quad;
                           quad.bounds = { *at, { 1.5f, layout.line_height() } };
                           quad.background = caret_color;
                           quad.content_mask = w.content_mask();
                           w.paint_quad(quad);
                       })
                           .absolute()
                           .inset(ui::px(0));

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

ui::AnyElement Quorvex::render_overlay(ui::Window&, Cx& cx)
{
    if (!m_overlay)
        return ui::into_element(ui::div());
    auto const p = palette_of(*m_theme);
    auto const weak = cx.weak_entity();

    float width = 420;
    auto body = ui::div().flex().flex_col();
    if (auto* prompt = std::get_if<PromptRequest>(&*m_overlay)) {
        body = std::move(body)
                   .child(ui::div()
                              .id("overlay-title")
                              .flex_none()
                              .p_x(ui::rems(0.75f))
                              .p_y(ui::rems(0.375f))
                              .border_b(1)
                              .border_color(p.separator)
                              .text_color(p.title)
                              .child(ui::text(prompt->title)))
                   .child(input_row(p).id("overlay-input").child(text_field(p, prompt->input, "", weak)))
                   .child(hint_row(p, prompt_hint_line(prompt->hint)).id("overlay-hint"));
    } else if (auto* confirm = std::get_if<ConfirmCloseOthers>(&*m_overlay)) {
        body = std::move(body)
                   .child(ui::div()
                              .id("overlay-question")
                              .p_x(ui::rems(0.75f))
                              .p_y(ui::rems(0.5f))
                              .border_b(1)
                              .border_color(p.separator)
                              .child(ui::text(confirm->question)))
                   .child(hint_row(p, "y / ⏎ confirm · n / esc cancel").id("overlay-hint"));
    } else if (auto* startup = std::get_if<StartupCommandPrompt>(&*m_overlay)) {
        width = 560;
        body = std::move(body)
                   .child(ui::div()
                              .id("overlay-title")
                              .flex_none()
                              .flex()
                              .flex_row()
                              .items_center()
                              .gap(ui::rems(0.5f))
                              .p_x(ui::rems(0.75f))
                              .p_y(ui::rems(0.375f))
                              .border_b(1)
                              .border_color(p.separator)
                              .child(ui::div().text_color(p.title).child(ui::text("startup command")))
                              .child(ui::div()
                                         .flex_1()
                                         .min_w(ui::px(0))
                                         .overflow_hidden()
                                         .truncate()
                                         .text_size(ui::px(11))
                                         .text_color(p.dim)
                                         .child(ui::text(startup->directory.value_or("")))))
                   .child(input_row(p)
                              .id("overlay-input")
                              .child(text_field(p, startup->input, "nothing — just a shell", weak))
                              .child(on_exit_badge(p, startup->on_exit, true).id("overlay-on-exit")))
                   .child(hint_row(p, "⏎ save · empty clears · tab cycles on-exit (shell / close / restart) · esc cancel")
                              .id("overlay-hint"));
    }

    auto on_confirm = [weak](ui::Window&, ui::App& app) {
        weak.update(app, [](Quorvex& root, Cx& c) { root.confirm_overlay(c); });
    };
    auto box = ui::div()
                   .id("overlay")
                   .key_context("Overlay")
                   .track_focus(m_overlay_focus)
                   .w(ui::px(width))
                   .mt(ui::px(80))
                   .rounded(ui::rems(0.5f))
                   .border(1)
                   .border_color(p.box_border)
                   .bg(p.box_fill)
                   .shadow({ ui::Rgba::black().with_alpha(0.1f), { 0, 10 }, 15, -3 })
                   .shadow({ ui::Rgba::black().with_alpha(0.1f), { 0, 4 }, 6, -4 })
                   .overflow_hidden()
                   .flex()
                   .flex_col()
                   .on_key_down([weak](ui::KeyDownEvent const& e, ui::Window& w, ui::App& app) {
                       bool used = false;
                       weak.update(app, [&](Quorvex& root, Cx& c) { used = root.on_overlay_key_down(e.keystroke, c); });
                       if (used)
                           w.stop_propagation();
                   })
                   .on_mouse_down(ui::MouseButton::Left,
                                  [](ui::MouseDownEvent const&, ui::Window& w, ui::App&) { w.stop_propagation(); })
                   // Selection moves have nothing to move in these kinds; they are still taken.
                   .on_action<Act<PickerNext>>([](auto const&, ui::Window&, ui::App&) {})
                   .on_action<Act<PickerPrev>>([](auto const&, ui::Window&, ui::App&) {})
                   .on_action<Act<PickerConfirm>>([on_confirm](auto const&, ui::Window& w, ui::App& app) { on_confirm(w, app); })
                   .on_action<Act<PickerCancel>>([weak](auto const&, ui::Window&, ui::App& app) {
                       weak.update(app, [](Quorvex& root, Cx& c) { root.close_overlay(c); });
                   })
                   .on_action<Act<PickerConfirmAlt>>([on_confirm](auto const&, ui::Window& w, ui::App& app) { on_confirm(w, app); })
                   .on_action<Act<PickerConfirmReveal>>([on_confirm](auto const&, ui::Window& w, ui::App& app) { on_confirm(w, app); })
                   .on_action<Act<Copy>>([weak](auto const&, ui::Window&, ui::App& app) {
                       weak.update(app, [](Quorvex& root, Cx& c) { root.copy_overlay_selection(c); });
                   })
                   .on_action<Act<Paste>>([weak](auto const&, ui::Window&, ui::App& app) {
                       auto text = app.read_from_clipboard();
                       if (!text)
                           return;
                       weak.update(app, [&](Quorvex& root, Cx& c) {
                           if (auto* edit = root.overlay_line_edit()) {
                               edit->insert(*text);
                               c.notify();
                           }
                       });
                   })
                   .on_action<Act<SelectAll>>([weak](auto const&, ui::Window&, ui::App& app) {
                       weak.update(app, [](Quorvex& root, Cx& c) {
                           if (auto* edit = root.overlay_line_edit()) {
                               edit->anchor = 0;
                               edit->cursor = edit->character_count();
                               c.notify();
                           }
                       });
                   })
                   .child(std::move(body));

    // A translucent window is not darkened behind the overlay.
    float const backdrop_alpha = m_config->window.opacity >= 1.0f ? 0.35f : 0.0f;
    return ui::into_element(ui::div()
                                .id("overlay-backdrop")
                                .absolute()
                                .inset(ui::px(0))
                                .flex()
                                .flex_row()
                                .justify_center()
                                .items_start()
                                .occlude()
                                .bg(ui::Rgba::black().with_alpha(backdrop_alpha))
                                .on_mouse_down(ui::MouseButton::Left,
                                               [weak](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                                                   weak.update(app, [](Quorvex& root, Cx& c) { root.close_overlay(c); });
                                               })
                                .child(std::move(box)));
}

}
