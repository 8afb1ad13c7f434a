#pragma once
// The one fuzzy scorer of the program. A Matcher is prepared once from the user's query and then
// scores candidate texts one after another; the command palette, the file finder and the command
// history rank with it and the overlays highlight the positions it reports.
//
// A candidate matches when the query's characters occur in it in order. Among all placements the
// scorer takes the best one: characters at the start of a word and runs of adjacent characters
// earn points, every skipped character between two matched ones costs a point, and the candidate's
// length costs one point per eight characters. Positions are character (code point) indices.

#include "palette/folded_paths.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::palette {

// A successful score. `positions` holds one strictly increasing character index into the
// candidate per query character, and is empty for an empty query.
struct FuzzyMatch {
    std::int32_t score;
    std::vector<std::size_t> positions;

    bool operator==(FuzzyMatch const&) const = default;
};

// Scores candidates against one prepared query. Owned by one filtering pass on one thread; the
// scratch buffers keep their capacity from one candidate to the next, so scoring allocates only
// while the largest candidate seen grows.
class Matcher {
public:
    // Prepares the query: each character becomes its full lowercase mapping (U+0130 gives two
    // characters) and White_Space is dropped, so "Git St" becomes "gitst".
    explicit Matcher(std::string_view query);

    // Scores one candidate; none when the query is not a subsequence of it after folding. An
    // empty prepared query matches every candidate, an empty one included, with score 0.
    [[nodiscard]] std::optional<FuzzyMatch> score(std::string_view candidate);

    // As score, but writes the positions into `positions` (resized to the query length; left
    // unspecified when there is no match): a ranking pass that keeps few of its matches then
    // scores without allocating.
    [[nodiscard]] std::optional<std::int32_t> score_into(
        std::string_view candidate, std::vector<std::size_t>& positions);
    // As score_into, for a candidate decoded and folded beforehand (the file finder's index).
    [[nodiscard]] std::optional<std::int32_t> score_into(
        FoldedText const& candidate, std::vector<std::size_t>& positions);

    // How a candidate's character is folded: one character for one, so that positions stay
    // character indices.
    [[nodiscard]] static char32_t fold_character(char32_t cp);

    [[nodiscard]] std::u32string_view query() const { return m_query; }
    [[nodiscard]] bool query_is_empty() const { return m_query.empty(); }

    // Above this many matrix cells the scratch would cost more memory than a keystroke deserves (a
    // long pasted query against a long logged command grows as their product); the candidate is
    // then scored along its leftmost placement instead of the best one. Paths and labels never
    // get near it.
    static constexpr std::size_t max_matrix_cells = std::size_t { 1 } << 20;

private:
    // Folds the candidate while testing that the query is a subsequence of it, and records the
    // leftmost placement in m_band_first. An all-ASCII candidate is only read (its bytes are its
    // characters, folded on the fly); any other is decoded into the scratch lists. Returns the
    // character count, or none when the query does not occur.
    std::optional<std::size_t> fold_candidate(std::string_view candidate);
    template <typename Text>
    std::optional<std::int32_t> score_folded(
        Text const& text, std::size_t length, std::vector<std::size_t>& positions);
    template <typename Text>
    std::int32_t score_leftmost_placement(
        Text const& text, std::size_t length, std::vector<std::size_t>& positions) const;

    std::u32string m_query;

    bool m_candidate_is_ascii = false;
    std::vector<char32_t> m_candidate_chars;
    std::vector<char32_t> m_folded_chars;

    // The score matrix, stored sparsely: for each query row k only the cells whose candidate
    // character equals query character k and that lie between the leftmost and the rightmost
    // placement of that character. No other cell can be set and on a complete placement, so the
    // best placement and its tie-breaks are those of the full matrix, at a fraction of the work.
    struct Cell {
        std::size_t column;
        std::int32_t score;
        std::size_t from; // index of the previous row's cell on the best path into this one
    };
    std::vector<Cell> m_cells;
    std::vector<std::size_t> m_row_start; // m_cells index of each row's first cell, plus the end
    std::vector<std::size_t> m_band_first;
    std::vector<std::size_t> m_band_last;
};

}
