#include "palette/matcher.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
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

// ASCII lowercase for every byte value (bytes past ASCII unchanged): one load per byte in the
// loops that fold paths on the fly.
constexpr auto ascii_lowercase = [] {
    std::array<unsigned char, 256> table {};
    for (std::size_t byte = 0; byte < table.size(); ++byte)
        table[byte] = static_cast<unsigned char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
    return table;
}();

char32_t fold_ascii(unsigned char byte) { return ascii_lowercase[byte]; }

// Whether a byte is an ASCII letter or digit, the word characters of ASCII text.
constexpr auto ascii_word_character = [] {
    std::array<bool, 256> table {};
    for (std::size_t byte = 0; byte < 0x80; ++byte)
        table[byte] = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
            || (byte >= '0' && byte <= '9');
    return table;
}();

bool is_word_character(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z')
            || (cp >= U'0' && cp <= U'9');
    return sys::unicode::is_alphabetic(cp) || sys::unicode::is_numeric(cp);
}

// Never a decoded character (past U+10FFFF): what the subsequence test waits for once the whole
// query is found, so the loop needs no second comparison.
constexpr char32_t nothing_wanted = 0xFFFFFFFF;

// Tests eight ASCII bytes at once for those that fold to one wanted character: an ASCII byte
// folds to a small letter exactly when it equals that letter with bit 0x20 set, and to anything
// else only when it equals it.
class AsciiNeedle {
public:
    explicit AsciiNeedle(char32_t wanted)
        // A character outside ASCII matches no ASCII byte; 0x80 as the target matches no byte
        // that has passed the ASCII test.
        : m_target(wanted < 0x80 ? static_cast<unsigned char>(wanted) : 0x80)
        , m_case_bit((m_target >= 'a' && m_target <= 'z') ? 0x20 : 0)
        , m_target_bytes(ones * m_target)
        , m_case_bits(ones * m_case_bit)
    {
    }

    bool matches(unsigned char byte) const { return (byte | m_case_bit) == m_target; }

    // The high bit of each byte of the result is set where that byte of `word` matches.
    std::uint64_t matches(std::uint64_t word) const
    {
        std::uint64_t const difference = (word | m_case_bits) ^ m_target_bytes;
        // High bit set exactly where a byte of `difference` is 0; no carry crosses bytes, as
        // each byte's sum stays below 0x100.
        return ~(((difference & low_seven) + low_seven) | difference | low_seven);
    }

    static constexpr std::uint64_t ones = 0x0101010101010101;
    static constexpr std::uint64_t high_bits = 0x8080808080808080;
    static constexpr std::uint64_t low_seven = 0x7F7F7F7F7F7F7F7F;

private:
    unsigned char m_target;
    unsigned char m_case_bit;
    std::uint64_t m_target_bytes;
    std::uint64_t m_case_bits;
};

constexpr bool little_endian = std::endian::native == std::endian::little;

