// The rows of the overlay kinds that list things (palette, theme picker, history, finder) and of
// the startup-commands editor and the About box. The box, backdrop and handlers around them are
// render_overlay's (overlay_render.cpp); drawing changes no state, the row handlers do and then
// repaint.

#include "app/cache_dir.hpp"
#include "app/command_history.hpp"
#include "chrome/chrome.hpp"
#include "app/overlay_parts.hpp"
#include "app/path_text.hpp"
#include "app/quorvex.hpp"
#include "app/website.hpp"
#include "config/presets.hpp"
#include "sys/shown_text.hpp"
#include "sys/unicode.hpp"
#include "terminal/command_log.hpp"
#include "resources/icons/window_icon.hpp"
#include "version.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// Stands in the list while no command has been gathered at all. A query that matches nothing among
// gathered commands gets "no matching command" instead, so the user can tell an empty history from
// a failed search.
constexpr std::string_view history_empty_text
    = "no commands yet — history fills in as the shell integration sees them run";

// The padded column that holds the rows, 1 px apart. It carries no id of its own; each caller adds
// "overlay-list".
ui::Div list_box()
{
    return ui::div().flex().flex_col().p(ui::rems(0.25f)).gap(ui::px(1));
}

// The frame of one row, without content or handlers; the caller adds both. `id` has to differ
// between the rows of a list, so callers build it from a fixed word and the row's index. That
// index is the place in the results, so after a new query the same id can stand for another item.
ui::Div list_row(OverlayColors const& p, ui::ElementId id, bool selected)
{
    auto row = ui::div()
                   .id(std::move(id))
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(ui::rems(0.5f))
                   .p_x(ui::rems(0.75f))
                   .p_y(ui::rems(0.25f))
                   .rounded(ui::rems(0.375f));
    // The row is moved through the builder call and assigned back. The same pattern serves below
    // wherever a style or a child depends on a condition.
    if (selected)
        row = std::move(row).bg(p.selection);
    return row;
}

// Takes the place of the rows when there is nothing to list, bordered in the `failed` colour.
// Callers put it inside the list box, so the input row above and the footer below stay where they
// are.
ui::Div empty_state(OverlayColors const& p, std::string text)
{
    return ui::div()
        .id("overlay-empty")
        .m_y(ui::rems(0.25f))
        .m_x(ui::rems(0.5f))
        .p_y(ui::rems(0.25f))
        .p_x(ui::rems(0.75f))
        .rounded(ui::rems(0.375f))
        .border(1)
        .border_color(p.failed)
        .text_color(p.dim)
        .child(ui::text(std::move(text)));
}

// `selected` counts from zero and the reader from one: selected 4 of 30 results reads "5 of 30".
// visible_window calls this only for more than 12 rows, so `count` is never zero here.
ui::Div count_line(OverlayColors const& p, std::size_t selected, std::size_t count)
{
    return ui::div()
        .id("overlay-count")
        .p_x(ui::rems(0.75f))
        .p_y(ui::rems(0.125f))
        .text_size(ui::px(11))
        .text_color(p.dim)
        .child(ui::text(std::to_string(selected + 1) + " of " + std::to_string(count)));
}

// A growing, clipping child holding `text` with its matched characters highlighted.
ui::Div match_text(OverlayColors const& p, std::string text, std::span<std::size_t const> positions)
{
    // The highlights are worked out while `text` still holds its characters, since the styled text
    // below takes it by move. `positions` count code points, not bytes, which is why path_text
    // measures its split the same way.
    auto highlights = highlight_match_chars(text, positions, p.accent);
    // The zero minimum width lets this child shrink below the length of its text. Without it a
    // long label would push what follows it in the row, such as a key hint or a directory, out of
    // the box.
    return ui::div()
        .flex_1()
        .min_w(ui::px(0))
        .overflow_hidden()
        .whitespace_nowrap()
        .child(ui::styled_text(std::move(text), std::move(highlights)));
}

