#include "palette/ranking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace quorvex::palette {
namespace {

using ::testing::ElementsAre;

// A few real rows of the action table: identifier, label, category, keywords.
struct Row {
    std::string_view id, label, category;
    std::vector<std::string_view> keywords;
};

std::vector<Row> const rows = {
    { "app::quit", "Quit Quorvex", "Application", { "exit" } },
    { "app::settings", "Open Settings", "Application", { "config", "preferences" } },
    { "app::file_finder", "Find File", "Application", { "fuzzy", "open", "cmd-p" } },
    { "pane::split_right", "Split Right", "Pane", { "vsplit", "vertical" } },
    { "pane::split_down", "Split Down", "Pane", { "hsplit", "horizontal" } },
};

struct ActionCase {
    char const* name;
    std::string_view query;
    std::size_t row;
    std::optional<FuzzyMatch> expected;
};

ActionCase const action_cases[] = {
    // The label wins over the category line (44 − 3).
    { "LabelWithPositions", "spr", 3, FuzzyMatch { 45, { 0, 1, 6 } } },
    { "CategoryLine", "pane right", 3, FuzzyMatch { 149 - 3, {} } },
    { "Keyword", "vsplit", 3, FuzzyMatch { 106 - 2, {} } },
    { "NothingMatches", "pane right", 4, std::nullopt },
    // "open" misses the label and category line of Find File and hits its keyword (70 − 2).
    { "KeywordOnly", "open", 2, FuzzyMatch { 70 - 2, {} } },
    { "LabelBeatsKeyword", "open", 1, FuzzyMatch { 69, { 0, 1, 2, 3 } } },
    // With an empty query the label's 0 stands: −3 and −2 never beat it.
    { "EmptyQuery", "", 0, FuzzyMatch { 0, {} } },
};

class PaletteScore : public ::testing::TestWithParam<ActionCase> { };

TEST_P(PaletteScore, AdjustsCategoryLineAndKeywords)
{
    Row const& row = rows[GetParam().row];
    Matcher matcher(GetParam().query);
    EXPECT_EQ(score_action(matcher, row.label, row.category, row.keywords), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Palette, PaletteScore, ::testing::ValuesIn(action_cases),
    [](auto const& info) { return std::string(info.param.name); });

std::vector<PaletteItem> items_for(std::string_view query)
{
    Matcher matcher(query);
    std::vector<PaletteItem> items;
    for (Row const& row : rows) {
        if (auto const match = score_action(matcher, row.label, row.category, row.keywords))
            items.push_back(
                { match->positions, std::nullopt, row.id, row.label, row.category, match->score });
    }
    return items;
}

std::vector<std::string_view> ids_of(std::vector<PaletteItem> const& items)
{
    std::vector<std::string_view> ids;
    for (auto const& item : items)
        ids.push_back(item.id);
    return ids;
}

TEST(PaletteOrder, ScoreThenShorterLabelThenTableOrder)
{
    // "split" scores both split rows alike (label from column 0, same length cost); the shorter
    // label comes first.
    auto items = items_for("split");
    order_palette_items(items, "split", {});
    EXPECT_THAT(ids_of(items), ElementsAre("pane::split_down", "pane::split_right"));
    EXPECT_EQ(items[0].score, items[1].score);

    // Equal scores and equal label lengths keep table order.
    std::vector<PaletteItem> tied = {
        { {}, std::nullopt, "first", "abc", "X", 5 },
        { {}, std::nullopt, "second", "xyz", "X", 5 },
        { {}, std::nullopt, "better", "longer label", "X", 6 },
    };
    order_palette_items(tied, "q", {});
    EXPECT_THAT(ids_of(tied), ElementsAre("better", "first", "second"));
}

TEST(PaletteOrder, EmptyQueryPutsRecentFirst)
{
    std::array<std::string_view, 3> const recent
        = { "pane::split_down", "app::quit", "gone::action" };
    for (std::string_view query : { "", "  \t" }) {
        auto items = items_for(query);
        order_palette_items(items, query, recent);
        EXPECT_THAT(ids_of(items),
            ElementsAre("pane::split_down", "app::quit", "app::settings", "app::file_finder",
                "pane::split_right"));
    }
}

std::vector<std::string> const paths = {
    "a.txt",
    "b.txt",
    "main/x.rs",
    "src/main.rs",
    "ma/in.rs",
    "d\xC3\xA9j\xC3\xA0/main",
    "main/d\xC3\xA9j\xC3\xA0",
};

struct FileCase {
    char const* name;
    std::string_view query;
    std::size_t index;
    std::optional<std::int32_t> score;
};

FileCase const file_cases[] = {
    // 'main' scores 70 − 1 (length) on both; the name bonus goes only where all of it is in the
    // name.
    { "InFileName", "main", 3, 69 + 8 - 1 },
    { "InDirectory", "main", 2, 69 - 1 },
    { "AcrossSlash", "main", 4, 16 + 18 + (16 - 1) + 18 - 1 - 1 },
    // Positions and the slash compare as characters, not bytes ("déjà/" is 7 bytes, 5 chars).
    { "MultiByteDirectory", "main", 5, 70 - 1 + 8 - 1 },
    { "MultiByteFileName", "d", 6, 16 - 1 + 8 - 1 },
    { "NoSlash", "a", 0, 16 + 8 },
    { "NoMatch", "zz", 0, std::nullopt },
    { "EmptyQueryNoAdjustment", "", 3, 0 },
};

class FinderRank : public ::testing::TestWithParam<FileCase> { };

TEST_P(FinderRank, AddsNameBonusAndDepthPenalty)
{
    Matcher matcher(GetParam().query);
    auto const hits = rank_files(paths, matcher, {});
    auto const hit = std::find_if(
        hits.begin(), hits.end(), [&](auto const& h) { return h.index == GetParam().index; });
    if (!GetParam().score) {
        EXPECT_EQ(hit, hits.end());
        return;
    }
    ASSERT_NE(hit, hits.end());
    EXPECT_EQ(hit->score, *GetParam().score);
}

INSTANTIATE_TEST_SUITE_P(Palette, FinderRank, ::testing::ValuesIn(file_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(FinderRank, RecentFilesAndOrder)
{
    std::vector<std::string> const index
        = { "a.txt", "b.txt", "dir/a.txt", "dir/sub/a.txt", "c.txt", "d.txt" };
    RecencyMap const recency = { { "dir/sub/a.txt", 0 }, { "c.txt", 9 }, { "d.txt", 29 } };

    // Empty query: every path at 0 plus its recency bonus; ties keep index order.
    Matcher empty("");
    auto hits = rank_files(index, empty, recency);
    order_hits(hits, finder_result_limit);
    std::vector<std::pair<std::size_t, std::int32_t>> ranked;
    for (auto const& hit : hits)
        ranked.emplace_back(hit.index, hit.score);
    EXPECT_THAT(ranked,
        ElementsAre(std::pair { 3u, 20 }, std::pair { 4u, 11 }, std::pair { 5u, 10 },
            std::pair { 0u, 0 }, std::pair { 1u, 0 }, std::pair { 2u, 0 }));

    // With a query the bonus adds to the adjusted score; the limit keeps only the best rows.
    Matcher query("a");
    hits = rank_files(index, query, recency);
    order_hits(hits, 2);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].index, 3u);
    EXPECT_EQ(hits[0].score, 16 - 1 + 8 - 2 + 20);
    EXPECT_THAT(hits[0].positions, ElementsAre(8));
    EXPECT_EQ(hits[1].index, 0u);
}

TEST(FinderRank, BestFilesKeepsTheTopOfTheFullRanking)
{
    // Many ties and a limit that cuts through them: the heap must keep exactly the rows that
    // sorting every hit would keep, in the same order, positions included.
    std::vector<std::string> index;
    for (int i = 0; i < 300; ++i)
        index.push_back((i % 3 ? "src/" : "") + std::string(i % 7 ? "main" : "ma/in")
            + std::to_string(i % 11) + ".rs");
    RecencyMap const recency = { { index[250], 0 }, { index[5], 12 } };
    for (std::string_view query : { "main", "", "m1", "zz" }) {
        for (std::size_t limit : { 0u, 1u, 37u, 500u }) {
            Matcher matcher(query);
            auto expected = rank_files(index, matcher, recency);
            order_hits(expected, limit);
            EXPECT_EQ(best_files(index, matcher, recency, limit), expected)
                << query << " " << limit;
        }
    }
}

TEST(FinderRank, AFoldedIndexRanksLikeThePaths)
{
    // Folding once when the index is built must change nothing a keystroke finds: non-ASCII
    // names whose folding differs from their bytes, a capital whose lowercase is longer than one
    // character (U+0130), a non-ASCII directory before an ASCII file name (characters, not bytes,
    // decide where the name starts), no slash at all, and an empty path.
    std::vector<std::string> const index = {
        "README.md", "", "caf\xC3\xA9/Men\xC3\xBC.txt", "\xC3\x9C" "ber/notes.md",
        "docs/\xC4\xB0stanbul.md", "\xC3\xA9t\xC3\xA9/main.rs", "src/main.rs", "\xCE\xA3\xCE\xA9/\xCF\x83.txt",
    };
    FoldedPaths const folded(index);
    ASSERT_EQ(folded.size(), index.size());
    EXPECT_EQ(folded.path(2), index[2]);
    RecencyMap const recency = { { index[3], 1 } };
    for (std::string_view query : { "men", "\xC3\xBC", "\xC3\x9C", "main", "ist", "\xC3\xA9m", "\xCF\x83", "md", "", "zz" }) {
        Matcher matcher(query);
        EXPECT_EQ(best_files(folded, matcher, recency, 5), best_files(index, matcher, recency, 5)) << query;
    }
}


TEST(FinderRank, SplittingTheIndexIntoPartsRanksLikeOnePass)
{
    // The parts' cuts fall between tied rows, and a part may hold none of the winners or all of
    // them: whatever the count of parts, the rows, their order and their positions are the
    // plain ranking's.
    std::vector<std::string> index;
    std::array<std::string_view, 6> const words = { "src", "render", "Wayland", "caf\xC3\xA9", "nd", "grid" };
    for (std::size_t i = 0; i < 3000; ++i) {
        std::string path;
        for (std::size_t d = 0; d < i % 4; ++d)
            path.append(words[(i / 3 + d) % words.size()]).append("/");
        path.append(words[(i * 7) % words.size()]).append("_").append(std::to_string(i % 13));
        index.push_back(std::move(path));
    }
    RecencyMap const recency = { { index[2999], 0 }, { index[1], 4 } };
    FoldedPaths const folded(index);
    for (std::string_view query : { "rnd", "", "s/r", "\xC3\xA9", "zz", "w1", "grid_12" }) {
        Matcher plain(query);
        auto expected = rank_files(index, plain, recency);
        for (std::size_t limit : { 0u, 1u, 40u, 500u, 5000u }) {
            auto cut = expected;
            order_hits(cut, limit);
            for (std::size_t parts : { 1u, 2u, 3u, 4u, 7u }) {
                Matcher matcher(query);
                EXPECT_EQ(best_files(folded, matcher, recency, limit, parts), cut)
                    << query << " " << limit << " " << parts;
            }
        }
    }
    // The 100,000-path index the finder caps at is split; a tiny one is not.
    EXPECT_GE(ranking_parts(100'000), std::min<std::size_t>(2, std::thread::hardware_concurrency()));
    EXPECT_EQ(ranking_parts(10), 1u);
}

}
}
