/*
 * Passes input-method events to the window with text focus, and that window's text area back to
 * the compositor. The static handlers find their TextInput through the listener's data pointer;
 * preedit and commit events only fill TextInputState, and handle_done takes both out together. The
 * commit count kept there decides whether send_state may run at once or waits for a later done.
 */
#include "ui/wayland/text_input.hpp"

#include "ui/wayland/wayland_platform.hpp"
#include "ui/wayland/wayland_window.hpp"

#include <algorithm>
#include <cmath>

namespace ui::wayland {

void TextInputState::preedit_string(
    char const* text, std::int32_t cursor_begin, std::int32_t cursor_end)
{
    if (!text || !*text) {
        m_pending_preedit.reset();
        return;
    }
    Preedit preedit { text, std::nullopt };
    // The input method's cursor (a range; its end is where typing goes on) when it is shown.
    auto const size = std::int64_t(preedit.text.size());
    // Both ends must lie in 0..size. For "abc" an end of 3 is kept, as the cursor may stand after
    // the last byte, while -1 or 4 leaves it nullopt.
    if (cursor_begin >= 0 && cursor_end >= 0 && cursor_begin <= size && cursor_end <= size)
        preedit.cursor = std::size_t(cursor_end);
    m_pending_preedit = std::move(preedit);
}

void TextInputState::commit_string(char const* text)
{
    m_pending_commit = text ? text : "";
}

TextInputState::Update TextInputState::done(std::uint32_t serial)
{
    m_done_serial = serial;
    // Every done replaces what was composed: no preedit event means none is shown.
    Update update { std::move(m_pending_commit), std::move(m_pending_preedit) };
    // A moved-from optional still holds a value and a moved-from string has no promised content,
    // so both are emptied, or the next done could apply stale text.
    m_pending_commit.clear();
    m_pending_preedit.reset();
    return update;
}

void TextInputState::reset()
{
    m_pending_commit.clear();
    m_pending_preedit.reset();
}

CursorRectangle cursor_rectangle(Bounds area)
{
    // Edges round outwards and the size follows from them: x 10.6 with width 8 ends at 18.6,
    // giving left 10, right 19 and width 9.
    auto const left = std::floor(area.origin.x), top = std::floor(area.origin.y);
    auto const right = std::ceil(area.origin.x + area.size.width);
    auto const bottom = std::ceil(area.origin.y + area.size.height);
    return { std::int32_t(left), std::int32_t(top), std::max(1, std::int32_t(right - left)),
        std::max(1, std::int32_t(bottom - top)) };
}

TextInput::TextInput(zwp_text_input_manager_v3* manager, wl_seat* seat, WaylandPlatform& platform)
    : m_platform(platform)
{
    static zwp_text_input_v3_listener const listener { handle_enter, handle_leave, handle_preedit,
        handle_commit, handle_delete, handle_done };
    m_proxy = zwp_text_input_manager_v3_get_text_input(manager, seat);
    zwp_text_input_v3_add_listener(m_proxy, &listener, this);
}

TextInput::~TextInput()
{
    if (m_proxy)
        zwp_text_input_v3_destroy(m_proxy);
}

void TextInput::send_state()
{
    zwp_text_input_v3_set_content_type(
        m_proxy, ZWP_TEXT_INPUT_V3_CONTENT_HINT_NONE, ZWP_TEXT_INPUT_V3_CONTENT_PURPOSE_TERMINAL);
    if (auto area = m_focus->text_input_area()) {
        auto const r = cursor_rectangle(*area);
        zwp_text_input_v3_set_cursor_rectangle(m_proxy, r.x, r.y, r.width, r.height);
    }
    // The requests above stay pending until this commit. Each commit sent needs one committed()
    // call, or in_step() would compare against the wrong count.
    zwp_text_input_v3_commit(m_proxy);
    m_state.committed();
    wl_display_flush(m_platform.display());
}

void TextInput::area_changed(WaylandWindow& window)
{
    if (&window != m_focus)
        return;
    // With three commits sent and the last done at serial 2, the move is only noted; the done with
    // serial 3 sends the area as it is by then.
    if (m_state.in_step())
        send_state();
    else
        m_state.defer();
}

void TextInput::window_gone(WaylandWindow* window)
{
    if (window == m_focus)
        m_focus = nullptr;
}

void TextInput::handle_enter(void* data, zwp_text_input_v3*, wl_surface* surface)
{
    auto* self = static_cast<TextInput*>(data);
    self->m_focus = self->m_platform.window_of(surface);
    if (!self->m_focus)
        return;
    // Every window is a text field: a terminal takes typing wherever its focus is.
    self->m_state.reset();
    // Enabling resets the content type and rectangle on the compositor's side, so send_state has
    // to follow it.
    zwp_text_input_v3_enable(self->m_proxy);
    self->send_state();
}

void TextInput::handle_leave(void* data, zwp_text_input_v3*, wl_surface*)
{
    auto* self = static_cast<TextInput*>(data);
    if (self->m_focus)
        self->m_focus->show_preedit(std::nullopt);
    self->m_focus = nullptr;
    zwp_text_input_v3_disable(self->m_proxy);
    zwp_text_input_v3_commit(self->m_proxy);
    self->m_state.committed();
    wl_display_flush(self->m_platform.display());
}

void TextInput::handle_preedit(
    void* data, zwp_text_input_v3*, char const* text, std::int32_t begin, std::int32_t end)
{
    static_cast<TextInput*>(data)->m_state.preedit_string(text, begin, end);
}

void TextInput::handle_commit(void* data, zwp_text_input_v3*, char const* text)
{
    static_cast<TextInput*>(data)->m_state.commit_string(text);
}

void TextInput::handle_delete(void*, zwp_text_input_v3*, std::uint32_t, std::uint32_t)
{
    // Only sent relative to surrounding text, which a terminal never offers.
}

void TextInput::handle_done(void* data, zwp_text_input_v3*, std::uint32_t serial)
{
    auto* self = static_cast<TextInput*>(data);
    // Runs even without a focus, so that the serial is recorded and pending text is dropped.
    auto update = self->m_state.done(serial);
    if (!self->m_focus)
        return;
    auto* window = self->m_focus;
    window->show_preedit(update.preedit);
    if (!update.commit.empty()) {
        // Typed text, as a key that produced it would be; the handler may close the window.
        Keystroke keystroke { {}, update.commit, update.commit };
        window->deliver(KeyDownEvent { std::move(keystroke), false });
    }
    // m_focus is tested again, not the local pointer: delivering the text may have closed the
    // window, and window_gone then clears m_focus.
    if (self->m_focus && self->m_state.take_deferred())
        self->send_state();
}

}