// `text` with its matched characters highlighted, wrapped over as many lines as it takes.
ui::Div wrapped_text(OverlayColors const& p, std::string_view id, std::string text, std::span<std::size_t const> positions)
{
    // As in match_text, this has to come before `text` is moved away.
    auto highlights = highlight_match_chars(text, positions, p.accent);
    // Neither clipping nor a no-wrap rule is set here, so a text wider than the row breaks into
    // further lines and the row grows taller.
    return ui::div().id(std::string(id)).flex_1().min_w(ui::px(0)).child(
        ui::styled_text(std::move(text), std::move(highlights)));
}

// A file's path on one line with its matched characters highlighted. Paths in one directory
// differ in their names, so the name stays whole and, where the row is too narrow, the
// directories before it are cut with "…".
ui::Div path_text(OverlayColors const& p, std::string shown, std::span<std::size_t const> positions)
{
    // A byte offset, used below to cut the string. The match positions are in code points, so they
    // are compared with `split` instead.
    auto const slash = shown.rfind('/');
    // With no "/" ("main.cpp"), or with the only one at the front ("/main.cpp"), there is no
    // directory part to shorten. The text then goes out as one piece, cut at its end.
    if (slash == std::string::npos || slash == 0)
        return match_text(p, sys::cut_shown(std::move(shown), sys::shown_row_characters), positions).truncate();
    // A shown form has no "/" of its own, so the last one ends the directories; it stays with
    // the name, and a cut shows as "…/name".
    auto const split = sys::unicode::code_point_count(std::string_view(shown).substr(0, slash));
    // Each half is highlighted on its own, so positions in the name are counted again from its
    // "/". For "src/app/main.cpp" `split` is 7: position 0 stays 0 in the directory, while 8 and 9
    // become 1 and 2 in "/main.cpp", the letters "m" and "a".
    std::vector<std::size_t> directory_positions, name_positions;
    for (std::size_t at : positions) {
        if (at < split)
            directory_positions.push_back(at);
        else
            name_positions.push_back(at - split);
    }
    // The name is copied out before the resize below drops it from `shown`. It starts at the slash
    // itself, which is what makes its position 0 the "/".
    auto name = sys::cut_shown(shown.substr(slash), sys::shown_row_characters);
    // Leaves only the directories, without their closing slash, so what remains can be moved into
    // the cut on the next line.
    shown.resize(slash);
    auto directory = sys::cut_shown(std::move(shown), sys::shown_row_characters);
    auto directory_highlights = highlight_match_chars(directory, directory_positions, p.accent);
    auto name_highlights = highlight_match_chars(name, name_positions, p.accent);
    // Two children share the width: the directories may shrink down to nothing, while the name
    // refuses to shrink. Missing space is therefore taken from the directories first.
    return ui::div()
        .flex_1()
        .min_w(ui::px(0))
        .flex()
        .flex_row()
        .overflow_hidden()
        .child(ui::div().min_w(ui::px(0)).truncate().child(
            ui::styled_text(std::move(directory), std::move(directory_highlights))))
        // Only a name wider than the whole row is cut, at its end as any other row.
        .child(ui::div().flex_shrink_0().max_w(ui::relative(1)).truncate().child(
            ui::styled_text(std::move(name), std::move(name_highlights))));
}

// A move over row `i` selects it, once.
ui::Listener<ui::MouseMoveEvent> hover_selects(ui::WeakEntity<Quorvex> weak, std::size_t i)
{
    // The handler runs long after this function has returned, so it holds the weak handle and the
    // row index by value.
    return [weak, i](ui::MouseMoveEvent const&, ui::Window&, ui::App& app) {
        weak.update(app, [&](Quorvex& q, Cx& c) {
            // select_overlay_row reports whether the selection changed. Mouse moves arrive in a
            // stream while the pointer crosses a row, so repainting only on a change saves a draw
            // for each of them.
            if (q.select_overlay_row(i))
                c.notify();
        });
    };
}

