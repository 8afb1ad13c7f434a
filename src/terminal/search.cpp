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

namespace {

// Shows the step's end: the match becomes the current match and, in the scrollback bar, the
// selection, and is scrolled to the middle of the view when it lies outside it.
void show_match(SearchBar& bar, vt::Terminal& terminal, std::optional<vt::Match> match)
{
    bar.pending.reset();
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

void start_step(PaneSearch& search, vt::Terminal& terminal, vt::Direction direction, SearchFrom from,
                vt::SearchLimit const& first)
{
    auto& bar = *search.bar;
    bar.pending.reset();
    if (bar.query.empty()) {
        bar.current.reset();
        bar.invalid = false;
        terminal.clear_selection();
        return;
    }
    auto const pattern = search_regex(search, bar.query);
    auto created = vt::RegexSearch::create(pattern);
    if (!created) {
        bar.current.reset();
        bar.invalid = true;
        terminal.clear_selection();
        return;
    }
    auto regex = std::make_shared<vt::RegexSearch const>(std::move(*created));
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

    auto progress = terminal.search_begin(origin, direction);
    auto outcome = terminal.search_resume(*regex, progress, first, &bar.index);
    if (outcome.status == vt::SearchStatus::Unfinished) {
        bar.pending = PendingSearch { std::move(regex), progress, direction, from };
        return;
    }
    show_match(bar, terminal, outcome.match);
}

// Takes the steps asked for while a step was being read, until one of them is unfinished too.
// Without a match no step can find one: they are dropped.
void take_queued_steps(PaneSearch& search, vt::Terminal& terminal, vt::SearchLimit const& limit)
{
    auto& bar = *search.bar;
    while (!bar.pending && bar.current && !bar.queued.empty()) {
        auto const direction = bar.queued.front();
        bar.queued.pop_front();
        start_step(search, terminal, direction, SearchFrom::CurrentMatch, limit);
    }
    if (!bar.pending)
        bar.queued.clear();
}

}

void search_step(PaneSearch& search, vt::Terminal& terminal, vt::Direction direction, SearchFrom from,
                 vt::SearchLimit const& first)
{
    if (!search.bar)
        return;
    auto& bar = *search.bar;
    if (from == SearchFrom::CurrentMatch && bar.pending) {
        bar.queued.push_back(direction);
        return;
    }
    bar.queued.clear();
    start_step(search, terminal, direction, from, first);
}

bool search_continue(PaneSearch& search, vt::Terminal& terminal, vt::SearchLimit const& limit)
{
    if (!search.bar || !search.bar->pending)
        return false;
    auto& bar = *search.bar;
    auto& pending = *bar.pending;
    auto const outcome = terminal.search_resume(*pending.regex, pending.progress, limit, &bar.index);
    switch (outcome.status) {
    case vt::SearchStatus::Unfinished:
        return true;
    case vt::SearchStatus::Stale:
        // A resize rewrapped the history under the step: it starts again on the new rows.
        start_step(search, terminal, pending.direction, pending.from, limit);
        break;
    case vt::SearchStatus::Found:
    case vt::SearchStatus::NotFound:
        show_match(bar, terminal, outcome.match);
        break;
    }
    take_queued_steps(search, terminal, limit);
    return bar.searching();
}

vt::SearchLimit near_slice(vt::Terminal const& terminal)
{
    constexpr std::size_t near_rows = 1000;
    return vt::SearchLimit { terminal.screen_lines() + near_rows };
}

}
