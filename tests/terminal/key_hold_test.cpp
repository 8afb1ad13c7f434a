/*
 * Checks a buffer that keeps the user's keys back while a hold runs and hands them out in order
 * once it ends. start() opens the hold at a given time, take() says whether it kept an input, and
 * written() and refused() report events that can end the hold. release() is then asked with the
 * current time and returns what was kept, or nothing while the hold still runs. The tests pass
 * their own times, so none of them sleeps.
 */
#include "terminal/key_hold.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvex::terminal;
using namespace std::chrono_literals;

namespace {

loop_msg::Input input(std::string bytes, loop_msg::InputSource source = loop_msg::InputSource::User)
{
    return loop_msg::Input { std::move(bytes), 0, source };
}

// Copies each view into its own string, so the result does not depend on the deque, which at the
// call below is a temporary returned by release().
std::vector<std::string> texts(std::deque<loop_msg::Input> const& inputs)
{
    std::vector<std::string> all;
    for (auto const& i : inputs)
        all.emplace_back(i.view());
    return all;
}

// How a hold ends: by the terminal's status answer written, the shell's refusal, or the limit.
enum class End { Answer, Refusal, Limit };

struct HoldCase {
    char const* name;
    End end;
};

class KeyHoldEnds : public ::testing::TestWithParam<HoldCase> {};

}

TEST(KeyHold, PassesEverythingWhileNoHoldRuns)
{
    KeyHold hold;
    auto key = input("x");
    EXPECT_FALSE(hold.take(key));
    EXPECT_EQ(key.view(), "x");
    EXPECT_FALSE(hold.deadline());
    EXPECT_TRUE(hold.release(KeyHold::Clock::now()).empty());
}

TEST(KeyHold, HoldsOnlyTheUsersInput)
{
    KeyHold hold;
    auto const t0 = KeyHold::Clock::now();
    hold.start(t0);
    auto reply = input(std::string(KeyHold::status_answer), loop_msg::InputSource::Reply);
    auto request = input("\x18q", loop_msg::InputSource::Request);
    EXPECT_FALSE(hold.take(reply)) << "the status answer must never wait behind held keys";
    EXPECT_FALSE(hold.take(request));
    auto key = input("m");
    EXPECT_TRUE(hold.take(key));
    EXPECT_EQ(hold.deadline(), t0 + KeyHold::limit);
}

TEST_P(KeyHoldEnds, ReleasesInOrderOnlyOnceEnded)
{
    KeyHold hold;
    auto const t0 = KeyHold::Clock::now();
    hold.start(t0);
    for (auto const* typed : { "b", "c", "\x1b[A", "d" }) {
        auto key = input(typed);
        ASSERT_TRUE(hold.take(key));
    }
    // Not yet: another reply written, another program's output, a moment before the limit.
    hold.written(loop_msg::InputSource::Reply, "\x1b[?62;22c");
    // The right bytes from the wrong source: the answer ends a hold only when it is written as a
    // Reply, so a user pasting the same bytes cannot end it.
    hold.written(loop_msg::InputSource::User, KeyHold::status_answer);
    EXPECT_TRUE(hold.release(t0 + 10ms).empty());
    EXPECT_TRUE(hold.holding());

    auto now = t0 + 20ms;
    switch (GetParam().end) {
    case End::Answer:
        hold.written(loop_msg::InputSource::Reply, KeyHold::status_answer);
        break;
    case End::Refusal:
        hold.refused();
        break;
    case End::Limit:
        // The limit is inclusive: one millisecond earlier still gives nothing, while exactly t0 +
        // limit releases the keys.
        EXPECT_TRUE(hold.release(t0 + KeyHold::limit - 1ms).empty());
        now = t0 + KeyHold::limit;
        break;
    }
    EXPECT_EQ(texts(hold.release(now)), (std::vector<std::string> { "b", "c", "\x1b[A", "d" }));
    EXPECT_FALSE(hold.holding());
    // Typed after the hold: straight on.
    auto key = input("e");
    EXPECT_FALSE(hold.take(key));
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeyHoldEnds,
                         ::testing::Values(HoldCase { "answer", End::Answer }, HoldCase { "refusal", End::Refusal },
                                           HoldCase { "limit", End::Limit }),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(KeyHold, AnEndBeforeAnyHoldDoesNotCutTheNextShort)
{
    KeyHold hold;
    // Both ends arrive while no hold runs. If either were remembered, the release 1ms after
    // start() would already hand out "k".
    hold.refused();
    hold.written(loop_msg::InputSource::Reply, KeyHold::status_answer);
    auto const t0 = KeyHold::Clock::now();
    hold.start(t0);
    auto key = input("k");
    ASSERT_TRUE(hold.take(key));
    EXPECT_TRUE(hold.release(t0 + 1ms).empty());
}