// The rows [first, min(first + 12, count)) drawn by `row(i)`, then the count line past 12.
template<typename Row>
ui::Div visible_window(OverlayColors const& p, std::size_t first, std::size_t selected, std::size_t count, Row row)
{
    // `row` is called here, before this function returns, so the callers' lambdas may capture
    // their locals by reference. The mouse handlers made inside those lambdas live longer and have
    // to capture by value.
    auto list = list_box().id("overlay-list");
    // `i` is the index in the whole result list, not the place in the window, so handlers and ids
    // can use it directly. With `first` 20 and `count` 25 the rows 20 to 24 are drawn.
    for (std::size_t i = first; i < std::min(first + visible_rows, count); ++i)
        list = std::move(list).child(row(i));
    // Twelve results fit the window and get no count line; the thirteenth brings it up.
    if (count > visible_rows)
        list = std::move(list).child(count_line(p, selected, count));
    return list;
}

// The command palette: the query, the matching actions with their keys.
std::pair<float, ui::Div> command_palette(OverlayColors const& p, ui::WeakEntity<Quorvex> const& weak,
                                          overlay::CommandPalette const& palette)
{
    auto body = ui::div().flex().flex_col();
    body = std::move(body).child(
        input_row(p, ">").flex_none().id("overlay-input").child(
            text_field(p, palette.query, "type a command…", weak)));
    ui::Div list = list_box().id("overlay-list");
    if (palette.results.empty()) {
        list = std::move(list).child(empty_state(p, "no matching command"));
    } else {
        // The list box made above is replaced as a whole, because visible_window builds its own
        // box with the same id.
        list = visible_window(p, palette.first_visible, palette.selected, palette.results.size(), [&](std::size_t i) {
            auto const& item = palette.results[i];
            auto row = list_row(p, ui::ElementId("palette-item", static_cast<std::int64_t>(i)), i == palette.selected)
                           .on_mouse_move(hover_selects(weak, i))
                           .on_mouse_down(ui::MouseButton::Left, [weak, i](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                               weak.update(app, [&](Quorvex& q, Cx& c) {
                                   // run_palette_item is given no index, so the clicked row has to
                                   // become the selected one first. The result is ignored: a click
                                   // on the row already selected runs it too.
                                   q.select_overlay_row(i);
                                   q.run_palette_item(c);
                               });
                           })
                           .child(ui::div().flex_none().text_color(p.dim).child(ui::text(std::string(item.category))))
                           .child(ui::div().flex_none().text_color(p.dim).child(ui::text("›")))
                           .child(match_text(p, std::string(item.label), item.positions));
            // Only an item with a hint gets this last column. The label before it takes up the
            // free width, which keeps the hint at the right edge.
            if (item.hint)
                row = std::move(row).child(
                    ui::div().flex_none().text_size(ui::px(11)).text_color(p.dim).child(ui::text(*item.hint)));
            return row;
        });
    }
    body = std::move(body).child(std::move(list)).child(
        footer_hint(p, "↑↓ move · ⏎ run · esc close"));
    // The first value is the width of the box in pixels, the second what goes inside it; the other
    // functions here return the same pair.
    return std::pair { 560.0f, std::move(body) };
}

