// The overlays that list things: the command palette (the catalogue's actions, recently run ones
// first), the file finder (the regular files below the tree root, indexed in the background),
// the command history (what the panes' logs recorded), the theme picker (the 25 presets,
// previewed as the highlight moves), and the startup-commands editor and About box that open
// beside them. Everything here runs on the main thread inside an update of the root view.

#include "app/command_history.hpp"
#include "app/path_text.hpp"
#include "app/quorvex.hpp"
#include "config/load.hpp"
#include "config/presets.hpp"
#include "config/write_back.hpp"
#include "keymap/registration.hpp"
#include "keymap/registry.hpp"
#include "palette/actions.hpp"
#include "sys/unicode.hpp"
#include "ui/in_update.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// One optional variant, m_overlay, holds whichever overlay is open, and the functions below act
// only when it holds the kind they serve. Opening a list builds its value, notes in return_to
// where focus was and passes it to open_overlay; a filter step then fills the results and puts the
// highlight on the first row. Palette, finder and history rows are picked by position, so each
// confirm checks the selection against the current results before using it. Whatever a confirm
// needs later is copied out before the overlay closes. The theme picker differs, since its
// highlight changes the live theme and leaving it without a choice must undo that.
constexpr std::size_t recent_action_limit = 20;

// The 12-row window rule: a selection above the window starts it, one below ends it.
void keep_in_window(std::size_t selected, std::size_t& first_visible)
{
    // A selection already inside the window leaves it where it is, so the list scrolls only at its
    // edges. With 12 rows and first_visible 0, selecting row 12 gives 12 + 1 - 12 = 1, which shows
    // rows 1 to 12; selecting row 0 while first_visible is 5 sets it to 0.
    if (selected < first_visible)
        first_visible = selected;
    else if (selected >= first_visible + visible_rows)
        first_visible = selected + 1 - visible_rows;
}


}

// Moves by a signed step, wraps at both ends and then scrolls the window to follow. The palette,
// history, finder and theme picker share it.
void move_list_selection(std::size_t& selected, std::size_t& first_visible, std::size_t count, std::ptrdiff_t step)
{
    // An empty list must leave here: count - 1 would wrap round to a huge value and the remainder
    // below would divide by zero.
    if (count == 0)
        return;
    auto const n = static_cast<std::ptrdiff_t>(count);
    // A selection left past the end counts as the last row, so the step starts from a row that
    // exists.
    auto const at = static_cast<std::ptrdiff_t>(std::min(selected, count - 1));
    // The remainder takes the sign of its left side, hence the added n and the second remainder.
    // In a list of 5, a step of -1 from row 0 gives -1, then 4, then 4; a step of 1 from row 4
    // gives 0, then 5, then 0.
    selected = static_cast<std::size_t>(((at + step) % n + n) % n);
    keep_in_window(selected, first_visible);
}

// --- Toggles and cancelling ----------------------------------------------------------------------

void Quorvex::cancel_overlay(Cx& cx)
{
    if (!m_overlay)
        return;
    // Previewing has already replaced the live theme, so the saved one is put back while the
    // picker still exists to hold it. Calling close_overlay alone keeps the preview, which is what
    // apply_picked_theme relies on.
    if (auto* picker = std::get_if<overlay::ThemePicker>(&*m_overlay))
        apply_theme(picker->saved, cx);
    close_overlay(cx);
}

// Closes the palette when it is already open; otherwise it replaces any other overlay, cancelling
// it rather than just closing it so that a theme preview is undone.
void Quorvex::toggle_palette(Cx& cx)
{
    if (m_overlay && std::holds_alternative<overlay::CommandPalette>(*m_overlay)) {
        close_overlay(cx);
        return;
    }
    // Closing first lets the old overlay give focus back, so the palette records where the user
    // really was rather than the overlay layer.
    cancel_overlay(cx);
    overlay::CommandPalette palette;
    palette.return_to = m_model->focus_location();
    open_overlay(std::move(palette), cx);
    // Filtering comes after opening because filter_palette works on the palette inside m_overlay,
    // and the local one has been moved from. The query is new, so this first pass fills the
    // starting list.
    filter_palette();
}

