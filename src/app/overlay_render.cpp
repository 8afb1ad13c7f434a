// Drawing the modal overlay: the full-window backdrop, the box with the overlay actions and the
// key listener, and the rows of the prompts and of the close-others question (the list kinds'
// rows are overlay_list_render.cpp's, the shared pieces overlay_parts.cpp's). Drawing changes no
// state; the handlers it attaches do, inside an update of the root view.

#include "app/overlay.hpp"

#include "app/overlay_parts.hpp"
#include "app/quorvex.hpp"
#include "chrome/panel.hpp"
#include "keymap/registration.hpp"
#include "ui/elements.hpp"
#include "ui/in_update.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;
// Names the type a binding dispatches, so that each on_action registration below reads as the
// action it answers.
template<typename T>
using Act = keymap::UiAction<T>;

}

// Builds from the inside out: the overlay's kind fills `body` and may set `width`, the box takes
// that body along with the actions shared by the kinds, and the backdrop takes the box. The
// handlers capture a weak handle and look at m_overlay again when they run, because the overlay
// may have changed or closed since it was drawn.
ui::AnyElement Quorvex::render_overlay(ui::Window&, Cx& cx)
{
    // This must come before the dereferences of m_overlay below. The bare div has no size, handler
    // or occlusion, so with no overlay open nothing blocks the window beneath.
    if (!m_overlay)
        return ui::into_element(ui::div());
    auto const p = colors_of(*m_theme);
    auto const weak = cx.weak_entity();

    // The width in pixels unless the kind sets its own: the list kinds return theirs with their
    // rows, and the startup prompt uses 560.
    float width = 420;
    auto body = ui::div().flex().flex_col();
    bool const picker = std::holds_alternative<overlay::ThemePicker>(*m_overlay);
    // The list kinds are asked first; an empty answer means the overlay is not one of them, and
    // the variants drawn here are tried in turn.
    if (auto list = render_list_overlay(cx)) {
        width = list->first;
        body = std::move(list->second);
    } else if (auto* prompt = std::get_if<PromptRequest>(&*m_overlay)) {
        // The builder calls consume the div they are called on, so the result has to be assigned
        // back to `body`; without that the rows would be lost.
        body = std::move(body)
                   .child(overlay_title(p, prompt->title))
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
        // The directory takes the room the label leaves. Its zero minimum width lets it shrink
        // below the length of its text, so a long path is truncated instead of pushing the row
        // wider than the box. An absent directory is drawn as empty text.
        body = std::move(body)
                   .child(ruled_row(p)
                              .id("overlay-title")
                              .flex_none()
                              .p_y(ui::rems(0.375f))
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

    // The box stops left presses inside it, because one that travelled on to the backdrop would
    // cancel the overlay. The actions are registered whatever the kind, so their handlers have to
    // cope with an overlay they have no special meaning for.
    auto box = chrome::panel(ui::div()
                                 .id("overlay")
                                 .key_context("Overlay")
                                 .w(ui::px(width))
                                 .mt(ui::px(80))
                                 .rounded(ui::rems(0.5f)),
                             p.box_border, p.box_fill)
                   .overflow_hidden()
                   .flex()
                   .flex_col()
                   .on_mouse_down(ui::MouseButton::Left,
                                  [](ui::MouseDownEvent const&, ui::Window& w, ui::App&) { w.stop_propagation(); })
                   .on_action<Act<PickerNext>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.move_overlay_selection(1, c); }))
                   .on_action<Act<PickerPrev>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.move_overlay_selection(-1, c); }))
                   .on_action<Act<PickerConfirm>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.confirm_overlay(c); }))
                   .on_action<Act<PickerCancel>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.cancel_overlay(c); }))
                   .on_action<Act<PickerConfirmAlt>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                       // The alternative confirmation differs for two kinds: the history gets
                       // `true`, and the file finder inserts the path. The remaining kinds confirm
                       // as usual, so the key still does something there.
                       if (q.m_overlay && std::holds_alternative<overlay::CommandHistory>(*q.m_overlay))
                           q.confirm_history(true, c);
                       else if (q.m_overlay && std::holds_alternative<overlay::FileFinder>(*q.m_overlay))
                           q.confirm_file_finder(FinderConfirm::InsertPath, c);
                       else
                           q.confirm_overlay(c);
                   }))
                   .on_action<Act<PickerConfirmReveal>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                       // Only the file finder tells revealing apart from confirming; for other
                       // kinds this equals PickerConfirm.
                       if (q.m_overlay && std::holds_alternative<overlay::FileFinder>(*q.m_overlay))
                           q.confirm_file_finder(FinderConfirm::Reveal, c);
                       else
                           q.confirm_overlay(c);
                   }))
                   .on_action<Act<Copy>>(ui::in_update(weak, [](Quorvex& q, Cx& c) { q.copy_overlay_selection(c); }))
                   .on_action<Act<Paste>>([weak](auto const&, ui::Window&, ui::App& app) {
                       // A clipboard without text ends the paste here, before the root view is
                       // updated or repainted.
                       auto text = app.read_from_clipboard();
                       if (!text)
                           return;
                       weak.update(app, [&](Quorvex& root, Cx& c) {
                           // The editor is null when the open overlay has no text to edit; the
                           // pasted text is then dropped without a repaint.
                           if (auto* edit = root.overlay_line_edit()) {
                               edit->insert(*text);
                               // Comes after the insertion, so that the filter works on the new
                               // text.
                               root.refilter_overlay(c);
                               c.notify();
                           }
                       });
                   })
                   .on_action<Act<SelectAll>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
                       if (auto* edit = q.overlay_line_edit()) {
                           // The selection runs from the anchor to the cursor, which also puts the
                           // caret at the end: for "make" they become 0 and 4. With empty text
                           // both are 0 and nothing is selected.
                           edit->anchor = 0;
                           edit->cursor = edit->character_count();
                           c.notify();
                       }
                   }));
    // The theme picker's list holds focus (with its own key context); every other kind's box.
    if (!picker)
        box = std::move(box).track_focus(m_overlay_focus);
    // The picker and the About box take keys only through the bound overlay actions.
    if (!picker && !std::holds_alternative<overlay::About>(*m_overlay))
        box = std::move(box).on_key_down([weak](ui::KeyDownEvent const& e, ui::Window& w, ui::App& app) {
            // Carries the answer out of the update. Only a key the overlay used is stopped; one it
            // left alone travels on to whatever else listens.
            bool used = false;
            weak.update(app, [&](Quorvex& root, Cx& c) { used = root.on_overlay_key_down(e.keystroke, c); });
            if (used)
                w.stop_propagation();
        });
    box = std::move(box).child(std::move(body));

    // A translucent window is not darkened behind the overlay.
    float const backdrop_alpha = m_config->window.opacity >= 1.0f ? 0.35f : 0.0f;
    // Inset 0 stretches the backdrop over the window, and the box sits centred at its top, 80
    // pixels down by its own margin. The occlusion keeps the pointer from what lies beneath even
    // when the fill is invisible: an opacity of 1.0 gives alpha 0.35, while 0.9 gives 0.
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
                                               [weak](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                                                   // The closing press ends here: it reaches no pane or tree.
                                                   w.stop_propagation();
                                                   // Takes the same route as PickerCancel, so a press
                                                   // outside the box and the cancel action end the
                                                   // overlay alike.
                                                   weak.update(app, [](Quorvex& root, Cx& c) { root.cancel_overlay(c); });
                                               })
                                .child(std::move(box)));
}

}
