/*
 * Turns X key codes into keystrokes through an xkbcommon keymap, its modifier state and an
 * optional compose state. A factory fills the context first, then the keymap and the state made
 * from it, which press(), release() and repeats() use without a null check. The state then moves
 * by XKB events, a server query, a reported mask or single key updates, depending on who drives
 * the keyboard. press() and release() read that state without changing it, but press() also
 * advances the compose sequence, so each press should be passed in once and in order.
 */
#include "ui/x11/keyboard.hpp"

#include "sys/stage_trace.hpp"
#include "sys/unicode.hpp"

#define explicit explicit_ // xcb/xkb.h names a struct member `explicit`
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <clocale>
#include <cstdlib>

namespace ui::x11 {

namespace {

bool is_modifier(xkb_keysym_t sym)
{
    // The first range covers the control, caps lock, meta, alt and super keysyms too, and the
    // second covers the ISO level shifts such as AltGr.
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R)
        || (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock) || sym == XKB_KEY_Mode_switch
        || sym == XKB_KEY_Num_Lock || sym == XKB_KEY_Multi_key;
}

}

std::optional<std::string> key_name(xkb_keysym_t sym)
{
    // These keys are named before the character lookup below, which would turn space into " " and
    // drop to raw keysym names for keys like Return, whose character is a control code. Keypad
    // variants share the main key's name; press() reports the difference in `keypad`.
    switch (sym) {
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return "enter";
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
    case XKB_KEY_KP_Tab: return "tab";
    case XKB_KEY_space:
    case XKB_KEY_KP_Space: return "space";
    case XKB_KEY_BackSpace: return "backspace";
    case XKB_KEY_Escape: return "escape";
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: return "delete";
    case XKB_KEY_Insert:
    case XKB_KEY_KP_Insert: return "insert";
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home: return "home";
    case XKB_KEY_End:
    case XKB_KEY_KP_End: return "end";
    case XKB_KEY_Prior:
    case XKB_KEY_KP_Prior: return "pageup";
    case XKB_KEY_Next:
    case XKB_KEY_KP_Next: return "pagedown";
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up: return "up";
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down: return "down";
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left: return "left";
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right: return "right";
    case XKB_KEY_Begin:
    case XKB_KEY_KP_Begin: return "begin";
    case XKB_KEY_Menu: return "menu";
    default: break;
    }
    // The function keysyms are consecutive, so F5 is 4 past F1 and becomes "f5".
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24) return "f" + std::to_string(sym - XKB_KEY_F1 + 1);
    // This has to come before the keysym-name fallback, or left shift would be reported as a key
    // called "shift_l".
    if (sym == XKB_KEY_NoSymbol || is_modifier(sym)) return std::nullopt;
    // Lowercasing first gives `A` and `a` the same name, "a". A keysym without a character
    // converts to 0, which fails the range test and falls through to the name lookup.
    if (std::uint32_t cp = xkb_keysym_to_utf32(xkb_keysym_to_lower(sym)); cp >= 0x20 && cp != 0x7f) {
        std::string text;
        sys::unicode::append_utf8(text, char32_t(cp));
        return text;
    }
    // Keys without a character (media keys, ...) go by their keysym name.
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return std::nullopt;
    std::string out(name);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool is_keypad(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

std::optional<std::string> produced_text(std::string const& utf8, Modifiers modifiers)
{
    // Alt is not tested, so alt+a still yields "a", while control+1 yields nothing even though its
    // text is printable.
    if (utf8.empty() || modifiers.control || modifiers.super) return std::nullopt;
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass: "é" is 0xC3 0xA9, and as
    // signed values both would fall below 0x20. One control byte rejects the whole string.
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return utf8;
}

sys::Result<std::unique_ptr<Keyboard>> Keyboard::create(xcb_connection_t* connection)
{
    std::uint8_t event_base = 0;
    // The extension must be negotiated on this connection before the other XKB requests below; the
    // call also fills in the event base by which XKB events are recognised.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &event_base, nullptr))
        return std::unexpected(sys::Error("the X server lacks the XKEYBOARD extension"));
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return std::unexpected(sys::Error("the X server reports no core keyboard"));

    // Read while the keymap is: a missing compose table only disables compose sequences.
    std::unique_ptr<Keyboard> keyboard(
        new Keyboard(connection, event_base, device, ComposeTable::read_locale_in_background()));
    keyboard->m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!keyboard->m_context) return std::unexpected(sys::Error("creating the xkbcommon context failed"));
    if (auto loaded = keyboard->load_keymap(); !loaded) return std::unexpected(loaded.error());

    std::uint16_t const events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY
        | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    std::uint16_t const map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS
        | XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS
        | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // The masks come in pairs, what to change and its new value. As every chosen event is also in
    // the select-all mask, no detail list is needed.
    xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, map_parts, map_parts, nullptr);
    // Auto-repeat then arrives as presses without releases, which tells repeats from new presses.
    xcb_discard_reply(connection,
                      xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0)
                          .sequence);
    return keyboard;
}

