// The pane's element tree: the grid element, its overlays (link label, scroll note, exit status),
// the pane's actions, and painting a laid-out frame.
#include "terminal/pane.hpp"
#include "drag/dragged_path.hpp"

#include "sys/unicode.hpp"
#include "sys/word_hasher.hpp"
#include "terminal/colors.hpp"
#include "terminal/ui_color.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

#include "keymap/registration.hpp"

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

std::string lines_above_text(std::uint64_t lines)
{
    auto digits = std::to_string(lines);
    std::string grouped;
    // A comma goes in wherever a multiple of three digits remains: in 1234567 before the 2 and the
    // 5, giving 1,234,567. The i > 0 test keeps 123 from starting with one.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return "\xe2\x96\xb2 " + grouped + " lines above";
}

// Paints from back to front: cell backgrounds, images, overlay quads, then the text, so glyphs
// stay readable over everything else. The cursor is left out, because render paints it in a layer
// of its own.
void TerminalPane::paint_grid(FrameLayout const& layout, ui::Window& window)
{
    for (auto const& quad : layout.backgrounds)
        window.paint_quad(quad);
    for (auto const& draw : layout.images) {
        // The clip is pushed and popped around each image, so one image's clip does not cut the
        // next or the text after it.
        window.push_content_mask(draw.clip);
        window.paint_image(draw.bounds, {}, draw.image);
        window.pop_content_mask();
    }
    for (auto const& quad : layout.overlays)
        window.paint_quad(quad);
    // A row that shows what it showed last frame, at the same place, keeps its painting: a
    // frame that changes one cell paints one row's glyphs, not the screen's.
    for (auto const& row : layout.rows) {
        ui::Point const origin { layout.origin.x, layout.origin.y + static_cast<float>(row.row) * layout.line_height };
        auto const paint = [&] { ui::paint_line(window, *row.line, origin, layout.line_height); };
        // A serial of 0 gives no identity to keep a painting under, so such a row is painted every
        // time.
        if (row.serial == 0) {
            paint();
            continue;
        }
        // The key holds what the row's painting depends on. A row that scrolled up by one line
        // keeps its serial but has another origin.y, so it gets a new key and is painted at its
        // new place.
        sys::WordHasher key;
        key.add(row.serial);
        key.add_float(origin.x);
        key.add_float(origin.y);
        key.add_float(layout.line_height);
        window.paint_kept(key.finish(), paint);
    }
    if (layout.content_move)
        window.report_content_move(layout.content_move->area, layout.content_move->distance);
    if (layout.text_input_area)
        window.set_text_input_area(*layout.text_input_area);
}

// Draws from the layout alone and does not touch the pane, so the cursor layer can call it without
// looking the pane up.
void TerminalPane::paint_cursor(FrameLayout const& layout, ui::Window& window)
{
    // blink_visible matters only to a blinking cursor; a steady one is drawn even when it is
    // false.
    if (!layout.cursor || (layout.cursor_blinks && !layout.blink_visible))
        return;
    auto const& c = *layout.cursor;
    auto const color = to_ui(c.color);
    ui::Quad quad;
    switch (c.shape) {
    case element::CursorDrawShape::Block:
        quad.bounds = { { c.x, c.y }, { c.width, c.height } };
        quad.background = color;
        window.paint_quad(quad);
        // The block has just covered the glyph in its cell, so the text under the cursor is drawn
        // again on top of it.
        if (layout.cursor_text)
            ui::paint_line(window, *layout.cursor_text, { c.x, c.y }, c.height);
        return;
    case element::CursorDrawShape::Underline:
        // Sits on the cell's bottom edge: for a cell at y 100 with height 20 and thickness 2 it
        // covers 118 to 120.
        quad.bounds = { { c.x, c.y + c.height - c.thickness }, { c.width, c.thickness } };
        quad.background = color;
        window.paint_quad(quad);
        return;
    case element::CursorDrawShape::Bar:
        quad.bounds = { { c.x, c.y }, { c.thickness, c.height } };
        quad.background = color;
        window.paint_quad(quad);
        return;
    case element::CursorDrawShape::HollowBlock:
        quad.bounds = { { c.x, c.y }, { c.width, c.height } };
        // Only the border has a colour. The quad has no fill set, and the glyph already painted
        // beneath stays visible without being drawn again.
        quad.border_color = color;
        quad.border_widths = { 1, 1, 1, 1 };
        window.paint_quad(quad);
        return;
    case element::CursorDrawShape::Hidden:
        return;
    }
}

