#pragma once
// KeyHold: the user's input held back while zsh takes a run. zsh ends a line that a widget
// accepted only once it has read one more key, after the widget: the run widget asks the
// terminal for its status, and the answer is that key. A key of the user's that came first would
// be read in its place, into the command's text, and the answer would go to the command. So from
// the moment the writer wakes zsh for a run until right after it wrote that answer, the user's
// input waits here, in the order given; the answer itself and every other reply to a program
// pass. A refusal from the shell ends the hold too, and so does `limit`, so that a shell that
// never asks (its line editor reading a prompt of its own) keeps the user's keys back no longer.
//
// Owned by the Runner of the session's reader/writer thread; not thread-safe.

#include "terminal/loop_msg.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

namespace quorvex::terminal {

class KeyHold {
public:
    using Clock = std::chrono::steady_clock;
    // The longest hold. zsh answers within a turn of its line editor (a few milliseconds, a
    // few hundred on a loaded machine); a second leaves room for that, and a user whose shell
    // never asks waits that long for their keys' echo at worst.
    static constexpr std::chrono::milliseconds limit { 1000 };
    // What the terminal answers to a status query (DSR 5).
    static constexpr std::string_view status_answer = "\x1b[0n";

    // The writer has just woken the shell for a run, or the shell asked for the status answer
    // that brings back its line (held for `length` at most).
    void start(Clock::time_point now, Clock::duration length = limit);
    [[nodiscard]] bool holding() const { return m_until.has_value(); }
    // When the hold ends at the latest; none while none runs.
    [[nodiscard]] std::optional<Clock::time_point> deadline() const { return m_until; }

    // Takes the user's input while a hold runs; false (nothing taken) otherwise.
    [[nodiscard]] bool take(loop_msg::Input& input);
    // The writer wrote `bytes` of `source` whole: the status answer among a reply's ends the hold.
    void written(loop_msg::InputSource source, std::string_view bytes);
    // The shell refused the request: it asks nothing.
    void refused();
    // The inputs held, in order, once the hold has ended (by the answer, a refusal or the limit
    // at `now`); none while it lasts.
    [[nodiscard]] std::deque<loop_msg::Input> release(Clock::time_point now);
    // Everything held, for a session that ends.
    void drop();

private:
    std::optional<Clock::time_point> m_until;
    bool m_ended { false };
    std::deque<loop_msg::Input> m_held;
};

}
