#pragma once
// The pieces the overlay kinds are drawn from: colours derived from the theme, the shared rows,
// match highlighting, key hints and the single-line text field. Used by the overlay render only.

#include "app/overlay.hpp"
#include "config/theme.hpp"
#include "keymap/resolve.hpp"
#include "line_edit/line_edit.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"
#include "ui/entity.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::app {

class Quorvex;

// The overlay layer's colours; every one comes from the theme.
struct OverlayColors {
    ui::Rgba box_fill;
    ui::Rgba box_border;
    ui::Rgba dim;
    ui::Rgba separator;
    ui::Rgba title;
    ui::Rgba accent;
    ui::Rgba foreground;
    ui::Rgba selection;
    std::optional<ui::Rgba> selection_text;
    ui::Rgba badge;
    ui::Rgba failed;
    ui::Rgba succeeded;
};

[[nodiscard]] OverlayColors colors_of(config::Theme const& theme);


// The byte ranges of the matched characters (character indices as sys::unicode counts them,
// ascending; those past the end are skipped), adjacent ones joined into one run, each bold in
// `color`.
[[nodiscard]] std::vector<ui::Highlight> highlight_match_chars(std::string_view text,
                                                               std::span<std::size_t const> positions,
                                                               ui::Rgba color);

// "{keys} {verb} · " for each (action, verb) pair whose action has a binding, in order.
[[nodiscard]] std::string keystroke_hint(keymap::ResolvedKeymap const& keymap,
                                         std::span<std::pair<std::string_view, std::string_view> const> pairs);

// The title line at the top of an overlay ("overlay-title"), ruled off from what follows.
[[nodiscard]] ui::Div overlay_title(OverlayColors const& p, std::string text);
[[nodiscard]] ui::Div hint_row(OverlayColors const& p, std::string text);
// The hint line at the foot of a list overlay ("overlay-hint"), ruled off from the list above.
[[nodiscard]] ui::Div footer_hint(OverlayColors const& p, std::string text);
// A row of items side by side, ruled off from what follows: the input rows and headers.
[[nodiscard]] ui::Div ruled_row(OverlayColors const& p);
// An input row starting with `glyph` in the accent colour.
[[nodiscard]] ui::Div input_row(OverlayColors const& p, std::string_view glyph = "▸");
[[nodiscard]] ui::Div on_exit_badge(OverlayColors const& p, OnExit value, bool selected);
// One line of editable text: the text or its placeholder, the selection and a caret that does
// not blink. Presses place the caret (shift extends the selection); a drag selects. The
// handlers act on the open overlay's editor at the time of the event.
[[nodiscard]] ui::AnyElement text_field(OverlayColors const& p, line_edit::LineEdit const& edit,
                                        std::string placeholder, ui::WeakEntity<Quorvex> weak);

}
