#pragma once
// TypedLines: whether a line the user entered is still waiting for the prompt drawn after it.
// Until then the shell may yet read the line and start a program with it (`sleep 1; cat`, a
// builtin `read`, a picker), which a request's keys would then reach; the checks of the terminal
// and the shell cannot see a line that is still queued behind keys the shell is reading, or one
// it has read and not acted on.
//
// Keys that end a line, outside a bracketed paste: CR and LF (Enter, keypad Enter, ctrl-M,
// ctrl-J, alt-Enter's ESC CR), ctrl-O (bash's operate-and-get-next and zsh's
// accept-line-and-down-history) and ESC O M (keypad Enter in application keypad mode); and the
// terminal's interrupt key, wherever it is typed, which the line discipline turns into a signal
// that ends the line too. A line is settled by the next primary prompt (a higher serial) or by
// the input start of the prompt in front (bash draws it again after a key binding's command, a
// picker's among them). Until that next prompt, bash runs the user's prompt commands, which may
// read an answer in the line editor's modes.
//
// A cd or run the terminal had bash accept is settled only by a higher serial, or by the shell's
// refusal of it: bash draws the old prompt again after every key binding's command, the
// request's own among them, before it runs the prompt commands of the next.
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
    // sequence may be split across calls. `interrupt`: the byte the terminal's settings make a
    // signal now (VINTR, with ISIG on), if any.
    void written(std::string_view bytes, std::optional<char> interrupt = std::nullopt);
    // The trigger of a request that makes bash accept a line (a cd, a run) has gone.
    void request_accepted();
    // The shell refused the request (its widget accepted nothing), or it was withdrawn untaken.
    void request_answered() { m_awaiting_prompt = false; }
    // A primary prompt's start (A), with its serial when it has one.
    void prompt_started(std::optional<std::uint64_t> serial);
    // A continuation prompt's start (A with k=s): its input start settles nothing.
    void continuation_started();
    // The input start (B) of the prompt last started.
    void input_started();

    [[nodiscard]] bool unsettled() const { return m_unsettled; }
    // A request's accepted line has had no higher prompt after it, nor a refusal.
    [[nodiscard]] bool awaiting_prompt() const { return m_awaiting_prompt; }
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
    bool m_awaiting_prompt { false };
    std::uint64_t m_serial_at_request { 0 };
    // An escape sequence begun and not yet whole (at most "\x1b[20x").
    std::string m_escape;
};

}
