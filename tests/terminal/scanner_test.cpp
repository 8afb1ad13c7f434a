#include "terminal/scanner.hpp"

#include "describe.hpp"
#include "terminal/slice_size.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace quorvex::terminal {
namespace {

std::string visible(std::string_view bytes)
{
    std::string out;
    for (unsigned char const byte : bytes) {
        if (byte == 0x1b)
            out += "^[";
        else if (byte < 0x20)
            out += std::string("^") + static_cast<char>(byte + 0x40);
        else if (byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else
            out += static_cast<char>(byte);
    }
    return out;
}

std::span<std::uint8_t const> as_bytes(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// Scans `input` cut at `cuts` and renders the items; pass-through ranges show their bytes, and
// ranges that touch across a cut are merged so that every split reads the same.
std::string trace(std::string_view input, std::vector<std::size_t> const& cuts = {})
{
    OutputScanner scanner;
    std::vector<ScanItem> items;
    std::vector<std::string> parts;
    bool last_was_text = false;
    std::size_t start = 0;
    auto boundaries = cuts;
    boundaries.push_back(input.size());
    for (std::size_t const end : boundaries) {
        auto const chunk = input.substr(start, end - start);
        scanner.scan_items(as_bytes(chunk), items);
        for (auto const& item : items) {
            if (auto const* range = std::get_if<scan_item::PassThrough>(&item)) {
                EXPECT_LT(range->start, range->end);
                auto text = visible(chunk.substr(range->start, range->end - range->start));
                if (last_was_text)
                    parts.back().insert(parts.back().size() - 1, text);
                else
                    parts.push_back("[" + text + "]");
                last_was_text = true;
            } else {
                parts.push_back(test::describe(item));
                last_was_text = false;
            }
        }
        start = end;
    }
    std::string out;
    for (auto const& part : parts)
        out += (out.empty() ? "" : " ") + part;
    return out;
}

struct Case {
    std::string_view name, input, expected;
};

constexpr Case cases[] = {
    { "PlainText", "hello world", "[hello world]" },
    { "MarkInText", "ab\x1b]133;A\x07" "cd", "[ab^[]133;A^G] A [cd]" },
    { "MarkWithSt", "\x1b]7;file:///tmp\x1b\\$ ", "[^[]7;file:///tmp^[\\] cwd /tmp [$ ]" },
    { "UnknownOscPassesOnly", "\x1b]2;title\x07", "[^[]2;title^G]" },
    { "CellSizeQuery", "\x1b[16t", "[^[[16t] query cell" },
    { "TextAreaQuery", "\x1b[14t\x1b[14;2t", "[^[[14t] query area [^[[14;2t] query area" },
    { "OtherWindowOpsPass", "\x1b[18t\x1b[6n\x1b[1;2H", "[^[[18t^[[6n^[[1;2H]" },
    { "VersionQuery", "\x1b[>q\x1b[>0q\x1b[>1q", "[^[[>q] query version [^[[>0q] query version [^[[>1q]" },
    { "SixelQueries", "\x1b[?1;1S\x1b[?2;4S\x1b[?3;1S",
      "[^[[?1;1S] query sixel-colors [^[[?2;4S] query sixel-geometry [^[[?3;1S]" },
    // Sequences whole in one chunk are skipped without the state machine; cut at every byte they
    // take it, so the split property below compares the two.
    { "QueriesAmongOtherCsis", "\x1b[1;2H\x1b[38;2;1;2;3m\x1b[1 q\x1b[>1;2m\x1b[?1;1S\x1b[1\x01" "6t\x1b[1\x1b[16t",
      "[^[[1;2H^[[38;2;1;2;3m^[[1 q^[[>1;2m^[[?1;1S] query sixel-colors [^[[1^A6t] query cell [^[[1^[[16t] query cell" },
    { "LongCsiIsLeftAlone", "\x1b[?11111111111111111S", "[^[[?11111111111111111S]" },
    { "Kitty", "\x1b_Gf=100;AAAA\x1b\\x", "[^[_G^[\\] kitty[f=100;AAAA] [x]" },
    { "KittyBelIgnored", "\x1b_Ga\x07" "b\x1b\\", "[^[_G^[\\] kitty[ab]" },
    { "KittyCutByCsi", "\x1b_Gabc\x1b[16t", "[^[_G^[[16t] query cell" },
    { "KittyCutByCan", "\x1b_Gabc\x18z", "[^[_G^Xz]" },
    { "ApcOtherPasses", "\x1b_X\x1b\\", "[^[_X^[\\]" },
    { "ItermFile", "\x1b]1337;File=name=eA==:QUJD\x07!",
      "[^[]1337;File=^G] file[name=eA==:QUJD] [!]" },
    { "ItermFilePart", "\x1b]1337;FilePart=QUJD\x1b\\", "[^[]1337;FilePart=^[\\] part[QUJD]" },
    { "ItermMultipart", "\x1b]1337;MultipartFile=size=3\x07\x1b]1337;FileEnd\x07",
      "[^[]1337;MultipartFile=size=3^G] multipart[size=3] [^[]1337;FileEnd^G] file-end" },
    { "Sixel", "\x1bP0;1q#0AB\x1b\\", "[^[P0;1q^[\\] sixel[2x2]" },
    { "SixelCutByCan", "\x1bP0;1qAB\x18rest", "[^[P0;1q^Xrest]" },
    { "DcsOtherPasses", "\x1bP$q\x1b\\", "[^[P$q^[\\]" },
    { "C1IsData", "\x9d" "133;A\x07", "[\\x9d133;A^G]" },
    { "OscAbandonedByCsi", "\x1b]133;A\x1b[16t", "[^[]133;A^[[16t] query cell" },
    { "OscCancelled", "\x1b]133;A\x18x\x07", "[^[]133;A^Xx^G]" },
    { "EscEscStaysInEscape", "\x1b\x1b]133;B\x07", "[^[^[]133;B^G] B" },
    { "ControlsInsideOscIgnored", "\x1b]133;\x01\x0a" "D;2\x07", "[^[]133;^A^JD;2^G] D exit=2" },
};

class ScannerItems : public ::testing::TestWithParam<Case> { };

TEST_P(ScannerItems, FirstPass)
{
    EXPECT_EQ(trace(GetParam().input), GetParam().expected);
}

// The property that finds split-stream faults: every cut, and a few random multi-cuts, read the
// same as the whole.
TEST_P(ScannerItems, EverySplitGivesTheSameItems)
{
    auto const input = GetParam().input;
    auto const whole = trace(input);
    for (std::size_t cut = 1; cut < input.size(); ++cut)
        ASSERT_EQ(trace(input, { cut }), whole) << "cut at " << cut;
    std::mt19937 random(42);
    for (int round = 0; round < 20 && input.size() > 2; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t position = 1; position < input.size(); ++position) {
            if (random() % 3 == 0)
                cuts.push_back(position);
        }
        ASSERT_EQ(trace(input, cuts), whole);
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t position = 1; position < input.size(); ++position)
        every_byte.push_back(position);
    EXPECT_EQ(trace(input, every_byte), whole);
}

INSTANTIATE_TEST_SUITE_P(Scanner, ScannerItems, ::testing::ValuesIn(cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Scanner, OscBodyLimit)
{
    std::string const at_limit = "9;" + std::string(OutputScanner::osc_limit - 2, 'x');
    EXPECT_TRUE(trace("\x1b]" + at_limit + "\x07").ends_with("^G] notify body=[" + at_limit.substr(2) + "]"));
    auto const over = trace("\x1b]" + at_limit + "y\x07");
    EXPECT_EQ(over.find("notify"), std::string::npos);
    EXPECT_TRUE(over.ends_with("y^G]")) << "the whole command still reaches the parser";
}

// A shell mark may run past the general limit, to carry a long command line (a pasted
// here-document), and stops at a limit of its own.
TEST(Scanner, ShellMarkBodyLimit)
{
    std::string const prefix = "133;C;cmdline_url=";
    std::string const long_text(OutputScanner::osc_limit * 2, 'x');
    EXPECT_NE(trace("\x1b]" + prefix + long_text + "\x07").find("C cmdline=[" + long_text + "]"), std::string::npos);
    auto const over = trace("\x1b]" + prefix + std::string(OutputScanner::shell_mark_limit, 'x') + "\x07");
    EXPECT_EQ(over.find("C cmdline"), std::string::npos);
    EXPECT_TRUE(over.ends_with("x^G]"));
    auto const other = trace("\x1b]9;" + long_text + "\x07");
    EXPECT_EQ(other.find("notify"), std::string::npos) << "other commands keep the general limit";
}

TEST(Scanner, KittyPayloadLimit)
{
    std::string const at_limit(OutputScanner::kitty_payload_limit, 'A');
    EXPECT_TRUE(trace("\x1b_G" + at_limit + "\x1b\\").ends_with("kitty[" + at_limit + "]"));
    EXPECT_EQ(trace("\x1b_G" + at_limit + "A\x1b\\"), "[^[_G^[\\]");
    // Split across chunks the cap holds the same.
    EXPECT_EQ(trace("\x1b_G" + at_limit + "A\x1b\\", { 5, 500000 }), "[^[_G^[\\]");
}

TEST(Scanner, QueryReplies)
{
    ReplyGeometry const geometry { .cell = { 8.4f, 17.5f }, .columns = 80, .lines = 24 };
    struct Reply {
        QueryKind query;
        bool images;
        std::string_view bytes;
    };
    Reply const replies[] = {
        { QueryKind::CellSizePixels, true, "\x1b[6;18;8t" },
        { QueryKind::TextAreaPixels, true, "\x1b[4;420;672t" },
        { QueryKind::Version, false, "\x1bP>|Quorvex 0.9.0\x1b\\" },
        { QueryKind::SixelColorRegisters, true, "\x1b[?1;0;256S" },
        { QueryKind::SixelColorRegisters, false, "" },
        { QueryKind::SixelGeometry, true, "\x1b[?2;0;672;420S" },
        { QueryKind::SixelGeometry, false, "" },
    };
    for (auto const& reply : replies)
        EXPECT_EQ(visible(query_reply(reply.query, geometry, reply.images)), visible(reply.bytes));
    EXPECT_EQ(query_reply(QueryKind::Version, geometry, true).size(), 19u);

    ReplyGeometry const huge { .cell = { 1e12f, -3.0f }, .columns = 1, .lines = 1 };
    EXPECT_EQ(query_reply(QueryKind::CellSizePixels, huge, true), "\x1b[6;0;4294967295t");
}

// A string that seems never to end passes the scanner's caps (its command body, a kitty chunk;
// the parser's own cap has its test) and the reads it spans; once it is terminated, the text
// after it still prints. Fed in reads of 64 KiB, as the reader gets them.
TEST(Scanner, TextAfterAnOverlongStringStillPrints)
{
    std::string const long_text(200'000, 'a');
    std::string const long_base64(200'000, 'A');
    struct Case {
        std::string_view name;
        std::string opening, body, closing;
    };
    Case const cases[] = {
        { "Title", "\x1b]2;", long_text, "\x07" },
        { "Clipboard", "\x1b]52;c;", long_base64, "\x1b\\" },
        { "Notification", "\x1b]9;", long_text, "\x1b\\" },
        { "Link", "\x1b]8;;https://", long_text, "\x1b\\" },
        { "ItermFile", "\x1b]1337;File=inline=1:", long_base64, "\x07" },
        { "ItermFilePart", "\x1b]1337;FilePart=", long_base64, "\x07" },
        { "Dcs", "\x1bP1$q", long_text, "\x1b\\" },
        { "Sixel", "\x1bPq#1", std::string(200'000, '~'), "\x1b\\" },
        { "KittyChunk", "\x1b_Ga=t,m=1;", std::string(OutputScanner::kitty_payload_limit + 4, 'A'), "\x1b\\" },
        { "Apc", "\x1b_X", long_text, "\x1b\\" },
        { "Sos", "\x1bX", long_text, "\x1b\\" },
        { "Pm", "\x1b^", long_text, "\x1b\\" },
    };
    for (auto const& c : cases) {
        vt::Options options;
        options.scrollback_lines = 10;
        vt::Terminal terminal(options, vt::Size { 20, 3 });
        vt::Processor processor;
        GraphicsState graphics;
        graphics.cell_size = { 10, 20 };
        OutputScanner scanner;
        std::string const input = c.opening + c.body + c.closing + "after";
        for (std::size_t at = 0; at < input.size(); at += 65536) {
            auto const chunk = std::string_view(input).substr(at, 65536);
            (void)scanner.scan(terminal, processor, graphics, as_bytes(chunk));
        }
        auto const text = terminal.bounds_to_string({ vt::Line { 0 }, vt::Column { 0 } },
                                                    { vt::Line { 2 }, terminal.last_column() });
        EXPECT_NE(text.find("after"), std::string::npos) << c.name << ": " << text;
    }
}

// What the reader's slicing leaves: each scan gets at most `slice` bytes of what is left and may
// do `budget` work beyond what the terminal had done (0: no limit), and consumes what it applied.
struct Fed {
    std::string text; // history and screen
    vt::Point cursor;
    std::string replies;
    std::size_t events { 0 };
    std::size_t scans { 0 };
    std::uint64_t most_work { 0 }; // of one scan
};

// Image 7, one pixel, for the placements below.
constexpr std::string_view store_image = "\x1b_Ga=t,f=32,s=1,v=1,i=7,q=2;AAAAAA==\x1b\\";

Fed feed_sliced(std::string_view input, std::size_t slice, std::uint64_t budget)
{
    vt::Options options;
    options.scrollback_lines = 20;
    vt::Terminal terminal(options, vt::Size { 20, 5 });
    vt::Processor processor;
    GraphicsState graphics;
    graphics.cell_size = { 10, 20 };
    OutputScanner scanner;
    Fed fed;
    while (!input.empty()) {
        auto const before = terminal.work();
        auto const limit = budget == 0 ? std::numeric_limits<std::uint64_t>::max() : before + budget;
        auto output = scanner.scan(terminal, processor, graphics, as_bytes(input.substr(0, slice)), limit);
        // A scan that made no progress would loop here for ever.
        if (output.consumed == 0) {
            ADD_FAILURE() << "no progress with " << input.size() << " bytes left";
            break;
        }
        input.remove_prefix(output.consumed);
        fed.most_work = std::max(fed.most_work, terminal.work() - before);
        fed.replies += output.replies;
        fed.events += output.events.size();
        ++fed.scans;
    }
    EXPECT_FALSE(scanner.holds_rest());
    fed.text = terminal.bounds_to_string({ terminal.topmost_line(), vt::Column { 0 } },
                                         { terminal.bottommost_line(), terminal.last_column() });
    fed.cursor = terminal.cursor_point();
    return fed;
}

// A stream of one costly command with text between: every scan stops once it has done the work
// it may (so it does at most the budget and one command more), and the screen is that of the
// stream fed whole. Catches a cut that holds the lock for a whole slice of such commands.
TEST(Scanner, WorkLimitBoundsEachScanOfCostlyCommands)
{
    struct Case {
        std::string_view name, command;
        std::uint64_t command_work; // at most, on the 20 × 5 screen with 20 lines of history
    };
    Case const cases[] = {
        { "Repeat", "x\x1b[300b", 300 },
        { "EraseDisplay", "\x1b[2J", 100 },
        { "ScrollUp", "\x1b[9S", 100 },
        { "DeleteLines", "\x1b[H\x1b[9M", 100 },
        { "AlignmentTest", "\x1b#8", 100 },
        { "FullReset", "\x1b" "c", (20 + 5 + 5) * 20 },
        { "AlternateScreen", "\x1b[?1049h\x1b[?1049l", 2 * 100 },
        // Five rows of twenty cells, each with two marks naming its row and column.
        { "KittyPlacement", "\x1b_Ga=p,i=7,c=297,r=297,q=2\x1b\\", 100 * (1 + 2 * vt::Terminal::marked_cell_work) },
    };
    constexpr std::uint64_t budget = 1000;
    for (auto const& c : cases) {
        std::string input(store_image);
        for (int i = 0; i < 40; ++i)
            input += "line " + std::to_string(i) + "\r\n" + std::string(c.command);
        auto const whole = feed_sliced(input, input.size(), 0);
        auto const sliced = feed_sliced(input, SliceSize::largest, budget);
        EXPECT_LE(sliced.most_work, budget + c.command_work - 1) << c.name;
        EXPECT_GT(sliced.scans, 1u) << c.name;
        EXPECT_EQ(sliced.text, whole.text) << c.name;
        EXPECT_EQ(sliced.cursor, whole.cursor) << c.name;
    }
}

// The cut of a scan by work and the cut of the stream into slices fall anywhere, inside a
// sequence, a character or an image command, and between an item and what the first pass read
// after it: the screen, the replies and the events are those of the stream fed whole.
TEST(Scanner, EveryCutOfAWorkLimitedStreamGivesTheSameResult)
{
    std::string const input = std::string(store_image)
        + "ab\x1b[1;31mcd\x1b[5bef\x1b]133;A\x07\x1b[2J\x1b[3;4H\xe4\xb8\xad\xc3\xa9\x1b[16t"
          "\x1b_Ga=p,i=7,c=3,r=2,q=2\x1b\\gh\x1b#8\x1b[2;2Hij\x1b[4@\x1b[3S\x1b]2;title\x1b\\"
          "\x1b_Ga=p,i=7,c=2,r=1,C=1,q=2\x1b\\\x1b" "ckl\x1b[7bmn\x1b[3Lop\r\n\x1b[9Xq\x1b[16t";
    auto const whole = feed_sliced(input, input.size(), 0);
    EXPECT_EQ(whole.events, 4u) << "the stored image, a mark and two placements";
    EXPECT_FALSE(whole.replies.empty());
    for (std::size_t const slice : { 1, 2, 3, 7, 64, 8192 }) {
        for (std::uint64_t const budget : { 1, 30, 500, 0 }) {
            auto const sliced = feed_sliced(input, slice, budget);
            EXPECT_EQ(sliced.text, whole.text) << slice << " " << budget;
            EXPECT_EQ(sliced.cursor, whole.cursor) << slice << " " << budget;
            EXPECT_EQ(sliced.replies, whole.replies) << slice << " " << budget;
            EXPECT_EQ(sliced.events, whole.events) << slice << " " << budget;
        }
    }
}

}
}
