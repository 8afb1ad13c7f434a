// Scenario tests of the terminal state: bytes in, screen text, cursor, attributes, modes and
// replies out, one table per family of control functions. The screen is 10 columns by 4 lines.

#include "support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vt::test {
namespace {

struct ScreenCase {
    char const* name;
    std::string_view input;
    std::string_view screen;
    std::int32_t line;
    std::size_t column;
};

void PrintTo(ScreenCase const& c, std::ostream* os) { *os << c.name; }

class Screen : public ::testing::TestWithParam<ScreenCase> { };

TEST_P(Screen, TextAndCursor)
{
    Harness h;
    h.feed(GetParam().input);
    EXPECT_EQ(h.screen(), GetParam().screen);
    EXPECT_EQ(h.broken_wide_pairs(), "");
    EXPECT_EQ(h.cursor(), (Point { Line { GetParam().line }, Column { GetParam().column } }));
}

// The parser's shortcuts apply only to what one read holds: the same bytes cut anywhere must
// leave the same screen.
TEST_P(Screen, SameAtEverySplit)
{
    std::string_view const input = GetParam().input;
    for (std::size_t split = 1; split < input.size(); ++split) {
        Harness h;
        h.feed(input.substr(0, split)).feed(input.substr(split));
        ASSERT_EQ(h.screen(), GetParam().screen) << "split at " << split;
        ASSERT_EQ(h.cursor(), (Point { Line { GetParam().line }, Column { GetParam().column } })) << "split at " << split;
    }
}

std::string name_of(::testing::TestParamInfo<ScreenCase> const& info) { return info.param.name; }

// A screen filled with four distinct rows, used by the editing cases.
#define FILLED "abcdefghij\r\nklmnopqrst\r\nuvwxyz0123\r\n456789ABCD"

// clang-format off
ScreenCase const printing[] = {
    {"Wraps",                 "abcdefghijKL",             "abcdefghij\nKL", 1, 2},
    {"PendingWrapHoldsCursor", "abcdefghij",              "abcdefghij", 0, 9},
    {"CarriageReturnClearsPendingWrap", "abcdefghij\rX",  "Xbcdefghij", 0, 1},
    {"NoAutowrapOverwritesLastColumn", "\x1b[?7labcdefghijKL", "abcdefghiL", 0, 9},
    // The last column leaves a wrap pending without auto-wrap too, as in xterm: a combining mark
    // joins the character written there, and after auto-wrap is turned back on text goes on in
    // the next row.
    {"NoAutowrapKeepsMarkOnLastColumn", "\x1b[?7l\x1b[1;10He\xcc\x81", "         e\xcc\x81", 0, 9},
    {"NoAutowrapOverwriteDropsMark", "\x1b[?7l\x1b[1;9Hab\xcc\x81X", "        aX", 0, 9},
    {"AutowrapBackOnWrapsPending", "\x1b[?7l\x1b[1;9Hab\x1b[?7hXY", "        ab\nXY", 1, 2},
    {"EraseLineEndsPendingWrap", "abcdefghij\x1b[KX",     "abcdefghiX", 0, 9},
    // Every erase of the cursor's line ends a pending wrap, as in xterm, not only EL 0 and ED 0.
    {"EraseLineLeftEndsPendingWrap", "abcdefghij\x1b[1KX",  "         X", 0, 9},
    {"EraseLineAllEndsPendingWrap", "abcdefghij\x1b[2KX",   "         X", 0, 9},
    {"EraseAboveEndsPendingWrap", "abcdefghij\x1b[1JX",     "         X", 0, 9},
    {"EraseAllEndsPendingWrap", "abcdefghij\x1b[2JX",       "         X", 0, 9},
    {"EraseCharsEndsPendingWrap", "abcdefghij\x1b[XX",    "abcdefghiX", 0, 9},
    {"LinefeedKeepsColumn",   "ab\ncd",                   "ab\n  cd", 1, 4},
    {"NewLineMode",           "\x1b[20hab\ncd",           "ab\ncd", 1, 2},
    {"ScrollsAtBottom",       "1\r\n2\r\n3\r\n4\r\n5",    "2\n3\n4\n5", 3, 1},
    {"Backspace",             "abc\b\bX",                 "aXc", 0, 2},
    {"BackspaceStopsAtZero",  "\b\bX",                    "X", 0, 1},
    {"Tab",                   "a\tb",                     "a       b", 0, 9},
    {"TabStopsAtLastColumn",  "\t\t\tX",                  "         X", 0, 9},
    {"ClearedTabStop",        "\x1b[3g\tX",               "         X", 0, 9},
    {"SetTabStop",            "\x1b[3g\x1b[4G\x1bH\rA\tB", "A  B", 0, 4},
    {"BackTab",               "\x1b[10G\x1b[ZX",          "        X", 0, 9},
    {"WideCharacter",         "a\xe4\xb8\xad" "b",         "a\xe4\xb8\xad" "b", 0, 4},
    {"WideCharacterWraps",    "abcdefghi\xe4\xb8\xad",     "abcdefghi\n\xe4\xb8\xad", 1, 2},
    // The last column a wide character skips keeps what it held, as in xterm.
    {"WideCharacterSkipsLastColumn", "XXXXXXXXXX\rabcdefghi\xe4\xb8\xad", "abcdefghiX\n\xe4\xb8\xad", 1, 2},
    {"WideRunSkipsLastColumn", "XXXXXXXXXX\rabcdefghi\xe4\xb8\xad\xe4\xb8\xad", "abcdefghiX\n\xe4\xb8\xad\xe4\xb8\xad", 1, 4},
    {"OverwriteHalfOfWide",   "\xe4\xb8\xad\rx",           "x", 0, 1},
    {"OverwriteRightHalf",    "\xe4\xb8\xad\x1b[2Gx",      " x", 0, 2},
    {"CombiningMark",         "e\xcc\x81x",                "e\xcc\x81x", 0, 2},
    // Conjoining Hangul vowels and finals join the syllable's leading consonant, as glibc has it.
    {"ConjoiningHangulJamo",  "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8x", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8x", 0, 3},
    {"CombiningAfterWrap",    "abcdefghij\xcc\x81",        "abcdefghij\xcc\x81", 0, 9},
    {"Placeholder",           "\xf4\x8e\xbb\xae" "a",      "\xf4\x8e\xbb\xae" "a", 0, 2},
    {"DecSpecialGraphics",    "\x1b(0qx\x1b(Bq",           "\xe2\x94\x80\xe2\x94\x82q", 0, 3},
    {"ShiftOut",              "\x1b)0a\x0eq\x0fq",         "a\xe2\x94\x80q", 0, 3},
    {"InsertMode",            "abc\x1b[4h\x1b[1GX",        "Xabc", 0, 1},
    {"Repeat",                "ab\x1b[3b",                 "abbbb", 0, 5},
    {"RepeatWithoutCharacter", "\x1b[3bX",                 "X", 0, 1},
    // REP repeats only a graphic character directly before it.
    {"RepeatAfterControl",    "a\r\x1b[3b",                "a", 0, 0},
    {"RepeatAfterSequence",   "a\x1b[1m\x1b[3b",           "a", 0, 1},
    {"RepeatAfterRepeat",     "a\x1b[2b\x1b[2b",           "aaa", 0, 3},
    // More repetitions than the screen holds scroll like as many characters would.
    {"RepeatPastTheScreen",   "x\x1b[45b",                 "xxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxxx\nxxxxxx", 3, 6},
    {"RepeatWithoutAutowrap", "\x1b[?7l\x1b[1;8Hx\x1b[65535b", "       xxx", 0, 9},
    {"RepeatWide",            "\xe4\xb8\xad\x1b[5b",     "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\n\xe4\xb8\xad", 1, 2},
    // IND moves down without a carriage return even in line feed/new line mode.
    {"IndexIgnoresNewLineMode", "\x1b[20hab\x1b" "Dc",     "ab\n  c", 1, 3},
    {"LinefeedInNewLineMode", "\x1b[20hab\x0b" "c",         "ab\nc", 1, 1},
    {"Substitute",            "a\x1a" "b",                 "a\xef\xbf\xbd" "b", 0, 3},
    {"MalformedUtf8",         "a\xe2\x82" "b",             "a\xef\xbf\xbd" "b", 0, 3},
    // U+0080..U+009F in UTF-8 are not C1 controls: NEL moves nothing, HTS sets no tab stop, and
    // the 32 of them are dropped alike.
    {"Utf8NelIsNoControl",    "ab\xc2\x85" "cd",           "abcd", 0, 4},
    {"Utf8HtsIsNoControl",    "\x1b[3g\x1b[1;7H\xc2\x88\r\tA", "         A", 0, 9},
    {"Utf8C1AllDropped",      "a\xc2\x80\xc2\x81\xc2\x82\xc2\x83\xc2\x84\xc2\x85\xc2\x86\xc2\x87\xc2\x88\xc2\x89"
                              "\xc2\x8a\xc2\x8b\xc2\x8c\xc2\x8d\xc2\x8e\xc2\x8f\xc2\x90\xc2\x91\xc2\x92\xc2\x93"
                              "\xc2\x94\xc2\x95\xc2\x96\xc2\x97\xc2\x98\xc2\x99\xc2\x9a\xc2\x9b\xc2\x9c\xc2\x9d"
                              "\xc2\x9e\xc2\x9f" "b", "ab", 0, 2},
    {"Utf8C1InsideWideRun",   "\xe4\xb8\xad\xc2\x84\xe4\xb8\xad", "\xe4\xb8\xad\xe4\xb8\xad", 0, 4},
    {"ScreenAlignment",       "\x1b#8",                    "EEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE", 0, 0},
};

ScreenCase const motion[] = {
    {"CupDefaultIsHome",      "abc\x1b[H",                 "abc", 0, 0},
    {"Cup",                   "\x1b[3;4H",                 "", 2, 3},
    {"CupClamps",             "\x1b[99;99H",               "", 3, 9},
    // Colon sub-parameters belong to SGR; elsewhere the sequence is ignored.
    {"CupWithSubParameter",   "\x1b[3:2H",                 "", 0, 0},
    {"CufWithSubParameter",   "\x1b[2C\x1b[3:1C",          "", 0, 2},
    {"CuuStopsAtTop",         "\x1b[3;1H\x1b[9A",          "", 0, 0},
    {"CudStopsAtBottom",      "\x1b[9B",                   "", 3, 0},
    {"CufCub",                "\x1b[5C\x1b[2D",            "", 0, 3},
    {"CubFromPendingWrap",    "abcdefghij\x1b[D",          "abcdefghij", 0, 8},
    {"ChaHpaVpa",             "\x1b[5G\x1b[3d",            "", 2, 4},
    {"CnlCpl",                "\x1b[5G\x1b[2E\x1b[5G\x1b[F", "", 1, 0},
    {"RegionStopsCuu",        "\x1b[2;3r\x1b[3;1H\x1b[9A", "", 1, 0},
    {"RegionStopsCud",        "\x1b[2;3r\x1b[2;1H\x1b[9B", "", 2, 0},
    {"OriginMode",            "\x1b[2;3r\x1b[?6h\x1b[1;1H", "", 1, 0},
    {"OriginModeClamps",      "\x1b[2;3r\x1b[?6h\x1b[9;1H", "", 2, 0},
    {"SaveRestore",           "\x1b[2;5H\x1b" "7\x1b[H\x1b" "8", "", 1, 4},
    {"ScoSaveRestore",        "\x1b[2;5H\x1b[s\x1b[H\x1b[u", "", 1, 4},
    // Without left/right margin mode, CSI s saves the cursor whatever its parameters.
    {"ScoSaveWithParameters", "\x1b[2;5H\x1b[2;8s\x1b[H\x1b[uZ", "\n    Z", 1, 5},
    {"SaveRestoreMode1048",   "\x1b[2;5H\x1b[?1048h\x1b[4;9H\x1b[?1048l@", "\n    @", 1, 5},
    // The scroll margins belong to the terminal: switching screens either way keeps them.
    {"EnteringAltKeepsMargins1049", "\x1b[2;3r\x1b[?1049h\x1b[3;1H\n\nA", "\n\nA", 2, 1},
    {"EnteringAltKeepsMargins47", "\x1b[2;3r\x1b[?47h\x1b[3;1H\n\nA", "\n\nA", 2, 1},
    {"LeavingAltKeepsMargins1049", "\x1b[2;3r\x1b[?1049h\x1b[?1049l\x1b[3;1H\n\nA", "\n\nA", 2, 1},
    {"LeavingAltKeepsMargins1047", "\x1b[2;3r\x1b[?1047h\x1b[?1047l\x1b[3;1H\n\nA", "\n\nA", 2, 1},
    {"RestoreWithoutSave",    "\x1b[2;5H\x1b" "8",         "", 0, 0},
    {"RestoreKeepsCharsets",  "\x1b(0\x1b)0\x0e\x1b" "7\x1b(B\x0f\x1b" "8q", "\xe2\x94\x80", 0, 1},
    // Leaving the alternate screen with 1049 restores the cursor also from the main screen.
    {"Leave1049OnMainRestores", "\x1b[2;2H\x1b" "7\x1b[4;4H\x1b[?1049lY", "\n Y", 1, 2},
    {"Leave1049TwiceRestoresTwice", "ab\x1b[3;4H\x1b[?1049h\x1b[?1049l\x1b[1;1H\x1b[?1049lY", "ab\n\n   Y", 2, 4},
    {"RestoreKeepsPendingWrap", "abcdefghij\x1b" "7\x1b[H\x1b" "8X", "abcdefghij\nX", 1, 1},
    // Origin mode is saved too: CUP after DECRC is relative to the region again.
    {"RestoreKeepsOriginMode", "\x1b[2;3r\x1b[?6h\x1b" "7\x1b[?6l\x1b" "8\x1b[HX", "\nX", 1, 1},
    // A soft reset leaves the screen and the cursor but turns wrapping back on.
    {"SoftResetTurnsWrapOn",  "\x1b[?7l\x1b[1;9H\x1b[!pabcd", "        ab\ncd", 1, 2},
    {"ReverseIndexAtTop",     "a\x1bMb",                   " b\na", 0, 2},
    {"IndexAndNextLine",      "ab\x1b" "Dc\x1b" "Ed",      "ab\n  c\nd", 2, 1},
};

ScreenCase const editing[] = {
    // Counts far past the screen clamp to the lines and cells that exist.
    {"InsertLinesPastTheScreen", FILLED "\x1b[2;3H\x1b[65535L", "abcdefghij", 1, 0},
    {"DeleteLinesPastTheScreen", FILLED "\x1b[2;3H\x1b[65535M", "abcdefghij", 1, 0},
    {"ScrollUpPastTheScreen", FILLED "\x1b[65535S",            "", 3, 9},
    {"ScrollDownPastTheScreen", FILLED "\x1b[65535T",          "", 3, 9},
    {"InsertCellsPastTheRow", FILLED "\x1b[1;3H\x1b[65535@",   "ab\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 2},
    {"DeleteCellsPastTheRow", FILLED "\x1b[1;3H\x1b[65535P",   "ab\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 2},
    {"EraseLineRight",        FILLED "\x1b[1;4H\x1b[K",    "abc\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 3},
    {"EraseLineLeft",         FILLED "\x1b[1;4H\x1b[1K",   "    efghij\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 3},
    {"EraseLineAll",          FILLED "\x1b[1;4H\x1b[2K",   "\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 3},
    {"EraseBelow",            FILLED "\x1b[2;4H\x1b[J",    "abcdefghij\nklm", 1, 3},
    {"EraseAbove",            FILLED "\x1b[2;4H\x1b[1J",   "\n    opqrst\nuvwxyz0123\n456789ABCD", 1, 3},
    {"EraseAll",              FILLED "\x1b[2J",            "", 3, 9},
    {"EraseChars",            FILLED "\x1b[1;2H\x1b[3X",   "a   efghij\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 1},
    {"DeleteChars",           FILLED "\x1b[1;2H\x1b[3P",   "aefghij\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 1},
    {"InsertBlanks",          FILLED "\x1b[1;2H\x1b[3@",   "a   bcdefg\nklmnopqrst\nuvwxyz0123\n456789ABCD", 0, 1},
    {"InsertLines",           FILLED "\x1b[2;4H\x1b[L",    "abcdefghij\n\nklmnopqrst\nuvwxyz0123", 1, 0},
    {"DeleteLines",           FILLED "\x1b[2;4H\x1b[2M",   "abcdefghij\n456789ABCD", 1, 0},
    {"InsertLinesInRegion",   FILLED "\x1b[2;3r\x1b[2;1H\x1b[L", "abcdefghij\n\nklmnopqrst\n456789ABCD", 1, 0},
    {"DeleteLinesOutsideRegion", FILLED "\x1b[2;3r\x1b[4;1H\x1b[M", "abcdefghij\nklmnopqrst\nuvwxyz0123\n456789ABCD", 3, 0},
    {"ScrollUp",              FILLED "\x1b[S",             "klmnopqrst\nuvwxyz0123\n456789ABCD", 3, 9},
    {"ScrollDown",            FILLED "\x1b[2T",            "\n\nabcdefghij\nklmnopqrst", 3, 9},
    {"RegionScrollsOnLinefeed", FILLED "\x1b[2;3r\x1b[3;1H\nX", "abcdefghij\nuvwxyz0123\nX\n456789ABCD", 2, 1},
    {"RegionReverseIndex",    FILLED "\x1b[2;3r\x1b[2;1H\x1bM", "abcdefghij\n\nklmnopqrst\n456789ABCD", 1, 0},
    {"InvalidRegionIgnored",  FILLED "\x1b[3;2r\x1b[4;1H\n", "klmnopqrst\nuvwxyz0123\n456789ABCD", 3, 0},
    {"DeleteHalfOfWide",      "a\xe4\xb8\xad" "b\x1b[3G\x1b[P", "a b", 0, 2},
    // Editing next to a wide character moves it whole or blanks both halves, never one.
    {"InsertBeforeWide",      "a\xe4\xb8\xad" "b\x1b[2G\x1b[@", "a \xe4\xb8\xad" "b", 0, 1},
    {"InsertOnSpacer",        "a\xe4\xb8\xad" "b\x1b[3G\x1b[@", "a   b", 0, 2},
    {"InsertPushesWideOff",   "abcdefgh\xe4\xb8\xad\x1b[1G\x1b[@", " abcdefgh", 0, 0},
    {"DeleteUpToSpacer",      "ab\xe4\xb8\xad" "c\x1b[1G\x1b[3P", " c", 0, 0},
    {"EraseWideHalf",         "a\xe4\xb8\xad" "b\x1b[2G\x1b[X", "a  b", 0, 1},
    {"EraseUpToWideHalf",     "ab\xe4\xb8\xad" "c\x1b[1G\x1b[3X", "    c", 0, 0},
    {"EraseLeftToWideHalf",   "a\xe4\xb8\xad" "b\x1b[2G\x1b[1K", "   b", 0, 1},
    {"EraseRightFromSpacer",  "a\xe4\xb8\xad" "b\x1b[3G\x1b[K", "a", 0, 2},
    {"InsertModeOnSpacer",    "a\xe4\xb8\xad" "b\x1b[3G\x1b[4hx", "a x b", 0, 3},
    {"InsertModePushesWideOff", "abcdefgh\xe4\xb8\xad\x1b[1G\x1b[4hx", "xabcdefgh", 0, 1},
    {"SelectiveErase",        "a\x1b[1\"qbc\x1b[0\"qd\x1b[1;1H\x1b[?2K", " bc", 0, 0},
    // DECSC saves the protection with the attributes, and DECRC brings it back.
    {"RestoredProtection",    "\x1b[1\"q\x1b" "7\x1b[0\"q\x1b" "8a\x1b[1;1H\x1b[?2K", "a", 0, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Printing, Screen, ::testing::ValuesIn(printing), name_of);
INSTANTIATE_TEST_SUITE_P(Motion, Screen, ::testing::ValuesIn(motion), name_of);
INSTANTIATE_TEST_SUITE_P(Editing, Screen, ::testing::ValuesIn(editing), name_of);

// SGR ---------------------------------------------------------------------------------------------

struct SgrCase {
    char const* name;
    std::string_view input;
    Color fg;
    Color bg;
    CellFlags flags;
    std::optional<Color> underline_color = std::nullopt;
};

void PrintTo(SgrCase const& c, std::ostream* os) { *os << c.name; }

constexpr Color fg = default_foreground;
constexpr Color bg = default_background;
constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color::rgb({ r, g, b }); }

// clang-format off
SgrCase const sgr_cases[] = {
    {"Reset",            "\x1b[1;31m\x1b[m",           fg, bg, CellFlags::None},
    {"Attributes",       "\x1b[1;2;3;7;8;9m",          fg, bg, CellFlags::Bold | CellFlags::Dim | CellFlags::Italic | CellFlags::Inverse | CellFlags::Hidden | CellFlags::Strikeout},
    {"AttributesOff",    "\x1b[1;2;3;4;7;8;9m\x1b[22;23;24;27;28;29m", fg, bg, CellFlags::None},
    {"Named",            "\x1b[31;42m",                Color::named(NamedColor::Red), Color::named(NamedColor::Green), CellFlags::None},
    {"Bright",           "\x1b[91;102m",               Color::named(NamedColor::BrightRed), Color::named(NamedColor::BrightGreen), CellFlags::None},
    {"DefaultColours",   "\x1b[31;42m\x1b[39;49m",     fg, bg, CellFlags::None},
    {"Indexed",          "\x1b[38;5;200;48;5;17m",     Color::indexed(200), Color::indexed(17), CellFlags::None},
    {"IndexedColon",     "\x1b[38:5:200m",             Color::indexed(200), bg, CellFlags::None},
    {"Rgb",              "\x1b[38;2;1;2;3;48;2;4;5;6m", rgb(1, 2, 3), rgb(4, 5, 6), CellFlags::None},
    {"RgbColonSpace",    "\x1b[38:2::1:2:3m",          rgb(1, 2, 3), bg, CellFlags::None},
    {"RgbColonShort",    "\x1b[38:2:1:2:3m",           rgb(1, 2, 3), bg, CellFlags::None},
    {"RgbThenBold",      "\x1b[38;2;1;2;3;1m",         rgb(1, 2, 3), bg, CellFlags::Bold},
    {"BadIndexIgnored",  "\x1b[38;5;300m",             fg, bg, CellFlags::None},
    {"RgbCutShort",      "\x1b[38;2;1;2m",             fg, bg, CellFlags::None},
    {"UnknownKindSkipped", "\x1b[38;7;1m",             fg, bg, CellFlags::Bold},
    {"RgbBadChannelSkipped", "\x1b[38;2;1;300;3;1m",   fg, bg, CellFlags::Bold},
    {"IndexedBgThenRgb", "\x1b[48;5;7;38;2;9;8;7;3m", rgb(9, 8, 7), Color::indexed(7), CellFlags::Italic},
    // A colon anywhere in the sequence: the semicolon colours beside it read the same.
    {"RgbBesideColon",   "\x1b[4:3;38;2;1;2;3;48;5;17m", rgb(1, 2, 3), Color::indexed(17), CellFlags::Undercurl},
    {"UnknownKindBesideColon", "\x1b[4:0;38;7;1m",     fg, bg, CellFlags::Bold},
    {"RgbCutShortBesideColon", "\x1b[4:0;1;38;2;1;2m", fg, bg, CellFlags::Bold},
    {"Underline",        "\x1b[4m",                    fg, bg, CellFlags::Underline},
    {"DoubleUnderline",  "\x1b[4:2m",                  fg, bg, CellFlags::DoubleUnderline},
    {"Undercurl",        "\x1b[4:3m",                  fg, bg, CellFlags::Undercurl},
    {"DottedUnderline",  "\x1b[4:4m",                  fg, bg, CellFlags::DottedUnderline},
    {"DashedUnderline",  "\x1b[4:5m",                  fg, bg, CellFlags::DashedUnderline},
    {"UnderlineNone",    "\x1b[4:3m\x1b[4:0m",         fg, bg, CellFlags::None},
    {"Sgr21",            "\x1b[21m",                   fg, bg, CellFlags::DoubleUnderline},
    {"UnderlineColour",  "\x1b[4;58:2::9:8:7m",        fg, bg, CellFlags::Underline | CellFlags::HasExtra, rgb(9, 8, 7)},
    {"UnderlineIndexed", "\x1b[58;5;33m",              fg, bg, CellFlags::HasExtra, Color::indexed(33)},
    {"UnderlineColourOff", "\x1b[58;5;33m\x1b[59m",    fg, bg, CellFlags::None},
};
// clang-format on

class Sgr : public ::testing::TestWithParam<SgrCase> { };

TEST_P(Sgr, CellAttributes)
{
    Harness h;
    h.feed(GetParam().input).feed("x");
    CellView cell = h.terminal.grid()[Line { 0 }].view(Column { 0 });
    EXPECT_EQ(cell.character, U'x');
    EXPECT_EQ(cell.fg, GetParam().fg);
    EXPECT_EQ(cell.bg, GetParam().bg);
    EXPECT_EQ(static_cast<std::uint32_t>(cell.flags), static_cast<std::uint32_t>(GetParam().flags));
    EXPECT_EQ(cell.underline_color(), GetParam().underline_color);
}

INSTANTIATE_TEST_SUITE_P(Vt, Sgr, ::testing::ValuesIn(sgr_cases), [](auto const& info) { return std::string(info.param.name); });

TEST(Sgr, ManyRgbColoursInOneRowKeepTheirValues)
{
    // Every cell of a wide row in its own colour: the row palette grows and stays consistent.
    Harness h({ 300, 2 });
    std::string input;
    for (int i = 0; i < 300; ++i)
        input += "\x1b[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";7mx";
    h.feed(input);
    Row const& row = h.terminal.grid()[Line { 0 }];
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(row.view(Column { static_cast<std::size_t>(i) }).fg, rgb(static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256), 7)) << i;
}

TEST(Sgr, RowPaletteIsCompactedWhenRewrittenOften)
{
    // Thousands of colours written over the same cells fill the row's palette; compaction must
    // keep what the cells show.
    Harness h({ 10, 2 });
    for (int i = 0; i < 5000; ++i)
        h.feed("\x1b[H\x1b[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";1mab");
    Row const& row = h.terminal.grid()[Line { 0 }];
    EXPECT_EQ(row.view(Column { 1 }).fg, rgb(4999 % 256, 4999 / 256, 1));
}

// The half of a wide character that an edit leaves behind becomes the blank an erase would leave
// (current background, no attributes), never a stub in the wide character's colours.
struct OrphanCase {
    char const* name;
    std::string_view input;
    std::size_t column;
    Color bg = default_background;
};

void PrintTo(OrphanCase const& c, std::ostream* os) { *os << c.name; }

#define INVERSE_WIDE "\x1b[7;4;31m\xef\xbc\xa1"

// clang-format off
OrphanCase const orphan_cases[] = {
    {"OverwriteLeftHalf",       INVERSE_WIDE "\x1b[m\ra", 1},
    {"OverwriteLeftHalfInRun",  INVERSE_WIDE "\x1b[m\r\xc3\xa9", 1},
    {"OverwriteLeftHalfWithLineDrawing", INVERSE_WIDE "\x1b[m\x1b(0\rq", 1},
    {"OverwriteRightHalf",      INVERSE_WIDE "\x1b[m\x1b[2Ga", 0},
    {"BackspaceThenOverwrite",  INVERSE_WIDE "\x1b[m\ba", 0},
    {"WideOverRightHalf",       INVERSE_WIDE "\x1b[m\x1b[2G\xef\xbc\xa2", 0},
    {"DeleteAtRightHalf",       INVERSE_WIDE "\x1b[m\x1b[2G\x1b[P", 0},
    {"EraseAtLeftHalf",         INVERSE_WIDE "\x1b[m\x1b[1G\x1b[X", 1},
    {"InsertAtRightHalf",       INVERSE_WIDE "\x1b[m\x1b[2G\x1b[@", 0},
    {"EraseLineLeftToLeftHalf", INVERSE_WIDE "\x1b[m\x1b[1G\x1b[1K", 1},
    {"EraseAboveToLeftHalf",    INVERSE_WIDE "\x1b[m\x1b[1G\x1b[1J", 1},
    {"TakesTheEraseBackground", INVERSE_WIDE "\x1b[m\x1b[44m\ra", 1, Color::named(NamedColor::Blue)},
};
// clang-format on

class OrphanedHalf : public ::testing::TestWithParam<OrphanCase> { };

TEST_P(OrphanedHalf, IsAnEraseBlank)
{
    std::string_view const input = GetParam().input;
    for (std::size_t split = 0; split < input.size(); ++split) {
        Harness h;
        h.feed(input.substr(0, split)).feed(input.substr(split));
        CellView cell = h.terminal.grid()[Line { 0 }].view(Column { GetParam().column });
        ASSERT_EQ(cell.character, U' ') << "split at " << split;
        ASSERT_EQ(cell.fg, default_foreground) << "split at " << split;
        ASSERT_EQ(cell.bg, GetParam().bg) << "split at " << split;
        ASSERT_EQ(cell.flags, CellFlags::None) << "split at " << split;
        ASSERT_EQ(h.broken_wide_pairs(), "") << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Vt, OrphanedHalf, ::testing::ValuesIn(orphan_cases), [](auto const& info) { return std::string(info.param.name); });

TEST(Sgr, CompactionMergesRepeatedColours)
{
    // Catches a compaction that keeps one slot per write: seventeen colours taking turns (more
    // than the newest slots a write looks at) in foreground and background over 2,000 cells are
    // 4,000 live slots, past the palette's capacity, and the later cells would fall back to the
    // nearest indexed colour.
    constexpr std::size_t columns = 2000;
    Harness h({ columns, 2 });
    auto colour = [](std::size_t i, std::uint8_t green) { return rgb(static_cast<std::uint8_t>(10 * (i % 17)), green, 2); };
    std::string input;
    for (std::size_t i = 0; i < columns; ++i) {
        std::string const red = std::to_string(colour(i, 0).as_rgb().r);
        input += "\x1b[38;2;" + red + ";1;2;48;2;" + red + ";3;2mx";
    }
    h.feed(input);
    Row const& row = h.terminal.grid()[Line { 0 }];
    for (std::size_t i = 0; i < columns; ++i) {
        ASSERT_EQ(row.view(Column { i }).fg, colour(i, 1)) << i;
        ASSERT_EQ(row.view(Column { i }).bg, colour(i, 3)) << i;
    }
}

// Differential check of the row palette against a plain model of each cell's colours: a
// full-screen program's repaint (cursor moves, then short runs in a colour that is often new,
// sometimes one of a few it reuses, sometimes indexed), with wide characters whose halves the runs
// cut, so that the blank left behind takes a slot between the pen's slots and the write. Catches
// a compaction that renumbers a slot some cell or the pen's cell still holds, or drops one.
TEST(Sgr, RowPaletteAgreesWithAModelThroughARepaint)
{
    struct Shade {
        Color fg = default_foreground;
        Color bg = default_background;
        enum Part : std::uint8_t { Narrow, Left, Right } part = Narrow;
    };
    for (std::size_t const columns : { 40u, 300u }) {
        SCOPED_TRACE(columns);
        Harness h({ columns, 1 });
        std::vector<Shade> model(columns);
        std::mt19937 random(7);
        auto pick = [&](std::size_t low, std::size_t high) { return low + random() % (high - low + 1); };
        auto colour = [&](std::string& sgr, char const* base) {
            Color color;
            if (std::size_t kind = pick(0, 9); kind < 5) {
                color = rgb(static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255)), 1);
            } else if (kind < 8) {
                color = rgb(static_cast<std::uint8_t>(10 * pick(0, 19)), 2, 3); // one of twenty, again and again
            } else {
                color = Color::indexed(static_cast<std::uint8_t>(pick(0, 255)));
            }
            if (color.kind() == Color::Kind::Indexed) {
                sgr += std::string(base) + ";5;" + std::to_string(color.as_indexed());
            } else {
                auto const [r, g, b] = color.as_rgb();
                sgr += std::string(base) + ";2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b);
            }
            return color;
        };
        auto blank_half = [&](std::size_t column, Color bg) { model[column] = Shade { default_foreground, bg }; };
        for (int step = 0; step < 6000; ++step) {
            std::size_t const at = pick(0, columns - 1);
            std::string sgr = "\x1b[0;";
            Color const fg = colour(sgr, "38");
            sgr += ';';
            Color const bg = colour(sgr, "48");
            h.feed("\x1b[1;" + std::to_string(at + 1) + "H" + sgr + "m");
            if (pick(0, 4) == 0 && at + 1 < columns) {
                h.feed("\xef\xbc\xa1"); // a wide character
                for (std::size_t c : { at, at + 1 }) {
                    if (model[c].part == Shade::Right && c > 0)
                        blank_half(c - 1, bg);
                    else if (model[c].part == Shade::Left && c + 1 < columns)
                        blank_half(c + 1, bg);
                }
                model[at] = Shade { fg, bg, Shade::Left };
                model[at + 1] = Shade { fg, bg, Shade::Right };
            } else {
                std::size_t const end = std::min(columns, at + pick(1, 12));
                h.feed(std::string(end - at, 'x'));
                if (model[at].part == Shade::Right)
                    blank_half(at - 1, bg);
                if (model[end - 1].part == Shade::Left && end < columns)
                    blank_half(end, bg);
                for (std::size_t c = at; c < end; ++c)
                    model[c] = Shade { fg, bg };
            }
            Row const& row = h.terminal.grid()[Line { 0 }];
            for (std::size_t c = 0; c < columns; ++c) {
                ASSERT_EQ(row.view(Column { c }).fg, model[c].fg) << "step " << step << ", column " << c;
                ASSERT_EQ(row.view(Column { c }).bg, model[c].bg) << "step " << step << ", column " << c;
            }
        }
    }
}

TEST(Sgr, ErasingUsesTheCurrentBackground)
{
    Harness h;
    h.feed("abc\x1b[44m\x1b[2K");
    EXPECT_EQ(h.terminal.grid()[Line { 0 }].view(Column { 5 }).bg, Color::named(NamedColor::Blue));
}

// Replies ----------------------------------------------------------------------------------------

struct ReplyCase {
    char const* name;
    std::string_view input;
    std::string_view reply;
};

// clang-format off
ReplyCase const reply_cases[] = {
    {"PrimaryDeviceAttributes",   "\x1b[c",          "\x1b[?6c"},
    {"PrimaryWithZero",           "\x1b[0c",         "\x1b[?6c"},
    {"DecId",                     "\x1bZ",           "\x1b[?6c"},
    {"SecondaryDeviceAttributes", "\x1b[>c",         "\x1b[>0;900;1c"},
    // Only a zero asks for the attributes, as in xterm; DA3 gives a unit ID of zeros.
    {"SecondaryWithZeroOnly",     "\x1b[>1c\x1b[>0c", "\x1b[>0;900;1c"},
    {"StatusRequestCancelled",    "\x1bP$qm\x18\x1bP$qr\x1a", ""},
    {"TertiaryDeviceAttributes",  "\x1b[=c\x1b[=1c\x1b[=0c", "\x1bP!|00000000\x1b\\\x1bP!|00000000\x1b\\"},
    {"StatusReport",              "\x1b[5n",         "\x1b[0n"},
    {"CursorPosition",            "\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
    {"CursorPositionInOrigin",    "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
    {"ModeSet",                   "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
    {"ModeReset",                 "\x1b[?1$p",       "\x1b[?1;2$y"},
    {"SyncModeKnown",             "\x1b[?2026$p",    "\x1b[?2026;2$y"},
    {"ModeUnknown",               "\x1b[?9999$p",    "\x1b[?9999;0$y"},
    {"AnsiMode",                  "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
    {"TextAreaChars",             "\x1b[18t",        "\x1b[8;4;10t"},
    {"StatusStringSgr",           "\x1bP$qm\x1b\\",  "\x1bP1$r0m\x1b\\"},
    {"StatusStringRegion",        "\x1bP$qr\x1b\\",  "\x1bP1$r1;4r\x1b\\"},
    {"StatusStringUnknownNeverEchoes", "\x1bP$qevil\x1b\\", "\x1bP0$r\x1b\\"},
    // DECRQSS reports the attributes and margins in force, so that a program can put them back.
    {"StatusStringSgrInForce",    "\x1b[1;3;4:3;7;38;5;200;48;2;1;2;3;58;5;9m\x1bP$qm\x1b\\",
                                  "\x1bP1$r0;1;3;4:3;7;38:5:200;48:2::1:2:3;58:5:9m\x1b\\"},
    {"StatusStringNamedColours",  "\x1b[31;102;21m\x1bP$qm\x1b\\", "\x1bP1$r0;21;31;102m\x1b\\"},
    {"StatusStringSavedSgr",      "\x1b[2;31m\x1b" "7\x1b[0m\x1b" "8\x1bP$qm\x1b\\", "\x1bP1$r0;2;31m\x1b\\"},
    {"StatusStringRegionSet",     "\x1b[2;3r\x1bP$qr\x1b\\", "\x1bP1$r2;3r\x1b\\"},
    {"StatusStringProtection",    "\x1b[1\"q\x1bP$q\"q\x1b\\\x1b[0\"q\x1bP$q\"q\x1b\\", "\x1bP1$r1\"q\x1b\\\x1bP1$r0\"q\x1b\\"},
    // DECALN leaves origin mode, the region and the attributes, as on a VT.
    {"AlignmentResets",           "\x1b[2;3r\x1b[?6h\x1b[1m\x1b#8\x1b[?6$p\x1bP$qm\x1b\\\x1bP$qr\x1b\\",
                                  "\x1b[?6;2$y\x1bP1$r0m\x1b\\\x1bP1$r1;4r\x1b\\"},
    {"ExtendedCursorPosition",    "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[?6n", "\x1b[?2;3;1R"},
    // Reports of devices this terminal lacks say so, with fixed replies; unknown ones get none.
    {"DecDeviceStatus",           "\x1b[?15n\x1b[?26n\x1b[?55n\x1b[?99n\x1b[?5n", "\x1b[?13n\x1b[?27;1;0;0n\x1b[?50n"},
    {"NumericKeypadMode",         "\x1b=\x1b[?66$p\x1b[?66l\x1b[?66$p", "\x1b[?66;1$y\x1b[?66;2$y"},
    {"MouseModesKnown",           "\x1b[?9h\x1b[?1015h\x1b[?9$p\x1b[?1000$p\x1b[?1006$p\x1b[?1015$p\x1b[?1016$p\x1b[?1048$p",
                                  "\x1b[?9;1$y\x1b[?1000;2$y\x1b[?1006;2$y\x1b[?1015;1$y\x1b[?1016;2$y\x1b[?1048;1$y"},
    // A soft reset gives the cursor its default shape back.
    {"SoftResetCursorStyle",      "\x1b[4 q\x1b[!p\x1bP$q q\x1b\\", "\x1bP1$r2 q\x1b\\"},
    {"KittyQueryWhenDisabled",    "\x1b[?u",         ""},
    {"NoReplyToUnknown",          "\x1b[99n\x1b[>99q", ""},
};
// clang-format on

class Replies : public ::testing::TestWithParam<ReplyCase> { };

TEST_P(Replies, WrittenBack)
{
    Harness h;
    h.feed(GetParam().input);
    EXPECT_EQ(h.replies(), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Vt, Replies, ::testing::ValuesIn(reply_cases), [](auto const& info) { return std::string(info.param.name); });

TEST(Replies, KittyKeyboardFlagsWhenEnabled)
{
    Options options;
    options.kitty_keyboard = true;
    Harness h({ 10, 4 }, options);
    h.feed("\x1b[>1u\x1b[?u\x1b[=2;2u\x1b[?u\x1b[<u\x1b[?u");
    EXPECT_EQ(h.replies(), "\x1b[?1u\x1b[?3u\x1b[?0u");
    h.feed("\x1b[>5u");
    EXPECT_TRUE(h.terminal.has_mode(Mode::DisambiguateEscCodes));
    EXPECT_TRUE(h.terminal.has_mode(Mode::ReportAlternateKeys));
    // Turning the option off drops what the program pushed.
    options.kitty_keyboard = false;
    h.terminal.set_options(options);
    EXPECT_FALSE(h.terminal.has_mode(Mode::KittyKeyboardProtocol));
}

// Modes ------------------------------------------------------------------------------------------

struct ModeCase {
    char const* name;
    std::string_view input;
    Mode mode;
    bool set;
};

// clang-format off
ModeCase const mode_cases[] = {
    {"AppCursor",        "\x1b[?1h",            Mode::AppCursor, true},
    {"AppCursorOff",     "\x1b[?1h\x1b[?1l",    Mode::AppCursor, false},
    {"HideCursor",       "\x1b[?25l",           Mode::ShowCursor, false},
    {"BracketedPaste",   "\x1b[?2004h",         Mode::BracketedPaste, true},
    {"MouseClick",       "\x1b[?1000h",         Mode::MouseReportClick, true},
    {"MouseDragReplacesClick", "\x1b[?1000h\x1b[?1002h", Mode::MouseReportClick, false},
    {"MouseDrag",        "\x1b[?1000h\x1b[?1002h", Mode::MouseDrag, true},
    {"MouseMotion",      "\x1b[?1003h",         Mode::MouseMotion, true},
    {"MouseOff",         "\x1b[?1003h\x1b[?1003l", Mode::AnyMouse, false},
    {"SgrMouse",         "\x1b[?1006h",         Mode::SgrMouse, true},
    // One tracking mode and one report encoding at a time, the last one set, as in xterm.
    {"X10MouseReplacesMotion", "\x1b[?1003h\x1b[?9h", Mode::MouseX10 | Mode::MouseMotion, true},
    {"X10MouseAlone",    "\x1b[?1003h\x1b[?9h", Mode::MouseMotion, false},
    {"ResettingAnyTrackingStopsIt", "\x1b[?1002h\x1b[?1000l", Mode::AnyMouse, false},
    {"PixelsReplaceSgr", "\x1b[?1006h\x1b[?1016h", Mode::SgrMouse, false},
    {"UrxvtReplacesUtf8", "\x1b[?1005h\x1b[?1015h", Mode::Utf8Mouse, false},
    {"UrxvtMouse",       "\x1b[?1005h\x1b[?1015h", Mode::UrxvtMouse, true},
    {"ResettingAnotherEncodingKeepsThis", "\x1b[?1016h\x1b[?1006l", Mode::SgrPixelMouse, true},
    {"ResettingThisEncoding", "\x1b[?1016h\x1b[?1016l", Mode::AnyMouseEncoding, false},
    {"FocusReports",     "\x1b[?1004h",         Mode::FocusInOut, true},
    {"AlternateScrollDefault", "",              Mode::AlternateScroll, true},
    {"AlternateScrollOff", "\x1b[?1007l",       Mode::AlternateScroll, false},
    {"Insert",           "\x1b[4h",             Mode::Insert, true},
    {"AppKeypad",        "\x1b=",               Mode::AppKeypad, true},
    {"AppKeypadOff",     "\x1b=\x1b>",          Mode::AppKeypad, false},
    {"SeveralAtOnce",    "\x1b[?1;2004h",       Mode::AppCursor | Mode::BracketedPaste, true},
    {"AltScreen",        "\x1b[?1049h",         Mode::AltScreen, true},
    {"ResetClearsModes", "\x1b[?2004h\x1b[?1h\x1b" "c", Mode::BracketedPaste | Mode::AppCursor, false},
    {"SoftResetShowsCursor", "\x1b[?25l\x1b[!p", Mode::ShowCursor, true},
};
// clang-format on

class Modes : public ::testing::TestWithParam<ModeCase> { };

TEST_P(Modes, Flag)
{
    Harness h;
    h.feed(GetParam().input);
    EXPECT_EQ(h.terminal.has_mode(GetParam().mode), GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(Vt, Modes, ::testing::ValuesIn(mode_cases), [](auto const& info) { return std::string(info.param.name); });

// Each ?2004h counts, also one that finds the mode on, so the terminal's user can note who wrote
// each; turning it off, a reset and a soft reset count nothing.
TEST(Modes, EveryBracketedPasteRequestCounts)
{
    Harness h;
    h.feed("\x1b[?2004h\x1b[?2004h\x1b[?1;2004h");
    EXPECT_EQ(h.terminal.bracketed_paste_requests(), 3u);
    h.feed("\x1b[?2004l\x1b[!p\x1b" "c\x1b[2004h");
    EXPECT_EQ(h.terminal.bracketed_paste_requests(), 3u);
    EXPECT_FALSE(h.terminal.has_mode(Mode::BracketedPaste));
}

// Alternate screen -------------------------------------------------------------------------------

TEST(AltScreen, Mode1049SavesCursorAndKeepsMainScreen)
{
    Harness h;
    h.feed("main\x1b[2;3H\x1b[?1049hALT");
    EXPECT_EQ(h.screen(), "\n  ALT");
    h.feed("\x1b[?1049l");
    EXPECT_EQ(h.screen(), "main");
    EXPECT_EQ(h.cursor(), (Point { Line { 1 }, Column { 2 } }));
    // Entering again starts from a clear screen.
    h.feed("\x1b[?1049h");
    EXPECT_EQ(h.screen(), "");
}

TEST(AltScreen, Mode47KeepsAltContentAndAltHasNoHistory)
{
    Harness h;
    h.feed("\x1b[?47hA\r\n\r\n\r\n\r\nB\x1b[?47l");
    EXPECT_EQ(h.terminal.history_size(), 0u);
    h.feed("\x1b[?47h");
    EXPECT_EQ(h.screen(), "\n\n\nB");
}

// Modes 47 and 1047 share one cursor between the screens; 1049 alone saves and restores it.
TEST(AltScreen, Modes47And1047ShareTheCursor)
{
    for (char const* mode : { "47", "1047" }) {
        Harness h;
        h.feed(std::string("ab\x1b[?") + mode + "h\x1b[3;5H\x1b[1m\x1b[?" + mode + "l");
        EXPECT_EQ(h.cursor(), (Point { Line { 2 }, Column { 4 } })) << mode;
        h.feed("X");
        EXPECT_TRUE(h.terminal.grid()[Line { 2 }][Column { 4 }].has(CellFlags::Bold)) << mode;
    }
}

// Narrowing the alternate screen (cut, not reflowed) must not leave half a wide character.
TEST(AltScreen, NarrowingCutsNoWideCharacterInHalf)
{
    Harness h;
    h.feed("\x1b[?1049hx\xe4\xb8\xad");
    h.terminal.resize({ 2, 4 });
    EXPECT_EQ(h.broken_wide_pairs(), "");
    EXPECT_EQ(h.screen(), "x");
    EXPECT_LE(h.cursor().column.value, 1u);
    // Fuzzer input that found it: a wide emoji on a screen narrowed afterwards.
    Harness fuzzed;
    fuzzed.feed(std::string_view("\x1b[?47h]\xf0\x9f\x98\x80\\B\0>ital", 18));
    fuzzed.terminal.resize({ 2, 4 });
    EXPECT_EQ(fuzzed.broken_wide_pairs(), "");
}

// A scroll of 65,535 lines pushes one screen into the history, not 65,535 blank lines.
TEST(History, ScrollUpPastTheScreenKeepsOneScreen)
{
    Harness h;
    h.feed(FILLED "\x1b[65535S");
    EXPECT_EQ(h.terminal.history_size(), 4u);
    EXPECT_EQ(h.all(), "abcdefghij\nklmnopqrst\nuvwxyz0123\n456789ABCD");
}

TEST(AltScreen, Mode1047ClearsOnLeave)
{
    Harness h;
    h.feed("\x1b[?1047hX\x1b[?1047l\x1b[?47h");
    EXPECT_EQ(h.screen(), "");
}

// Events -----------------------------------------------------------------------------------------

template<class T>
std::vector<T> events_of(Harness const& h)
{
    std::vector<T> out;
    for (auto const& event : h.events) {
        if (auto const* e = std::get_if<T>(&event))
            out.push_back(*e);
    }
    return out;
}

TEST(Events, TitlesAndTitleStack)
{
    Harness h;
    h.feed("\x1b]0;one\x07\x1b[22t\x1b]2;two;three\x1b\\\x1b[23t");
    auto titles = events_of<event::Title>(h);
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[0].title, "one");
    EXPECT_EQ(titles[1].title, "two;three");
    EXPECT_EQ(titles[2].title, "one");
    EXPECT_EQ(h.terminal.title(), "one");
    // A reset announces the reset title; set_options announces the current one again.
    h.feed("\x1b" "c");
    EXPECT_EQ(events_of<event::ResetTitle>(h).size(), 1u);
    h.events.clear();
    h.feed("\x1b]2;again\x07");
    h.terminal.set_options(h.terminal.options());
    EXPECT_EQ(events_of<event::Title>(h).size(), 2u);
}

TEST(Events, TitleIsMadeValidAndBounded)
{
    Harness h;
    h.feed("\x1b]2;a\xff" "b\x07");
    EXPECT_EQ(h.terminal.title(), "a\xef\xbf\xbd" "b");
    h.feed("\x1b]2;" + std::string(10000, 'x') + "\x07");
    EXPECT_EQ(h.terminal.title()->size(), 4096u);
}

TEST(Events, BellAndBlinkingChange)
{
    Harness h;
    h.feed("\a\x1b[1 q\x1b[2 q");
    EXPECT_EQ(events_of<event::Bell>(h).size(), 1u);
    EXPECT_EQ(events_of<event::CursorBlinkingChange>(h).size(), 2u);
    EXPECT_EQ(h.terminal.cursor_style(), (CursorStyle { CursorShape::Block, false }));
    h.feed("\x1b[5 q");
    EXPECT_EQ(h.terminal.cursor_style(), (CursorStyle { CursorShape::Beam, true }));
    h.feed("\x1b[0 q");
    EXPECT_EQ(h.terminal.cursor_style(), h.terminal.options().default_cursor_style);
}

TEST(Events, ClipboardStoreOnlyWhenAllowed)
{
    Harness h;
    h.feed("\x1b]52;c;aGVsbG8=\x07\x1b]52;p;d29ybGQ\x07\x1b]52;c;!!\x07\x1b]52;c;?\x07");
    auto stores = events_of<event::ClipboardStore>(h);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].text, "hello");
    EXPECT_EQ(stores[0].kind, ClipboardKind::Clipboard);
    EXPECT_EQ(stores[1].text, "world");
    EXPECT_EQ(stores[1].kind, ClipboardKind::Selection);
    // The default options allow copying only: a read request gets nothing.
    EXPECT_TRUE(events_of<event::ClipboardLoad>(h).empty());

    Options options;
    options.osc52 = Osc52::OnlyPaste;
    Harness paste({ 10, 4 }, options);
    paste.feed("\x1b]52;c;aGVsbG8=\x07\x1b]52;c;?\x1b\\");
    EXPECT_TRUE(events_of<event::ClipboardStore>(paste).empty());
    auto loads = events_of<event::ClipboardLoad>(paste);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].format("hi"), "\x1b]52;c;aGk=\x1b\\");
}

TEST(Events, ColourRequests)
{
    Harness h;
    h.feed("\x1b]4;1;?;300;?\x07\x1b]11;?\x1b\\\x1b]10;?;?\x07\x1b]4;2;rgb:00/00/00\x07");
    auto requests = events_of<event::ColorRequest>(h);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].index, 1u);
    EXPECT_EQ(requests[0].format(Rgb { 0x12, 0xab, 0xff }), "\x1b]4;1;rgb:1212/abab/ffff\x07");
    EXPECT_EQ(requests[1].index, 257u);
    EXPECT_EQ(requests[1].format(Rgb { 0, 0, 0 }), "\x1b]11;rgb:0000/0000/0000\x1b\\");
    EXPECT_EQ(requests[2].index, 256u);
    EXPECT_EQ(requests[3].index, 257u);
}

TEST(Events, TextAreaPixelsGoesToTheListener)
{
    Harness h;
    h.feed("\x1b[14t");
    auto requests = events_of<event::TextAreaSizeRequest>(h);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].format(WindowSize { 10, 4, 8, 17 }), "\x1b[4;68;80t");
}

TEST(Events, ExitRaisesExit)
{
    Harness h;
    h.terminal.exit();
    EXPECT_EQ(events_of<event::Exit>(h).size(), 1u);
}

// Hyperlinks -------------------------------------------------------------------------------------

TEST(Hyperlinks, CellsCarryTheLinkUntilItEnds)
{
    Harness h;
    h.feed("a\x1b]8;id=x:y=z;http://e.com/a;b\x1b\\lnk\x1b]8;;\x1b\\b");
    Row const& row = h.terminal.grid()[Line { 0 }];
    EXPECT_EQ(row.view(Column { 0 }).hyperlink(), nullptr);
    for (std::size_t c = 1; c <= 3; ++c) {
        Hyperlink const* link = row.view(Column { c }).hyperlink();
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->id, "x");
        EXPECT_EQ(link->uri, "http://e.com/a;b");
    }
    // One link object shared by its cells.
    EXPECT_EQ(row.view(Column { 1 }).hyperlink(), row.view(Column { 3 }).hyperlink());
    EXPECT_EQ(row.view(Column { 4 }).hyperlink(), nullptr);
    // Overwriting a linked cell drops its link.
    h.feed("\x1b[1;2Hz");
    EXPECT_EQ(row.view(Column { 1 }).hyperlink(), nullptr);
}

// A new link for every cell must not grow without bound: past the store's budget the oldest
// links go, and their cells fall back to no link.
TEST(Hyperlinks, DistinctLinksStayWithinTheBudget)
{
    Harness h({ 10, 4 }, [] { Options o; o.scrollback_lines = 1000; return o; }());
    std::string const padding(1000, 'p');
    std::string output;
    for (int i = 0; i < 2500; ++i)
        output += "\x1b]8;;http://x/" + std::to_string(i) + padding + "\x1b\\L";
    output += "\x1b]8;;\x1b\\";
    h.feed(output);
    EXPECT_LE(h.terminal.hyperlinks().bytes(), HyperlinkStore::default_budget);
    EXPECT_EQ(h.terminal.grid()[h.terminal.topmost_line()].view(Column { 0 }).hyperlink(), nullptr);
    Hyperlink const* newest = h.terminal.grid()[Line { 3 }].view(Column { 9 }).hyperlink();
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->uri, "http://x/2499" + padding);
    // A link set again is the one held, not a copy.
    h.feed("\x1b]8;;http://x/2499" + padding + "\x1b\\M\x1b]8;;\x1b\\");
    EXPECT_EQ(h.terminal.grid()[Line { 3 }].view(Column { 0 }).hyperlink(), newest);
}

TEST(Hyperlinks, SurviveScrollingIntoHistory)
{
    Harness h;
    h.feed("\x1b]8;;http://x\x07L\x1b]8;;\x07\r\n\r\n\r\n\r\n\r\n");
    EXPECT_NE(h.terminal.grid()[Line { -2 }].view(Column { 0 }).hyperlink(), nullptr);
}


// A run of marked cells written in one call must leave what one input per character and mark
// leaves: cells, colours, marks, links, the cursor and its pending wrap, and the last character.
struct MarkedRunCase {
    char const* name;
    std::string_view before; // bytes fed first
    std::size_t count;
    std::size_t marks_per_cell;
};

void PrintTo(MarkedRunCase const& c, std::ostream* os) { *os << c.name; }

class MarkedRun : public ::testing::TestWithParam<MarkedRunCase> { };

TEST_P(MarkedRun, SameAsOneCharacterAtATime)
{
    auto const& param = GetParam();
    std::vector<std::u32string> marks(param.count);
    for (std::size_t c = 0; c < param.count; ++c)
        for (std::size_t m = 0; m < param.marks_per_cell; ++m)
            marks[c].push_back(static_cast<char32_t>(0x305 + (c + m) % 7));
    Harness bulk;
    Harness single;
    bulk.feed(param.before);
    single.feed(param.before);
    bulk.terminal.input_marked(U'\U0010EEEE', marks);
    for (auto const& cell : marks) {
        single.terminal.input(U'\U0010EEEE');
        for (char32_t mark : cell)
            single.terminal.input(mark);
    }
    // The last character printed is what REP repeats.
    bulk.feed("\x1b[b");
    single.feed("\x1b[b");
    for (std::int32_t l = 0; l < 4; ++l) {
        for (std::size_t c = 0; c < 10; ++c) {
            auto const a = bulk.terminal.grid()[Line { l }].view(Column { c });
            auto const b = single.terminal.grid()[Line { l }].view(Column { c });
            SCOPED_TRACE(testing::Message() << "line " << l << " column " << c);
            EXPECT_EQ(a.character, b.character);
            EXPECT_EQ(a.fg, b.fg);
            EXPECT_EQ(a.bg, b.bg);
            EXPECT_EQ(a.flags, b.flags);
            EXPECT_EQ(a.zerowidth(), b.zerowidth());
            EXPECT_EQ(a.underline_color(), b.underline_color());
            EXPECT_EQ(a.hyperlink() ? a.hyperlink()->uri : "", b.hyperlink() ? b.hyperlink()->uri : "");
        }
    }
    EXPECT_EQ(bulk.cursor(), single.cursor());
    EXPECT_EQ(bulk.terminal.cursor().input_needs_wrap, single.terminal.cursor().input_needs_wrap);
    EXPECT_EQ(bulk.screen(), single.screen());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Terminal, MarkedRun, ::testing::Values(
    MarkedRunCase { "fresh_row", "\x1b[2;3H", 4, 2 },
    MarkedRunCase { "no_marks", "\x1b[2;3H", 4, 0 },
    MarkedRunCase { "many_marks_kept_to_the_limit", "\x1b[2;3H", 3, 20 },
    MarkedRunCase { "over_marked_cells_and_around", "\x1b[2;1Ha\xcc\x81" "b\xcc\x81" "c\xcc\x81" "d\xcc\x81" "e\xcc\x81" "f\xcc\x81" "g\xcc\x81\x1b[2;3H", 3, 2 },
    MarkedRunCase { "fewer_marked_cells_than_before", "\x1b[2;1Ha\xcc\x81" "b\xcc\x81" "c\xcc\x81" "d\xcc\x81\x1b[2;2H", 1, 1 },
    MarkedRunCase { "wide_characters_cut_at_both_ends", "\x1b[2;1H\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\x1b[2;2H", 4, 2 },
    MarkedRunCase { "rgb_pen_underline_colour_and_link", "\x1b[38;2;1;2;3;58;2;4;5;6;4m\x1b]8;;http://x\x1b\\\x1b[3;2H", 5, 3 },
    MarkedRunCase { "protected", "\x1b[1\"q\x1b[3;2H", 2, 1 },
    MarkedRunCase { "to_the_end_of_the_row", "\x1b[2;5H", 6, 2 },
    MarkedRunCase { "to_the_end_without_auto_wrap", "\x1b[?7l\x1b[2;5H", 6, 2 },
    MarkedRunCase { "past_the_end_wraps", "\x1b[2;5H", 9, 2 },
    MarkedRunCase { "pending_wrap", "\x1b[2;1Habcdefghij", 3, 2 },
    MarkedRunCase { "insert_mode", "\x1b[2;1Habcdefghij\x1b[4h\x1b[2;3H", 3, 2 },
    MarkedRunCase { "single_shift", "\x1bN\x1b[2;3H", 2, 1 }),
    [](auto const& info) { return std::string(info.param.name); });
// clang-format on

}
}

// Row marks -------------------------------------------------------------------------------------

namespace vt::test {
namespace {

// A prompt is marked on the third row, then `after` runs: the mark must be where the prompt's
// text still is, and nowhere once an erase took the text.
struct RowMarkCase {
    char const* name;
    std::string_view after;
    std::optional<std::string_view> marked_text; // the marked row's text; none: no row is marked
};

void PrintTo(RowMarkCase const& c, std::ostream* os) { *os << c.name; }

// The text of every marked row, history included, oldest first.
std::vector<std::string> marked_rows(Harness const& h)
{
    std::vector<std::string> marked;
    std::uint64_t const top = h.terminal.dropped_lines();
    for (std::uint64_t line = top; line < top + h.terminal.total_lines(); ++line) {
        if (h.terminal.line_marked(AbsoluteLine { line }))
            marked.push_back(h.line(h.terminal.line_of(AbsoluteLine { line })->value));
    }
    return marked;
}

class RowMarks : public ::testing::TestWithParam<RowMarkCase> { };

TEST_P(RowMarks, StayWithThePromptsText)
{
    Harness h;
    h.feed("out\r\nout\r\n$ ls");
    h.terminal.mark_cursor_row();
    h.feed(GetParam().after);
    auto const marked = marked_rows(h);
    if (GetParam().marked_text)
        EXPECT_EQ(marked, std::vector<std::string> { std::string(*GetParam().marked_text) });
    else
        EXPECT_EQ(marked, std::vector<std::string> {});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Terminal, RowMarks, ::testing::Values(
    RowMarkCase { "ScrolledIntoTheHistory", "\r\n1\r\n2\r\n3\r\n4", "$ ls" },
    RowMarkCase { "LineEditorErasesAfterThePrompt", "\x1b[K\r$ ls -l\x1b[K", "$ ls -l" },
    RowMarkCase { "ClearsOtherRows", "\x1b[1;1H\x1b[2K\x1b[4;1H\x1b[J", "$ ls" },
    // What `clear` sends with xterm's terminfo; ctrl-l in bash and zsh sends its first part.
    RowMarkCase { "ClearCommand", "\x1b[H\x1b[2J\x1b[3Jseq\r\n1\r\n2", std::nullopt },
    RowMarkCase { "EraseAll", "\x1b[2J", std::nullopt },
    RowMarkCase { "EraseBelowFromItsStart", "\r\x1b[J", std::nullopt },
    RowMarkCase { "EraseAboveToItsEnd", "\x1b[3;10H\x1b[1J", std::nullopt },
    RowMarkCase { "EraseLine", "\x1b[2K", std::nullopt },
    RowMarkCase { "FullReset", "\x1b" "c", std::nullopt },
    RowMarkCase { "DeletedLine", "\x1b[M", std::nullopt },
    RowMarkCase { "ScrolledOutOfARegion", "\x1b[2;3r\x1b[3;1H\n\n", std::nullopt },
    RowMarkCase { "AlternateScreenLeavesItAlone", "\x1b[?1049h\x1b[2J\x1b[?1049l", "$ ls" }),
    [](auto const& info) { return std::string(info.param.name); });
// clang-format on

// Reflow moves the prompt's text to other rows; the mark goes with it, to its line's first row.
TEST(RowMarks, FollowTheirTextThroughReflow)
{
    Harness h;
    h.feed("0123456789abc\r\n$ ls -la");
    h.terminal.mark_cursor_row();
    h.terminal.resize({ 4, 4 });
    auto const marked = marked_rows(h);
    EXPECT_EQ(marked, std::vector<std::string> { "$ ls" });
}

}
}
