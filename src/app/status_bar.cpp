// The status bar: one 26 px row telling, for the shown tab's active pane, the workspace and tab,
// the working directory, the broadcast and zoom marks, copy mode, the ssh host, the running or
// last failed command and, at the right end, the git branch with its dirty mark and its distance
// from the upstream. Built from the current state on every frame; it keeps nothing. When the row
// is too narrow the command is cut first, then the directory; chips, badges and git keep theirs.

#include "app/status_bar.hpp"

#include "chrome/chrome.hpp"
#include "app/path_text.hpp"
#include "sys/shown_text.hpp"
#include "sys/unicode.hpp"
#include "app/quorvex.hpp"
#include "config/color.hpp"
#include "terminal/command_log.hpp"
#include "terminal/foreground.hpp"
#include "terminal/format.hpp"
#include "ui/div.hpp"
#include "ui/elements.hpp"

#include <algorithm>

namespace quorvex::app {

namespace {

using Cx = ui::Context<Quorvex>;

// The shape every chip and badge of the bar shares, so that they stand the same height and line
// up; the colours are the caller's. It keeps its text on one line whatever room the bar has left.
ui::Div pill()
{
    return ui::div().flex_none().whitespace_nowrap().p_y(ui::rems(0.125f)).p_x(ui::rems(0.5f)).rounded(ui::rems(0.25f));
}

// The bar is one line: what programs chose (a tab named after the foreground program, an ssh
// host, a command line, a branch) shows every character, a line feed as its symbol.
ui::Div chip(std::string const& text, ui::Rgba colour, float alpha)
{
    return pill().text_color(colour).bg(colour.with_alpha(alpha)).child(ui::text(sys::unicode::to_visible_text(text)));
}

// A badge filled with `fill`, its bold text in the theme's background colour.
ui::Div solid_badge(std::string text, ui::Rgba fill, ui::Rgba text_colour)
{
    return pill().bg(fill).text_color(text_colour).font_weight(ui::FontWeight::Bold).child(ui::text(std::move(text)));
}

}

std::string copy_mode_badge(std::optional<int> kind)
{
    if (!kind)
        return {};
    switch (*kind) {
    case 1:
        return "VISUAL";
    case 2:
        return "V-LINE";
    case 3:
        return "V-BLOCK";
    default:
        return "COPY";
    }
}

std::string git_segment_text(StatusGitInfo const& git)
{
    std::string text = "\uE0A0 " + git.branch;
    if (git.dirty)
        text += " \u25CF";
    if (git.ahead > 0)
        text += " \u21E1" + std::to_string(git.ahead);
    if (git.behind > 0)
        text += " \u21E3" + std::to_string(git.behind);
    return text;
}

std::optional<CommandSegment> command_segment(terminal::CommandLog const& log, std::chrono::steady_clock::time_point now)
{
    auto elapsed = [now](terminal::CommandEntry const& entry) {
        auto const end = entry.ended.value_or(now);
        auto const span = end - entry.started;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(span, decltype(span)::zero()));
    };
    if (auto const* running = log.running()) {
        auto const shown = sys::shown_text(terminal::command_text(*running), terminal::shown_command_characters);
        return CommandSegment { "\u27F3 " + shown + "  " + terminal::format_duration(elapsed(*running)), false };
    }
    // The newest finished entry decides: an older failure behind a success is not shown.
    auto const& entries = log.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->ended)
            continue;
        if (it->exit && *it->exit != 0)
            return CommandSegment { "\u2717 " + std::to_string(*it->exit) + " \u00B7 " + terminal::format_duration(elapsed(*it)), true };
        return std::nullopt;
    }
    return std::nullopt;
}

