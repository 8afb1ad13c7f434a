#pragma once
// Terminal mode flags that input encoding, mouse handling and rendering read.

#include <cstdint>

namespace vt {

enum class Mode : std::uint32_t {
    None = 0,
    ShowCursor = 1u << 0,        // DECTCEM ?25
    AppCursor = 1u << 1,         // DECCKM ?1
    AppKeypad = 1u << 2,         // DECKPAM / DECKPNM
    MouseReportClick = 1u << 3,  // ?1000
    BracketedPaste = 1u << 4,    // ?2004
    SgrMouse = 1u << 5,          // ?1006
    MouseMotion = 1u << 6,       // ?1003
    LineWrap = 1u << 7,          // DECAWM ?7
    LineFeedNewLine = 1u << 8,   // LNM 20
    Origin = 1u << 9,            // DECOM ?6
    Insert = 1u << 10,           // IRM 4
    FocusInOut = 1u << 11,       // ?1004
    AltScreen = 1u << 12,        // ?47 ?1047 ?1049
    MouseDrag = 1u << 13,        // ?1002
    Utf8Mouse = 1u << 14,        // ?1005
    AlternateScroll = 1u << 15,  // ?1007
    ViMode = 1u << 16,           // not a terminal mode: the user's copy mode
    UrgencyHints = 1u << 17,     // ?1042
    // Kitty keyboard protocol flags (progressive enhancement), as pushed by the program.
    DisambiguateEscCodes = 1u << 18,
    ReportEventTypes = 1u << 19,
    ReportAlternateKeys = 1u << 20,
    ReportAllKeysAsEsc = 1u << 21,
    ReportAssociatedText = 1u << 22,
    SyncUpdate = 1u << 23,       // ?2026 (set while a synchronized update is open)
    MouseX10 = 1u << 24,         // ?9: presses only, without modifiers
    UrxvtMouse = 1u << 25,       // ?1015
    SgrPixelMouse = 1u << 26,    // ?1016: SGR reports in pixels

    // At most one tracking mode and one report encoding are on at a time: setting one replaces
    // the others of its kind, as in xterm.
    AnyMouse = MouseX10 | MouseReportClick | MouseMotion | MouseDrag,
    AnyMouseEncoding = Utf8Mouse | SgrMouse | UrxvtMouse | SgrPixelMouse,
    KittyKeyboardProtocol = DisambiguateEscCodes | ReportEventTypes | ReportAlternateKeys
        | ReportAllKeysAsEsc | ReportAssociatedText,
};

constexpr Mode operator|(Mode a, Mode b) { return static_cast<Mode>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b)); }
constexpr Mode operator&(Mode a, Mode b) { return static_cast<Mode>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b)); }
constexpr Mode operator~(Mode a) { return static_cast<Mode>(~static_cast<std::uint32_t>(a)); }
constexpr Mode& operator|=(Mode& a, Mode b) { return a = a | b; }
constexpr Mode& operator&=(Mode& a, Mode b) { return a = a & b; }
// True when any of the bits of `flag` is set.
constexpr bool has(Mode set, Mode flag) { return (set & flag) != Mode::None; }

}
