#include "terminal/search.hpp"

#include <algorithm>

namespace quorvex::terminal {

bool PaneSearch::toggle(SearchOption which)
{
    switch (which) {
    case SearchOption::Regex:
        return regex = !regex;
    case SearchOption::CaseSensitive:
        return case_sensitive = !case_sensitive;
    case SearchOption::WholeWord:
        return whole_word = !whole_word;
    }
    return false;
}

bool PaneSearch::option(SearchOption which) const
{
    switch (which) {
    case SearchOption::Regex:
        return regex;
    case SearchOption::CaseSensitive:
        return case_sensitive;
    case SearchOption::WholeWord:
        return whole_word;
    }
    return false;
}

std::string search_regex(PaneSearch const& options, std::string_view query)
{
    std::string body;
    if (options.regex) {
        body = query;
    } else {
        constexpr std::string_view meta = "$()*+.?[\\]^{|}";
        body.reserve(query.size());
        for (char const c : query) {
            if (meta.find(c) != std::string_view::npos)
                body += '\\';
            body += c;
        }
    }
    if (options.whole_word)
        body = "(?-u:\\b)(?:" + body + ")(?-u:\\b)";
    return (options.case_sensitive ? "(?-i)" : "(?i)") + body;
}

vt::Point neighbour_cell(vt::Point point, vt::Terminal const& terminal, vt::Direction direction)
{
    auto const last = terminal.last_column();
    if (direction == vt::Direction::Right) {
        if (point.column >= last)
            point = { point.line + 1, vt::Column { 0 } };
        else
            point.column += 1;
    } else {
        if (point.column.value == 0)
            point = { point.line - 1, last };
        else
            point.column -= 1;
    }
    if (point.line < terminal.topmost_line())
        return { terminal.bottommost_line(), last };
    if (point.line > terminal.bottommost_line())
        return direction == vt::Direction::Right ? vt::Point { terminal.topmost_line(), vt::Column { 0 } }
                                                 : vt::Point { terminal.bottommost_line(), last };
    point.column = std::min(point.column, last);
    return point;
}

void search_step(PaneSearch& search, vt::Terminal& terminal, vt::Direction direction, SearchFrom from)
{
    if (!search.bar)
        return;
    auto& bar = *search.bar;
    if (bar.query.empty()) {
        bar.current.reset();
        bar.invalid = false;
        terminal.clear_selection();
        return;
    }
    auto const pattern = search_regex(search, bar.query);
    auto regex = vt::RegexSearch::create(pattern);
    if (!regex) {
        bar.current.reset();
        bar.invalid = true;
        terminal.clear_selection();
        return;
    }
    bar.invalid = false;
    // A literal query that grew matches only where the shorter one did: the history the previous
    // key found no match in needs no second look.
    bool const literal = !search.regex && !search.whole_word;
    bool const narrows = literal && !bar.literal_pattern.empty() && pattern.starts_with(bar.literal_pattern);
    // A query searched as plain text is in every match, which lets the index rule blocks out
    // by their pairs of characters.
    bar.index.set_pattern(vt::translate_pattern(pattern), narrows, search.regex ? std::string_view() : bar.query);
    bar.literal_pattern = literal ? pattern : std::string();

    vt::Point origin;
    if (from == SearchFrom::CurrentMatch && bar.current)
        origin = neighbour_cell(direction == vt::Direction::Right ? bar.current->end : bar.current->start,
                                terminal, direction);
    else if (bar.mode == SearchMode::Scrollback)
        origin = { terminal.bottommost_line(), terminal.last_column() };
    else
        origin = terminal.vi_cursor();

    auto match = terminal.search_next(*regex, origin, direction, std::nullopt, &bar.index);
    if (match) {
        if (bar.mode == SearchMode::Scrollback) {
            vt::Selection selection(vt::SelectionType::Simple, match->start, vt::Side::Left);
            selection.update(match->end, vt::Side::Right);
            terminal.set_selection(selection);
        } else {
            // A copy-mode prompt shows no selection while the query is typed: the scroll below
            // would stretch one from the vi cursor to the match and call it a visual selection.
            terminal.clear_selection();
        }

        auto const screen = static_cast<std::int64_t>(terminal.screen_lines());
        auto const offset = static_cast<std::int64_t>(terminal.display_offset());
        std::int64_t const line = match->start.line.value;
        if (line < -offset || line >= screen - offset) {
            auto const history = static_cast<std::int64_t>(terminal.history_size());
            auto const wanted = std::clamp<std::int64_t>(screen / 2 - line, 0, history);
            terminal.scroll_display(vt::Scroll::delta(static_cast<std::int32_t>(wanted - offset)));
        }
    }
    bar.current = match;
}

}
