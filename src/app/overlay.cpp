// The modal overlay of a window: opening (focus moves to the overlay, any open one is replaced),
// closing (focus goes back where it was), the prompts, the keys no binding took and confirming
// each kind. It draws nothing: the layer is overlay_render.cpp's.

#include "app/overlay.hpp"

#include "app/command_history.hpp"
#include "app/path_text.hpp"
#include "app/quorvex.hpp"
#include "sys/shown_text.hpp"
#include "sys/unicode.hpp"
#include "terminal/command_log.hpp"

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

constexpr std::string_view confirm_cancel_hint = "⏎ confirm · esc cancel";

line_edit::Keystroke editor_keystroke(ui::Keystroke const& k)
{
    // The modifiers are filled by position, so their order here has to match the fields of
    // line_edit's own type. A key without a character leaves text empty rather than holding an
    // empty string.
    line_edit::Keystroke out { k.key, std::nullopt,
                               { k.modifiers.control, k.modifiers.alt, k.modifiers.shift,
                                 k.modifiers.super, k.modifiers.function } };
    if (k.key_char)
        out.text = *k.key_char;
    return out;
}

}

// --- State ---------------------------------------------------------------------------------------

FocusOrigin return_target(Overlay const& overlay)
{
    // The generic lambda compiles only if each kind of overlay has a return_to, so a new kind must
    // carry one too.
    return std::visit([](auto const& o) { return o.return_to; }, overlay);
}

// Finds the text field that typing goes to, or null for a kind that has none, such as
// ConfirmCloseOthers. The pointer leads into the overlay itself and dies with it, so fetch it
// again after anything that closes or replaces the overlay.
line_edit::LineEdit* line_edit_of(Overlay& overlay)
{
    if (auto* prompt = std::get_if<PromptRequest>(&overlay))
        return &prompt->input;
    if (auto* startup = std::get_if<StartupCommandPrompt>(&overlay))
        return &startup->input;
    if (auto* palette = std::get_if<overlay::CommandPalette>(&overlay))
        return &palette->query;
    if (auto* history = std::get_if<overlay::CommandHistory>(&overlay))
        return &history->query;
    if (auto* finder = std::get_if<overlay::FileFinder>(&overlay))
        return &finder->query;
    // The selected row's field takes the typing; with no rows, selected 0 is already out of range
    // and gives null.
    if (auto* editor = std::get_if<overlay::StartupCommandsEditor>(&overlay))
        return editor->selected < editor->rows.size() ? &editor->rows[editor->selected].input : nullptr;
    return nullptr;
}

// Steps through shell, close, restart and back to shell. Restart leaves the switch and shares the
// final return, so a value added to OnExit would also go to shell until it gets a case.
OnExit next_on_exit(OnExit value)
{
    switch (value) {
    case OnExit::Shell:
        return OnExit::Close;
    case OnExit::Close:
        return OnExit::Restart;
    case OnExit::Restart:
        break;
    }
    return OnExit::Shell;
}

std::string_view on_exit_name(OnExit value)
{
    switch (value) {
    case OnExit::Shell:
        return "shell";
    case OnExit::Close:
        return "close";
    case OnExit::Restart:
        break;
    }
    return "restart";
}

// A hint "tab switches" gives "⏎ confirm · esc cancel · tab switches"; an empty hint adds no
// trailing separator.
std::string prompt_hint_line(std::string_view hint)
{
    std::string line(confirm_cancel_hint);
    if (!hint.empty())
        line += " · " + std::string(hint);
    return line;
}

// --- Opening and closing -------------------------------------------------------------------------

void Quorvex::open_overlay(Overlay overlay, Cx& cx)
{
    // An overlay that replaces a theme picker closes it without a choice.
    if (auto const* picker = m_overlay ? std::get_if<overlay::ThemePicker>(&*m_overlay) : nullptr; picker && picker->saved != m_theme)
        apply_theme(picker->saved, cx);
    // Callers fill in return_to before they get here, because the next step moves the focus to the
    // overlay.
    m_overlay = std::move(overlay);
    if (auto* w = window())
        w->focus(m_overlay_focus);
    cx.notify();
}

void Quorvex::close_overlay(Cx& cx)
{
    if (!m_overlay)
        return;
    // The origin is copied out first, since it lives in the overlay that the reset destroys.
    auto const origin = return_target(*m_overlay);
    m_overlay.reset();
    restore_focus_after_overlay(origin);
    cx.notify();
}

void Quorvex::restore_focus_after_overlay(FocusOrigin origin)
{
    auto* w = window();
    if (!w)
        return;
    // The origin may have gone while the overlay was open: a closed drawer or a removed pane
    // leaves the switch and falls back to the active pane.
    switch (origin.kind) {
    case FocusOrigin::Kind::Tree:
        if (m_drawer_open) {
            w->focus(m_tree_focus);
            return;
        }
        break;
    case FocusOrigin::Kind::Workspaces:
        if (m_drawer_open) {
            m_model->select_workspace(m_model->active_workspace());
            w->focus(m_workspaces_focus);
            return;
        }
        break;
    case FocusOrigin::Kind::Terminal:
        if (m_panes.contains(origin.pane)) {
            focus_pane(origin.pane);
            return;
        }
        break;
    }
    focus_active_pane();
}

