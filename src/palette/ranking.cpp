#include "palette/ranking.hpp"

#include "sys/unicode.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

namespace quorvex::palette {

namespace {

constexpr std::int32_t category_line_penalty = 3;
constexpr std::int32_t keyword_penalty = 2;
constexpr std::int32_t file_name_bonus = 8;
constexpr std::int32_t recent_file_bonus = 20;
constexpr std::size_t recent_file_bonus_floor_position = 10;
constexpr std::size_t prefetch_distance = 16;
constexpr std::size_t ranking_block = 256;

struct Slashes {
    std::size_t count;
    std::size_t last; // byte index of the last one
};

// Finds the "/" bytes eight at a time; "/" is ASCII and never part of a multi-byte sequence, so
// the bytes can be searched directly.
Slashes find_slashes(std::string_view path)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t low_seven = 0x7F7F7F7F7F7F7F7F;
    Slashes slashes { 0, 0 };
    std::size_t i = 0;
    for (; i + 8 <= path.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, path.data() + i, 8);
        std::uint64_t const zero_where_slash = word ^ (ones * '/');
        // The high bit of each byte of `found` is set exactly where that byte of the word is 0;
        // no carry crosses bytes, as each byte sum stays below 0x100.
        std::uint64_t const found
            = ~(((zero_where_slash & low_seven) + low_seven) | zero_where_slash | low_seven);
        if (found == 0)
            continue;
        // Multiplying the 0/1 bytes by `ones` sums them into the top byte.
        slashes.count += static_cast<std::size_t>(((found >> 7) * ones) >> 56);
        // Bytes are loaded little-endian: the highest set bit marks the last slash.
        if constexpr (std::endian::native == std::endian::little)
            slashes.last = i + static_cast<std::size_t>(63 - std::countl_zero(found)) / 8;
        else
            slashes.last = path.substr(0, i + 8).rfind('/');
    }
    for (; i < path.size(); ++i) {
        if (path[i] == '/') {
            ++slashes.count;
            slashes.last = i;
        }
    }
    return slashes;
}

