// The pane's side of copy mode: entering and leaving it, its keys and its search; copy_mode.cpp
// holds the model.
#include "terminal/pane.hpp"

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

// Needs an open search bar: `m_search.bar` is dereferenced without a check.
void TerminalPane::confirm_copy_mode_prompt(Cx& cx)
{
    // Return goes to the match of the whole query: a step still being read is read to its end.
    finish_search(cx);
    // The bar is moved out before the reset, so its match, query and direction outlive the closed
    // prompt.
    auto bar = std::move(*m_search.bar);
    m_search.bar.reset();
    if (m_session) {
        auto terminal = lock_terminal();
        terminal->clear_selection();
        if (bar.current)
            terminal->vi_goto_point(bar.current->start);
    }
    // An empty or invalid query leaves the earlier stored search in place for
    // copy_mode_search_step to repeat.
    if (!bar.query.empty() && !bar.invalid)
        m_copy_mode_search = CopyModeSearch { search_regex(m_search, bar.query), bar.mode == SearchMode::Forward };
    cx.notify();
}

void TerminalPane::toggle_copy_mode(Cx& cx)
{
    if (m_copy_mode)
        leave_copy_mode(cx);
    else
        enter_copy_mode(cx);
}

void TerminalPane::enter_copy_mode(Cx& cx)
{
    // Checked before the session, so a pane with neither a running shell nor a session reports the
    // exit.
    if (!m_core.exit_state.running()) {
        toast(shell_exited_text, cx);
        return;
    }
    if (!m_session) {
        toast(no_session_text, cx);
        return;
    }
    bool entered = false;
    {
        auto terminal = lock_terminal();
        entered = start_vi_mode(*terminal);
    }
    if (!entered) {
        toast(full_screen_refused_text, cx);
        return;
    }
    // Only the bar is closed; `m_copy_mode_search` stays, so a search from an earlier stay can
    // still be repeated.
    m_search.bar.reset();
    m_copy_mode = CopyModeState {};
    cx.notify();
}

void TerminalPane::leave_copy_mode(Cx& cx)
{
    // Without a session there is no terminal to reset, but the pane's own state below is still
    // cleared.
    if (m_session) {
        auto terminal = lock_terminal();
        stop_vi_mode(*terminal);
    }
    m_copy_mode.reset();
    m_search.bar.reset();
    cx.notify();
}

std::optional<int> TerminalPane::selection_kind() const
{
    if (!m_copy_mode || !m_session)
        return std::nullopt;
    auto terminal = lock_terminal();
    // Qualified because the member of the same name hides the free function.
    return quorvex::terminal::selection_kind(*terminal);
}

// Copy mode must be on, as `m_copy_mode` is dereferenced; only the session is checked here.
void TerminalPane::copy_mode_key(KeyPress const& press, Cx& cx)
{
    if (!m_session)
        return;
    CopyModeEffect effect = CopyModeEffect::None;
    {
        // The lock ends with this block: leave_copy_mode and copy_mode_search_step, called from
        // the switch, take it themselves.
        auto terminal = lock_terminal();
        effect = quorvex::terminal::copy_mode_key(*m_copy_mode, *terminal, press);
    }
    switch (effect) {
    case CopyModeEffect::None:
        break;
    case CopyModeEffect::Leave:
        leave_copy_mode(cx);
        break;
    case CopyModeEffect::CopySelection:
        // When nothing was copied, copy mode stays on; a line yank below leaves either way.
        if (copy_selection(cx))
            leave_copy_mode(cx);
        break;
    case CopyModeEffect::YankLine:
        copy_selection(cx);
        leave_copy_mode(cx);
        break;
    case CopyModeEffect::OpenSearchForward:
        open_search(SearchMode::Forward, cx);
        break;
    case CopyModeEffect::OpenSearchBackward:
        open_search(SearchMode::Backward, cx);
        break;
    case CopyModeEffect::SearchNext:
        copy_mode_search_step(SearchRepeat::Same, cx);
        break;
    case CopyModeEffect::SearchPrevious:
        copy_mode_search_step(SearchRepeat::Opposite, cx);
        break;
    }
    cx.notify();
}

void TerminalPane::copy_mode_search_step(SearchRepeat repeat, Cx& cx)
{
    if (!m_copy_mode_search || !m_session)
        return;
    {
        auto terminal = lock_terminal();
        quorvex::terminal::copy_mode_search_step(*m_copy_mode_search, *terminal, repeat);
    }
    cx.notify();
}

}
