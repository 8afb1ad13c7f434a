#include "vt/row.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt {
namespace {

// A row with a bit of everything a renderer reads: text, an RGB colour, a mark, an underline
// colour and a link.
Row sample_row(Rgb rgb = { 10, 20, 30 })
{
    Row row(8);
    row.write_ascii(Column { 0 }, "abc", Cell(), default_background);
    auto const [fg, bg] = row.intern_pair(Color::rgb(rgb), default_background);
    row[Column { 1 }].set_fg_ref(fg);
    row[Column { 1 }].set_bg_ref(bg);
    row.ensure_extra(Column { 2 }).zerowidth = U"\u0301";
    row.ensure_extra(Column { 3 }).underline_color = Color::indexed(4);
    return row;
}

// Renderers key laid-out rows by the appearance hash: every edit that changes what a row shows
// must change the comparison (and, but for a collision, the hash), and edits that show nothing
// must not cost a new layout.
TEST(RowAppearance, FollowsWhatTheRowShows)
{
    auto const link = std::make_shared<Hyperlink const>(Hyperlink { "id", "https://example.com" });
    struct Edit {
        char const* name;
        std::function<void(Row&)> apply;
        bool looks_the_same;
    };
    Edit const edits[] = {
        { "Character", [](Row& r) { r[Column { 0 }].set_character(U'x'); }, false },
        { "Flags", [](Row& r) { r[Column { 0 }].add_flags(CellFlags::Bold); }, false },
        // The same cell bits naming the same slot, another colour in it.
        { "RgbOfAPaletteSlot", [](Row& r) { r = sample_row({ 99, 20, 30 }); }, false },
        { "Mark", [](Row& r) { r.ensure_extra(Column { 2 }).zerowidth = U"\u0300"; }, false },
        { "UnderlineColour", [](Row& r) { r.ensure_extra(Column { 3 }).underline_color = Color::indexed(5); }, false },
        { "Width", [](Row& r) { r.resize(9, default_background); }, false },
        { "Hyperlink", [&](Row& r) { r.ensure_extra(Column { 2 }).hyperlink = link; }, true },
        { "Wrapped", [](Row& r) { r.set_wrapped(true); }, true },
    };
    auto const original = sample_row();
    EXPECT_TRUE(original.same_appearance(sample_row()));
    EXPECT_EQ(original.appearance_hash(), sample_row().appearance_hash());
    for (auto const& edit : edits) {
        SCOPED_TRACE(edit.name);
        auto row = sample_row();
        edit.apply(row);
        EXPECT_EQ(row.same_appearance(original), edit.looks_the_same);
        EXPECT_EQ(original.same_appearance(row), edit.looks_the_same);
        EXPECT_EQ(row.appearance_hash() == original.appearance_hash(), edit.looks_the_same);
    }
}

// A renderer reuses a row's layout while the row keeps the look serial it gave it: after any
// edit, a row that carries a serial must look like the row that carried it before (a row that
// moved keeps it; one that changed must have dropped it, or it would show stale text).
TEST(RowLookSerial, NoChangedRowKeepsItsSerial)
{
    struct Case {
        char const* name;
        std::string_view edit;
        int kept; // rows left with a serial
    };
    Case const cases[] = {
        { "Erase", "\x1b[2;3H\x1b[K", 3 },
        { "EraseCharacters", "\x1b[3;1H\x1b[2X", 3 },
        { "EraseDisplay", "\x1b[2;1H\x1b[J", 1 },
        { "WideOverwritten", "\x1b[3;7Hx", 3 },
        { "StyleOnly", "\x1b[1;1H\x1b[31ma", 3 },
        { "UnderlineColour", "\x1b[4;1H\x1b[4;58;5;3mu", 3 },
        { "Mark", "\x1b[1;4H\xcc\x81", 3 },
        { "Hyperlink", "\x1b[2;1H\x1b]8;;https://example.com\x1b\\b\x1b]8;;\x1b\\", 3 },
        { "InsertCells", "\x1b[1;2H\x1b[@", 3 },
        { "DeleteCells", "\x1b[1;2H\x1b[P", 3 },
        { "Repeat", "\x1b[2;1Hz\x1b[3b", 3 },
        { "AlignmentTest", "\x1b#8", 0 },
        { "ScrolledUp", "\x1b[4;1H\n", 3 },
        { "InsertedLine", "\x1b[2;1H\x1b[L", 3 },
        { "ReverseIndex", "\x1b[1;1H\x1bM", 3 },
        { "CursorMovedOnly", "\x1b[3;3H\x1b[5C", 4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h({ 10, 4 });
        h.feed("abc\x1b[1m de\r\n\x1b[38;2;1;2;3mrgb\x1b[0m row\r\nwide \xe4\xb8\x80 x\r\n\x1b[4mlast");
        auto const& grid = h.terminal.grid();
        std::vector<Row> before;
        for (std::int32_t line = 0; line < 4; ++line) {
            grid[Line { line }].set_look_serial(static_cast<std::uint64_t>(line) + 1);
            before.push_back(grid[Line { line }]);
        }
        h.feed(c.edit);
        int kept = 0;
        for (std::int32_t line = 0; line < 4; ++line) {
            auto const& row = grid[Line { line }];
            if (row.look_serial() == 0)
                continue;
            ++kept;
            ASSERT_LE(row.look_serial(), before.size());
            EXPECT_TRUE(row.same_appearance(before[row.look_serial() - 1])) << "line " << line;
        }
        EXPECT_EQ(kept, c.kept);
    }
}


// A run copied at once must land as the same cells copied one at a time: colours re-interned in
// the target's palette (which already holds colours of its own), marks and underline colours
// carried, and the target's side-table entries in the run's place dropped.
TEST(RowCopyRun, MatchesCellByCellCopies)
{
    Row source = sample_row({ 1, 2, 3 });
    auto const [fg, bg] = source.intern_pair(Color::rgb({ 9, 9, 9 }), Color::rgb({ 1, 2, 3 }));
    source[Column { 4 }].set_fg_ref(fg);
    source[Column { 4 }].set_bg_ref(bg);
    source[Column { 5 }] = source[Column { 4 }];
    source.ensure_extra(Column { 5 }).zerowidth = U"\u0308";
    struct Run {
        char const* name;
        std::size_t from, count, to;
    };
    for (Run const run : { Run { "whole", 0, 8, 0 }, Run { "shifted", 1, 5, 3 }, Run { "marks only", 2, 2, 6 },
                           Run { "colours only", 4, 2, 0 } }) {
        SCOPED_TRACE(run.name);
        Row expected = sample_row({ 200, 100, 50 });
        Row target = expected;
        for (std::size_t i = 0; i < run.count; ++i)
            expected.copy_cell_from(source, Column { run.from + i }, Column { run.to + i });
        target.copy_run_from(source, Column { run.from }, run.count, Column { run.to });
        for (std::size_t c = 0; c < 8; ++c) {
            CellView const want = expected.view(Column { c });
            CellView const got = target.view(Column { c });
            EXPECT_EQ(got.character, want.character) << c;
            EXPECT_EQ(got.fg, want.fg) << c;
            EXPECT_EQ(got.bg, want.bg) << c;
            EXPECT_EQ(got.flags, want.flags) << c;
            EXPECT_EQ(got.zerowidth(), want.zerowidth()) << c;
            EXPECT_EQ(got.underline_color(), want.underline_color()) << c;
        }
        EXPECT_TRUE(target.same_appearance(expected));
    }
}

// A run written at once (a picture's placeholder cells) is weighed without a walk of its entries
// while none can hold more than its entry: it must weigh what the same entries made one by one
// weigh, marks that allocate, links and marks overwritten in place (which keep their storage)
// included.
TEST(RowExtrasWeight, ARunWeighsWhatItsEntriesMadeOneByOneWeigh)
{
    auto const link = std::make_shared<Hyperlink const>(Hyperlink { "", "https://example.com/" });
    struct Case {
        char const* name;
        std::u32string before; // written over the run first, when not empty
        std::u32string marks;
        bool linked;
    };
    Case const cases[] = {
        { "TwoMarks", U"", U"\u0301\u0302", false },
        { "MarksPastTheInlineOnes", U"", U"\u0301\u0302\u0303\u0304\u0305", false },
        { "Linked", U"", U"\u0301", true },
        { "OverwrittenInPlace", U"\u0301\u0302\u0303\u0304\u0305", U"\u0301", false },
    };
    constexpr std::size_t count = 6;
    auto const heap_part = [](Row const& row) { return row.extras_bytes() - row.extras_storage_bytes(); };
    for (auto const& c : cases) {
        CellExtra extra;
        if (c.linked)
            extra.hyperlink = link;
        Row run(8);
        Row one_by_one(8);
        for (auto const& marks : { c.before, c.marks }) {
            if (marks.empty())
                continue;
            std::vector<std::u32string> const cells(count, marks);
            run.write_repeated(Column { 1 }, count, Cell(), &extra, default_background, cells);
            for (std::size_t column = 1; column <= count; ++column) {
                auto& entry = one_by_one.ensure_extra(Column { column });
                entry.zerowidth = marks;
                entry.hyperlink = extra.hyperlink;
            }
        }
        EXPECT_EQ(heap_part(run), heap_part(one_by_one)) << c.name;
        std::size_t const weighed = run.extras_bytes();
        EXPECT_EQ(run.drop_extras(), weighed) << c.name;
        EXPECT_EQ(run.extras_bytes(), 0u) << c.name;
    }
}



// A colour is found again through the row's table of colours taken lately, which must forget
// the slots a reset empties: the old slot still holds the colour's bits past the palette's end,
// and a stale entry would hand out a slot that resolves to nothing. (Compaction, which renumbers
// the slots, is Sgr.RowPaletteAgreesWithAModelThroughARepaint's.)
TEST(RowPalette, AColourTakenAgainAfterAResetResolvesToIt)
{
    Color const colour = Color::rgb({ 1, 2, 3 });
    Color const other = Color::rgb({ 4, 5, 6 });
    Row row(8);
    (void)row.intern_pair(other, colour);
    row.reset(8, default_background);
    auto const [fg, bg] = row.intern_pair(colour, other);
    EXPECT_EQ(row.resolve(fg), colour);
    EXPECT_EQ(row.resolve(bg), other);
}

// A row keeps how far it was written, and readers that look for the end of its text (reflow,
// search, palette compaction) stop there: every edit that writes past that extent must move it,
// or those readers cut the row short. Each case writes rows in one way the terminal has, on rows
// that a history of one line hands back full of old text; the rows must then end where a scan
// of their cells says, read as in a terminal whose rows are all new, and still do so after a
// reflow each way and after they come back blank.
TEST(RowWrittenExtent, RowsEndWhereTheirCellsSay)
{
    struct Case {
        char const* name;
        std::string_view bytes; // written from the bottom row's start
        void (*write)(Terminal&) = nullptr; // then this
    };
    Case const cases[] = {
        { "ShortLines", "ab\r\ncd\r\n\r\ne" },
        { "ErasedInColour", "\x1b[44m\x1b[2K\x1b[m" },
        { "EraseToEnd", "abcdefghij\x1b[4G\x1b[K" },
        { "EraseToEndInColour", "abcdefghij\x1b[4G\x1b[45m\x1b[K\x1b[m" },
        { "InsertCells", "abc\x1b[1G\x1b[7@" },
        { "InsertCellsInColour", "\x1b[42m\x1b[5@\x1b[m" },
        { "DeleteCellsInColour", "abcdef\x1b[1G\x1b[45m\x1b[2P\x1b[m" },
        { "WrapOffRun", "\x1b[?7l\x1b[9Gabcdefg\x1b[?7h" },
        { "WideRun", "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe5\xad\x97" },
        { "Repeat", "x\x1b[11b" },
        { "MarkAndLink", "a\xcc\x81\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\" },
        { "LineDrawing", "\x1b(0lqqqqk\x1b(B" },
        { "InsertMode", "\x1b[4habcde\x1b[4l" },
        { "AlignmentTest", "\x1b#8\x1b[4;1H" },
        { "ScrollRegion", "\x1b[2;3r\x1b[3;1Habcdefghijkl\r\n\r\nab\x1b[r\x1b[4;1H" },
        // A picture's placeholder cells, one write for the run.
        { "MarkedRun", "\x1b[3G",
          [](Terminal& t) {
              std::u32string const marks[] = { U"\u0305\u0305", U"\u0305\u030d", U"\u0305\u030e", U"\u0305\u0310" };
              t.input_marked(U'\U0010EEEE', marks);
          } },
    };
    // Every row the case wrote comes back, erased, and the last of them is written short.
    constexpr std::string_view recycle = "\x1b[m\r\n\r\n\r\n\r\n\r\nx";
    auto const check_ends = [](Terminal const& terminal) {
        for (Line line = terminal.topmost_line(); line <= terminal.bottommost_line(); line += 1) {
            Row const& row = terminal.grid()[line];
            std::size_t scanned = row.size();
            while (scanned > 0 && row[Column { scanned - 1 }].is_default_blank())
                --scanned;
            EXPECT_EQ(row.occupied_length(), scanned) << "line " << line.value;
            EXPECT_GE(row.written_length(), scanned) << "line " << line.value;
        }
    };
    auto const check_as_new = [](test::Harness& recycled, test::Harness& fresh) {
        Terminal const& a = recycled.terminal;
        Terminal const& b = fresh.terminal;
        EXPECT_EQ(recycled.screen(), fresh.screen());
        for (Line line = a.topmost_line(); line <= a.bottommost_line(); line += 1) {
            SCOPED_TRACE(line.value);
            Row const& got = a.grid()[line];
            Row const& want = b.grid()[line];
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(got.occupied_length(), want.occupied_length());
            EXPECT_EQ(got.wrapped(), want.wrapped());
            for (std::size_t c = 0; c < got.size(); ++c) {
                CellView const x = got.view(Column { c });
                CellView const y = want.view(Column { c });
                EXPECT_TRUE(x.character == y.character && x.fg == y.fg && x.bg == y.bg && x.flags == y.flags
                            && x.zerowidth() == y.zerowidth() && (x.hyperlink() == nullptr) == (y.hyperlink() == nullptr))
                    << "column " << c;
            }
            EXPECT_TRUE(got.same_appearance(want));
            EXPECT_EQ(got.appearance_hash(), want.appearance_hash());
        }
        auto const screen_lines = static_cast<std::int32_t>(a.screen_lines());
        for (test::Harness* h : { &recycled, &fresh }) {
            Selection selection(SelectionType::Lines, Point { Line { 0 }, Column { 0 } }, Side::Left);
            selection.update(Point { Line { screen_lines - 1 }, Column { 0 } }, Side::Left);
            h->terminal.set_selection(selection);
        }
        EXPECT_EQ(a.selection_to_string(), b.selection_to_string());
        // A search reads each row's text up to its end: the last character of the screen.
        auto const regex = RegexSearch::create(".$");
        Point const origin { Line { screen_lines - 1 }, Column { a.columns() - 1 } };
        EXPECT_EQ(a.search_next(*regex, origin, Direction::Left, 4), b.search_next(*regex, origin, Direction::Left, 4));
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Options recycling;
        recycling.scrollback_lines = 1;
        test::Harness recycled({ 12, 4 }, recycling);
        test::Harness fresh({ 12, 4 });
        // Rows written whole in colour first, so that every row the history hands back is full.
        std::string fill = "\x1b[48;5;3;38;2;9;8;7m";
        for (int line = 0; line < 8; ++line)
            fill += "\r\n############";
        fill += "\x1b[m\r\n\r\n\r\n\r\n";
        auto const write_case = [&](test::Harness& h, std::string_view before) {
            h.feed(before).feed(c.bytes);
            if (c.write)
                c.write(h.terminal);
        };
        for (test::Harness* h : { &recycled, &fresh })
            write_case(*h, fill);
        check_ends(recycled.terminal);
        check_as_new(recycled, fresh);
        // Written again, reflowed each way and recycled. A reflow may pull lines from the
        // history, which the two hold differently: from here on the rows are checked alone.
        for (std::size_t columns : { 7, 12 }) {
            SCOPED_TRACE(columns);
            write_case(recycled, "\x1b[4;1H");
            recycled.terminal.resize({ columns, 4 });
            check_ends(recycled.terminal);
            recycled.feed(recycle);
            check_ends(recycled.terminal);
            EXPECT_EQ(recycled.screen(), "\n\n\nx");
        }
    }
}

// Rows erased whole in place (a scroll region, IL, DL, SU and SD, ED, RIS, DECALN's reset) keep
// the memory of their old cells past the written extent, which nothing may read: every reader
// must see exactly the row a terminal whose rows are all new shows. The old cells hold what
// misleads a reader that looked: wide characters and their spacers, marks, links, colours. Each
// erase is followed by writes that read or extend past the extent in the ways the terminal has.
TEST(RowLazyReset, RowsErasedInPlaceReadAsNew)
{
    // Every row full, and each cell one a stray read would act on.
    std::string old = "\x1b[H\x1b[48;2;1;2;3;38;5;9m";
    for (int line = 0; line < 4; ++line)
        old += "\x1b]8;;https://example.com\x1b\\\xe4\xb8\xad" "a\xcc\x81\xe6\x96\x87\x1b]8;;\x1b\\b\xe5\xad\x97" "cd\xe4\xb8\xad";
    old += "\x1b[m\x1b[H";
    std::string_view const erases[] = {
        "\x1b[2J", "\x1b" "c", "\x1b[4L", "\x1b[4M", "\x1b[4T", "\x1b[4S",
        "\x1b[1;2r\x1b[2;1H\n\n\x1b[3;4r\x1b[4;1H\n\n\x1b[r\x1b[H", "\x1b[4;1H\n\n\n\n\x1b[H",
    };
    std::string_view const writes[] = {
        "ab\r\ncd\r\n\r\ne",
        "\x1b[7Gxy\x1b[2;11Hz",                 // past a gap
        "\x1b[4Gab\x1b[1G\x1b[3@\x1b[2G\x1b[2P",  // cells shifted over the old memory
        "\x1b[?7l\x1b[5Gabcdefghij\x1b[?7h",     // wrap off, onto the last column
        "\x1b[3G\xe4\xb8\xad\xe6\x96\x87\x1b[2;2H\xe5\xad\x97x",  // wide characters at and past the extent
        "\x1b[5Gx\x1b[4b",                       // a repeat
        "\x1b[6Ge\xcc\x81",                      // a mark past a gap
        "\x1b[3G\x1b[44m\x1b[K\x1b[m\x1b[2;5H\x1b[45m\x1b[3X\x1b[m",  // erases in colour
        "\x1b[2;8Hq\x1b[2;4H\x1b[1K",            // an erase to the left
    };
    Options none;
    none.scrollback_lines = 0;
    for (std::string_view const erase : erases) {
        for (std::string_view const write : writes) {
            SCOPED_TRACE(testing::PrintToString(std::string(erase) + " then " + std::string(write)));
            test::Harness erased({ 12, 4 }, none);
            test::Harness fresh({ 12, 4 }, none);
            erased.feed(old).feed(erase).feed("\x1b[H").feed(write);
            fresh.feed("\x1b[H").feed(write);
            ASSERT_EQ(erased.screen(), fresh.screen());
            Terminal const& a = erased.terminal;
            Terminal const& b = fresh.terminal;
            for (Line line { 0 }; line <= a.bottommost_line(); line += 1) {
                SCOPED_TRACE(line.value);
                Row const& got = a.grid()[line];
                Row const& want = b.grid()[line];
                EXPECT_EQ(got.occupied_length(), want.occupied_length());
                for (std::size_t c = 0; c < got.size(); ++c) {
                    CellView const x = got.view(Column { c });
                    CellView const y = want.view(Column { c });
                    EXPECT_TRUE(x.character == y.character && x.fg == y.fg && x.bg == y.bg && x.flags == y.flags
                                && x.zerowidth() == y.zerowidth() && (x.hyperlink() == nullptr) == (y.hyperlink() == nullptr))
                        << "column " << c;
                }
                EXPECT_TRUE(got.same_appearance(want));
                EXPECT_TRUE(want.same_appearance(got));
                EXPECT_EQ(got.appearance_hash(), want.appearance_hash());
                // A copy, as the renderer's row cache keeps, shows the same.
                EXPECT_TRUE(Row(got).same_appearance(want));
            }
            for (test::Harness* h : { &erased, &fresh }) {
                Selection selection(SelectionType::Lines, Point { Line { 0 }, Column { 0 } }, Side::Left);
                selection.update(Point { Line { 3 }, Column { 0 } }, Side::Left);
                h->terminal.set_selection(selection);
            }
            EXPECT_EQ(a.selection_to_string(), b.selection_to_string());
            auto const regex = RegexSearch::create("[^ ] *$");
            Point const origin { Line { 3 }, Column { 11 } };
            EXPECT_EQ(a.search_next(*regex, origin, Direction::Left, 4), b.search_next(*regex, origin, Direction::Left, 4));
            // Rewrapped each way, the rows read the old memory's cells if anything does.
            for (std::size_t columns : { 5, 12, 17 }) {
                erased.terminal.resize({ columns, 4 });
                fresh.terminal.resize({ columns, 4 });
                EXPECT_EQ(erased.all(), fresh.all()) << columns;
            }
        }
    }
}

}
}
