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

INSTANTIATE_TEST_SUITE_P(Pane, PromptJump, ::testing::ValuesIn(jump_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