// The theme picker: each preset with its swatches; moving previews, confirming applies.
std::pair<float, ui::Div> theme_picker(OverlayColors const& p, ui::WeakEntity<Quorvex> const& weak,
                                       overlay::ThemePicker const& picker, ui::FocusHandle const& focus)
{
    auto body = ui::div().flex().flex_col();
    auto const& names = config::theme::PRESET_NAMES;
    // This kind has no input row, so the list itself takes the overlay's focus handle and names
    // the key context "OverlayList".
    auto list = list_box().id("overlay-list").key_context("OverlayList").track_focus(focus);
    // The same 12-row window as in visible_window, but without a count line. With 25 presets and
    // `first_visible` at 13, the rows 13 to 24 are drawn.
    for (std::size_t i = picker.first_visible; i < std::min(picker.first_visible + visible_rows, names.size()); ++i) {
        // Each swatch row is built from the preset and a default ColorsConfig, not from the
        // configuration in force, so the colours shown depend on the preset alone. This happens on
        // every draw, but only for the rows in the window.
        config::ColorsConfig bare;
        auto const theme = config::theme::build_theme(bare, names[i]);
        auto swatch = [](ui::Rgba fill, float width) {
            return ui::div().w(ui::px(width)).h(ui::px(14)).rounded(ui::rems(0.25f)).bg(fill);
        };
        // The wide first swatch is the preset's background. Its border keeps it visible where that
        // colour comes close to the one behind the row.
        auto swatches = ui::div().flex_none().flex().flex_row().items_center().gap(ui::px(2)).child(
            swatch(chrome::to_ui(theme.background), 14).border(1).border_color(chrome::to_ui(theme.ansi[8])));
        // Slots 1 to 6 are the six hues of the ANSI palette, red to cyan; black (0) and white (7)
        // are left out.
        for (std::size_t slot = 1; slot <= 6; ++slot)
            swatches = std::move(swatches).child(swatch(chrome::to_ui(theme.ansi[slot]), 8));
        // Built without list_row: the gap and the padding are larger, and hovering here does more
        // than select.
        auto row = ui::div()
                       .id(ui::ElementId(static_cast<std::int64_t>(i)))
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(ui::rems(0.75f))
                       .p_x(ui::rems(0.75f))
                       .p_y(ui::rems(0.375f))
                       .rounded(ui::rems(0.375f))
                       .on_mouse_move([weak, i](ui::MouseMoveEvent const&, ui::Window&, ui::App& app) {
                           weak.update(app, [&](Quorvex& q, Cx& c) {
                               // The preview runs only when the pointer enters another row, not on
                               // each move inside the same one.
                               if (q.select_overlay_row(i)) {
                                   q.preview_picked_theme(c);
                                   c.notify();
                               }
                           });
                       })
                       .on_mouse_down(ui::MouseButton::Left, [weak, i](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                           weak.update(app, [&](Quorvex& q, Cx& c) {
                               // apply_picked_theme takes no index and so depends on this
                               // selection. Whether the selection changed does not matter:
                               // hovering has usually selected the row before the click.
                               q.select_overlay_row(i);
                               q.apply_picked_theme(c);
                           });
                       })
                       .child(std::move(swatches))
                       .child(ui::div().flex_1().min_w(ui::px(0)).child(ui::text(std::string(names[i]))));
        // Must use the same index as the handlers above, so the marked row is the one a confirm
        // acts on.
        if (i == picker.selected)
            row = std::move(row).bg(p.selection);
        list = std::move(list).child(std::move(row));
    }
    body = std::move(body)
               .child(ui::div()
                          .id("overlay-title")
                          .p_x(ui::rems(0.75f))
                          .p_y(ui::rems(0.5f))
                          .border_b(1)
                          .border_color(p.separator)
                          .text_color(p.title)
                          // At the window's 13 px the line needs 359 px of the 334 the box
                          // leaves inside its padding and wraps; at 12 px it fits.
                          .text_size(ui::px(12))
                          .whitespace_nowrap()
                          .child(ui::text("Select Theme — ↑↓ preview, ⏎ apply, esc cancel")))
               .child(std::move(list));
    return std::pair { 360.0f, std::move(body) };
}