void Quorvex::toggle_file_finder(Cx& cx)
{
    if (m_overlay && std::holds_alternative<overlay::FileFinder>(*m_overlay)) {
        close_overlay(cx);
        return;
    }
    // Cancelling has to come before open_file_finder, which reads the focus location for its own
    // return_to.
    cancel_overlay(cx);
    open_file_finder(cx);
}

void Quorvex::toggle_command_history(Cx& cx)
{
    if (m_overlay && std::holds_alternative<overlay::CommandHistory>(*m_overlay)) {
        close_overlay(cx);
        return;
    }
    // As with the finder, the old overlay goes first so that open_command_history notes the focus
    // location from before it.
    cancel_overlay(cx);
    open_command_history(cx);
}

// Steps the highlight of whichever list is open and requests a redraw. The lists keep their scroll
// position in step with it, and the theme picker also repaints in the theme it lands on.
void Quorvex::move_overlay_selection(std::ptrdiff_t step, Cx& cx)
{
    if (!m_overlay)
        return;
    if (auto* palette = std::get_if<overlay::CommandPalette>(&*m_overlay)) {
        move_list_selection(palette->selected, palette->first_visible, palette->results.size(), step);
    } else if (auto* history = std::get_if<overlay::CommandHistory>(&*m_overlay)) {
        move_list_selection(history->selected, history->first_visible, history->results.size(), step);
    } else if (auto* finder = std::get_if<overlay::FileFinder>(&*m_overlay)) {
        move_list_selection(finder->selected, finder->first_visible, finder->results.size(), step);
    } else if (auto* picker = std::get_if<overlay::ThemePicker>(&*m_overlay)) {
        // The picker has no filtered results, so its row count is the number of presets.
        move_list_selection(picker->selected, picker->first_visible, config::theme::PRESET_NAMES.size(), step);
        preview_picked_theme(cx);
    } else if (auto* editor = std::get_if<overlay::StartupCommandsEditor>(&*m_overlay)) {
        // The editor wraps with the same arithmetic but has no window to scroll: with 3 rows, a
        // step of 1 from row 2 gives row 0. The check for no rows keeps n from being zero.
        if (!editor->rows.empty()) {
            auto const n = static_cast<std::ptrdiff_t>(editor->rows.size());
            auto const at = static_cast<std::ptrdiff_t>(std::min(editor->selected, editor->rows.size() - 1));
            editor->selected = static_cast<std::size_t>(((at + step) % n + n) % n);
        }
    } else {
        // An overlay without rows to move through changes nothing, so no redraw is requested.
        return;
    }
    cx.notify();
}

// Highlights a given row and returns true only if the highlight changed, which tells the caller
// whether there is anything to redraw. It neither scrolls the window nor previews a theme.
bool Quorvex::select_overlay_row(std::size_t index)
{
    if (!m_overlay)
        return false;
    return std::visit(
        [index](auto& open) {
            // Decided at compile time for each overlay kind, so one without a selected member
            // compiles and returns false. The index is stored unchecked; the palette, finder and
            // history test it on confirm, and the theme picker reduces it by the preset count.
            if constexpr (requires { open.selected; }) {
                if (open.selected == index)
                    return false;
                open.selected = index;
                return true;
            }
            return false;
        },
        *m_overlay);
}

// Recomputes the results for the current query in the three overlays that have one to filter;
// other kinds are left alone. The filters do not request a redraw, so that is up to the caller.
void Quorvex::refilter_overlay(Cx&)
{
    if (!m_overlay)
        return;
    if (std::holds_alternative<overlay::CommandPalette>(*m_overlay))
        filter_palette();
    else if (std::holds_alternative<overlay::CommandHistory>(*m_overlay))
        filter_history();
    else if (std::holds_alternative<overlay::FileFinder>(*m_overlay))
        filter_file_finder();
}

// --- Command palette -----------------------------------------------------------------------------

