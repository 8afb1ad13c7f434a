#pragma once
// TypedLines: whether a line the user entered is still waiting for the prompt drawn after it.
// Until then the shell may yet read the line and start a program with it (`sleep 1; cat`, a
// builtin `read`, a picker), which a request's keys would then reach; the checks of the terminal
// and the shell cannot see a line that is still queued behind keys the shell is reading, or one
// it has read and not acted on.
//
// Keys that end a line, outside a bracketed paste: CR and LF (Enter, keypad Enter, ctrl-M,
// ctrl-J, alt-Enter's ESC CR), ctrl-O (bash's operate-and-get-next and zsh's
// accept-line-and-down-history) and ESC O M (keypad Enter in application keypad mode). A line is
// settled by the next primary prompt (a higher serial) or by the input start of the prompt in
// front (bash draws it again after a key binding's command, a picker's among them).
//
// Fed by the session's reader/writer thread: the user's bytes as they are written, the shell's
// marks (those with the session's token) as they are read. Not thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

class TypedLines {
public:
    // Bytes of the user's (keys, a paste, broadcast input) as they go to the terminal; an escape
    // sequence may be split across calls.
    void written(std::string_view bytes);
    // A primary prompt's start (A), with its serial when it has one.
    void prompt_started(std::optional<std::uint64_t> serial);
    // A continuation prompt's start (A with k=s): its input start settles nothing.
    void continuation_started();
    // The input start (B) of the prompt last started.
    void input_started();

    [[nodiscard]] bool unsettled() const { return m_unsettled; }
    // The serial of the latest primary prompt; 0 before the first.
    [[nodiscard]] std::uint64_t prompt_serial() const { return m_serial; }

private:
    void line_ended();
    // What `m_escape` holds so far, now one byte longer: acted on when it is a whole sequence,
    // dropped when it can no longer become one. False when the byte was not taken.
    bool continue_escape(char byte);

    bool m_unsettled { false };
    bool m_in_paste { false };
    bool m_primary { false };
    std::uint64_t m_serial { 0 };
    std::uint64_t m_serial_at_line { 0 };
    // An escape sequence begun and not yet whole (at most "\x1b[20x").
    std::string m_escape;
};

}