// The command history: the commands run, with their exit marks and directories.
std::pair<float, ui::Div> command_history(OverlayColors const& p, ui::WeakEntity<Quorvex> const& weak,
                                          overlay::CommandHistory const& history, keymap::ResolvedKeymap const& keymap,
                                          std::optional<std::filesystem::path> const& home)
{
    auto body = ui::div().flex().flex_col();
    body = std::move(body).child(
        input_row(p, "history").flex_none().id("overlay-input").child(
            text_field(p, history.query, "search commands you've run…", weak)));
    ui::Div list = list_box().id("overlay-list");
    // Tests the filtered results first, then the gathered entries, to choose between the two
    // messages.
    if (history.results.empty()) {
        list = std::move(list).child(
            empty_state(p, history.entries.empty() ? std::string(history_empty_text) : "no matching command"));
    } else {
        list = visible_window(p, history.first_visible, history.selected, history.results.size(), [&](std::size_t i) {
            // `i` counts the results, while `hit.index` points into `entries`. The lookup is not
            // bounds-checked, so whoever replaces `entries` must refill `results` along with it.
            auto const& hit = history.results[i];
            auto const& entry = history.entries[hit.index];
            // The fixed width makes the commands start at the same place whichever mark a row has.
            auto mark = ui::div().flex_none().w(ui::px(14));
            // Any status other than 0 gives the cross and 0 the tick. An entry without a status,
            // such as a command still running, falls through to the dot.
            if (entry.exit_status && *entry.exit_status != 0)
                mark = std::move(mark).text_color(p.failed).child(ui::text("✗"));
            else if (entry.exit_status)
                mark = std::move(mark).text_color(p.succeeded).child(ui::text("✓"));
            else
                mark = std::move(mark).text_color(p.dim).child(ui::text("•"));
            // An unknown directory gives an empty text; the row still gets the last column, just
            // with nothing in it.
            std::string const where = entry.directory ? home_relative_text(*entry.directory, home) : std::string();
            // The chosen row shows its whole text, wrapped, so that what a confirm runs is on
            // screen; the others are cut for drawing, with "…" where they are (a pasted
            // here-document can be pages long).
            bool const whole = i == history.selected && shows_whole(entry);
            // The query is matched against `shown`, so the hit's positions fit this text without
            // conversion. A selected command for which shows_whole is false stays cut to one line
            // as well.
            auto text = whole ? wrapped_text(p, "history-whole", entry.shown, hit.positions)
                              : match_text(p, sys::cut_shown(entry.shown, sys::shown_row_characters),
                                           hit.positions)
                                    .truncate();
            auto row = list_row(p, ui::ElementId("history-item", static_cast<std::int64_t>(i)), i == history.selected)
                .on_mouse_move(hover_selects(weak, i))
                .on_mouse_down(ui::MouseButton::Left, [weak, i](ui::MouseDownEvent const& e, ui::Window&, ui::App& app) {
                    // Hovering normally selects the row first, so one click confirms. The other
                    // branch is for a selection moved by keys under a resting pointer: with the
                    // pointer on row 3 and the selection on row 5, the first click chooses row 3
                    // and the second confirms it.
                    weak.update(app, [&](Quorvex& q, Cx& c) {
                        // A row not yet chosen has not shown its whole text: the click chooses it.
                        if (q.select_overlay_row(i))
                            c.notify();
                        else
                            q.confirm_history(e.modifiers.control, c);
                    });
                })
                .child(std::move(mark));
            // Only the look differs between the two branches. Both kinds of row carry the same
            // mouse handlers, so holding back a command that is not `rerunnable` is not decided
            // here.
            if (entry.rerunnable) {
                row = std::move(row).child(std::move(text));
            } else {
                // Listed, but neither run nor inserted: its text is the screen's, not the shell's.
                row = std::move(row)
                          .child(std::move(text).text_color(p.dim))
                          .child(ui::div().flex_none().mr(ui::px(8)).text_size(ui::px(11)).text_color(p.dim)
                                     .child(ui::text(std::string(history_screen_only_tag))));
            }
            return std::move(row).child(
                ui::div().flex_none().text_size(ui::px(11)).text_color(p.dim).child(ui::text(where)));
        });
    }
    // Action names paired with their labels; the keys come from the resolved keymap, so the footer
    // follows the bindings in force. The result is joined directly to "esc close", so
    // keystroke_hint has to supply the separator between them.
    std::pair<std::string_view, std::string_view> const pairs[] = { { "overlay::confirm", "insert at prompt" },
                                                                     { "overlay::confirm_alt", "run" } };
    body = std::move(body).child(std::move(list)).child(
        footer_hint(p, "↑↓ move · " + keystroke_hint(keymap, pairs) + "esc close"));
    return std::pair { 640.0f, std::move(body) };
}