void Quorvex::filter_palette()
{
    auto* palette = m_overlay ? std::get_if<overlay::CommandPalette>(&*m_overlay) : nullptr;
    if (!palette)
        return;
    auto const query = palette->query.text;
    auto items = palette::filter_actions(query, m_drawer_open, *m_keymap);
    // Runs from newest to oldest, because run_palette_item puts each action it runs at the front.
    std::vector<std::string_view> const recent(m_recent_actions.begin(), m_recent_actions.end());
    palette::order_palette_items(items, query, recent);
    palette->results = std::move(items);
    // The old position would now point at some unrelated row, so each new result list starts again
    // from the top.
    palette->selected = 0;
    palette->first_visible = 0;
}

// Runs the highlighted action in two stages: now it drops the palette, records the action as
// recent and moves focus to where the action's scope is handled; the dispatch itself is deferred
// until that focus has taken effect.
void Quorvex::run_palette_item(Cx& cx)
{
    auto* palette = m_overlay ? std::get_if<overlay::CommandPalette>(&*m_overlay) : nullptr;
    // Also covers a query that matched nothing: the selection is then 0 and so is the size.
    if (!palette || palette->selected >= palette->results.size())
        return;
    auto const* row = keymap::registry::find_action(palette->results[palette->selected].id);
    if (!row)
        return;
    // Copied out because the reset on the next line destroys the palette this pointer refers to.
    // The row stays usable, since it comes from the action registry and not from the palette.
    auto const origin = palette->return_to;
    m_overlay.reset();

    // Removing the id before adding it keeps each action in the list once: with a, b, c recorded,
    // running c again gives c, a, b. Beyond 20 entries the oldest drops off the back.
    std::erase(m_recent_actions, row->id);
    m_recent_actions.push_front(row->id);
    if (m_recent_actions.size() > recent_action_limit)
        m_recent_actions.resize(recent_action_limit);

    // The scope decides who gets focus. Tree and workspace actions need the drawer's own elements
    // focused, while the rest go back to where the user was when the palette opened.
    switch (row->scope) {
    case keymap::ActionScope::FileTree:
        focus_tree_in_drawer();
        break;
    case keymap::ActionScope::Workspaces:
        set_drawer_open(true);
        m_model->select_workspace(m_model->active_workspace());
        if (auto* w = window())
            w->focus(m_workspaces_focus);
        break;
    default:
        restore_focus_after_overlay(origin);
        break;
    }

    // Dispatched once this update is over (the handlers update this view themselves) and after a
    // frame that holds the newly focused element, so the action travels the focus path a key
    // binding would: a tree action finds the tree even when the drawer was closed until now.
    std::shared_ptr<ui::Action> action = keymap::make_ui_action(row->make());
    // The callback keeps the window's id and looks it up again, because the window may be gone by
    // the time it runs. The shared pointer keeps the action alive until then.
    cx.app().defer([window_id = m_window, action](ui::App& app) {
        auto* w = app.window(window_id);
        if (!w)
            return;
        w->refresh();
        w->draw_if_needed();
        w->dispatch_action(*action);
    });
    cx.notify();
}

// --- File finder ---------------------------------------------------------------------------------

void Quorvex::open_file_finder(Cx& cx)
{
    overlay::FileFinder finder;
    finder.return_to = m_model->focus_location();
    open_overlay(std::move(finder), cx);

    auto const root = finder_root();
    // A new scan is needed when there is no index, when it covers another directory or when it has
    // reached its lifetime. The old index is not dropped meanwhile: it stays searchable until the
    // new one replaces it.
    bool scan = !m_file_index || !same_directory(m_file_index->root, root)
                || now() - m_file_index->built >= file_index_lifetime;
    // The flag allows one scan at a time, and finish_file_index clears it. Opening the finder
    // again during a scan just waits for that result.
    if (scan && !m_indexing) {
        m_indexing = true;
        // The settings are copied into locals so that the background work reads its own copies and
        // not m_config, which can be replaced on the main thread while the scan runs.
        bool const show_hidden = m_config->tree.show_hidden;
        bool const respect_gitignore = m_config->tree.respect_gitignore;
        m_index_task = cx.app().background<IndexedFiles>(
            [root, show_hidden, respect_gitignore] {
                auto files = index_files(root, show_hidden, respect_gitignore);
                // Folding the paths here keeps that work, which grows with the number of files,
                // off the main thread.
                files.folded = std::make_shared<palette::FoldedPaths const>(files.paths);
                return files;
            },
            [self = m_self, root](IndexedFiles files, ui::App& app) {
                self.update(app, [&](Quorvex& view, Cx& vcx) {
                    view.finish_file_index(root,
                                           std::make_shared<std::vector<std::string> const>(std::move(files.paths)),
                                           files.truncated, vcx, std::move(files.folded));
                });
            });
    }
    // Shows what the existing index can offer at once. With no index yet the results are empty,
    // and finish_file_index filters again when the scan ends.
    filter_file_finder();
}

