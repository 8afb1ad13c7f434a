// One toast: a rounded box at most 480 px wide with its wrapping message and a "×" that dismisses
// it. A left press on the box dismisses it too; the version notice then offers What's New.

#include "chrome/chrome.hpp"
#include "app/quorvex.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

namespace quorvex::app {

ui::AnyElement Quorvex::render_toast(Toast const& toast)
{
    auto const& theme = *m_theme;
    bool const error = toast.kind == ToastKind::Error;
    auto const background_hsl = error ? theme.ansi[1] : terminal::element::blend(theme.background, theme.foreground, 0.12f);
    auto const text_hsl = error ? theme.background : theme.foreground;
    auto const weak = m_self;
    auto const id = toast.id;

    return ui::into_element(
        ui::div()
            .id(ui::ElementId("toast", std::int64_t(id)))
            .flex()
            .flex_row()
            .items_start()
            .gap(ui::px(8))
            .p_y(ui::px(4))
            .p_x(ui::px(12))
            .rounded(ui::px(6))
            .bg(chrome::to_ui(background_hsl))
            .text_size(ui::px(12))
            .text_color(chrome::to_ui(text_hsl))
            .max_w(ui::px(480))
            .cursor_pointer()
            .child(ui::div().id("toast-message").min_w(ui::px(0)).child(ui::text(toast.message)))
            .child(ui::div()
                       .id(ui::ElementId("toast-close", std::int64_t(id)))
                       .flex_none()
                       .text_color(chrome::blend(text_hsl, background_hsl, 0.4f))
                       .child(ui::text("×"))
                       .on_mouse_down(ui::MouseButton::Left, [weak, id](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                           w.stop_propagation();
                           weak.update(app, [&](Quorvex& root, ui::Context<Quorvex>& cx) { root.dismiss_toast(id, cx); });
                       }))
            .on_mouse_down(ui::MouseButton::Left, [weak, id, opens = toast.opens_whats_new](ui::MouseDownEvent const&, ui::Window& w, ui::App& app) {
                // Dismissing a toast leaves the focus where it was, not on the pane beneath.
                w.stop_propagation();
                weak.update(app, [&](Quorvex& root, ui::Context<Quorvex>& cx) {
                    root.dismiss_toast(id, cx);
                    if (opens)
                        root.show_whats_new(cx);
                });
            }));
}

}
