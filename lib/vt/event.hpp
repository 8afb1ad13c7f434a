#pragma once
// Events the terminal raises while it applies output or while the user side changes it, and the
// listener interface that carries them away. The listener is called with the terminal lock held,
// on whichever thread changes the terminal: it must only queue the event, never call back.

#include "vt/color.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace vt {

enum class ClipboardKind : std::uint8_t { Clipboard, Selection };

// Text area size in cells and pixels, for the size report a program asks for.
struct WindowSize {
    std::uint16_t columns = 0;
    std::uint16_t lines = 0;
    std::uint16_t cell_width = 0;
    std::uint16_t cell_height = 0;
};

namespace event {
struct MouseCursorDirty { };
struct Title { std::string title; };
struct ResetTitle { };
// OSC 52 store: the decoded text for the clipboard or the primary selection.
struct ClipboardStore { ClipboardKind kind; std::string text; };
// OSC 52 load: `format` turns the clipboard text into the reply to write back.
struct ClipboardLoad { ClipboardKind kind; std::function<std::string(std::string_view)> format; };
// OSC 4/10/11/12 query: index 0..255 palette, 256 foreground, 257 background, 258 cursor;
// `format` turns the colour into the reply to write back.
struct ColorRequest { std::size_t index; std::function<std::string(Rgb)> format; };
// Bytes to write back to the program (replies to queries).
struct PtyWrite { std::string text; };
struct TextAreaSizeRequest { std::function<std::string(WindowSize)> format; };
struct CursorBlinkingChange { };
struct Wakeup { };
struct Bell { };
struct Exit { };
// The child process ended with this raw wait status.
struct ChildExit { std::int32_t status; };
}

using Event = std::variant<event::MouseCursorDirty, event::Title, event::ResetTitle,
    event::ClipboardStore, event::ClipboardLoad, event::ColorRequest, event::PtyWrite,
    event::TextAreaSizeRequest, event::CursorBlinkingChange, event::Wakeup, event::Bell,
    event::Exit, event::ChildExit>;

// Receives the terminal's events; owned by the terminal.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void send_event(Event event) = 0;
};

// Drops every event; the default when no listener is given.
class NullListener final : public EventListener {
public:
    void send_event(Event) override { }
};

}