// Installs a finished scan and refreshes the finder if it is open. A caller may leave out the
// folded paths, which are then built here.
void Quorvex::finish_file_index(std::filesystem::path root, std::shared_ptr<std::vector<std::string> const> paths,
                                bool truncated, Cx& cx, std::shared_ptr<palette::FoldedPaths const> folded)
{
    m_indexing = false;
    // This must come before the next statement, which moves paths away. The build time is taken
    // there too, so the index's lifetime counts from the end of the scan and not from its start.
    if (!folded)
        folded = std::make_shared<palette::FoldedPaths const>(*paths);
    m_file_index = FileIndex { std::move(root), now(), std::move(paths), truncated, std::move(folded) };
    // Picks up whatever has been typed during the scan, and does nothing if the finder has been
    // closed. Result indices refer to the index they were ranked against, so they must be
    // recomputed as soon as it is swapped.
    filter_file_finder();
    cx.notify();
}

void Quorvex::filter_file_finder()
{
    auto* finder = m_overlay ? std::get_if<overlay::FileFinder>(&*m_overlay) : nullptr;
    if (!finder)
        return;
    finder->selected = 0;
    finder->first_visible = 0;
    if (!m_file_index) {
        finder->results.clear();
        return;
    }
    palette::RecencyMap recency;
    for (std::size_t i = 0; i < m_recent_files.size(); ++i) {
        // A comparison of the path text alone, without touching the disk. Under root /a/b, the
        // file /a/b/src/x becomes src/x and is kept, while /a/c/x becomes ../c/x and is skipped as
        // outside the root. An empty result means no relative path exists.
        auto const relative = m_recent_files[i].lexically_relative(m_file_index->root);
        if (relative.empty() || *relative.begin() == "..")
            continue;
        // The later (older) position wins when two entries give the same relative path.
        recency[relative.string()] = i;
    }
    palette::Matcher matcher(sys::unicode::trim(finder->query.text));
    finder->results = palette::best_files(*m_file_index->folded, matcher, recency, palette::finder_result_limit);
}


// Acts on the highlighted file in one of three ways: opens it, inserts its path into the active
// pane or reveals it in the tree.
void Quorvex::confirm_file_finder(FinderConfirm mode, Cx& cx)
{
    auto* finder = m_overlay ? std::get_if<overlay::FileFinder>(&*m_overlay) : nullptr;
    if (!finder || !m_file_index || finder->selected >= finder->results.size())
        return;
    // A result holds a position in the index's path list and not the path itself, so it is checked
    // against that list before use.
    auto const index = finder->results[finder->selected].index;
    if (index >= m_file_index->paths->size())
        return;
    // Built before closing, while the result is still at hand, and joined to the root the index
    // was made from. The tree's current root may have changed since the scan.
    auto const full = m_file_index->root / (*m_file_index->paths)[index];
    close_overlay(cx);
    switch (mode) {
    case FinderConfirm::Open:
        open_found_file(full, cx);
        break;
    case FinderConfirm::InsertPath: {
        PaneId const pane = m_model->active_pane();
        // If the active pane has no entry in m_panes, the finder still closes but nothing is
        // inserted and focus is not moved to a pane.
        if (auto it = m_panes.find(pane); it != m_panes.end()) {
            it->second.update(cx.app(), [&](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pcx) {
                p.insert_text(full.native(), terminal::PathForm::Absolute, pcx);
            });
            focus_pane(pane);
        }
        break;
    }
    case FinderConfirm::Reveal:
        reveal_in_tree(full, cx);
        break;
    }
    cx.notify();
}