// The file finder: the matching paths of the index, or what the index is doing.
std::pair<float, ui::Div> file_finder(OverlayColors const& p, ui::WeakEntity<Quorvex> const& weak,
                                      overlay::FileFinder const& finder, std::optional<FileIndex> const& index,
                                      bool indexing, keymap::ResolvedKeymap const& keymap)
{
    auto body = ui::div().flex().flex_col();
    // Stays empty until there is an index, and the prefix before the query is then a bare "/".
    std::string root_name;
    if (index)
        root_name = sys::shown_text(file_name_string(index->root), sys::shown_row_characters);
    body = std::move(body).child(ruled_row(p)
                                     .flex_none()
                                     .id("overlay-input")
                                     .child(ui::div().id("finder-root").text_color(p.accent).child(ui::text(root_name + "/")))
                                     .child(text_field(p, finder.query, "find a file…", weak)));
    ui::Div list = list_box().id("overlay-list");
    // Without an index the list shows the notice while one is being built, and otherwise nothing.
    // Once an index exists `indexing` is not looked at, so results stay on screen during a
    // rebuild.
    if (!index) {
        // Uses the id and spacing of empty_state but no border, since waiting is not a failed
        // search.
        if (indexing)
            list = std::move(list).child(ui::div()
                                             .id("overlay-empty")
                                             .m_y(ui::rems(0.25f))
                                             .m_x(ui::rems(0.5f))
                                             .p_y(ui::rems(0.25f))
                                             .p_x(ui::rems(0.75f))
                                             .text_color(p.dim)
                                             .child(ui::text("indexing…")));
    } else if (finder.results.empty()) {
        list = std::move(list).child(empty_state(p, "no matching file"));
    } else {
        auto const& paths = *index->paths;
        list = visible_window(p, finder.first_visible, finder.selected, finder.results.size(), [&](std::size_t i) {
            // `hit.index` is checked against the number of paths below; a hit past the end draws
            // an empty row instead of reading outside the vector.
            auto const& hit = finder.results[i];
            // Shown with every character visible, as the history list shows a command; the match
            // was found in the path's bytes, and highlights what they became. The chosen row
            // shows its whole path, wrapped, so that what Enter opens is on screen, within the
            // length the history shows whole; the others are cut to a line.
            auto shown = hit.index < paths.size() ? sys::shown_text_mapped(paths[hit.index]) : sys::ShownText {};
            // Converts byte positions to character positions in the shown text. In "é.c" the "c"
            // is at byte 3, because "é" takes two bytes, but it is character 2. This has to happen
            // before `shown.text` is moved into the row.
            auto const positions = sys::shown_positions(shown, hit.positions);
            bool const whole = i == finder.selected
                && sys::unicode::code_point_count(shown.text) <= history_whole_characters;
            // A selected path longer than the limit still goes through path_text, so it is
            // shortened in its directories and keeps its name.
            auto text = whole ? wrapped_text(p, "finder-whole", std::move(shown.text), positions)
                              : path_text(p, std::move(shown.text), positions);
            return list_row(p, ui::ElementId("finder-item", static_cast<std::int64_t>(i)), i == finder.selected)
                .on_mouse_move(hover_selects(weak, i))
                .on_mouse_down(ui::MouseButton::Left, [weak, i](ui::MouseDownEvent const& e, ui::Window&, ui::App& app) {
                    weak.update(app, [&](Quorvex& q, Cx& c) {
                        // Unlike in the history, the first click confirms even when it also
                        // changes the selection.
                        q.select_overlay_row(i);
                        using enum Quorvex::FinderConfirm;
                        // Control is tested before Alt, so holding both inserts the path.
                        auto const mode = e.modifiers.control ? InsertPath : e.modifiers.alt ? Reveal : Open;
                        q.confirm_file_finder(mode, c);
                    });
                })
                .child(std::move(text));
        });
    }
    std::pair<std::string_view, std::string_view> const pairs[] = { { "overlay::confirm", "open" },
                                                                     { "overlay::confirm_alt", "insert path" },
                                                                     { "overlay::confirm_reveal", "reveal in tree" } };
    std::string hint = "↑↓ move · " + keystroke_hint(keymap, pairs) + "esc close";
    // Tells the user that a file missing from the results may simply lie beyond the limit of the
    // index.
    if (index && index->truncated)
        hint += " · index truncated at " + std::to_string(file_index_limit) + " files";
    body = std::move(body).child(std::move(list)).child(
        footer_hint(p, std::move(hint)));
    return std::pair { 640.0f, std::move(body) };
}

