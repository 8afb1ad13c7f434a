// Synchronized updates (DEC private mode 2026) as the PTY reader sees them.

#include "support.hpp"

#include <gtest/gtest.h>

#include <random>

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

TEST(SyncUpdate, ManyUpdatesInOneChunkNeedNoDeepStack)
{
    // Each begin/end pair used to nest a call; enough of them overflowed the stack.
    Harness h;
    std::string input;
    for (int i = 0; i < 200'000; ++i)
        input += "\x1b[?2026hx\x1b[?2026h\x1b[?2026l";
    h.feed(input);
    EXPECT_FALSE(h.processor.sync_deadline().has_value());
    EXPECT_EQ(h.line(3), "xxxxxxxxxx");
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

namespace vt::test {
namespace {

TEST(Processor, CountsWhatItDoesNotImplement)
{
    Harness h;
    h.feed("\x1b[5;5y\x1b]777;x\x07\x1b[?99z\x1b[m\x1b]2;t\x07");
    EXPECT_EQ(h.processor.unhandled_count(), 3u);
}

// The parser takes shortcuts for whole UTF-8 runs and whole CSI sequences inside one buffer;
// a stream cut anywhere goes the slow way at the cut and must give the same screen.
TEST(Processor, ScreenDoesNotDependOnHowOutputIsCut)
{
    std::string const input = "plain \x1b[1;38;2;1;2;3mbold\x1b[m \xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80 e\xcc\x81"
                              "\x1b[2;3H\x1b[?25l\x1b]2;t\x07\xe2\x82\x1b[4:3mx\x1b[38:5:9m\xc3\xa9\x1b[Kend\r\n"
                              "\x1b(0qq\x1b(B\x1b[5G\x1b[2@!";
    Harness whole({ 12, 4 });
    whole.feed(input);
    for (std::size_t split = 1; split < input.size(); ++split) {
        Harness h({ 12, 4 });
        h.feed(input.substr(0, split)).feed(input.substr(split));
        ASSERT_EQ(h.all(), whole.all()) << split;
        ASSERT_EQ(h.cursor(), whole.cursor()) << split;
        for (std::int32_t line = 0; line < 4; ++line) {
            for (std::size_t column = 0; column < 12; ++column) {
                CellView a = h.terminal.grid()[Line { line }].view(Column { column });
                CellView b = whole.terminal.grid()[Line { line }].view(Column { column });
                ASSERT_EQ(a.fg, b.fg) << split;
                ASSERT_EQ(a.flags, b.flags) << split;
            }
        }
    }
}


// A work limit stops the parser right after the control function that reached it, whichever path
// parsed that function (the CSI shortcut, the byte-wise CSI, an ESC sequence); text and cheap
// sequences after it wait for the next call.
struct WorkLimitCase {
    std::string_view name, input;
    std::size_t consumed;
};

constexpr WorkLimitCase work_limit_cases[] = {
    { "Repeat", "x\x1b[20bTAIL", 6 },
    { "RepeatCutInItsDigits", "x\x1b[2", 4 },
    { "EraseDisplay", "ab\x1b[2J\x1b[HTAIL", 6 },
    { "AlignmentTest", "\x1b#8TAIL", 3 },
    { "FullReset", "ab\x1b" "cTAIL", 4 },
    { "ScrollUp", "\x1b[3STAIL", 4 },
    { "ControlInsideCsi", "\x1b[2\rJTAIL", 5 },
    { "CheapSequencesDoNotStop", "\x1b[1;31mab\x1b[2;2Hc\r\n", 18 },
};

class WorkLimit : public ::testing::TestWithParam<WorkLimitCase> {};

TEST_P(WorkLimit, StopsAfterTheFunctionThatReachedIt)
{
    auto const& c = GetParam();
    Harness h({ 10, 4 });
    h.feed("x");
    std::size_t const consumed = h.processor.advance(h.terminal, c.input, h.terminal.work() + 1);
    EXPECT_EQ(consumed, c.consumed);
    // The rest, fed later, leaves the screen the uncut stream leaves.
    h.processor.advance(h.terminal, c.input.substr(consumed));
    Harness reference({ 10, 4 });
    reference.feed("x").feed(c.input);
    EXPECT_EQ(h.all(), reference.all());
    EXPECT_EQ(h.cursor(), reference.cursor());
}

INSTANTIATE_TEST_SUITE_P(Processor, WorkLimit, ::testing::ValuesIn(work_limit_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// Fed a byte at a time, the parser takes none of its run shortcuts, so the screen it gives is the
// reference for text that mixes scripts, character sets, controls and marks in one run.
TEST(Processor, RunShortcutsMatchByteAtATimeFeeding)
{
    std::vector<std::string> cases = {
        "\xc3\xa9 a \xce\xb1" "b\xe4\xb8\xad c \xf0\x9f\x98\x80 done",
        "\x1b(0\xc3\xa9qx\xe4\xb8\xadlqk\x1b(B q",                        // line drawing inside a run
        "\x1b)0\x0e\xc3\xa9qq\x0f\xc3\xa9qq",                            // shifted to G1 and back
        "\xc3\xa9" "abcdefghijklmnop\xc3\xa9",                               // a long ASCII stretch
        "\xc3\xa9" "abcdefghijka\xcc\x81\xe4\xb8\xad",                      // a mark at the row's end
        "\xc3\xa9" "a\xc2\x85" "b\xc3\xa9\x7f c",                              // decoded NEL, then DEL
        "\x1b[4h\xc3\xa9" "ab\r\xe4\xb8\xad" "c d\x1b[4l",                     // insert mode
        "\x1b[?7l\xc3\xa9" "abcdefghijklmn\xe4\xb8\xad\x1b[?7h",              // no auto-wrap
    };
    // And random mixtures of such pieces and of CSI sequences, which have a shortcut of their own.
    static char const* const pieces[] = { "a", "q", " ", "abcdefghij", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
        "\xcc\x81", "\xef\xb8\x8f", "\xc2\x85", "\x7f", "\r\n", "\x1b(0", "\x1b(B", "\x0e", "\x0f", "\x1b)0",
        "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b[1;31m", "\x1b[m", "\x1b[3G", "\xe2\x82",
        "\x1b[38;5;200m", "\x1b[48:2::1:2:3m", "\x1b[4:3m", "\x1b[2;5H", "\x1b[99999;1H", "\x1b[;5H", "\x1b[3;H", "\x1b[1;2;3;" };
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        std::string input;
        for (int k = 0; k < 40; ++k)
            input += pieces[random() % std::size(pieces)];
        cases.push_back(input);
    }
    for (std::string const& input : cases) {
        Harness whole({ 12, 4 });
        whole.feed(input);
        Harness bytes({ 12, 4 });
        for (char c : input)
            bytes.feed(std::string_view(&c, 1));
        ASSERT_EQ(bytes.all(), whole.all()) << input;
        ASSERT_EQ(bytes.cursor(), whole.cursor()) << input;
        for (std::int32_t line = 0; line < 4; ++line) {
            for (std::size_t column = 0; column < 12; ++column) {
                CellView a = bytes.terminal.grid()[Line { line }].view(Column { column });
                CellView b = whole.terminal.grid()[Line { line }].view(Column { column });
                ASSERT_EQ(a.flags, b.flags) << input << " at " << line << "," << column;
                ASSERT_EQ(a.fg, b.fg) << input << " at " << line << "," << column;
                ASSERT_EQ(a.bg, b.bg) << input << " at " << line << "," << column;
                ASSERT_EQ(a.zerowidth(), b.zerowidth()) << input << " at " << line << "," << column;
            }
        }
    }
}

}
}