// --- Command history -----------------------------------------------------------------------------

void Quorvex::open_command_history(Cx& cx)
{
    overlay::CommandHistory history;
    history.return_to = m_model->focus_location();
    // Commands from all panes go into one list before gather_history sees them. This happens once
    // on opening, so typing only re-ranks these entries and does not read the logs again.
    std::vector<HistoryEntry> logged;
    for (auto const& [id, pane] : m_panes)
        append_logged_commands(cx.app().read(pane), logged);
    history.entries = gather_history(std::move(logged));
    open_overlay(std::move(history), cx);
    filter_history();
}

void Quorvex::filter_history()
{
    auto* history = m_overlay ? std::get_if<overlay::CommandHistory>(&*m_overlay) : nullptr;
    if (!history)
        return;
    // The active pane's working directory is passed along with the query as an input to the
    // ranking.
    history->results = rank_history(history->entries, history->query.text, pane_cwd_text(m_model->active_pane()));
    history->selected = 0;
    history->first_visible = 0;
}

// Sends the chosen command to the active pane, either to run at once or to be placed at the prompt
// for editing. An entry must pass both checks below whichever of the two was asked for.
void Quorvex::confirm_history(bool run, Cx& cx)
{
    auto* history = m_overlay ? std::get_if<overlay::CommandHistory>(&*m_overlay) : nullptr;
    if (!history || history->selected >= history->results.size())
        return;
    auto const index = history->results[history->selected].index;
    if (index >= history->entries.size())
        return;
    auto const& entry = history->entries[index];
    // A text read off the screen is not what the shell ran (a here-document's lines, a `!!`
    // before its expansion): running or inserting it could do something else entirely.
    if (!entry.rerunnable) {
        // Both refusals return before the overlay closes, so the list stays open for another
        // choice.
        push_toast(std::string(history_not_rerunnable), cx);
        return;
    }
    // Only what the chosen row showed whole may run: a tail past the list's cut would be unseen.
    if (!shows_whole(entry)) {
        push_toast(std::string(history_too_long), cx);
        return;
    }
    // The exact text, line breaks included: a here-document re-runs as one.
    auto const command = entry.command;
    // From here on entry must not be used, as it refers into the overlay being closed; the command
    // was copied for that reason.
    close_overlay(cx);
    PaneId const pane = m_model->active_pane();
    auto it = m_panes.find(pane);
    if (it == m_panes.end())
        return;
    it->second.update(cx.app(), [&](terminal::TerminalPane& p, ui::Context<terminal::TerminalPane>& pcx) {
        if (run)
            p.run_command(command, pcx);
        else
            (void)p.insert_at_prompt(command, pcx);
    });
    focus_pane(pane);
    cx.notify();
}

// --- Theme picker --------------------------------------------------------------------------------

void Quorvex::open_theme_picker(Cx& cx)
{
    if (m_overlay && std::holds_alternative<overlay::CommandPalette>(*m_overlay))
        close_overlay(cx);
    // A picker asked for over itself starts from what it previews: that theme stays on screen
    // and is the one its cancel puts back.
    if (m_overlay && std::holds_alternative<overlay::ThemePicker>(*m_overlay))
        m_overlay.reset();
    auto const& names = config::theme::PRESET_NAMES;
    // A current theme that is not among the presets has no row, and the highlight then starts on
    // the first one.
    auto const at = std::ranges::find(names, m_theme->name);
    overlay::ThemePicker picker;
    picker.selected = at == names.end() ? 0 : static_cast<std::size_t>(at - names.begin());
    // Opens with the current theme in view, on the last visible row when it lies beyond the first
    // window. With 12 rows, preset 15 gives 15 - 11 = 4, showing rows 4 to 15; preset 11 or lower
    // gives 0.
    picker.first_visible = picker.selected >= visible_rows ? picker.selected - (visible_rows - 1) : 0;
    picker.return_to = m_model->focus_location();
    // Keeps the theme object and not its name, so a cancel restores a theme that matches no preset
    // just as well.
    picker.saved = m_theme;
    open_overlay(std::move(picker), cx);
}

