// The pure steps behind the list overlays: moving the highlighted row with its 12-row window,
// gathering and ranking the command history (exact texts kept, listed on one line),
// highlighting matched characters and spelling key hints.
#include "app/command_history.hpp"
#include "app/overlay.hpp"
#include "app/overlay_parts.hpp"
#include "keymap/resolve.hpp"

#include <gtest/gtest.h>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;

TEST(ListSelection, WrapsAndKeepsTheTwelveRowWindow)
{
    struct Case {
        char const* name;
        std::size_t count, selected, first;
        std::ptrdiff_t step;
        std::size_t want_selected, want_first;
    };
    // The window covers rows first to first + 11 and moves no further than needed to hold the
    // selection. Going down from 11 to 12 gives first = 12 - 11 = 1; going up from 5 to 4 pulls
    // first to 4; wrapping from 0 to 19 gives 19 - 11 = 8. With a count of 0 there is no row to
    // wrap to, so both values stay 0.
    Case const cases[] = {
        { "PrevFromFirstWraps", 3, 0, 0, -1, 2, 0 },
        { "NextFromLastWraps", 3, 2, 0, +1, 0, 0 },
        { "ElevenDownStays", 20, 10, 0, +1, 11, 0 },
        { "TwelfthDownScrolls", 20, 11, 0, +1, 12, 1 },
        { "UpAboveWindowScrolls", 20, 5, 5, -1, 4, 4 },
        { "WrapToEndShowsLastTwelve", 20, 0, 0, -1, 19, 8 },
        { "WrapToStartShowsFirst", 20, 19, 8, +1, 0, 0 },
        { "EmptyListStays", 0, 0, 0, +1, 0, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, because move_list_selection changes both values in place and the case is const.
        std::size_t selected = c.selected, first = c.first;
        move_list_selection(selected, first, c.count, c.step);
        EXPECT_EQ(selected, c.want_selected);
        EXPECT_EQ(first, c.want_first);
    }
    // Eleven moves down from row 0 keep the window at 0, the twelfth moves it to 1.
    std::size_t selected = 0, first = 0;
    // Unlike the table, which starts each case afresh, this carries both values from one move to
    // the next, so an error that builds up over several moves would show.
    for (int i = 0; i < 11; ++i)
        move_list_selection(selected, first, 20, 1);
    EXPECT_EQ(first, 0u);
    move_list_selection(selected, first, 20, 1);
    EXPECT_EQ(selected, 12u);
    EXPECT_EQ(first, 1u);
}

TEST(CommandHistory, BlanksControlCharactersOfLoggedCommands)
{
    struct Case {
        char const* name;
        std::string_view logged, shown;
    };
    // Each control character becomes one space and is not merged with its neighbours, so ESC after
    // a space leaves two. U+009B is two bytes but one character, hence one space; U+00A0 lies just
    // past the C1 range and stays. An ill-formed byte becomes U+FFFD. Literals such as "\x7f" "b"
    // are split because a hex escape would otherwise swallow the following b as another digit.
    Case const cases[] = {
        { "CarriageReturn", "ls\rrm -rf ~", "ls rm -rf ~" },
        { "EscapeSequence", "echo \x1b[31mred", "echo  [31mred" },
        { "Delete", "a\x7f" "b", "a b" },
        { "C1Csi", "x\xC2\x9B" "2J", "x 2J" },
        { "TabAndNewline", "a\tb\nc", "a b c" },
        { "NonBreakingSpaceStays", "a\xC2\xA0" "b", "a\xC2\xA0" "b" },
        { "IllFormed", "a\xFF", "a\xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_command(c.logged), c.shown);
    }
}

TEST(CommandHistory, ListsEachCommandOnceAtItsLatestRunAndRunningOnesLast)
{
    auto const t0 = std::chrono::steady_clock::time_point {} + 1h;
    // The latest "make test" stands in the middle of the input, so neither keeping the first nor
    // keeping the last one met would pass.
    std::vector<HistoryEntry> logged = {
        { "make test", "/a", 0, t0 + 1s }, // pane 1
        { "vim", "/a", std::nullopt, std::nullopt }, // still running
        { "make test", "/b", 2, t0 + 5s }, // pane 2, latest run
        { "ls", "/a", 0, t0 + 3s },
        { "make test", "/a", 0, t0 + 2s },
    };
    // The three runs of "make test" fold into the one that ended at t0 + 5s, which brings its own
    // directory and status, "/b" and 2. "ls" at t0 + 3s follows, and "vim", having no end time,
    // goes last.
    auto const entries = gather_history(logged);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].command, "make test");
    EXPECT_EQ(entries[0].directory, "/b");
    EXPECT_EQ(entries[0].exit_status, 2);
    EXPECT_EQ(entries[1].command, "ls");
    EXPECT_EQ(entries[2].command, "vim");
    EXPECT_TRUE(gather_history({}).empty());
}

