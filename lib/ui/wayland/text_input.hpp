#pragma once
// Text input through an input method (zwp_text_input_v3): the compositor tells which window's text
// field has the seat's text focus, the window enables text input there and keeps the input method
// told where its text cursor stands, and the input method sends text being composed (shown by the
// window over the cursor until it is done) and text to insert (delivered as typed text).
//
// TextInputState is the protocol's bookkeeping without the protocol objects: events are pending
// until `done`, which applies them together; requests sent while the compositor has not yet
// answered every commit wait for it to catch up. TextInput wires it to a seat's zwp_text_input_v3.

#include "ui/geometry.hpp"
#include "ui/wayland/client.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ui::wayland {

class WaylandPlatform;
class WaylandWindow;

struct Preedit {
    std::string text;
    std::optional<std::size_t> cursor; // byte offset in `text`; nullopt: the cursor is hidden
    friend bool operator==(Preedit const&, Preedit const&) = default;
};

class TextInputState {
public:
    // What a `done` applies: text to insert (empty: none), then the composed text shown after it
    // (nullopt: none).
    struct Update {
        std::string commit;
        std::optional<Preedit> preedit;
    };

    // Events, pending until `done`. Offsets out of the text's range hide the cursor.
    void preedit_string(char const* text, std::int32_t cursor_begin, std::int32_t cursor_end);
    void commit_string(char const* text);
    [[nodiscard]] Update done(std::uint32_t serial);

    // The client sent a commit request; returns whether state to be sent may go now.
    void committed() { ++m_commits; }
    // Whether the compositor has answered every commit: requests that change state wait until it
    // has (the protocol's rule), and are then sent once.
    [[nodiscard]] bool in_step() const { return m_done_serial == m_commits; }
    // State changed while out of step: send it after the next `done` that brings us in step.
    void defer() { m_deferred = true; }
    [[nodiscard]] bool take_deferred()
    {
        bool const deferred = m_deferred && in_step();
        if (deferred)
            m_deferred = false;
        return deferred;
    }
    // Text input was enabled anew: nothing is being composed.
    void reset();

private:
    std::optional<Preedit> m_pending_preedit;
    std::string m_pending_commit;
    std::uint32_t m_commits { 0 };
    std::uint32_t m_done_serial { 0 };
    bool m_deferred { false };
};

// The rectangle to tell the input method for a text area of `area` (logical px of the content),
// in the surface's coordinates: whole pixels covering the area, at least one pixel wide.
struct CursorRectangle {
    std::int32_t x, y, width, height;
    friend bool operator==(CursorRectangle const&, CursorRectangle const&) = default;
};
[[nodiscard]] CursorRectangle cursor_rectangle(Bounds area);

class TextInput {
public:
    TextInput(zwp_text_input_manager_v3*, wl_seat*, WaylandPlatform&);
    ~TextInput();
    TextInput(TextInput const&) = delete;
    TextInput& operator=(TextInput const&) = delete;

    // The window's text area moved: the input method hears of it if that window has the focus.
    void area_changed(WaylandWindow&);
    void window_gone(WaylandWindow*);

private:
    static void handle_enter(void*, zwp_text_input_v3*, wl_surface*);
    static void handle_leave(void*, zwp_text_input_v3*, wl_surface*);
    static void handle_preedit(
        void*, zwp_text_input_v3*, char const*, std::int32_t begin, std::int32_t end);
    static void handle_commit(void*, zwp_text_input_v3*, char const*);
    static void handle_delete(void*, zwp_text_input_v3*, std::uint32_t, std::uint32_t);
    static void handle_done(void*, zwp_text_input_v3*, std::uint32_t serial);
    // Sends the content type and the cursor rectangle with a commit.
    void send_state();

    zwp_text_input_v3* m_proxy { nullptr };
    WaylandPlatform& m_platform;
    WaylandWindow* m_focus { nullptr };
    TextInputState m_state;
};

}