void Quorvex::preview_picked_theme(Cx& cx)
{
    auto* picker = m_overlay ? std::get_if<overlay::ThemePicker>(&*m_overlay) : nullptr;
    if (!picker)
        return;
    // Starts from default colours with only the preset set, so the colour settings in m_config
    // play no part in the preview. The configuration itself is left unchanged.
    config::ColorsConfig colors;
    auto const name = config::theme::PRESET_NAMES[picker->selected % config::theme::PRESET_NAMES.size()];
    colors.preset = std::string(name);
    apply_theme(std::make_shared<config::Theme const>(config::theme::build_theme(colors, name)), cx);
}

// Makes the highlighted preset the configured one, first in memory and then in the config file if
// there is one.
void Quorvex::apply_picked_theme(Cx& cx)
{
    auto* picker = m_overlay ? std::get_if<overlay::ThemePicker>(&*m_overlay) : nullptr;
    if (!picker)
        return;
    auto const name = config::theme::PRESET_NAMES[picker->selected % config::theme::PRESET_NAMES.size()];
    auto const appearance = m_appearance_dark ? config::Appearance::Dark : config::Appearance::Light;
    // Read before m_config is replaced, so the file is written according to the setting as it
    // stood before the pick.
    bool const follow_system = m_config->colors.follow_system;
    m_config = std::make_shared<config::Config const>(config::with_picked_preset(*m_config, name, appearance));
    // Without a config file the pick lasts only in memory. A message from the write is shown as a
    // sticky toast and does not stop the theme from being applied.
    if (m_config_path) {
        if (auto message = config::write_picked_preset(*m_config_path, name, follow_system, appearance))
            push_sticky_toast(std::move(*message));
    }
    // The order matters: the preview reads the picker from m_overlay, so it must run before the
    // close. Using cancel_overlay here would put the old theme back.
    preview_picked_theme(cx);
    close_overlay(cx);
}

// --- Startup-commands editor ---------------------------------------------------------------------

void Quorvex::open_startup_editor(std::size_t workspace, Cx& cx)
{
    // The model supplies the workspace's rows, and when it has none to offer no editor opens.
    auto model_editor = m_model->startup_editor(workspace);
    if (!model_editor)
        return;
    overlay::StartupCommandsEditor editor;
    editor.return_to = m_model->focus_location();
    editor.workspace_name = std::move(model_editor->workspace_name);
    editor.workspace = model_editor->workspace;
    // Each command becomes an editable line of its own. The pane id travels with it so that
    // confirming can match the row to its pane.
    for (auto& row : model_editor->rows)
        editor.rows.push_back({ line_edit::LineEdit(std::move(row.command)), std::move(row.label), row.pane, row.on_exit });
    open_overlay(std::move(editor), cx);
}

// Applies the edited rows to their panes, then tells the model whether any command was set. The
// editor is taken by value, so its fields stay valid after close_overlay.
void Quorvex::confirm_startup_editor(overlay::StartupCommandsEditor editor, Cx& cx)
{
    bool any = false;
    for (auto& row : editor.rows) {
        auto const text = std::string(sys::unicode::trim(row.input.text));
        std::optional<StartupCommand> wanted;
        // Text that is blank after trimming leaves wanted empty, which clears the pane's command.
        if (!text.empty())
            wanted = StartupCommand { text, row.on_exit };
        any = any || wanted.has_value();
        // A pane may have closed while the editor was open. Its row still counts towards any, but
        // there is nothing left to store it on.
        if (!m_panes.contains(row.pane))
            continue;
        // The comparison covers the on-exit choice as well as the text, so changing either one
        // updates the pane; unchanged panes are neither written nor notified.
        if (startup_command(row.pane) != wanted) {
            set_startup_command(row.pane, std::move(wanted));
            if (auto it = m_panes.find(row.pane); it != m_panes.end())
                it->second.update(cx.app(), [](terminal::TerminalPane&, ui::Context<terminal::TerminalPane>& pcx) {
                    pcx.notify();
                });
        }
    }
    close_overlay(cx);
    m_model->confirm_startup_command(editor.workspace, any);
    cx.notify();
}

