#include "palette/matcher.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <limits>

namespace quorvex::palette {

namespace {

constexpr std::int32_t word_start_bonus = 16;
constexpr std::int32_t inner_bonus = 10;
constexpr std::int32_t consecutive_bonus = 8;
constexpr std::size_t length_cost_divisor = 8;

constexpr std::int32_t no_score = std::numeric_limits<std::int32_t>::min();
constexpr std::size_t no_cell = std::numeric_limits<std::size_t>::max();

// The candidate's folding must give one character per character, so that positions stay
// character indices: ASCII letters lowercase, the rest of Latin-1's upper half below U+00C0
// (symbols, no letters with a case) stays, and above it the first character of the full mapping,
// which is the simple mapping.
char32_t fold(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= U'A' && cp <= U'Z') ? cp + 0x20 : cp;
    if (cp < 0xC0)
        return cp;
    return sys::unicode::to_lowercase(cp);
}

bool is_word_character(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z')
            || (cp >= U'0' && cp <= U'9');
    return sys::unicode::is_alphabetic(cp) || sys::unicode::is_numeric(cp);
}

std::int32_t clamp_to_score(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value,
        std::numeric_limits<std::int32_t>::min() + 1, std::numeric_limits<std::int32_t>::max()));
}

}

Matcher::Matcher(std::string_view query)
{
    std::u32string lowered;
    while (!query.empty()) {
        auto const [cp, length] = sys::unicode::decode_utf8(query);
        sys::unicode::append_lowercase(lowered, cp);
        query.remove_prefix(length);
    }
    // White space is dropped after lowering, so that a mapping can never smuggle one back in.
    for (char32_t const cp : lowered) {
        if (!sys::unicode::is_white_space(cp))
            m_query += cp;
    }
}

std::optional<std::size_t> Matcher::fold_candidate(std::string_view candidate)
{
    // The byte count bounds the character count, so the lists never grow inside the loop.
    if (m_candidate_chars.size() < candidate.size()) {
        m_candidate_chars.resize(candidate.size());
        m_folded_chars.resize(candidate.size());
    }
    std::size_t const query_length = m_query.size();
    m_band_first.resize(query_length);

    // Plain pointers: through the members the compiler would reload every data pointer after
    // each store, as the char32_t stores might alias them.
    char32_t* const chars = m_candidate_chars.data();
    char32_t* const folded_chars = m_folded_chars.data();
    char32_t const* const query = m_query.data();
    std::size_t* const band_first = m_band_first.data();
    auto const* const bytes = reinterpret_cast<unsigned char const*>(candidate.data());
    std::size_t const size = candidate.size();

    std::size_t matched = 0;
    std::size_t length = 0;
    char32_t wanted = query_length > 0 ? query[0] : 0;
    for (std::size_t i = 0; i < size; ++length) {
        char32_t cp = bytes[i];
        if (cp < 0x80) {
            ++i;
        } else {
            auto const decoded = sys::unicode::decode_utf8(candidate.substr(i));
            cp = decoded.code_point;
            i += decoded.length;
        }
        char32_t const folded = fold(cp);
        chars[length] = cp;
        folded_chars[length] = folded;
        if (folded == wanted && matched < query_length) {
            band_first[matched++] = length;
            wanted = matched < query_length ? query[matched] : 0;
        }
    }
    if (length == 0 || matched < query_length)
        return std::nullopt;
    return length;
}

std::int32_t Matcher::bonus(std::size_t column) const
{
    if (column == 0 || !is_word_character(m_candidate_chars[column - 1]))
        return word_start_bonus;
    return inner_bonus;
}

std::optional<FuzzyMatch> Matcher::score(std::string_view candidate)
{
    FuzzyMatch match;
    auto const score = score_into(candidate, match.positions);
    if (!score)
        return std::nullopt;
    match.score = *score;
    return match;
}