sys::Result<std::unique_ptr<Keyboard>> Keyboard::create_from_names(char const* layout, char const* options,
                                                                     std::string_view compose_rules)
{
    // The null connection makes read_server_state() return at once, and device -1 matches no
    // event's unsigned device byte, so handle_event() ignores everything.
    std::unique_ptr<Keyboard> keyboard(new Keyboard(nullptr, 0, -1, ComposeTable::from_rules(compose_rules)));
    keyboard->m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!keyboard->m_context) return std::unexpected(sys::Error("creating the xkbcommon context failed"));
    xkb_rule_names names { "evdev", "pc105", layout, nullptr, options };
    keyboard->m_keymap.reset(xkb_keymap_new_from_names(keyboard->m_context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keyboard->m_keymap) return std::unexpected(sys::Error("compiling the keymap failed"));
    keyboard->m_state.reset(xkb_state_new(keyboard->m_keymap.get()));
    return keyboard;
}

sys::Result<std::unique_ptr<Keyboard>> Keyboard::create_from_keymap_text(std::string_view text)
{
    // Read while the keymap compiles: a missing compose table only disables compose sequences.
    std::unique_ptr<Keyboard> keyboard(new Keyboard(nullptr, 0, -1, ComposeTable::read_locale_in_background()));
    keyboard->m_context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!keyboard->m_context) return std::unexpected(sys::Error("creating the xkbcommon context failed"));
    if (auto replaced = keyboard->replace_keymap_text(text); !replaced) return std::unexpected(replaced.error());
    return keyboard;
}

sys::Result<void> Keyboard::replace_keymap_text(std::string_view text)
{
    // The text may end in the NUL that C senders count in its size.
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    // Keymap and state are built in locals and moved into the members only once both exist, so
    // either failure leaves the previous pair working. The size is passed along, so the text needs
    // no terminator.
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(xkb_keymap_new_from_buffer(
        m_context.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::unexpected(sys::Error("compiling the compositor's keymap failed"));
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap.get()));
    if (!state) return std::unexpected(sys::Error("making a keyboard state for the compositor's keymap failed"));
    // The old state holds its own reference to the old keymap, so it stays valid between these two
    // assignments.
    m_keymap = std::move(keymap);
    m_state = std::move(state);
    sys::mark_stage("keyboard.keymap");
    return {};
}

bool Keyboard::update_mask(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group)
{
    auto before = modifiers();
    // The compositor sends one effective group, which goes in as the locked layout with the
    // depressed and latched ones at 0. A change of group or of caps lock alone updates the state,
    // yet the result is false because modifiers() does not report either.
    xkb_state_update_mask(m_state.get(), depressed, latched, locked, 0, 0, group);
    return modifiers() != before;
}