namespace {

// The look the labels over the grid share (link target, lines above, copy mode, startup command):
// a small rounded chip. Where it sits and what it says are the caller's.
ui::Div badge(char const* id, ui::Rgba background, ui::Rgba text)
{
    // Absolute placement takes the chip out of the root's layout, so showing or hiding one does
    // not resize the grid. The caller must add the edges it sits on.
    return ui::div()
        .id(id)
        .absolute()
        .p_y(ui::rems(0.125f))
        .p_x(ui::rems(0.5f))
        .rounded(ui::rems(0.375f))
        .bg(background)
        .text_color(text)
        .text_size(ui::px(11));
}

// One pane action: runs `run` on the pane when it still exists; the action ends here either way.
template<typename T, typename F>
ui::Div on_pane_action(ui::Div root, ui::WeakEntity<TerminalPane> const& weak, F run)
{
    // The handler keeps its own copies of the weak handle and of `run`, since it is called long
    // after this function has returned. A pane that is gone makes the action do nothing.
    return std::move(root).on_action<keymap::UiAction<T>>(
        [weak, run](keymap::UiAction<T> const&, ui::Window&, ui::App& app) {
            weak.update(app, [&](TerminalPane& pane, Cx& cx) { run(pane, cx); });
        });
}

// Ties each action type to its pane method. Every call consumes the div and hands back the
// extended one, so the result must be assigned to root again or the handlers added so far are
// lost.
ui::Div with_pane_actions(ui::Div root, ui::WeakEntity<TerminalPane> const& weak)
{
    root = on_pane_action<Copy>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.copy_selection(cx); });
    root = on_pane_action<Paste>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.paste_clipboard(cx); });
    root = on_pane_action<SelectAll>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.select_all(cx); });
    root = on_pane_action<ClearScrollback>(std::move(root), weak,
                                           [](TerminalPane& p, Cx& cx) { p.clear_scrollback(cx); });
    root = on_pane_action<Search>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.toggle_search(cx); });
    root = on_pane_action<SearchToggleRegex>(std::move(root), weak, [](TerminalPane& p, Cx& cx) {
        p.toggle_search_option(SearchOption::Regex, cx);
    });
    root = on_pane_action<SearchToggleCase>(std::move(root), weak, [](TerminalPane& p, Cx& cx) {
        p.toggle_search_option(SearchOption::CaseSensitive, cx);
    });
    root = on_pane_action<SearchToggleWord>(std::move(root), weak, [](TerminalPane& p, Cx& cx) {
        p.toggle_search_option(SearchOption::WholeWord, cx);
    });
    root = on_pane_action<CopyMode>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.toggle_copy_mode(cx); });
    root = on_pane_action<PromptUp>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.prompt_up(cx); });
    root = on_pane_action<PromptDown>(std::move(root), weak, [](TerminalPane& p, Cx& cx) { p.prompt_down(cx); });
    root = on_pane_action<CopyLastOutput>(std::move(root), weak,
                                          [](TerminalPane& p, Cx& cx) { p.copy_last_output(cx); });
    root = on_pane_action<CopyLastCommand>(std::move(root), weak,
                                           [](TerminalPane& p, Cx& cx) { p.copy_last_command(cx); });
    root = on_pane_action<CopyLastBlock>(std::move(root), weak,
                                         [](TerminalPane& p, Cx& cx) { p.copy_last_block(cx); });
    return root;
}

}