std::optional<std::int32_t> Matcher::score_into(
    std::string_view candidate, std::vector<std::size_t>& positions)
{
    if (m_query.empty()) {
        positions.clear();
        return 0;
    }

    auto const folded_length = fold_candidate(candidate);
    if (!folded_length)
        return std::nullopt;
    std::size_t const length = *folded_length;
    std::size_t const query_length = m_query.size();
    char32_t const* const folded = m_folded_chars.data();

    // The rightmost placement closes each row's band from above.
    m_band_last.resize(query_length);
    {
        std::size_t k = query_length;
        for (std::size_t column = length; column-- > 0 && k > 0;) {
            if (folded[column] == m_query[k - 1])
                m_band_last[--k] = column;
        }
    }

    m_cells.clear();
    m_row_start.resize(query_length + 1);
    for (std::size_t k = 0; k < query_length; ++k) {
        m_row_start[k] = m_cells.size();
        char32_t const wanted = m_query[k];
        for (std::size_t column = m_band_first[k]; column <= m_band_last[k]; ++column) {
            if (folded[column] != wanted)
                continue;
            if (m_cells.size() == max_matrix_cells)
                return score_leftmost_placement(length, positions);
            m_cells.push_back(Cell { column, no_score, no_cell });
        }
    }
    m_row_start[query_length] = m_cells.size();

    for (std::size_t i = m_row_start[0]; i < m_row_start[1]; ++i)
        m_cells[i].score = bonus(m_cells[i].column);

    for (std::size_t k = 1; k < query_length; ++k) {
        std::size_t const previous_end = m_row_start[k];

        // Running best of score + column over the previous row's cells in columns <= c - 2,
        // the leftmost one keeping a tie; it replaces a search over all earlier columns per cell.
        bool has_best = false;
        std::int64_t best_value = 0;
        std::size_t best_cell = 0;
        std::size_t next_to_fold = m_row_start[k - 1];

        for (std::size_t i = m_row_start[k]; i < m_row_start[k + 1]; ++i) {
            std::size_t const column = m_cells[i].column;
            for (; next_to_fold < previous_end && m_cells[next_to_fold].column + 2 <= column;
                 ++next_to_fold) {
                Cell const& previous = m_cells[next_to_fold];
                if (previous.score == no_score)
                    continue;
                std::int64_t const value
                    = std::int64_t { previous.score } + static_cast<std::int64_t>(previous.column);
                if (!has_best || value > best_value) {
                    has_best = true;
                    best_value = value;
                    best_cell = next_to_fold;
                }
            }

            std::int64_t const column_bonus = bonus(column);
            std::int64_t const gap
                = best_value + column_bonus - (static_cast<std::int64_t>(column) - 1);
            // The first cell not folded in lies at column c - 1 or later; at c - 1 it is the
            // previous character's match right before this one.
            bool const has_consecutive = next_to_fold < previous_end
                && m_cells[next_to_fold].column + 1 == column
                && m_cells[next_to_fold].score != no_score;
            std::int64_t const consecutive = has_consecutive
                ? std::int64_t { m_cells[next_to_fold].score } + column_bonus + consecutive_bonus
                : 0;

            if (has_consecutive && (!has_best || consecutive > gap)) {
                m_cells[i].score = clamp_to_score(consecutive);
                m_cells[i].from = next_to_fold;
            } else if (has_best) {
                m_cells[i].score = clamp_to_score(gap);
                m_cells[i].from = best_cell;
            }
        }
    }

    std::size_t best_end = no_cell;
    for (std::size_t i = m_row_start[query_length - 1]; i < m_row_start[query_length]; ++i) {
        std::int32_t const value = m_cells[i].score;
        if (value != no_score && (best_end == no_cell || value > m_cells[best_end].score))
            best_end = i;
    }
    // The rightmost placement is itself a path through set cells, so the last row has one.
    if (best_end == no_cell)
        return std::nullopt;

    positions.resize(query_length);
    std::size_t cell = best_end;
    for (std::size_t k = query_length; k-- > 0;) {
        positions[k] = m_cells[cell].column;
        cell = m_cells[cell].from;
    }
    return clamp_to_score(std::int64_t { m_cells[best_end].score }
        - static_cast<std::int64_t>(length / length_cost_divisor));
}

std::int32_t Matcher::score_leftmost_placement(
    std::size_t length, std::vector<std::size_t>& positions) const
{
    positions.assign(m_band_first.begin(), m_band_first.end());
    std::int64_t total = bonus(positions[0]);
    for (std::size_t k = 1; k < positions.size(); ++k) {
        std::size_t const column = positions[k];
        std::size_t const previous = positions[k - 1];
        total += bonus(column);
        if (column == previous + 1)
            total += consecutive_bonus;
        else
            total -= static_cast<std::int64_t>(column - previous - 1);
    }
    return clamp_to_score(total - static_cast<std::int64_t>(length / length_cost_divisor));
}

}