void Keyboard::read_server_state()
{
    if (!m_connection) return;
    std::unique_ptr<xcb_xkb_get_state_reply_t, decltype(&std::free)> reply(
        xcb_xkb_get_state_reply(m_connection, xcb_xkb_get_state(m_connection, xcb_xkb_device_spec_t(m_device_id)), nullptr),
        &std::free);
    // Without an answer the state the events made stays.
    if (!reply) return;
    // These are absolute masks, not changes, so a state event still in the queue simply replaces
    // them when it is handled.
    xkb_state_update_mask(m_state.get(), reply->baseMods, reply->latchedMods, reply->lockedMods, reply->baseGroup,
                          reply->latchedGroup, reply->lockedGroup);
}

bool Keyboard::repeats(xcb_keycode_t code) const { return xkb_keymap_key_repeats(m_keymap.get(), code) != 0; }

void Keyboard::update_key_state(xcb_keycode_t code, bool pressed)
{
    // xkbcommon expects a state to be driven either by key updates or by whole masks, not by a
    // mixture of the two.
    xkb_state_update_key(m_state.get(), code, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
}

Keyboard::Keyboard(xcb_connection_t* connection, std::uint8_t event_base, std::int32_t device_id,
                   ComposeTable compose_table)
    : m_connection(connection)
    , m_event_base(event_base)
    , m_device_id(device_id)
    , m_compose_table(std::move(compose_table))
{
}

Keyboard::~Keyboard() = default;

sys::Result<void> Keyboard::load_keymap()
{
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_x11_keymap_new_from_device(m_context.get(), m_connection, m_device_id, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::unexpected(sys::Error("reading the keyboard map from the X server failed"));
    // Unlike a state made from the keymap alone, this one starts with the modifiers and group the
    // server has now, so a reload does not lose a held shift.
    std::unique_ptr<xkb_state, StateDeleter> state(
        xkb_x11_state_new_from_device(keymap.get(), m_connection, m_device_id));
    if (!state) return std::unexpected(sys::Error("reading the keyboard state from the X server failed"));
    m_keymap = std::move(keymap);
    m_state = std::move(state);
    sys::mark_stage("keyboard.keymap");
    return {};
}

xkb_compose_state* Keyboard::compose_state()
{
    if (!m_compose_made) {
        // Set before the table is looked at, so a missing table is asked for once and later calls
        // just return null.
        m_compose_made = true;
        if (auto* table = m_compose_table.get())
            m_compose.reset(xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS));
    }
    return m_compose.get();
}

bool Keyboard::handle_event(xcb_generic_event_t const* event)
{
    // Every XKB event shares one response type; the kind sits in the second byte.
    struct Header {
        std::uint8_t response_type;
        std::uint8_t xkb_type;
        std::uint16_t sequence;
        xcb_timestamp_t time;
        std::uint8_t device_id;
    };
    auto const* header = reinterpret_cast<Header const*>(event);
    if (header->device_id != m_device_id) return false;
    switch (header->xkb_type) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_xkb_new_keyboard_notify_event_t const*>(event);
        // Other changes to the keyboard, such as its geometry, do not affect the keymap; a change
        // of key codes needs the same reload as a map change.
        if (!(e->changed & XCB_XKB_NKN_DETAIL_KEYCODES)) return false;
        [[fallthrough]];
    }
    case XCB_XKB_MAP_NOTIFY: {
        auto before = modifiers();
        [[maybe_unused]] auto reloaded = load_keymap(); // on failure the old map stays in use
        // The reload also takes over the server's current state, so the modifiers can differ
        // afterwards.
        return modifiers() != before;
    }
    case XCB_XKB_STATE_NOTIFY: {
        auto const* e = reinterpret_cast<xcb_xkb_state_notify_event_t const*>(event);
        auto before = modifiers();
        xkb_state_update_mask(m_state.get(), e->baseMods, e->latchedMods, e->lockedMods, e->baseGroup,
                              e->latchedGroup, e->lockedGroup);
        return modifiers() != before;
    }
    default: return false;
    }
}

