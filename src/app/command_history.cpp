#include "app/command_history.hpp"

#include "line_edit/line_edit.hpp"
#include "sys/shown_text.hpp"
#include "sys/unicode.hpp"
#include "terminal/command_log.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

namespace quorvex::app {

std::string sanitize_command(std::string_view command)
{
    return line_edit::one_line_text(command);
}

bool shows_whole(HistoryEntry const& entry)
{
    return sys::unicode::code_point_count(entry.shown) <= history_whole_characters;
}

std::vector<HistoryEntry> gather_history(std::vector<HistoryEntry> logged)
{
    std::ranges::stable_sort(logged, [](HistoryEntry const& a, HistoryEntry const& b) {
        if (a.finished && b.finished)
            return *a.finished > *b.finished;
        return a.finished.has_value() && !b.finished.has_value();
    });
    std::map<std::string_view, std::size_t> seen;
    std::vector<HistoryEntry> kept;
    kept.reserve(logged.size());
    for (auto& entry : logged) {
        if (auto const found = seen.find(entry.command); found != seen.end()) {
            // The same bytes, logged exactly once, run the same wherever else they were seen.
            kept[found->second].rerunnable = kept[found->second].rerunnable || entry.rerunnable;
            continue;
        }
        entry.shown = sys::shown_text(entry.command);
        kept.push_back(std::move(entry));
        // The kept vector holds its capacity, so its strings do not move once reserved.
        seen.emplace(kept.back().command, kept.size() - 1);
    }
    return kept;
}

namespace {

// A directory as a path for comparing by components; a trailing "/" names no further component.
std::filesystem::path as_directory(std::string_view text)
{
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    return std::filesystem::path(text);
}

}

std::vector<palette::FinderHit> rank_history(std::vector<HistoryEntry> const& entries, std::string_view query,
                                             std::optional<std::string> const& active_directory)
{
    palette::Matcher matcher(sys::unicode::trim(query));
    std::optional<std::filesystem::path> const active
        = active_directory ? std::optional(as_directory(*active_directory)) : std::nullopt;
    std::vector<palette::FinderHit> hits;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto match = matcher.score(entries[i].shown);
        if (!match)
            continue;
        std::int32_t rank = 2 * match->score;
        // Paths compare component by component, so "/srv//x/" and "/srv/x" are the same place.
        if (active && entries[i].directory && as_directory(*entries[i].directory) == *active)
            rank += 1;
        hits.push_back({ std::move(match->positions), i, rank });
    }
    std::ranges::stable_sort(hits, [](auto const& a, auto const& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.index < b.index;
    });
    return hits;
}

}
