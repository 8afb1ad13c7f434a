// The palette's offered rows against the real catalogue and default key map: where the user is
// decides which rows appear, the worked examples score as the ranking says, and a row carries
// the display text of its first binding.
#include "palette/actions.hpp"

#include "keymap/resolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvex::palette {
namespace {

keymap::ResolvedKeymap const& defaults()
{
    static auto const keymap = keymap::resolve::resolve_keymap({});
    return keymap;
}

PaletteItem const* find(std::vector<PaletteItem> const& items, std::string_view id)
{
    auto it = std::ranges::find(items, id, &PaletteItem::id);
    return it == items.end() ? nullptr : &*it;
}

TEST(PaletteActions, OffersTreeRowsOnlyWithTheDrawerOpenAndNeverItselfOrTheOverlayRows)
{
    for (bool const drawer_open : { false, true }) {
        SCOPED_TRACE(drawer_open);
        auto const items = filter_actions("", drawer_open, defaults());
        EXPECT_EQ(find(items, "app::palette"), nullptr);
        EXPECT_EQ(find(items, "overlay::confirm"), nullptr);
        EXPECT_EQ(find(items, "tree::cd") != nullptr, drawer_open);
        EXPECT_NE(find(items, "workspace::edit_startup_commands"), nullptr);
        // The empty query matches every offered row at 0, with nothing highlighted.
        EXPECT_TRUE(std::ranges::all_of(items, [](auto const& i) { return i.score == 0 && i.positions.empty(); }));
    }
}

TEST(PaletteActions, ScoresTheWorkedExamples)
{
    struct Case {
        std::string_view query;
        std::int32_t score;
        std::vector<std::size_t> positions;
    };
    Case const cases[] = {
        { "spr", 45, { 0, 1, 6 } },
        { "pane right", 146, {} },
        { "vsplit", 104, {} },
        { "  spr  ", 45, { 0, 1, 6 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto const items = filter_actions(c.query, false, defaults());
        auto const* split = find(items, "pane::split_right");
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->score, c.score);
        EXPECT_EQ(split->positions, c.positions);
    }
}

TEST(PaletteActions, SpellsTheFirstBindingAndRanksSplitRightFirstForSpr)
{
    auto items = filter_actions("spr", false, defaults());
    order_palette_items(items, "spr", {});
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().id, "pane::split_right");
    ASSERT_TRUE(items.front().hint.has_value());
    EXPECT_FALSE(items.front().hint->empty());
    auto const all = filter_actions("", false, defaults());
    auto const* history = find(all, "terminal::history");
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->hint.has_value());
}

}
}
