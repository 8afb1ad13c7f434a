// Copy mode on a terminal fed real output: entering and leaving vi mode, and the keys.
#include "terminal/copy_mode.hpp"

#include "../vt/support.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

// Forty numbered lines on a screen of ten, vi mode on with the cursor on the last one.
class CopyModeKeys : public ::testing::Test {
protected:
    CopyModeKeys()
    {
        for (int i = 1; i <= 40; ++i)
            h.feed("line " + std::to_string(i) + (i < 40 ? "\r\n" : ""));
        // EXPECT because GoogleTest's fatal assertions return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(start_vi_mode(h.terminal));
    }

    // Space-separated keys: a single character is typed text, "ctrl-x" is x with control, other
    // words are key names.
    CopyModeEffect keys(std::string_view sequence)
    {
        // Only the effect of the last key is returned; the effects of earlier keys in the sequence
        // are dropped.
        CopyModeEffect effect = CopyModeEffect::None;
        while (!sequence.empty()) {
            auto const end = sequence.find(' ');
            std::string_view key = sequence.substr(0, end);
            // Without another space this was the last key, and the empty view ends the loop.
            sequence = end == std::string_view::npos ? std::string_view {} : sequence.substr(end + 1);
            KeyPress press { key, std::nullopt, {} };
            if (key.starts_with("ctrl-")) {
                press.key = key.substr(5);
                press.modifiers.control = true;
            } else if (key.size() == 1) {
                // Named keys such as "escape" and keys with control carry no text, only a key
                // name.
                press.text = key;
            }
            effect = copy_mode_key(state, h.terminal, press);
        }
        return effect;
    }
    vt::Point cursor() const { return h.terminal.vi_cursor(); }

    // Twelve columns by ten lines. As a member it is built before the constructor body feeds it.
    vt::test::Harness h { { 12, 10 } };
    // Lives as long as the fixture, so a count or a half-typed command carries over from one call
    // of keys to the next.
    CopyModeState state;
};

TEST_F(CopyModeKeys, CountsRepeatMotionsAndAreCapped)
{
    auto const start = cursor();
    keys("1 2 k");
    EXPECT_EQ(cursor().line, start.line - 12);
    // The motion used the count up, so the next key starts afresh.
    EXPECT_FALSE(state.count);

    keys("9 9 9 9 9 9 9");
    EXPECT_EQ(state.count, max_copy_mode_count);
    // Drops the pending count; otherwise the 0 below would be read as another digit.
    keys("escape");

    keys("l l l 0");
    EXPECT_EQ(cursor().column.value, 0u) << "0 without a count is the first column";
    // After a digit, 0 extends the count: 5 × 10 + 0 = 50. Home then does the same and makes it
    // 500.
    keys("5 0");
    EXPECT_EQ(state.count, 50u);
    keys("home");
    EXPECT_EQ(state.count, 500u) << "home is the 0 key";
}

TEST_F(CopyModeKeys, TwoKeyCommands)
{
    keys("g g");
    EXPECT_EQ(cursor(), (vt::Point { h.terminal.topmost_line(), vt::Column { 0 } }));
    EXPECT_EQ(h.terminal.display_offset(), h.terminal.history_size());

    keys("g G");
    EXPECT_EQ(cursor(), (vt::Point { h.terminal.bottommost_line(), vt::Column { 0 } }));
    EXPECT_EQ(h.terminal.display_offset(), 0u) << "g then G is a plain G";

    keys("k");
    EXPECT_EQ(keys("y"), CopyModeEffect::None) << "y without a selection waits for a second y";
    EXPECT_EQ(keys("y"), CopyModeEffect::YankLine);
    // Yanking a line selects all of it, line break included, and leaves the copying to whoever
    // receives the effect.
    EXPECT_EQ(h.terminal.selection_to_string(), "line 39\n");
}