// The startup-commands editor: one editable row for each pane of the workspace.
std::pair<float, ui::Div> startup_commands(OverlayColors const& p, ui::WeakEntity<Quorvex> const& weak,
                                           overlay::StartupCommandsEditor const& editor)
{
    auto body = ui::div().flex().flex_col();
    auto list = list_box().id("overlay-list");
    // Every row is drawn: the editor keeps no `first_visible`, so there is neither a window nor a
    // count line.
    for (std::size_t i = 0; i < editor.rows.size(); ++i) {
        auto const& row = editor.rows[i];
        bool const selected = i == editor.selected;
        // The marker is in the accent colour when the pane has a command and dim when its input is
        // empty, so configured panes stand out.
        auto line = ui::div().flex().flex_row().items_center().gap(ui::rems(0.5f)).child(
            ui::div().text_color(row.input.text.empty() ? p.dim : p.accent).child(ui::text("▸")));
        // Only the selected row gets an editable field; the others show their input as plain text.
        // An empty input reads as "just a shell", in either form.
        if (selected)
            line = std::move(line).child(text_field(p, row.input, "nothing — just a shell", weak));
        else if (row.input.text.empty())
            line = std::move(line).child(ui::div().flex_1().text_color(p.dim).child(ui::text("just a shell")));
        else
            line = std::move(line).child(
                ui::div().flex_1().min_w(ui::px(0)).overflow_hidden().whitespace_nowrap().child(ui::text(row.input.text)));
        line = std::move(line).child(on_exit_badge(p, row.on_exit, selected));
        // No hover handler is attached, unlike in the lists above. The selected row is the one
        // being typed into, so a passing pointer must not switch it; only a click does.
        auto item = ui::div()
                        .id(ui::ElementId("startup-row", static_cast<std::int64_t>(i)))
                        .flex()
                        .flex_col()
                        .gap(ui::rems(0.125f))
                        .p_x(ui::rems(0.75f))
                        .p_y(ui::rems(0.25f))
                        .rounded(ui::rems(0.375f))
                        .on_mouse_down(ui::MouseButton::Left, [weak, i](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                            weak.update(app, [&](Quorvex& q, Cx& c) {
                                // The result is ignored and the repaint is unconditional, so
                                // clicking the row already selected draws once more without
                                // changing anything.
                                q.select_overlay_row(i);
                                c.notify();
                            });
                        })
                        .child(ui::div().text_size(ui::px(11)).text_color(p.dim).child(ui::text(row.label)))
                        .child(std::move(line));
        // A fainter mark than list_row gives: a selection colour with alpha 1.0 is used at 0.4.
        if (selected)
            item = std::move(item).bg(p.selection.with_alpha(p.selection.a * 0.4f));
        list = std::move(list).child(std::move(item));
    }
    body = std::move(body)
               .child(overlay_title(p, "startup commands — " + editor.workspace_name))
               .child(std::move(list))
               .child(footer_hint(p, "↑↓ pane · type to edit · tab cycles on-exit · ⏎ save all · esc cancel"));
    return std::pair { 640.0f, std::move(body) };
}