// A command keeps its bytes for the re-run and is listed on one line with its breaks marked; the
// same bytes logged exactly in any pane run the same, so its latest listing offers the re-run.
TEST(CommandHistory, KeepsExactTextsAndListsThemOnOneLine)
{
    auto const t0 = std::chrono::steady_clock::time_point {} + 1h;
    // The last field says whether the text was logged exactly. Only the older of the two equal
    // commands has it set, so the flag must survive when the newer run replaces the older one.
    std::vector<HistoryEntry> logged = {
        { "cat > n <<E\nx\nE", "/a", 0, t0 + 1s, true },
        { "cat > n <<E\nx\nE", "/a", 0, t0 + 2s, false },
        { "echo seen", "/a", 0, t0 + 3s, false },
    };
    // The merged here-document counts as run at t0 + 2s, so "echo seen" at t0 + 3s is listed
    // before it.
    auto const entries = gather_history(logged);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].command, "echo seen");
    EXPECT_FALSE(entries[0].rerunnable);
    EXPECT_EQ(entries[1].command, "cat > n <<E\nx\nE");
    EXPECT_EQ(entries[1].shown, "cat > n <<E\u21B5x\u21B5E");
    EXPECT_TRUE(entries[1].rerunnable);
    // The letters need not be adjacent: n and x match across the text between them. "echo seen"
    // has no x and drops out.
    auto const hits = rank_history(entries, "nx", std::nullopt);
    ASSERT_EQ(hits.size(), 1u) << "the query matches the shown form";
    // A hit refers to its entry by position in the list passed in, not by its rank among the hits.
    EXPECT_EQ(hits[0].index, 1u);
}

TEST(CommandHistory, TheActivePanesDirectoryBreaksTiesOnly)
{
    auto const t0 = std::chrono::steady_clock::time_point {} + 1h;
    std::vector<HistoryEntry> const entries = {
        { "git status", "/elsewhere", 0, t0 + 2s },
        { "git status -s", "/work/", 0, t0 + 1s },
        { "git stash", "/work", 0, t0 },
    };
    // Equal scores (the empty query): without a known directory recency decides; with one, the
    // entries run there ("/work/" is the same place) come first.
    auto plain = rank_history(entries, "", std::nullopt);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].index, 0u);
    EXPECT_EQ(plain[1].index, 1u);
    EXPECT_EQ(plain[2].index, 2u);
    // Entries 1 and 2 ran in the given directory and keep their order by recency between
    // themselves; entry 0 falls behind them although it is the newest.
    auto here = rank_history(entries, "", std::string("/work"));
    EXPECT_EQ(here[0].index, 1u);
    EXPECT_EQ(here[1].index, 2u);
    EXPECT_EQ(here[2].index, 0u);
    EXPECT_TRUE(rank_history(entries, "zzz", std::nullopt).empty());
}

TEST(OverlayParts, HighlightsMatchedCharactersAsJoinedByteRuns)
{
    auto const accent = ui::Rgba { 0, 0, 1, 1 };
    // Positions count characters, while the resulting ranges count bytes, with the end exclusive.
    auto ranges = [&](std::string_view text, std::vector<std::size_t> positions) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (auto const& h : highlight_match_chars(text, positions, accent))
            out.emplace_back(h.start, h.end);
        return out;
    };
    using R = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(ranges("Split Right", { 0, 1, 6 }), (R { { 0, 2 }, { 6, 7 } }));
    EXPECT_EQ(ranges("éa", { 0 }), (R { { 0, 2 } }));
    // "é" takes bytes 1 and 2, so it touches the range of "a" and both join into 0 to 3.
    EXPECT_EQ(ranges("aé", { 0, 1 }), (R { { 0, 3 } }));
    // Position 5 lies beyond the text and is ignored rather than producing a range past its end.
    EXPECT_EQ(ranges("ab", { 1, 5 }), (R { { 1, 2 } }));
    auto const style = highlight_match_chars("ab", std::vector<std::size_t> { 0 }, accent).front().style;
    EXPECT_EQ(style.color, accent);
    EXPECT_EQ(style.font_weight, ui::FontWeight::Bold);
}

TEST(OverlayParts, KeyHintsLeaveOutUnboundActions)
{
    auto const keymap = keymap::resolve::resolve_keymap({});
    std::pair<std::string_view, std::string_view> const pairs[] = { { "overlay::confirm", "insert at prompt" },
                                                                    { "overlay::confirm_alt", "run" } };
    auto const hint = keystroke_hint(keymap, pairs);
    // Only labels and separators are checked here, so the default keys can change without breaking
    // the test.
    EXPECT_NE(hint.find("insert at prompt · "), std::string::npos);
    EXPECT_NE(hint.find(" run · "), std::string::npos);

    keymap::ResolvedKeymap only_confirm;
    only_confirm.entries.push_back({ "enter", "overlay::confirm", true, keymap::KeyContext::Overlay });
    // The entry is entered in both the list and the index by action, as a hand-built keymap has no
    // resolver to keep the two in step.
    only_confirm.by_action["overlay::confirm"] = { only_confirm.entries.back() };
    // The unbound action takes its label and separator with it; the separator after the last
    // remaining hint stays.
    EXPECT_EQ(keystroke_hint(only_confirm, pairs), "⏎ insert at prompt · ");
    EXPECT_EQ(keystroke_hint(keymap::ResolvedKeymap {}, pairs), "");
}

}
}
