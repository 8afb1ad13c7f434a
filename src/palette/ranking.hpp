#pragma once
// How the command palette and the file finder turn fuzzy scores into a ranking: the palette also
// tries an action's category line and its keywords (a little below the label), the finder favours
// matches inside the file name, shallow paths and recently opened files. Pure functions on the
// caller's data; the root view owns the lists and runs them on the main thread.

#include "palette/matcher.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex::palette {

// Scores one action row: its label (with positions to highlight), else "category label" at 3
// below its score, else its best keyword at 2 below; a later candidate replaces an earlier score
// only when strictly better, and then highlights nothing. None when nothing matches.
[[nodiscard]] std::optional<FuzzyMatch> score_action(Matcher& matcher, std::string_view label,
    std::string_view category, std::span<std::string_view const> keywords);

// One row of the command palette's results.
struct PaletteItem {
    std::vector<std::size_t>
        positions; // characters of the label; empty when the score came from elsewhere
    std::optional<std::string> hint; // display text of the action's first binding
    std::string_view id;
    std::string_view label;
    std::string_view category;
    std::int32_t score = 0;
};

// Orders the palette's items, given in table order. With a non-empty (trimmed) query: higher score,
// then shorter label in bytes, then table order. With an empty one: the identifiers of `recent`
// (most recently run first) in that order, then the rest in table order.
void order_palette_items(std::vector<PaletteItem>& items, std::string_view query,
    std::span<std::string_view const> recent);

// One ranked row of the file finder (and of the command history): matched characters of the text,
// the text's index in its source list, and the rank.
struct FinderHit {
    std::vector<std::size_t> positions;
    std::size_t index = 0;
    std::int32_t score = 0;

    bool operator==(FinderHit const&) const = default;
};

// Relative path of a recently opened file → its position in the recent list (0 = most recent).
// Transparent, so index paths are looked up without copying them.
struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const
    {
        return std::hash<std::string_view> {}(text);
    }
};
using RecencyMap = std::unordered_map<std::string, std::size_t, PathHash, std::equal_to<>>;

// Ranks the index paths in index order; paths that do not match are left out. For a non-empty
// query a path gains 8 when every matched character lies in its file name and loses 1 per "/";
// a recently opened file gains 20 - min(position, 10), with an empty query too.
[[nodiscard]] std::vector<FinderHit> rank_files(
    std::span<std::string const> paths, Matcher& matcher, RecencyMap const& recency);

// The finder's filtering pass: the best `limit` hits of rank_files in the order of order_hits,
// without keeping (or allocating positions for) the many matches that do not make the list.
[[nodiscard]] std::vector<FinderHit> best_files(std::span<std::string const> paths,
    Matcher& matcher, RecencyMap const& recency, std::size_t limit);

// best_files over an index folded when it was built: the same hits, without decoding or folding
// any path again. A large index is ranked in `ranking_parts` contiguous parts at once, each on
// its own short-lived thread, and the caller waits for them: a keystroke over the index's 100,000
// paths then fits in one frame. The result is the same as one pass's, whatever the part count.
[[nodiscard]] std::vector<FinderHit> best_files(FoldedPaths const& paths, Matcher& matcher,
    RecencyMap const& recency, std::size_t limit);
[[nodiscard]] std::vector<FinderHit> best_files(FoldedPaths const& paths, Matcher& matcher,
    RecencyMap const& recency, std::size_t limit, std::size_t parts);

// Below this many paths a part would cost more to start than it saves.
inline constexpr std::size_t min_paths_per_ranking_part = 8192;
inline constexpr std::size_t max_ranking_parts = 4;
// How many parts best_files splits `count` paths into on this machine.
[[nodiscard]] std::size_t ranking_parts(std::size_t count);

// Sorts hits by score (higher first), then index (lower first), and keeps the first `limit`.
void order_hits(std::vector<FinderHit>& hits, std::size_t limit);

inline constexpr std::size_t finder_result_limit = 500;

}