Modifiers Keyboard::modifiers() const
{
    Modifiers m;
    if (!m_state) return m;
    auto active = [&](char const* name) {
        // The result is 1 for active, 0 for inactive and negative when the keymap has no such
        // modifier, which counts as inactive here.
        return xkb_state_mod_name_is_active(m_state.get(), name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    m.control = active(XKB_MOD_NAME_CTRL);
    m.alt = active(XKB_MOD_NAME_ALT);
    m.shift = active(XKB_MOD_NAME_SHIFT);
    m.super = active(XKB_MOD_NAME_LOGO);
    return m;
}

std::optional<std::string> Keyboard::name_of(xcb_keycode_t code) const
{
    // This is the layout in effect for this key, already brought into the range the key has. A key
    // without layouts gives the invalid index; layout 0 then finds no symbols and the key has no
    // name.
    xkb_layout_index_t layout = xkb_state_key_get_layout(m_state.get(), code);
    if (layout == XKB_LAYOUT_INVALID) layout = 0;
    xkb_keysym_t const* syms = nullptr;
    // Level 0 ignores shift, so on a US layout shift+1 is named "1" with the shift modifier set,
    // and "!" appears only as its text.
    int count = xkb_keymap_key_get_syms_by_level(m_keymap.get(), code, layout, 0, &syms);
    if (count < 1) return std::nullopt;
    // A keypad key is what NumLock makes of it: 7 or home, both of which bindings know.
    if (is_keypad(syms[0])) return key_name(xkb_state_key_get_one_sym(m_state.get(), code));
    return key_name(syms[0]);
}

std::optional<Keystroke> Keyboard::press(xcb_keycode_t code)
{
    xkb_keysym_t sym = xkb_state_key_get_one_sym(m_state.get(), code);
    auto modifiers = this->modifiers();
    std::optional<std::string> text;

    // Feeding ignores modifier keysyms, so pressing shift in the middle of a sequence does not
    // break it.
    if (auto* compose = compose_state(); compose && xkb_compose_state_feed(compose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(compose)) {
        case XKB_COMPOSE_COMPOSING: return std::nullopt;
        // The key that broke the sequence is swallowed as well, and the reset lets the next press
        // start anew.
        case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(compose); return std::nullopt;
        case XKB_COMPOSE_COMPOSED: {
            char buffer[64];
            // The text must be read before the reset clears it. The length is that of the full
            // text even if it was cut, so one that does not fit is dropped and the key's own text
            // is used below. After a dead acute, pressing e gives key "e" with text "é".
            int length = xkb_compose_state_get_utf8(compose, buffer, sizeof buffer);
            xkb_compose_state_reset(compose);
            if (length > 0 && std::size_t(length) < sizeof buffer) text = std::string(buffer, std::size_t(length));
            break;
        }
        case XKB_COMPOSE_NOTHING: break;
        }
    }
    auto name = name_of(code);
    if (!name) return std::nullopt;
    if (!text) {
        char buffer[64];
        int length = xkb_state_key_get_utf8(m_state.get(), code, buffer, sizeof buffer);
        if (length > 0 && std::size_t(length) < sizeof buffer) text = std::string(buffer, std::size_t(length));
    }
    Keystroke keystroke;
    keystroke.modifiers = modifiers;
    keystroke.key = std::move(*name);
    // Composed text goes through the same filter, so it too is dropped while control or super is
    // held.
    if (text) keystroke.key_char = produced_text(*text, modifiers);
    keystroke.keypad = is_keypad(sym);
    // Kept apart from modifiers(), so toggling NumLock does not count as a modifier change in
    // handle_event() or update_mask().
    keystroke.num_lock = xkb_state_mod_name_is_active(m_state.get(), XKB_MOD_NAME_NUM, XKB_STATE_MODS_EFFECTIVE) > 0;
    return keystroke;
}

std::optional<Keystroke> Keyboard::release(xcb_keycode_t code)
{
    // The name follows the layout active now, so a layout switch while the key is held can give
    // the release another name than its press. Compose is not fed here, as sequences are made of
    // presses.
    auto name = name_of(code);
    if (!name) return std::nullopt;
    Keystroke keystroke;
    keystroke.modifiers = modifiers();
    keystroke.key = std::move(*name);
    return keystroke;
}

}