// Whether character `position` lies after every character of `prefix` (the path before its last
// "/"), i.e. the prefix holds fewer than `position` characters. Counting stops at `position`, and
// a position past the byte length needs no counting at all (characters never outnumber bytes).
bool lies_after(std::size_t position, std::string_view prefix)
{
    if (position > prefix.size())
        return true;
    // All ASCII: as many characters as bytes, so the position does not lie after them.
    if (std::all_of(prefix.begin(), prefix.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    std::size_t count = 0;
    for (std::size_t i = 0; i < prefix.size(); ++count) {
        if (count >= position)
            return false;
        auto const byte = static_cast<unsigned char>(prefix[i]);
        i += byte < 0x80 ? 1 : sys::unicode::decode_utf8(prefix.substr(i)).length;
    }
    return count < position;
}

// The recently opened files are few; a mask of their lengths (modulo 64) spares hashing most paths.
class Recency {
public:
    explicit Recency(RecencyMap const& recent)
        : m_map(recent)
    {
        for (auto const& entry : recent)
            m_length_mask |= std::uint64_t { 1 } << (entry.first.size() % 64);
    }

    std::optional<std::size_t> position_of(std::string_view path) const
    {
        if ((m_length_mask >> (path.size() % 64) & 1) == 0)
            return std::nullopt;
        auto const found = m_map.find(path);
        if (found == m_map.end())
            return std::nullopt;
        return found->second;
    }

private:
    RecencyMap const& m_map;
    std::uint64_t m_length_mask = 0;
};

// The ranking of one path, or none when it does not match; its positions are left in `positions`.
std::optional<std::int32_t> rank_file(std::string_view path, Matcher& matcher,
    Recency const& recency, std::vector<std::size_t>& positions)
{
    auto const match_score = matcher.score_into(path, positions);
    if (!match_score)
        return std::nullopt;
    std::int64_t score = *match_score;
    if (!matcher.query_is_empty()) {
        auto const slashes = find_slashes(path);
        if (slashes.count == 0 || lies_after(positions.front(), path.substr(0, slashes.last)))
            score += file_name_bonus;
        score -= static_cast<std::int64_t>(slashes.count);
    }
    if (auto const position = recency.position_of(path))
        score += recent_file_bonus
            - static_cast<std::int64_t>(std::min(*position, recent_file_bonus_floor_position));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        score, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// rank_file for an entry of a folded index: the same ranking, with the folding, the slashes and
// the file name's start taken from the index.
std::optional<std::int32_t> rank_folded_file(FoldedPaths const& paths, std::size_t index, Matcher& matcher,
    Recency const& recency, std::vector<std::size_t>& positions)
{
    auto const text = paths.text(index);
    auto const match_score = matcher.score_into(text, positions);
    if (!match_score)
        return std::nullopt;
    std::int64_t score = *match_score;
    if (!matcher.query_is_empty()) {
        if (positions.front() >= paths.name_start(index))
            score += file_name_bonus;
        score -= static_cast<std::int64_t>(paths.slash_count(index));
    }
    if (auto const position = recency.position_of(text.text))
        score += recent_file_bonus
            - static_cast<std::int64_t>(std::min(*position, recent_file_bonus_floor_position));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        score, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The index's strings lie scattered over the heap (allocated in walk order, then sorted), so
// waiting for each one's first cache line would dominate a pass; ask for a few ahead.
void prefetch_ahead(std::span<std::string const> paths, std::size_t index)
{
    if (index + prefetch_distance < paths.size())
        __builtin_prefetch(paths[index + prefetch_distance].data());
}

bool ranks_before(FinderHit const& a, FinderHit const& b)
{
    if (a.score != b.score)
        return a.score > b.score;
    return a.index < b.index;
}

// Takes `candidate` lowered by `penalty` when there is no score yet or it beats the current one.
void offer(
    std::optional<FuzzyMatch>& result, std::optional<FuzzyMatch> candidate, std::int32_t penalty)
{
    if (!candidate)
        return;
    // Saturates rather than wraps for a (gigantic) candidate scored near the smallest value.
    std::int32_t const lowered
        = std::max(candidate->score, std::numeric_limits<std::int32_t>::min() + penalty) - penalty;
    if (!result || lowered > result->score)
        result = FuzzyMatch { lowered, {} };
}

}

std::optional<FuzzyMatch> score_action(Matcher& matcher, std::string_view label,
    std::string_view category, std::span<std::string_view const> keywords)
{
    std::optional<FuzzyMatch> result = matcher.score(label);

    std::string category_line;
    category_line.reserve(category.size() + 1 + label.size());
    category_line.append(category).append(" ").append(label);
    offer(result, matcher.score(category_line), category_line_penalty);

    for (std::string_view const keyword : keywords)
        offer(result, matcher.score(keyword), keyword_penalty);
    return result;
}

void order_palette_items(std::vector<PaletteItem>& items, std::string_view query,
    std::span<std::string_view const> recent)
{
    if (!sys::unicode::trim(query).empty()) {
        std::stable_sort(
            items.begin(), items.end(), [](PaletteItem const& a, PaletteItem const& b) {
                if (a.score != b.score)
                    return a.score > b.score;
                return a.label.size() < b.label.size();
            });
        return;
    }
    auto const recency = [&](PaletteItem const& item) {
        return static_cast<std::size_t>(
            std::find(recent.begin(), recent.end(), item.id) - recent.begin());
    };
    std::stable_sort(items.begin(), items.end(),
        [&](PaletteItem const& a, PaletteItem const& b) { return recency(a) < recency(b); });
}

std::vector<FinderHit> rank_files(
    std::span<std::string const> paths, Matcher& matcher, RecencyMap const& recency)
{
    std::vector<FinderHit> hits;
    std::vector<std::size_t> positions;
    Recency const recent(recency);
    for (std::size_t index = 0; index < paths.size(); ++index) {
        prefetch_ahead(paths, index);
        if (auto const score = rank_file(paths[index], matcher, recent, positions))
            hits.push_back(FinderHit { positions, index, *score });
    }
    return hits;
}

namespace {

// Which candidates one part of a pass ranks: blocks of `block` indices, starting at block
// `first` and taking every `step`th; the whole list with the defaults.
struct Share {
    std::size_t first = 0;
    std::size_t step = 1;
    std::size_t block = std::numeric_limits<std::size_t>::max();
};

// The best `limit` of the share's candidates among the first `count` in the order of order_hits;
// `rank(index, positions)` ranks one.
template<typename Rank>
std::vector<FinderHit> best_of(std::size_t count, std::size_t limit, Rank&& rank, Share share = {})
{
    // A heap of the best `limit` hits so far with the weakest on top. Paths come in index order,
    // so a newcomer that only ties the weakest ranks after it and stays out. Positions are copied
    // only for hits that enter, into the storage of the hit they push out.
    std::vector<FinderHit> heap;
    heap.reserve(std::min(limit, count));
    std::vector<std::size_t> positions;
    auto const next = [&](std::size_t index) {
        ++index;
        if (index % share.block == 0)
            index += (share.step - 1) * share.block;
        return index;
    };
    std::size_t const start = share.first * std::min(share.block, count);
    for (std::size_t index = start; index < count && limit > 0; index = next(index)) {
        auto const score = rank(index, positions);
        if (!score)
            continue;
        if (heap.size() < limit) {
            heap.push_back(FinderHit { positions, index, *score });
            std::push_heap(heap.begin(), heap.end(), ranks_before);
        } else if (*score > heap.front().score) {
            std::pop_heap(heap.begin(), heap.end(), ranks_before);
            FinderHit& slot = heap.back();
            slot.positions.assign(positions.begin(), positions.end());
            slot.index = index;
            slot.score = *score;
            std::push_heap(heap.begin(), heap.end(), ranks_before);
        }
    }
    std::sort_heap(heap.begin(), heap.end(), ranks_before);
    return heap;
}

}

std::vector<FinderHit> best_files(std::span<std::string const> paths, Matcher& matcher,
    RecencyMap const& recency, std::size_t limit)
{
    Recency const recent(recency);
    return best_of(paths.size(), limit, [&](std::size_t index, std::vector<std::size_t>& positions) {
        prefetch_ahead(paths, index);
        return rank_file(paths[index], matcher, recent, positions);
    });
}

std::size_t ranking_parts(std::size_t count)
{
    std::size_t const cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(count / min_paths_per_ranking_part, 1, std::min(cores, max_ranking_parts));
}

std::vector<FinderHit> best_files(FoldedPaths const& paths, Matcher& matcher, RecencyMap const& recency,
    std::size_t limit)
{
    return best_files(paths, matcher, recency, limit, ranking_parts(paths.size()));
}

std::vector<FinderHit> best_files(FoldedPaths const& paths, Matcher& matcher, RecencyMap const& recency,
    std::size_t limit, std::size_t parts)
{
    Recency const recent(recency);
    std::size_t const count = paths.size();
    parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(count, 1));
    // The index is ordered shallowest first, and deep paths cost more to score: each part takes
    // every `parts`th block of the index rather than one stretch of it, so that the parts end
    // together.
    auto const rank_part = [&](std::size_t part, Matcher& part_matcher) {
        return best_of(
            count, limit,
            [&](std::size_t index, std::vector<std::size_t>& positions) {
                return rank_folded_file(paths, index, part_matcher, recent, positions);
            },
            Share { part, parts, ranking_block });
    };
    if (parts == 1)
        return rank_part(0, matcher);

    // Each part keeps its own best `limit`: every hit of the overall best `limit` is among the
    // best `limit` of its own part, and the order is total (indices are unique), so cutting the
    // parts' winners again gives exactly the single pass's rows. The index is read-only and each
    // helper scores with its own copy of the matcher (the matcher's scratch is per pass).
    // The copies are made here, before this thread starts scoring with (and so writing to) the
    // caller's matcher.
    std::vector<Matcher> matchers(parts - 1, matcher);
    std::vector<std::vector<FinderHit>> best(parts);
    std::vector<std::exception_ptr> failures(parts);
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(parts - 1);
        for (std::size_t part = 1; part < parts; ++part) {
            helpers.emplace_back([&, part] {
                try {
                    best[part] = rank_part(part, matchers[part - 1]);
                } catch (...) {
                    failures[part] = std::current_exception();
                }
            });
        }
        try {
            best[0] = rank_part(0, matcher);
        } catch (...) {
            failures[0] = std::current_exception();
        }
    }
    for (auto const& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    std::vector<FinderHit> hits = std::move(best[0]);
    for (std::size_t part = 1; part < parts; ++part)
        std::move(best[part].begin(), best[part].end(), std::back_inserter(hits));
    order_hits(hits, limit);
    return hits;
}

void order_hits(std::vector<FinderHit>& hits, std::size_t limit)
{
    // Indices are unique, so this order is total and a partial sort gives the same rows as a full
    // one.
    if (hits.size() > limit) {
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit),
            hits.end(), ranks_before);
        hits.resize(limit);
    } else {
        std::sort(hits.begin(), hits.end(), ranks_before);
    }
}

}