ui::AnyElement Quorvex::render_status_bar(Cx& cx)
{
    auto const& theme = *m_theme;
    auto const& config = *m_config;
    auto const muted = chrome::blend(theme.foreground, theme.background, 0.35f);
    auto const fill = chrome::times_alpha(chrome::blend(theme.background, config::HslColor { 0, 0, 0, 1 }, 0.25f),
                                          chrome::opacity_factor(config));
    auto const background = chrome::to_ui(theme.background);
    auto const red = chrome::to_ui(theme.ansi[1]);
    auto const green = chrome::to_ui(theme.ansi[2]);
    auto const yellow = chrome::to_ui(theme.ansi[3]);
    auto const blue = chrome::to_ui(theme.ansi[4]);
    auto const magenta = chrome::to_ui(theme.ansi[5]);
    auto const cyan = chrome::to_ui(theme.ansi[6]);

    auto const& workspace = m_model->shown_workspace();
    auto const& tab = m_model->shown_tab();
    auto const pane_id = m_model->active_pane();
    terminal::TerminalPane const* pane = nullptr;
    if (auto it = m_panes.find(pane_id); it != m_panes.end())
        pane = &cx.app().read(it->second);

    auto bar = ui::div()
                   .id("status-bar")
                   .flex_none()
                   .h(ui::px(26))
                   .w_full()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(ui::rems(0.75f))
                   .p_x(ui::rems(0.75f))
                   .bg(fill)
                   .text_size(ui::px(12))
                   .text_color(muted);
    if (status_on_top())
        bar = std::move(bar).pl(ui::px(34));

    bar = std::move(bar).child(chip(workspace.name, blue, 0.16f).id("status-workspace"));
    std::string const tab_text = config.status_bar.tab == config::TabChip::Number
        ? std::to_string(workspace.active_tab + 1) + "/" + std::to_string(workspace.tabs.size())
        : m_model->auto_tab_title(tab);
    bar = std::move(bar).child(chip(tab_text, cyan, 0.16f).id("status-tab").ml(ui::px(-6)));

    std::string directory;
    if (pane && pane->cwd())
        directory = home_relative_text(std::filesystem::path(*pane->cwd()), home_dir());
    bar = std::move(bar).child(ui::div()
                                   .id("status-directory")
                                   .flex()
                                   .flex_row()
                                   .items_center()
                                   .gap(ui::rems(0.25f))
                                   .overflow_hidden()
                                   .child(ui::div().flex_none().text_color(blue).child(ui::text("\uF07B")))
                                   .child(ui::div().truncate().child(ui::text(std::move(directory)))));

    if (tab.broadcast)
        bar = std::move(bar).child(solid_badge("\u21F6 BROADCAST", red, background).id("status-broadcast"));
    if (tab.zoomed)
        bar = std::move(bar).child(
            chip("\u2922 zoom \u00B7 " + std::to_string(panes::leaves(tab.root).size()) + " panes", yellow, 0.18f).id("status-zoom"));
    if (pane) {
        if (auto const badge = copy_mode_badge(pane->selection_kind()); !badge.empty())
            bar = std::move(bar).child(solid_badge(badge, yellow, background).id("status-copy-mode"));
        if (auto const& host = pane->core().ssh_host) {
            auto colour = magenta;
            if (auto const accent = terminal::ssh_host_accent(config.ssh.hosts, *host))
                if (auto const parsed = config::theme::parse_hex_color(*accent))
                    colour = chrome::to_ui(*parsed);
            bar = std::move(bar).child(chip("ssh: " + *host, colour, 0.18f).id("status-ssh"));
        }
    }

    // The command gives way first: it fills only the room the other segments leave (it is also
    // the spacer that pushes git to the right end) and is cut with "…". A long running command
    // must not push the directory out of the bar nor the branch past its right edge.
    auto command = ui::div().id("status-command").flex_1().min_w(ui::px(0)).truncate();
    if (pane) {
        if (auto const segment = command_segment(pane->command_log(), cx.app().now()))
            command = std::move(command).text_color(segment->failed ? red : blue).child(ui::text(sys::unicode::to_visible_text(segment->text)));
    }
    bar = std::move(bar).child(std::move(command));

    if (m_status_git && !m_status_git->branch.empty())
        bar = std::move(bar).child(ui::div()
                                       .id("status-git")
                                       .flex_none()
                                       .whitespace_nowrap()
                                       .text_color(m_status_git->dirty ? yellow : green)
                                       .child(ui::text(sys::unicode::to_visible_text(git_segment_text(*m_status_git)))));
    return ui::into_element(std::move(bar));
}

}
