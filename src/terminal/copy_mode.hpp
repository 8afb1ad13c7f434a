#pragma once
// Copy mode of a pane: walking the scrollback with the terminal's vi cursor and selecting text
// without the mouse. The terminal model keeps the vi cursor and the visual selection; the pane
// keeps `CopyModeState` (present while copy mode is on) with the count and operator being typed.
// The functions on the terminal run with its lock held by the caller.

#include "terminal/keys.hpp"

#include "vt/terminal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::terminal {

struct CopyModeState {
    std::optional<std::uint64_t> count; // at most max_copy_mode_count
    std::optional<char> pending;        // 'g' or 'y', the first key of gg or yy
};

inline constexpr std::uint64_t max_copy_mode_count = 99999;

// The pattern of the last confirmed "/" or "?" prompt, repeated by n and N. Kept when copy mode
// ends.
struct CopyModeSearch {
    std::string pattern;
    bool forward { true }; // after "/"
};

// What is left for the pane to do after a key changed the state and the terminal.
enum class CopyModeEffect : std::uint8_t {
    None,
    Leave,
    CopySelection, // copy, then leave only when something was copied
    YankLine,      // copy the line selection just made, then leave whatever the copy gave
    OpenSearchForward,
    OpenSearchBackward,
    SearchNext,
    SearchPrevious,
};

// The badge of a pane in copy mode: 0 "COPY" (no selection, or an empty one), 1 "VISUAL" (simple
// or semantic), 2 "V-LINE", 3 "V-BLOCK".
[[nodiscard]] int selection_kind(vt::Terminal const& terminal);
inline constexpr std::string_view selection_kind_labels[] = { "COPY", "VISUAL", "V-LINE", "V-BLOCK" };

// Applies `motion` up to `count` times, stopping once the cursor cannot move; a visual selection
// follows the cursor.
void vi_motion_times(vt::Terminal& terminal, vt::ViMotion motion, std::uint64_t count);

// A visual selection of `type` at the vi cursor, or none when one of that type is already shown.
void toggle_visual_selection(vt::Terminal& terminal, vt::SelectionType type);

// One key in copy mode: a count digit, the first key of gg or yy, a motion, a selection toggle or
// a command. Keys with super or fn held change nothing.
[[nodiscard]] CopyModeEffect copy_mode_key(CopyModeState& state, vt::Terminal& terminal, KeyPress const& press);

enum class SearchRepeat : std::uint8_t { Same, Opposite };

// n and N: the next match of `search` from the cell next to the vi cursor, in the stored direction
// or the opposite one; the vi cursor moves to its start (scrolled into view) and a visual
// selection follows it. The match itself does not become the selection.
void copy_mode_search_step(CopyModeSearch const& search, vt::Terminal& terminal, SearchRepeat repeat);

inline constexpr std::string_view shell_exited_text =
    "the shell has exited \xe2\x80\x94 press \xe2\x8f\x8e to restart it first";
inline constexpr std::string_view no_session_text = "no session";
inline constexpr std::string_view full_screen_refused_text =
    "copy mode isn't available while a full-screen program has the terminal";

// Entering: refused (false, nothing changed) while a full-screen program has the alternate
// screen. Otherwise vi mode goes on when it is off (the vi cursor on the terminal cursor when that
// is in view, else at the top left of the view, and the blink state is told it changed), and the
// selection is cleared.
[[nodiscard]] bool start_vi_mode(vt::Terminal& terminal);

// Leaving: vi mode off (with the blink notice), no selection, the view back at the bottom.
void stop_vi_mode(vt::Terminal& terminal);

}