// The About box: the icon, name, version and website.
std::pair<float, ui::Div> about_box(OverlayColors const& p, ui::WeakEntity<Quorvex> const& weak)
{
    auto body = ui::div().flex().flex_col();
    std::string_view address = website;
    // Drops everything up to and including the "://" for display; 3 is the length of that mark. An
    // address without a scheme is shown as it is.
    if (auto scheme = address.find("://"); scheme != std::string_view::npos)
        address.remove_prefix(scheme + 3);
    auto content = ui::div()
                       .id("about")
                       .flex()
                       .flex_col()
                       .items_center()
                       .gap(ui::rems(0.25f))
                       .pt(ui::rems(1.5f))
                       .p_x(ui::rems(1.5f))
                       .pb(ui::rems(1.25f));
    // The icon may be missing, in which case the box simply starts with the name.
    if (auto icon = resources::window_icon())
        content = std::move(content).child(ui::div().mb(ui::rems(0.75f)).child(ui::img(icon).size(ui::px(96))));
    auto const accent = p.accent;
    content = std::move(content)
                  .child(ui::div().id("about-name").text_size(ui::px(20)).font_weight(ui::FontWeight::Bold).child(ui::text("Quorvex")))
                  .child(ui::div().id("about-version").text_color(p.dim).child(ui::text("Version " + std::string(quorvex::version))))
                  .child(ui::div()
                             .mt(ui::rems(0.5f))
                             .text_size(ui::px(12))
                             .text_color(p.dim)
                             .child(ui::text("A native terminal for macOS and Linux")))
                  .child(ui::div()
                             .id("about-website")
                             .mt(ui::rems(0.25f))
                             .text_size(ui::px(12))
                             .text_color(accent)
                             .cursor_pointer()
                             .hover([](ui::Style& s) { s.text.underline = ui::UnderlineStyle {}; })
                             .on_mouse_down(ui::MouseButton::Left, [weak](ui::MouseDownEvent const&, ui::Window&, ui::App& app) {
                                 // The overlay is closed before the browser is asked for. What
                                 // follows takes nothing from the closed box: it uses the constant
                                 // `website`, with its scheme, not the shortened text on screen.
                                 weak.update(app, [](Quorvex& q, Cx& c) { q.close_overlay(c); });
                                 app.open_url(std::string(website));
                             })
                             .child(ui::text(std::string(address))));
    body = std::move(body).child(std::move(content)).child(
        footer_hint(p, "⏎ / esc close"));
    return std::pair { 340.0f, std::move(body) };
}

}

// Requires an open overlay, because `m_overlay` is dereferenced without a check. It tries the
// kinds one after another; a variant holds exactly one, so at most one branch applies.
std::optional<std::pair<float, ui::Div>> Quorvex::render_list_overlay(Cx& cx)
{
    // Taken from the current theme on each draw, so the overlay's own colours follow when
    // `m_theme` changes.
    auto const p = colors_of(*m_theme);
    // The row handlers hold this weak handle, so the drawn elements do not keep the root view
    // alive.
    auto const weak = cx.weak_entity();
    if (auto* palette = std::get_if<overlay::CommandPalette>(&*m_overlay))
        return command_palette(p, weak, *palette);
    if (auto* picker = std::get_if<overlay::ThemePicker>(&*m_overlay))
        return theme_picker(p, weak, *picker, m_overlay_focus);
    if (auto* history = std::get_if<overlay::CommandHistory>(&*m_overlay))
        return command_history(p, weak, *history, *m_keymap, home_dir());
    if (auto* finder = std::get_if<overlay::FileFinder>(&*m_overlay))
        return file_finder(p, weak, *finder, m_file_index, m_indexing, *m_keymap);
    if (auto* editor = std::get_if<overlay::StartupCommandsEditor>(&*m_overlay))
        return startup_commands(p, weak, *editor);
    if (std::holds_alternative<overlay::About>(*m_overlay))
        return about_box(p, weak);
    // Reached by the remaining three kinds: the single-line prompt, the question before closing
    // other panes and the startup-command prompt. The empty result tells the caller that it has to
    // draw them.
    return std::nullopt;
}

}