// Builds the tree anew for each frame. Little is drawn here: the canvas gets one callback that
// lays out the grid once its bounds are known and one that paints it, and the overlays are added
// as later children. Handlers hold the pane weakly, so an element that outlives it does not keep
// it alive.
ui::AnyElement TerminalPane::render(ui::Window& window, Cx& cx)
{
    auto const& theme = *m_core.theme;
    bool const focused = m_focus.is_focused(window);
    auto weak = cx.weak_entity();
    // The last frame's layout is free once its element is gone (the usual case): its lists are
    // the storage of this one.
    auto frame = m_last_frame_layout && m_last_frame_layout.use_count() == 1 ? m_last_frame_layout
                                                                             : std::make_shared<FrameLayout>();
    // Held for the next render, which reuses the layout if this member is then its only owner. A
    // use count above 1 means an element still paints from it, and overwriting it would change
    // that frame.
    m_last_frame_layout = frame;
    // The layer belongs to one layout object. While the same layout is reused the layer is kept
    // too; a new layout, or none before, gets a new layer.
    if (m_cursor_layer_of.lock() != frame) {
        m_cursor_layer_of = frame;
        m_cursor_layer = std::make_shared<ui::Window::LayerPaint const>(
            [layout = std::weak_ptr<FrameLayout>(frame)](ui::Window& w) {
                auto const shown = layout.lock();
                if (!shown)
                    return;
                paint_cursor(*shown, w);
                // Set even when paint_cursor drew nothing, as in the hidden half of a blink.
                shown->cursor_painted = true;
            });
    }

    // Both callbacks share `frame`: the first fills it and the second paints it, so they must run
    // in that order.
    auto grid = ui::canvas(
                    [weak, frame, focused](ui::Bounds bounds, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                            // A session's size comes from the pane's bounds, which are first known
                            // here. The exchange clears the flag before starting, so later layouts
                            // do not start another, and m_grid is set first so that start_session
                            // finds the real size.
                            if (std::exchange(pane.m_session_waits_for_layout, false)) {
                                pane.m_grid = pane.grid_for(bounds, w);
                                pane.start_session(cx);
                            }
                            *frame = pane.layout_grid(bounds, focused, w, std::move(*frame));
                            // While a rewrap is attached no further one is scheduled; if history
                            // still waits, a later layout asks again.
                            if (pane.m_history_waits && !pane.m_history_rewrap.is_attached())
                                pane.schedule_history_rewrap(cx);
                            // Every layout returns the blink to its shown half, so the cursor does
                            // not stay hidden after the pane has been drawn anew.
                            pane.m_blink_shown = true;
                            if (pane.m_cursor_blinks)
                                pane.schedule_blink(cx);
                        });
                    },
                    [frame, layer = m_cursor_layer, id = weak.id()](ui::Bounds, ui::Window& w, ui::App&) {
                        // The grid goes first and the cursor layer over it, since a block cursor
                        // has to cover the cell beneath. The layer is filed under the pane's id.
                        paint_grid(*frame, w);
                        w.paint_layer(id, layer);
                    })
                    .size_full();

    auto root = ui::div()
                    .id("terminal-pane")
                    .size_full()
                    .relative_position()
                    .overflow_hidden()
                    .key_context(m_copy_mode ? "TerminalVi" : "Terminal")
                    .track_focus(m_focus)
                    .on_key_down([weak](ui::KeyDownEvent const& event, ui::Window& w, ui::App& app) {
                        auto const& k = event.keystroke;
                        KeyPress press { k.key, std::nullopt,
                                         { k.modifiers.control, k.modifiers.alt, k.modifiers.shift,
                                           k.modifiers.super, k.modifiers.function },
                                         k.keypad, k.num_lock };
                        // Keys that type nothing leave the text empty, which on_key_down can tell
                        // apart from a key with text.
                        if (k.key_char)
                            press.text = *k.key_char;
                        // Stays false when the pane no longer exists, so the key travels on as an
                        // unused one does. Only a key the pane used is kept from the elements
                        // around it.
                        bool used = false;
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { used = pane.on_key_down(press, cx); });
                        if (used)
                            w.stop_propagation();
                    })
                    .on_mouse_down(ui::MouseButton::Left, [weak](ui::MouseDownEvent const& event, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_mouse_down(event, w, cx); });
                    })
                    .on_mouse_down(ui::MouseButton::Middle, [weak](ui::MouseDownEvent const& event, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_mouse_button(event, w, cx); });
                    })
                    // A drag that leaves the pane still extends the selection and still ends.
                    .capture_mouse_move([weak](ui::MouseMoveEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_mouse_move(event, cx); });
                    })
                    .capture_mouse_up(ui::MouseButton::Left, [weak](ui::MouseUpEvent const& event, ui::Window&, ui::App& app) {
                        // The capture phase comes before the on_mouse_up handler below. That order
                        // matters: this call sets m_release_taken and report_unpaired_release
                        // reads it for the same release.
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.copy_selection_on_release(event, cx); });
                    })
                    .capture_mouse_up(ui::MouseButton::Middle, [weak](ui::MouseUpEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx&) { pane.release_middle_button(event); });
                    })
                    // Only over the pane itself: not over an overlay above it, nor elsewhere.
                    .on_mouse_up(ui::MouseButton::Left, [weak](ui::MouseUpEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx&) { pane.report_unpaired_release(event); });
                    })
                    .on_modifiers_changed([weak](ui::ModifiersChangedEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_modifiers_changed(event.modifiers, cx); });
                    })
                    .on_scroll_wheel([weak](ui::ScrollWheelEvent const& event, ui::Window&, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.on_scroll_wheel(event, cx); });
                    })
                    .on_drop<ui::ExternalPaths>([weak](ui::ExternalPaths const& dropped, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                            // The drop came from elsewhere, so the pane takes the focus first and
                            // typing goes on after the inserted paths.
                            pane.m_focus.focus(w);
                            pane.insert_paths(dropped.paths, PathForm::Absolute, cx);
                        });
                    })
                    // An entry dragged from the file tree: its path, relative where it can be.
                    .on_drop<drag::DraggedPath>([weak](drag::DraggedPath const& dropped, ui::Window& w, ui::App& app) {
                        weak.update(app, [&](TerminalPane& pane, Cx& cx) {
                            pane.m_focus.focus(w);
                            pane.insert_text(dropped.path.string(), PathForm::Relative, cx);
                        });
                    })
                    .child(std::move(grid));
    root = with_pane_actions(std::move(root), weak);

    // Overlays in drawing order, each over the ones before: gutter, link label, lines-above badge,
    // search bar, copy-mode badge, startup badge, bell flash, exit banner.
    auto const dim = element::blend(theme.foreground, theme.background, 0.45f);
    // Absent when there is nothing to show; the tree then simply has no such child.
    if (auto gutter = render_gutter(weak))
        root = std::move(root).child(std::move(*gutter));
    // hover_link sets a label only for URLs, so a hovered path is marked in the grid without one.
    // The text can come from the program's own output and hold any bytes, hence the UTF-8 repair,
    // and a long address is cut at the pane's width.
    if (m_link_label) {
        root = std::move(root).child(badge("link-label", to_ui(theme.ansi[0]), to_ui(dim))
                                         .bottom(ui::rems(0.25f))
                                         .left(ui::rems(0.25f))
                                         .max_w(ui::relative(1.0f))
                                         .truncate()
                                         .child(sys::unicode::to_valid_utf8(*m_link_label)));
    }

    // The badge reads the display offset now, under the lock: the last layout's offset is a frame
    // old and would show the position before the scroll that caused this repaint.
    std::size_t display_offset = 0;
    // Without a session the offset stays 0 and the badge is not shown. The lock covers just this
    // read and is released before the elements are built.
    if (m_session) {
        auto terminal = lock_terminal();
        display_offset = terminal->display_offset();
    }
    // Left out at the bottom of the output, while a search is open, and after the process has
    // ended, when the exit banner covers the pane.
    if (display_offset > 0 && !m_search.is_open() && m_core.exit_state.running()) {
        root = std::move(root).child(badge("lines-above", to_ui(theme.ansi[0]), to_ui(dim))
                                         .top(ui::rems(0.5f))
                                         .right(ui::rems(0.5f))
                                         .child(lines_above_text(display_offset)));
    }
    if (m_search.bar)
        root = std::move(root).child(render_search_bar(*m_search.bar, weak));
    // The kind is an index into selection_kind_labels, so a new kind needs its label there. A
    // pending count follows the closing dashes: 12 adds \" 12\" to the end.
    if (auto kind = selection_kind()) {
        auto label = std::string("-- ") + std::string(selection_kind_labels[*kind]) + " --";
        if (m_copy_mode && m_copy_mode->count)
            label += " " + std::to_string(*m_copy_mode->count);
        root = std::move(root).child(badge("copy-mode-badge", to_ui(theme.ansi[3]), to_ui(theme.background))
                                         .bottom(ui::rems(0.5f))
                                         .right(ui::rems(0.5f))
                                         .font_weight(ui::FontWeight::Bold)
                                         .child(std::move(label)));
    }
    // Shown only while the startup command is still to be run or a restart is scheduled; the two
    // states differ in the mark before the command's text. In any other state the command may
    // exist but has no badge.
    if (auto const& command = m_startup.command();
        command && (m_startup.state() == StartupState::WaitingForPrompt || m_startup.state() == StartupState::RestartScheduled)) {
        auto const mark = m_startup.state() == StartupState::WaitingForPrompt ? "\xe2\x96\xb8 " : "\xe2\x86\xbb ";
        root = std::move(root).child(badge("startup-badge", to_ui(theme.ansi[0]), to_ui(dim))
                                         .bottom(ui::rems(0.5f))
                                         .left(ui::rems(0.5f))
                                         .child(mark + sys::unicode::to_valid_utf8(command->text)));
    }
    // The flash ends with the first render at or after the stored time, so it takes a repaint to
    // remove it. Its low alpha tints the grid and leaves the text readable.
    if (m_core.bell_flash_until && window.app().now() < *m_core.bell_flash_until) {
        auto flash = theme.foreground;
        flash.a = 0.12f;
        root = std::move(root).child(ui::div().id("bell-flash").absolute().inset(ui::px(0)).bg(to_ui(flash)));
    }
    if (!m_core.exit_state.running()) {
        // A code is printed only for the Exited state. Any other ended state has none to show and
        // gets the plain wording.
        std::string status = m_core.exit_state.tag == ExitState::Exited
            ? "[process exited with code " + std::to_string(m_core.exit_state.code) + "]"
            : std::string("[process exited]");
        // The outer div fills the pane just to centre the banner and has no background, so the
        // last output stays visible around it.
        root = std::move(root).child(
            ui::div()
                .absolute()
                .inset(ui::px(0))
                .flex()
                .items_center()
                .justify_center()
                .child(ui::div()
                           .id("exit-banner")
                           .p_y(ui::rems(0.5f))
                           .p_x(ui::rems(1.0f))
                           .rounded(ui::rems(0.375f))
                           .bg(to_ui(theme.ansi[0]))
                           .text_color(to_ui(theme.foreground))
                           .child(status + " \xe2\x80\x94 press \xe2\x8f\x8e to restart")));
    }
    return ui::into_element(std::move(root));
}

}