void Quorvex::prompt_rename_tab(std::size_t tab, Cx& cx)
{
    // The index counts within the shown workspace's tabs; one past the end opens nothing. A tab
    // without a title starts with an empty field.
    auto const& workspace = m_model->shown_workspace();
    if (tab >= workspace.tabs.size())
        return;
    auto const& title = workspace.tabs[tab].title;
    PromptRequest request;
    request.input = line_edit::LineEdit(title ? *title : std::string());
    request.return_to = m_model->focus_location();
    request.kind = PromptKind::RenameTab;
    request.target = tab;
    request.title = "Rename tab";
    request.hint = rename_tab_hint;
    open_overlay(std::move(request), cx);
}

void Quorvex::prompt_rename_workspace(std::size_t workspace, Cx& cx)
{
    auto const& workspaces = m_model->workspaces();
    if (workspace >= workspaces.size())
        return;
    PromptRequest request;
    request.input = line_edit::LineEdit(workspaces[workspace].name);
    request.return_to = m_model->focus_location();
    request.kind = PromptKind::RenameWorkspace;
    request.target = workspace;
    request.title = "Rename " + workspaces[workspace].name;
    open_overlay(std::move(request), cx);
}

void Quorvex::prompt_add_workspace(Cx& cx)
{
    PromptRequest request;
    request.return_to = m_model->focus_location();
    request.kind = PromptKind::AddWorkspace;
    request.title = "New workspace";
    open_overlay(std::move(request), cx);
}

void Quorvex::confirm_close_others(std::size_t others, ui::Window&, Cx& cx)
{
    // The count only words the question. Which panes close is left to close_other_panes when the
    // answer comes.
    ConfirmCloseOthers confirm;
    confirm.return_to = m_model->focus_location();
    confirm.question = "Close the other " + std::to_string(others) + " panes in this tab?";
    open_overlay(std::move(confirm), cx);
}

void Quorvex::prompt_startup_command(Cx& cx)
{
    PaneId const pane = m_model->active_pane();
    if (!m_panes.contains(pane))
        return;
    StartupCommandPrompt prompt;
    // A command already set for the pane wins over its history and brings its on_exit along;
    // otherwise on_exit keeps the prompt's default.
    if (auto command = startup_command(pane)) {
        prompt.input = line_edit::LineEdit(command->text);
        prompt.on_exit = command->on_exit;
    } else {
        // Else the command the pane ran last, as its shell's own integration reported it, when
        // the one-line field shows it as it is: a here-document with its line breaks blanked
        // would be another command, and a tail behind a run of spaces would be saved unseen, to
        // run at every launch. A program's marks name no command at all.
        auto const& entries = m_app->read(m_panes.at(pane)).command_log().entries();
        // Goes from newest to oldest and stops at the first entry that has a command, whether or
        // not it qualifies. If that one spans several lines, the field stays empty instead of
        // offering an older command.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->command) {
                if (it->rerunnable() && sys::shown_text(*it->command) == *it->command)
                    prompt.input = line_edit::LineEdit(*it->command);
                break;
            }
        }
    }
    if (auto cwd = pane_cwd(pane))
        prompt.directory = home_relative_text(*cwd, home_dir());
    // The pane is stored so that confirming acts on it even if another pane has become active by
    // then.
    prompt.pane = pane;
    prompt.return_to = m_model->focus_location();
    open_overlay(std::move(prompt), cx);
}

// --- Input ---------------------------------------------------------------------------------------

line_edit::LineEdit* Quorvex::overlay_line_edit()
{
    return m_overlay ? line_edit_of(*m_overlay) : nullptr;
}

void Quorvex::copy_overlay_selection(Cx& cx)
{
    auto* edit = overlay_line_edit();
    if (!edit)
        return;
    // Without a selection the clipboard keeps what it had. The range excludes its end: 2 to 5
    // copies three bytes.
    auto const range = edit->selection_range();
    if (!range)
        return;
    cx.app().write_to_clipboard(edit->text.substr(range->start, range->end - range->start));
}

