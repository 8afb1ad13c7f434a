#include "vt/cell_storage.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vt {
namespace {

Cell letter(char32_t c)
{
    Cell cell;
    cell.set_character(c);
    return cell;
}

struct BlockShape {
    std::size_t slices;
    std::size_t count;
};

void PrintTo(BlockShape const& shape, std::ostream* os) { *os << shape.slices << " x " << shape.count; }

// Slices of one block must behave as separate arrays: an edit, a resize or a release of one
// leaves the others' cells alone, and the block outlives whichever slice goes last (the
// sanitizer build reports a block freed too early or never; a huge page unmapped too early
// faults). Small blocks come from the allocator, one that fills a huge page is mapped alone.
class SharedBlock : public ::testing::TestWithParam<BlockShape> { };

TEST_P(SharedBlock, SlicesLiveApart)
{
    auto const [slices, count] = GetParam();
    auto storages = std::make_unique<std::vector<CellStorage>>(slices);
    CellStorage::share_block(slices, count, letter(U'.'), [&](std::size_t i) -> CellStorage& { return (*storages)[i]; });
    CellStorage& a = (*storages)[0];
    CellStorage& b = (*storages)[1];
    CellStorage& c = (*storages)[slices - 1];
    ASSERT_TRUE(a.shares_block() && b.shares_block() && c.shares_block());
    a[count - 1] = letter(U'a');
    c[0] = letter(U'c');
    EXPECT_EQ(b, CellStorage(count, letter(U'.')));
    EXPECT_EQ(c[count - 1], letter(U'.'));

    // Growing copies the cells into memory of its own; the neighbours' cells stay as they were.
    b[0] = letter(U'b');
    b.resize(count + 2, letter(U'+'));
    EXPECT_FALSE(b.shares_block());
    EXPECT_EQ(b[0], letter(U'b'));
    EXPECT_EQ(b[count + 1], letter(U'+'));
    EXPECT_EQ(a[count - 1], letter(U'a'));
    EXPECT_EQ(c[0], letter(U'c'));

    // A slice moved out of the vector keeps the block alive after the others are gone.
    CellStorage kept = std::move(c);
    CellStorage copy = a;
    EXPECT_FALSE(copy.shares_block());
    storages.reset();
    EXPECT_EQ(kept[0], letter(U'c'));
    EXPECT_EQ(kept[count - 1], letter(U'.'));
    EXPECT_EQ(copy[count - 1], letter(U'a'));
}

INSTANTIATE_TEST_SUITE_P(CellStorage, SharedBlock,
    ::testing::Values(BlockShape { 3, 4 }, BlockShape { CellStorage::huge_block_cells / 200, 200 }),
    [](auto const& info) { return std::to_string(info.param.slices) + "Slices"; });

}
}
