#include "terminal/slice_size.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::terminal {
namespace {

using namespace std::chrono_literals;

struct Slice {
    std::size_t applied; // 0: a whole slice of the current size
    std::chrono::nanoseconds took;
};

struct SliceCase {
    std::string_view name;
    std::vector<Slice> slices;
    std::size_t expected;
};

constexpr auto largest = SliceSize::largest;

SliceCase const slice_cases[] = {
    { "TextStaysLarge", { { 0, 20us }, { 0, 100us }, { 0, 240us } }, largest },
    // Ten times the target for a whole slice: a tenth of the bytes costs the target.
    { "SlowSliceShrinksInProportion", { { 0, 5ms } }, largest / 10 },
    { "CostlyCommandsGoDownToTheSmallest", { { 0, 70ms }, { 0, 70ms } }, SliceSize::smallest },
    { "FastSlicesGrowBackToLarge",
      { { 0, 1s }, { 0, 10us }, { 0, 10us }, { 0, 10us }, { 0, 10us }, { 0, 10us }, { 0, 10us }, { 0, 10us },
        { 0, 10us }, { 0, 10us } },
      largest },
    // The end of a read: slow at its cost per byte, fewer bytes than the size.
    { "SlowShortSliceShrinksBelowItsBytes", { { 100, 1ms } }, 50 },
    { "FastShortSliceDoesNotGrow", { { 0, 5ms }, { 10, 1us } }, largest / 10 },
    { "BetweenHalfAndTargetKeepsTheSize", { { 0, 5ms }, { 0, 400us } }, largest / 10 },
};

class SliceSizeCases : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceSizeCases, FollowsTheCostOfItsBytes)
{
    SliceSize size;
    for (auto const& slice : GetParam().slices)
        size.record(slice.applied == 0 ? size.bytes() : slice.applied, slice.took);
    EXPECT_EQ(size.bytes(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Terminal, SliceSizeCases, ::testing::ValuesIn(slice_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
