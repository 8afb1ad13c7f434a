#include "vt/cell_storage.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vt {
namespace {

Cell letter(char32_t c)
{
    Cell cell;
    cell.set_character(c);
    return cell;
}

// Slices of one block must behave as separate arrays: an edit, a resize or a release of one
// leaves the others' cells alone, and the block outlives whichever slice goes last (the
// sanitizer build reports a block freed too early or never).
TEST(CellStorage, SlicesOfOneBlockLiveApart)
{
    auto storages = std::make_unique<std::vector<CellStorage>>(3);
    CellStorage::share_block(3, 4, letter(U'.'), [&](std::size_t i) -> CellStorage& { return (*storages)[i]; });
    CellStorage& a = (*storages)[0];
    CellStorage& b = (*storages)[1];
    CellStorage& c = (*storages)[2];
    ASSERT_TRUE(a.shares_block() && b.shares_block() && c.shares_block());
    a[3] = letter(U'a');
    c[0] = letter(U'c');
    EXPECT_EQ(b, CellStorage(4, letter(U'.')));

    // Growing copies the cells into memory of its own; the neighbours' cells stay as they were.
    b[0] = letter(U'b');
    b.resize(6, letter(U'+'));
    EXPECT_FALSE(b.shares_block());
    EXPECT_EQ(b[0], letter(U'b'));
    EXPECT_EQ(b[5], letter(U'+'));
    EXPECT_EQ(a[3], letter(U'a'));
    EXPECT_EQ(c[0], letter(U'c'));

    // A slice moved out of the vector keeps the block alive after the others are gone.
    CellStorage kept = std::move(c);
    CellStorage copy = a;
    EXPECT_FALSE(copy.shares_block());
    storages.reset();
    EXPECT_EQ(kept[0], letter(U'c'));
    EXPECT_EQ(copy[3], letter(U'a'));
}

}
}
