#pragma once
// Colouring of fenced code blocks by language, with a theme that speaks in the terminal's ANSI
// colour numbers so the code takes the pane's palette. The grammar catalogue (TextMate grammars
// built into the program) and the theme are one process-wide value built on first use.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::markdown {

// One theme row: comma-separated scope selectors, a colour number (0..7 ANSI, 16 dim, 255 none)
// and a style byte (1 bold, 4 italic).
struct ThemeRow {
    std::string_view selectors;
    std::uint8_t colour;
    std::uint8_t style;
};

// Builds the catalogue and theme; later calls return at once. Safe from any thread.
void build_code_theme();

// The display name of the grammar a fence's info string picks ("Kotlin" for "kt linenos"), or
// none: extensions first, then names, both ignoring ASCII case, the last grammar winning.
[[nodiscard]] std::optional<std::string> grammar_for_fence(std::string_view info);

// How long one block may take before it is shown uncoloured.
inline constexpr std::chrono::milliseconds block_time_limit { 250 };

// The code lines styled with SGR sequences, one per line without line ends: each is its line's
// bytes with sequences only between characters as a terminal reads them (an ill-formed UTF-8
// subpart is one character), so stripped of them it shows as the line does. None when the block
// is shown uncoloured (no grammar, or a limit of the highlighter was hit on any line, `time_limit`
// among them).
[[nodiscard]] std::optional<std::vector<std::string>> highlight_code(
    std::string_view info, std::vector<std::string> const& lines,
    std::chrono::milliseconds time_limit = block_time_limit);

// The SGR parameters a scope stack (outermost first) gets from the theme: "1;34", or empty.
[[nodiscard]] std::string theme_parameters(std::vector<std::string_view> const& scopes);

}