// Returns true when the overlay used the key, false when it leaves the key to the caller. The
// order matters: the close question comes first, then Tab and cut, and whatever is left goes to
// the text field.
bool Quorvex::on_overlay_key_down(ui::Keystroke const& keystroke, Cx& cx)
{
    if (!m_overlay)
        return false;
    if (std::holds_alternative<ConfirmCloseOthers>(*m_overlay)) {
        // The question swallows every key: nothing typed here may reach the panes behind it.
        if (keystroke.key == "y") {
            // The overlay closes first, so the focus is back at its origin before any pane goes;
            // confirm_overlay keeps the same order.
            close_overlay(cx);
            m_model->close_other_panes();
        } else if (keystroke.key == "n") {
            close_overlay(cx);
        }
        return true;
    }
    // Taken before the text field can see it, Tab changes what happens when the command exits. The
    // startup commands editor uses the key up even with no row selected; other kinds pass it on to
    // their field.
    if (keystroke.key == "tab") {
        if (auto* startup = std::get_if<StartupCommandPrompt>(&*m_overlay)) {
            startup->on_exit = next_on_exit(startup->on_exit);
            cx.notify();
            return true;
        }
        if (auto* editor = std::get_if<overlay::StartupCommandsEditor>(&*m_overlay)) {
            if (editor->selected < editor->rows.size())
                editor->rows[editor->selected].on_exit = next_on_exit(editor->rows[editor->selected].on_exit);
            cx.notify();
            return true;
        }
    }
    auto const& mods = keystroke.modifiers;
    // Cut, on Ctrl+Shift+X or Super+X. The copy has to come before the insertion of nothing, which
    // replaces the selection it reads. The key counts as used even when the overlay has no field.
    if (keystroke.key == "x" && ((mods.control && mods.shift) || mods.super)) {
        copy_overlay_selection(cx);
        if (auto* edit = overlay_line_edit())
            edit->insert("");
        refilter_overlay(cx);
        cx.notify();
        return true;
    }
    auto* edit = overlay_line_edit();
    // An overlay without a field, or a key the field doesn't want, returns false and triggers no
    // redraw.
    if (!edit || !edit->handle_key(editor_keystroke(keystroke)))
        return false;
    // Runs after the edit so that a filtered list follows the new query.
    refilter_overlay(cx);
    cx.notify();
    return true;
}

void Quorvex::confirm_overlay(Cx& cx)
{
    if (!m_overlay)
        return;
    if (std::holds_alternative<overlay::CommandPalette>(*m_overlay)) {
        run_palette_item(cx);
        return;
    }
    if (std::holds_alternative<overlay::ThemePicker>(*m_overlay)) {
        apply_picked_theme(cx);
        return;
    }
    if (std::holds_alternative<overlay::CommandHistory>(*m_overlay)) {
        confirm_history(false, cx);
        return;
    }
    if (std::holds_alternative<overlay::FileFinder>(*m_overlay)) {
        confirm_file_finder(FinderConfirm::Open, cx);
        return;
    }
    if (std::holds_alternative<overlay::About>(*m_overlay)) {
        close_overlay(cx);
        return;
    }
    // The editor is handed over by std::move, so nothing here reads it afterwards; closing the
    // overlay is not done in this branch.
    if (auto* editor = std::get_if<overlay::StartupCommandsEditor>(&*m_overlay)) {
        confirm_startup_editor(std::move(*editor), cx);
        return;
    }
    if (std::holds_alternative<ConfirmCloseOthers>(*m_overlay)) {
        close_overlay(cx);
        m_model->close_other_panes();
        return;
    }
    if (auto* startup = std::get_if<StartupCommandPrompt>(&*m_overlay)) {
        // Text and pane are copied out because close_overlay below destroys the prompt that
        // startup points into.
        auto const text = std::string(sys::unicode::trim(startup->input.text));
        PaneId const pane = startup->pane;
        // An empty field means no command: "   " trims to nothing, and the pane's command is set
        // to none.
        std::optional<StartupCommand> command;
        if (!text.empty())
            command = StartupCommand { text, startup->on_exit };
        bool const set = command.has_value();
        // The pane may have closed while the prompt was open. The model is still told below, then
        // without a workspace because the pane can't be located.
        if (m_panes.contains(pane))
            set_startup_command(pane, std::move(command));
        close_overlay(cx);
        auto const where = m_model->locate_pane(pane);
        m_model->confirm_startup_command(where ? std::optional(where->workspace) : std::nullopt, set);
        return;
    }
    // Every other kind has returned by now. std::get throws for anything but a PromptRequest, so a
    // new kind of overlay needs its own branch above.
    auto request = std::get<PromptRequest>(std::move(*m_overlay));
    // The prompt is gone and the focus restored before the answer is applied, so an overlay opened
    // while applying it would not be wiped by this reset.
    m_overlay.reset();
    restore_focus_after_overlay(request.return_to);
    auto const answer = sys::unicode::trim(request.input.text);
    switch (request.kind) {
    case PromptKind::RenameTab:
        // The tab and workspace cases pass an empty answer on to the model, unlike the tree
        // entries below.
        m_model->rename_tab(request.target, answer);
        break;
    case PromptKind::AddWorkspace:
        m_model->add_workspace(answer);
        break;
    case PromptKind::RenameWorkspace:
        m_model->rename_workspace(request.target, answer);
        break;
    case PromptKind::NewEntry:
    case PromptKind::RenameEntry:
    case PromptKind::MoveEntry:
        // An empty name or destination changes nothing on the tree; the prompt has closed all the
        // same.
        if (!answer.empty())
            apply_tree_prompt(request.kind, request.entry, answer);
        break;
    }
    cx.notify();
}

}