TEST_F(CopyModeKeys, VisualSelectionsToggleAndEscapeClearsBeforeLeaving)
{
    keys("v h v");
    EXPECT_FALSE(h.terminal.selection()) << "v clears its own non-empty selection";
    // A plain mouse click leaves an empty simple selection: v starts a new one over it.
    h.terminal.set_selection(vt::Selection(vt::SelectionType::Simple, cursor(), vt::Side::Left));
    keys("v");
    EXPECT_EQ(selection_kind(h.terminal), 1);
    EXPECT_EQ(h.terminal.selection_to_string(), "0");
    // Escape clears the selection and l goes back to column 7, so the next selection spans columns
    // 7 to 5 and reads "40" without the blank cell.
    keys("escape l");

    keys("v h h");
    EXPECT_EQ(selection_kind(h.terminal), 1);
    EXPECT_EQ(h.terminal.selection_to_string(), "40");
    keys("V");
    EXPECT_EQ(selection_kind(h.terminal), 2) << "V replaces a simple selection with lines";
    keys("V");
    EXPECT_EQ(selection_kind(h.terminal), 0);
    keys("ctrl-v");
    EXPECT_EQ(selection_kind(h.terminal), 3);
    // The selection is still there afterwards, which is why the first escape below clears it and
    // only the second leaves.
    EXPECT_EQ(keys("y"), CopyModeEffect::CopySelection) << "y with a selection copies it";

    EXPECT_EQ(keys("escape"), CopyModeEffect::None);
    EXPECT_FALSE(h.terminal.selection());
    EXPECT_EQ(keys("escape"), CopyModeEffect::Leave);
}

TEST_F(CopyModeKeys, HalfPageMovesViewAndCursorAndTheSelectionFollows)
{
    keys("V ctrl-u");
    EXPECT_EQ(h.terminal.display_offset(), 5u);
    // The scroll keeps the cursor in view (line 4), then it moves up half a screen.
    EXPECT_EQ(cursor().line.value, -1);
    EXPECT_EQ(h.terminal.selection_to_string(), "line 30\nline 31\nline 32\nline 33\nline 34\nline 35\n"
                                                "line 36\nline 37\nline 38\nline 39\nline 40\n");
    keys("ctrl-d");
    EXPECT_EQ(h.terminal.display_offset(), 0u);
    EXPECT_EQ(cursor().line.value, 5);
    EXPECT_EQ(h.terminal.selection_to_string(), "line 36\nline 37\nline 38\nline 39\nline 40\n");
}

TEST_F(CopyModeKeys, RepeatedSearchFollowsTheStoredDirection)
{
    // The flag false stores a backward search. Stepping the opposite way does not change it, so
    // one object serves both steps.
    CopyModeSearch const backward { "(?i)line 3", false };
    keys("k 0"); // at the start of "line 39"
    copy_mode_search_step(backward, h.terminal, SearchRepeat::Same);
    EXPECT_EQ(cursor().line.value, 9 - 2) << "n after ? finds line 38";
    copy_mode_search_step(backward, h.terminal, SearchRepeat::Opposite);
    EXPECT_EQ(cursor().line.value, 9 - 1) << "N after ? goes forward to line 39";
}

TEST(CopyModeEntry, IsRefusedOnTheAlternateScreen)
{
    vt::test::Harness h({ 10, 4 });
    // Private mode 1049 switches to the alternate screen.
    h.feed("\x1b[?1049h");
    EXPECT_FALSE(start_vi_mode(h.terminal));
    EXPECT_FALSE(h.terminal.has_mode(vt::Mode::ViMode));
}

TEST(CopyModeEntry, PutsTheViCursorAtTheTopOfAViewScrolledPastTheCursor)
{
    vt::test::Harness h({ 10, 4 });
    for (int i = 0; i < 20; ++i)
        h.feed("x\r\n");
    // Eight lines back, the view shows lines -8 to -5, and the terminal's own cursor on the bottom
    // line is out of sight.
    h.terminal.scroll_display(vt::Scroll::delta(8));
    // Set beforehand to show that entering vi mode drops a selection already made.
    h.terminal.set_selection(vt::Selection(vt::SelectionType::Lines, {}, vt::Side::Left));
    ASSERT_TRUE(start_vi_mode(h.terminal));
    EXPECT_EQ(h.terminal.vi_cursor(), (vt::Point { vt::Line { -8 }, vt::Column { 0 } }));
    EXPECT_FALSE(h.terminal.selection());

    stop_vi_mode(h.terminal);
    EXPECT_FALSE(h.terminal.has_mode(vt::Mode::ViMode));
    // Leaving also scrolls the view back down to the live screen.
    EXPECT_EQ(h.terminal.display_offset(), 0u);
}

}
}
