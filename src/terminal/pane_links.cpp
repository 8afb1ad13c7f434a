// Links under the pointer: detecting them, hovering with the modifier held, opening them, and the
// copy links of rendered Markdown.
#include "terminal/pane.hpp"

#include "markdown/copy_link.hpp"

#include <algorithm>

namespace quorvex::terminal {

using Cx = ui::Context<TerminalPane>;

namespace {

// The run of cells around `column` that carry the same hyperlink as it, in this row only: the
// columns [first, past the last).
std::pair<std::uint64_t, std::uint64_t> hyperlink_run(vt::Row const& row, std::uint64_t column, vt::Hyperlink const& link)
{
    auto const same = [&](std::uint64_t c) {
        auto const* other = row.view(vt::Column { static_cast<std::size_t>(c) }).hyperlink();
        return other && other->id == link.id && other->uri == link.uri;
    };
    auto start = column;
    while (start > 0 && same(start - 1))
        --start;
    auto end = column + 1;
    while (end < row.size() && same(end))
        ++end;
    return { start, end };
}

}

std::optional<TerminalPane::CopyLinkHit> TerminalPane::copy_link_at(std::uint64_t column, std::int32_t line) const
{
    if (code_blocks.empty() || !m_session)
        return std::nullopt;
    auto terminal = lock_terminal();
    if (line < terminal->topmost_line().value || line > terminal->bottommost_line().value)
        return std::nullopt;
    auto const& row = terminal->grid()[vt::Line { line }];
    if (column >= row.size())
        return std::nullopt;
    auto const* link = row.view(vt::Column { static_cast<std::size_t>(column) }).hyperlink();
    if (!link)
        return std::nullopt;
    auto const block = markdown::parse_copy_link(link->uri);
    if (!block || *block >= code_blocks.size())
        return std::nullopt;
    auto const [start, end] = hyperlink_run(row, column, *link);
    return CopyLinkHit { *block, start, end };
}

std::string copied_lines_text(std::string_view text)
{
    // A final line break ends the last line; it does not start another.
    auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n')
        ++lines;
    return "copied " + std::to_string(lines) + " line" + (lines == 1 ? "" : "s");
}

std::optional<click::LinkHit> TerminalPane::detect_link_at(std::uint64_t column, std::int32_t line, Cx& cx)
{
    if (!m_session)
        return std::nullopt;
    std::u32string characters;
    {
        auto terminal = lock_terminal();
        if (line < terminal->topmost_line().value || line > terminal->bottommost_line().value)
            return std::nullopt;
        auto const& row = terminal->grid()[vt::Line { line }];
        if (row.size() == 0)
            return std::nullopt;
        column = std::min<std::uint64_t>(column, row.size() - 1);
        if (auto const* link = row.view(vt::Column { static_cast<std::size_t>(column) }).hyperlink()) {
            // Only web and mail links open; any other scheme (file:// too) is no link at all.
            if (!click::hyperlink_allowed(link->uri))
                return std::nullopt;
            auto const [start, end] = hyperlink_run(row, column, *link);
            return click::LinkHit { click::Url { link->uri }, link->uri, start, end };
        }
        characters.reserve(row.size());
        for (std::size_t c = 0; c < row.size(); ++c) {
            auto const ch = row.view(vt::Column { c }).character;
            characters.push_back(ch == U'\U0010EEEE' || ch == 0 ? U' ' : ch);
        }
    }
    click::Bases bases { m_core.cwd, m_repo_root, m_tree_root, click::home_directory() };
    auto const now = Clock::now();
    // Candidates count in order, so once one is unknown the rest wait for the look too.
    std::vector<std::filesystem::path> unknown;
    auto hit = click::detect_in_text(characters, column, bases, [&](std::filesystem::path const& path) {
        if (unknown.empty())
            if (auto const facts = m_path_exists.find(path, now))
                return facts->exists;
        unknown.push_back(path);
        return false;
    });
    if (!unknown.empty()) {
        look_at_paths(std::move(unknown), cx);
        return std::nullopt;
    }
    return hit;
}

void TerminalPane::look_at_paths(std::vector<std::filesystem::path> paths, Cx& cx)
{
    if (m_path_look_running)
        return;
    m_path_look_running = true;
    auto weak = cx.weak_entity();
    cx.app()
        .background<click::PathLook>([paths = std::move(paths)] { return click::look_at(paths); },
                                     [weak](click::PathLook found, ui::App& app) {
                                         weak.update(app, [&](TerminalPane& pane, Cx& cx) { pane.path_look_landed(found, cx); });
                                     })
        .detach();
}

void TerminalPane::path_look_landed(click::PathLook const& found, Cx& cx)
{
    m_path_look_running = false;
    auto const now = Clock::now();
    for (auto const& [path, facts] : found)
        m_path_exists.remember(path, facts, now);
    // Taken again from where the pointer is now: an answer for a word no longer hovered shows
    // nothing.
    if (auto const hover = m_link_hover)
        hover_link(*hover, cx);
    auto const click = std::exchange(m_link_click, std::nullopt);
    if (click && now - click->second < std::chrono::seconds(1)) {
        open_link_at(click->first, cx);
        // Still waiting: the time is the click's own.
        if (m_link_click)
            m_link_click->second = click->second;
    }
}

void TerminalPane::hover_link(ui::MouseMoveEvent const& event, Cx& cx)
{
    std::optional<LinkRange> range;
    std::optional<std::string> label;
    auto const cell = cell_at(event.position);
    m_link_hover.reset();
    if (cell && m_geometry) {
        auto const line = static_cast<std::int32_t>(cell->row) - static_cast<std::int32_t>(m_geometry->display_offset);
        if (event.modifiers.control) {
            m_link_hover = event;
            if (auto hit = detect_link_at(cell->column, line, cx)) {
                range = LinkRange { cell->row, hit->start, hit->end };
                if (auto const* url = std::get_if<click::Url>(&hit->target))
                    label = url->text;
            }
        } else if (auto const link = copy_link_at(cell->column, line)) {
            // A copy link acts on a plain click, so it shows itself without Control too.
            range = LinkRange { cell->row, link->start, link->end };
        }
    }
    // Moving within the same word changes nothing and draws nothing.
    if (range == m_link_range && label == m_link_label)
        return;
    m_link_range = range;
    m_link_label = std::move(label);
    cx.notify();
}

void TerminalPane::on_modifiers_changed(ui::Modifiers modifiers, Cx& cx)
{
    if (!modifiers.control)
        m_link_hover.reset();
    if (modifiers.control || (!m_link_range && !m_link_label))
        return;
    m_link_range.reset();
    m_link_label.reset();
    cx.notify();
}

bool TerminalPane::open_link_at(PointerCell cell, Cx& cx)
{
    if (!m_geometry)
        return false;
    auto const line = static_cast<std::int32_t>(cell.row) - static_cast<std::int32_t>(m_geometry->display_offset);
    auto hit = detect_link_at(cell.column, line, cx);
    if (!hit) {
        if (m_path_look_running)
            m_link_click = { cell, Clock::now() };
        return false;
    }
    auto open_path = [&](std::filesystem::path const& path, std::optional<std::uint32_t> at_line,
                         std::optional<std::uint32_t> at_column) {
        auto const facts = m_path_exists.find(path, Clock::now());
        if (facts && facts->directory)
            cx.emit(TerminalPaneEvent(pane_event::OpenDirectory { path.string() }));
        else
            cx.emit(TerminalPaneEvent(pane_event::OpenFile { path.string(), at_line, at_column }));
    };
    if (auto const* url = std::get_if<click::Url>(&hit->target)) {
        // A file:// word goes to the editor like any path: handing it to the desktop's opener
        // could run the file.
        if (url->text.starts_with("file://")) {
            if (auto path = click::file_url_path(url->text)) {
                // Whether it names a directory is looked up on the pool, as for a path.
                if (!m_path_exists.find(*path, Clock::now())) {
                    look_at_paths({ *path }, cx);
                    m_link_click = { cell, Clock::now() };
                    return true;
                }
                open_path(*path, std::nullopt, std::nullopt);
            }
            return true;
        }
        cx.app().open_url(url->text);
        return true;
    }
    auto const& path = std::get<click::Path>(hit->target);
    open_path(path.path, path.line, path.column);
    return true;
}

}
