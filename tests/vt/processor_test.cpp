// Synchronized updates (DEC private mode 2026) as the PTY reader sees them.

#include "support.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

TEST(SyncUpdate, HoldsOutputUntilTheUpdateEnds)
{
    Harness h({ 40, 4 });
    h.feed("before\x1b[?2026hhidden");
    EXPECT_EQ(h.screen(), "before");
    EXPECT_TRUE(h.processor.sync_deadline().has_value());
    EXPECT_EQ(h.processor.sync_bytes_count(), 6u);
    h.feed(" more\x1b[?2026");
    EXPECT_EQ(h.screen(), "before");
    h.feed("l after");
    EXPECT_EQ(h.screen(), "beforehidden more after");
    EXPECT_FALSE(h.processor.sync_deadline().has_value());
    EXPECT_EQ(h.processor.sync_bytes_count(), 0u);
}

TEST(SyncUpdate, EndFoundAtEverySplit)
{
    std::string input = "a\x1b[?2026hb\x1b[1mc\x1b[?2026ld";
    for (std::size_t split = 1; split < input.size(); ++split) {
        Harness h;
        h.feed(input.substr(0, split)).feed(input.substr(split));
        EXPECT_EQ(h.screen(), "abcd") << split;
        EXPECT_FALSE(h.processor.sync_deadline().has_value()) << split;
    }
}

TEST(SyncUpdate, StopAppliesHeldBytes)
{
    Harness h;
    h.feed("\x1b[?2026hheld");
    auto deadline = h.processor.sync_deadline();
    ASSERT_TRUE(deadline.has_value());
    EXPECT_LE(*deadline, Processor::Clock::now() + Processor::sync_timeout);
    h.processor.stop_sync(h.terminal);
    EXPECT_EQ(h.screen(), "held");
    EXPECT_FALSE(h.processor.sync_deadline().has_value());
    // Stopping with nothing open does nothing.
    h.processor.stop_sync(h.terminal);
    EXPECT_EQ(h.screen(), "held");
}

TEST(SyncUpdate, RepeatedBeginExtendsTheDeadline)
{
    Harness h;
    h.feed("\x1b[?2026h");
    auto first = *h.processor.sync_deadline();
    h.feed("x\x1b[?2026h");
    EXPECT_GE(*h.processor.sync_deadline(), first);
    EXPECT_EQ(h.screen(), "");
}

TEST(SyncUpdate, LargeBacklogIsAppliedAtOnce)
{
    Harness h({ 10, 4 });
    h.feed("\x1b[?2026h");
    std::string chunk(64 * 1024, 'x');
    for (std::size_t held = 0; held <= Processor::sync_buffer_limit; held += chunk.size())
        h.feed(chunk);
    EXPECT_LE(h.processor.sync_bytes_count(), Processor::sync_buffer_limit);
    EXPECT_EQ(h.line(2), "xxxxxxxxxx");
}

TEST(SyncUpdate, QueriesInsideAnUpdateAreAnsweredWhenItEnds)
{
    Harness h;
    h.feed("\x1b[?2026h\x1b[c");
    EXPECT_EQ(h.replies(), "");
    h.feed("\x1b[?2026l");
    EXPECT_EQ(h.replies(), "\x1b[?6c");
}

}
}
