#pragma once
// Keyboard: the X server's core keyboard seen through xkbcommon — keymap, modifier state and the
// locale's compose table — turning key codes into the ui core's keystrokes. Follows keymap
// changes (layout switches, xmodmap, a tool remapping a spare key code) and keeps its compose table
// through them. Main thread only.

#include "ui/input.hpp"
#include "ui/x11/compose_table.hpp"

#include "sys/error.hpp"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ui::x11 {

// The ui core's name of a key given the keysym of its first level ("a", "enter", "f5", "["), or
// nullopt for keys that only modify others (shift, control, caps lock, ...).
[[nodiscard]] std::optional<std::string> key_name(xkb_keysym_t base_keysym);

// Whether a keysym is one of the numeric keypad's (KP_Space .. KP_Equal).
[[nodiscard]] bool is_keypad(xkb_keysym_t);

// The text a key press produces, or nullopt when it produces none the ui core would accept as
// text (control characters, and any chord with control or super).
[[nodiscard]] std::optional<std::string> produced_text(std::string const& utf8, Modifiers);

class Keyboard {
public:
    // Sets up the XKB extension on `connection` and selects its events.
    [[nodiscard]] static sys::Result<std::unique_ptr<Keyboard>> create(xcb_connection_t*);
    // A keyboard without an X server (for tests): the keymap from a layout and options of the
    // evdev rules, compose sequences from `compose_rules` in Compose file syntax.
    [[nodiscard]] static sys::Result<std::unique_ptr<Keyboard>>
    create_from_names(char const* layout, char const* options, std::string_view compose_rules);
    // A keyboard whose keymap a Wayland compositor sent (xkb text format); compose sequences from
    // the locale's table.
    [[nodiscard]] static sys::Result<std::unique_ptr<Keyboard>> create_from_keymap_text(std::string_view keymap);
    // Follows a new keymap from a Wayland compositor. The modifier state starts afresh (the
    // compositor sends it next); a sequence being composed goes on, as sequences are of keysyms.
    // A keymap that does not compile leaves the old one in use.
    [[nodiscard]] sys::Result<void> replace_keymap_text(std::string_view keymap);
    ~Keyboard();
    Keyboard(Keyboard const&) = delete;
    Keyboard& operator=(Keyboard const&) = delete;

    [[nodiscard]] std::uint8_t event_base() const { return m_event_base; }
    // An XKB event (its response type is `event_base()`); returns true when the modifiers changed.
    bool handle_event(xcb_generic_event_t const*);

    // A press: nullopt when the key only modifies or feeds an unfinished compose sequence.
    [[nodiscard]] std::optional<Keystroke> press(xcb_keycode_t);
    [[nodiscard]] std::optional<Keystroke> release(xcb_keycode_t);
    [[nodiscard]] Modifiers modifiers() const;
    // Asks the X server for the keyboard's state now (one round trip), rather than waiting for
    // the state events still queued: a window about to open may act on a key held at that moment.
    void read_server_state();
    // Moves a key in the modifier state; on X the server's state events do this.
    void update_key_state(xcb_keycode_t, bool pressed);
    // Sets the modifier state as a Wayland compositor reports it; returns true when it changed.
    bool update_mask(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
    // Whether holding the key repeats it (not for modifiers and the like).
    [[nodiscard]] bool repeats(xcb_keycode_t) const;

private:
    Keyboard(xcb_connection_t*, std::uint8_t event_base, std::int32_t device_id, ComposeTable);
    sys::Result<void> load_keymap();
    // The compose state, made once the table is there; null without a table.
    [[nodiscard]] xkb_compose_state* compose_state();
    [[nodiscard]] std::optional<std::string> name_of(xcb_keycode_t) const;

    struct ContextDeleter {
        void operator()(xkb_context* c) const { xkb_context_unref(c); }
    };
    struct KeymapDeleter {
        void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    };
    struct StateDeleter {
        void operator()(xkb_state* s) const { xkb_state_unref(s); }
    };
    struct ComposeStateDeleter {
        void operator()(xkb_compose_state* s) const { xkb_compose_state_unref(s); }
    };

    xcb_connection_t* m_connection;
    std::uint8_t m_event_base;
    std::int32_t m_device_id;
    std::unique_ptr<xkb_context, ContextDeleter> m_context;
    std::unique_ptr<xkb_keymap, KeymapDeleter> m_keymap;
    std::unique_ptr<xkb_state, StateDeleter> m_state;
    ComposeTable m_compose_table;
    bool m_compose_made { false };
    std::unique_ptr<xkb_compose_state, ComposeStateDeleter> m_compose;
};

}