std::uint64_t load_word(unsigned char const* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// The index of the first byte at or after `from` that is not ASCII or that folds to the needle's
// character; `end` when there is none.
std::size_t find_ascii_match_or_other(
    unsigned char const* bytes, std::size_t from, std::size_t end, AsciiNeedle const& needle)
{
    std::size_t i = from;
    if constexpr (little_endian) {
        for (; i + 8 <= end; i += 8) {
            std::uint64_t const word = load_word(bytes + i);
            std::uint64_t const stops = needle.matches(word) | (word & AsciiNeedle::high_bits);
            if (stops != 0)
                return i + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
        }
    }
    for (; i < end; ++i) {
        if (bytes[i] >= 0x80 || needle.matches(bytes[i]))
            return i;
    }
    return end;
}

// The two ways a folded candidate is read by the scoring: an all-ASCII candidate straight from its
// bytes (byte index = character index), any other from the decoded scratch lists.
// for_each_match calls `found` with each column in [from, end) whose folded character is
// `wanted`, in order.
struct AsciiText {
    unsigned char const* bytes;
    bool is_word_character_at(std::size_t column) const
    {
        return ascii_word_character[bytes[column]];
    }

    template <typename Found>
    void for_each_match(std::size_t from, std::size_t end, char32_t wanted, Found&& found) const
    {
        AsciiNeedle const needle(wanted);
        std::size_t i = from;
        if constexpr (little_endian) {
            for (; i + 8 <= end; i += 8) {
                for (std::uint64_t hits = needle.matches(load_word(bytes + i)); hits != 0;
                     hits &= hits - 1)
                    found(i + static_cast<std::size_t>(std::countr_zero(hits)) / 8);
            }
        }
        for (; i < end; ++i) {
            if (needle.matches(bytes[i]))
                found(i);
        }
    }

    // The last column before `end` whose folded character is `wanted`; one exists.
    std::size_t last_match(std::size_t end, char32_t wanted) const
    {
        AsciiNeedle const needle(wanted);
        std::size_t i = end;
        if constexpr (little_endian) {
            for (; i >= 8; i -= 8) {
                if (std::uint64_t const hits = needle.matches(load_word(bytes + i - 8)); hits != 0)
                    return i - 8 + static_cast<std::size_t>(63 - std::countl_zero(hits)) / 8;
            }
        }
        while (i > 0 && !needle.matches(bytes[i - 1]))
            --i;
        return i - 1;
    }
};

struct DecodedText {
    char32_t const* chars;
    char32_t const* folded_chars;
    bool is_word_character_at(std::size_t column) const { return is_word_character(chars[column]); }

    template <typename Found>
    void for_each_match(std::size_t from, std::size_t end, char32_t wanted, Found&& found) const
    {
        for (std::size_t column = from; column < end; ++column) {
            if (folded_chars[column] == wanted)
                found(column);
        }
    }

    std::size_t last_match(std::size_t end, char32_t wanted) const
    {
        std::size_t column = end - 1;
        while (folded_chars[column] != wanted)
            --column;
        return column;
    }
};

template <typename Text> std::int32_t bonus(Text const& text, std::size_t column)
{
    if (column == 0 || !text.is_word_character_at(column - 1))
        return word_start_bonus;
    return inner_bonus;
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
    std::size_t const query_length = m_query.size();
    m_band_first.resize(query_length);
    char32_t const* const query = m_query.data();
    std::size_t* const band_first = m_band_first.data();
    auto const* const bytes = reinterpret_cast<unsigned char const*>(candidate.data());
    std::size_t const size = candidate.size();

    std::size_t matched = 0;
    char32_t wanted = query[0];
    auto const found = [&](std::size_t column) {
        band_first[matched++] = column;
        wanted = matched < query_length ? query[matched] : nothing_wanted;
    };

    // Paths and labels are nearly always ASCII: test them eight bytes at a time, without
    // decoding or storing anything.
    std::size_t i = 0;
    while (i < size) {
        i = find_ascii_match_or_other(bytes, i, size, AsciiNeedle(wanted));
        if (i == size || bytes[i] >= 0x80)
            break;
        found(i++);
    }
    m_candidate_is_ascii = i == size;
    if (m_candidate_is_ascii) {
        if (size == 0 || matched < query_length)
            return std::nullopt;
        return size;
    }

    // The byte count bounds the character count, so the lists never grow inside the loop.
    if (m_candidate_chars.size() < size) {
        m_candidate_chars.resize(size);
        m_folded_chars.resize(size);
    }
    // Plain pointers: through the members the compiler would reload every data pointer after
    // each store, as the char32_t stores might alias them.
    char32_t* const chars = m_candidate_chars.data();
    char32_t* const folded_chars = m_folded_chars.data();
    std::copy(bytes, bytes + i, chars);
    std::transform(bytes, bytes + i, folded_chars, fold_ascii);
    std::size_t length = i;
    while (i < size) {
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
        if (folded == wanted)
            found(length);
        ++length;
    }
    if (matched < query_length)
        return std::nullopt;
    return length;
}

char32_t Matcher::fold_character(char32_t cp) { return fold(cp); }

std::optional<std::int32_t> Matcher::score_into(
    FoldedText const& candidate, std::vector<std::size_t>& positions)
{
    if (candidate.chars.empty())
        return score_into(candidate.text, positions);
    if (m_query.empty()) {
        positions.clear();
        return 0;
    }
    // The subsequence test over the folded characters, recording the leftmost placement.
    std::size_t const query_length = m_query.size();
    m_band_first.resize(query_length);
    std::size_t matched = 0;
    std::size_t const length = candidate.chars.size();
    for (std::size_t column = 0; column < length && matched < query_length; ++column) {
        if (candidate.folded[column] == m_query[matched])
            m_band_first[matched++] = column;
    }
    if (matched < query_length)
        return std::nullopt;
    return score_folded(DecodedText { candidate.chars.data(), candidate.folded }, length, positions);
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
    auto const length = fold_candidate(candidate);
    if (!length)
        return std::nullopt;
    if (m_candidate_is_ascii)
        return score_folded(AsciiText { reinterpret_cast<unsigned char const*>(candidate.data()) },
            *length, positions);
    return score_folded(
        DecodedText { m_candidate_chars.data(), m_folded_chars.data() }, *length, positions);
}

template <typename Text>
std::optional<std::int32_t> Matcher::score_folded(
    Text const& text, std::size_t length, std::vector<std::size_t>& positions)
{
    std::size_t const query_length = m_query.size();

    // The rightmost placement closes each row's band from above.
    m_band_last.resize(query_length);
    for (std::size_t k = query_length, end = length; k-- > 0;) {
        m_band_last[k] = text.last_match(end, m_query[k]);
        end = m_band_last[k];
    }

    m_row_start.resize(query_length + 1);
    // The bands bound the cells; only when they could pass the limit are the cells counted.
    std::size_t cell_bound = 0;
    for (std::size_t k = 0; k < query_length; ++k)
        cell_bound += m_band_last[k] - m_band_first[k] + 1;
    if (cell_bound > max_matrix_cells) {
        cell_bound = 0;
        for (std::size_t k = 0; k < query_length; ++k)
            text.for_each_match(m_band_first[k], m_band_last[k] + 1, m_query[k],
                [&](std::size_t) { ++cell_bound; });
        if (cell_bound > max_matrix_cells)
            return score_leftmost_placement(text, length, positions);
    }
    if (m_cells.size() < cell_bound)
        m_cells.resize(cell_bound);
    Cell* const cells = m_cells.data();
    std::size_t cell_count = 0;
    for (std::size_t k = 0; k < query_length; ++k) {
        m_row_start[k] = cell_count;
        text.for_each_match(
            m_band_first[k], m_band_last[k] + 1, m_query[k], [&](std::size_t column) {
                cells[cell_count++] = Cell { column, no_score, no_cell };
            });
    }
    m_row_start[query_length] = cell_count;

    for (std::size_t i = m_row_start[0]; i < m_row_start[1]; ++i)
        cells[i].score = bonus(text, cells[i].column);

    for (std::size_t k = 1; k < query_length; ++k) {
        std::size_t const previous_end = m_row_start[k];

        // Running best of score + column over the previous row's cells in columns <= c - 2,
        // the leftmost one keeping a tie; it replaces a search over all earlier columns per cell.
        bool has_best = false;
        std::int64_t best_value = 0;
        std::size_t best_cell = 0;
        std::size_t next_to_fold = m_row_start[k - 1];

        for (std::size_t i = m_row_start[k]; i < m_row_start[k + 1]; ++i) {
            std::size_t const column = cells[i].column;
            for (; next_to_fold < previous_end && cells[next_to_fold].column + 2 <= column;
                 ++next_to_fold) {
                Cell const& previous = cells[next_to_fold];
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

            std::int64_t const column_bonus = bonus(text, column);
            std::int64_t const gap
                = best_value + column_bonus - (static_cast<std::int64_t>(column) - 1);
            // The first cell not folded in lies at column c - 1 or later; at c - 1 it is the
            // previous character's match right before this one.
            bool const has_consecutive = next_to_fold < previous_end
                && cells[next_to_fold].column + 1 == column
                && cells[next_to_fold].score != no_score;
            std::int64_t const consecutive = has_consecutive
                ? std::int64_t { cells[next_to_fold].score } + column_bonus + consecutive_bonus
                : 0;

            if (has_consecutive && (!has_best || consecutive > gap)) {
                cells[i].score = clamp_to_score(consecutive);
                cells[i].from = next_to_fold;
            } else if (has_best) {
                cells[i].score = clamp_to_score(gap);
                cells[i].from = best_cell;
            }
        }
    }

    std::size_t best_end = no_cell;
    for (std::size_t i = m_row_start[query_length - 1]; i < m_row_start[query_length]; ++i) {
        std::int32_t const value = cells[i].score;
        if (value != no_score && (best_end == no_cell || value > cells[best_end].score))
            best_end = i;
    }
    // The rightmost placement is itself a path through set cells, so the last row has one.
    if (best_end == no_cell)
        return std::nullopt;

    positions.resize(query_length);
    std::size_t cell = best_end;
    for (std::size_t k = query_length; k-- > 0;) {
        positions[k] = cells[cell].column;
        cell = cells[cell].from;
    }
    return clamp_to_score(std::int64_t { cells[best_end].score }
        - static_cast<std::int64_t>(length / length_cost_divisor));
}

template <typename Text>
std::int32_t Matcher::score_leftmost_placement(
    Text const& text, std::size_t length, std::vector<std::size_t>& positions) const
{
    positions.assign(m_band_first.begin(), m_band_first.end());
    std::int64_t total = bonus(text, positions[0]);
    for (std::size_t k = 1; k < positions.size(); ++k) {
        std::size_t const column = positions[k];
        std::size_t const previous = positions[k - 1];
        total += bonus(text, column);
        if (column == previous + 1)
            total += consecutive_bonus;
        else
            total -= static_cast<std::int64_t>(column - previous - 1);
    }
    return clamp_to_score(total - static_cast<std::int64_t>(length / length_cost_divisor));
}

}
