// Where the prompt jumps move the view, for prompts at lines 10, 20 and 30 of 40 history lines
// (at the top of the view at offsets 30, 20 and 10).
#include "terminal/prompt_jump.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex::terminal {
namespace {

struct JumpCase {
    std::string_view name;
    std::vector<std::uint64_t> prompts;
    std::size_t offset;
    std::optional<std::size_t> up, down;
};

std::vector<JumpCase> const jump_cases = {
    { "AtTheBottom", { 10, 20, 30 }, 0, 10, std::nullopt },
    { "BetweenPrompts", { 10, 20, 30 }, 15, 20, 10 },
    { "OnAPrompt", { 10, 20, 30 }, 20, 30, 10 },
    { "AtTheOldestPrompt", { 10, 20, 30 }, 30, std::nullopt, 20 },
    { "BelowTheLastPromptGoesToTheBottom", { 10, 20, 30 }, 5, 10, 0 },
    { "NoPrompts", {}, 5, std::nullopt, 0 },
    { "PromptOnTheScreen", { 45 }, 5, std::nullopt, 0 },
};

class PromptJump : public ::testing::TestWithParam<JumpCase> { };

TEST_P(PromptJump, MovesToTheNeighbouringPrompt)
{
    auto const& c = GetParam();
    EXPECT_EQ(prompt_up_offset(c.prompts, 40, c.offset), c.up);
    EXPECT_EQ(prompt_down_offset(c.prompts, 40, c.offset), c.down);
}

// Once the scrollback is full, every new line drops one off the top: the same prompts keep their
// absolute lines while the history length stays put, and those that were dropped are absent.
TEST(PromptJumpFullScrollback, CountsDroppedLines)
{
    std::vector<std::uint64_t> const prompts { 5, 1010, 1020, 1030 };
    // 1000 lines dropped, 40 held: prompts 1010..1030 sit at offsets 30, 20, 10; prompt 5 is gone.
    EXPECT_EQ(prompt_up_offset(prompts, 40, 0, 1000), 10u);
    EXPECT_EQ(prompt_up_offset(prompts, 40, 20, 1000), 30u);
    EXPECT_EQ(prompt_up_offset(prompts, 40, 30, 1000), std::nullopt);
    EXPECT_EQ(prompt_down_offset(prompts, 40, 40, 1000), 30u);
    EXPECT_EQ(prompt_down_offset(prompts, 40, 10, 1000), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pane, PromptJump, ::testing::ValuesIn(jump_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