// --- About ---------------------------------------------------------------------------------------

void Quorvex::open_about(ui::Window&, Cx& cx)
{
    // Closing comes first so that the focus location read on the next line is not that of an
    // overlay still open.
    close_overlay(cx);
    open_overlay(overlay::About { m_model->focus_location() }, cx);
}

// --- Where the finder and the history reach the rest of the window ----------------------------

std::filesystem::path Quorvex::finder_root() const
{
    // The finder searches below the tree's current root, and below the start directory while there
    // is no tree to ask.
    if (m_tree && m_app)
        return m_app->read(m_tree).root();
    return m_start_directory;
}

std::optional<std::string> Quorvex::pane_cwd_text(PaneId id) const
{
    auto it = m_panes.find(id);
    if (it == m_panes.end())
        return std::nullopt;
    return m_app->read(it->second).cwd();
}

void Quorvex::append_logged_commands(terminal::TerminalPane const& pane, std::vector<HistoryEntry>& out) const
{
    // Adds to the list it is given, so open_command_history can call it for one pane after
    // another. Entries without recorded command text are left out, which also makes the
    // dereference below valid.
    for (auto const& entry : pane.command_log().entries()) {
        // Quorvex's own scripts (opening a file, a preview) are not commands the user ran.
        if (!entry.command || entry.internal())
            continue;
        out.push_back({ *entry.command, entry.cwd, entry.exit, entry.ended, entry.rerunnable() });
    }
}

void Quorvex::open_found_file(std::filesystem::path const& path, Cx& cx)
{
    open_path(path, std::nullopt, cx);
}


void Quorvex::reveal_in_tree(std::filesystem::path const& path, Cx& cx)
{
    // Without a tree the reveal is skipped, but the drawer is still asked to take focus.
    if (m_tree)
        m_tree.update(cx.app(), [&](tree::FileTree& t, tree::FileTree::Cx& tcx) { t.reveal(path, tcx); });
    focus_tree_in_drawer();
    cx.notify();
}

// --- Root actions --------------------------------------------------------------------------------

ui::Div Quorvex::attach_overlay_actions(ui::Div root, Cx& cx)
{
    // The handlers live in the view's own elements, so they hold a weak handle and do not keep the
    // view alive.
    auto const weak = cx.weak_entity();
    return std::move(root)
        .on_action<keymap::UiAction<::quorvex::RenameTab>>(ui::in_update(weak, [](Quorvex& q, Cx& c) {
            // The tab is looked up when the action arrives, so it is the one active then and not
            // the one active when the handler was attached.
            q.prompt_rename_tab(q.model().shown_workspace().active_tab, c);
        }))
        .on_action<keymap::UiAction<::quorvex::SetStartupCommand>>(
            ui::in_update(weak, [](Quorvex& q, Cx& c) { q.prompt_startup_command(c); }))
        .on_action<keymap::UiAction<::quorvex::CommandPalette>>(
            ui::in_update(weak, [](Quorvex& q, Cx& c) { q.toggle_palette(c); }))
        .on_action<keymap::UiAction<::quorvex::FileFinder>>(
            ui::in_update(weak, [](Quorvex& q, Cx& c) { q.toggle_file_finder(c); }))
        .on_action<keymap::UiAction<::quorvex::CommandHistory>>(
            ui::in_update(weak, [](Quorvex& q, Cx& c) { q.toggle_command_history(c); }))
        .on_action<keymap::UiAction<::quorvex::SelectTheme>>(
            ui::in_update(weak, [](Quorvex& q, Cx& c) { q.open_theme_picker(c); }));
}

}
