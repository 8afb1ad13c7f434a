/*
 * Checks vt::Parser by feeding it byte strings and comparing the calls it makes on a performer
 * with an expected text. The recorder turns those calls into one string, and a table pairs each
 * input with its trace. The table is run with the input whole, cut in two at each position, and
 * one byte at a time, so state carried between advance calls is tested along with the grammar.
 * Separate tests cover the printable-run scan, number reading against byte-wise parsing, and the
 * size limit on OSC strings.
 */
#include "vt/parser.hpp"

#include "sys/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vt {
namespace {

// Records performer calls as a readable trace. Printed text is merged into one "print" entry
// until something else happens, so the trace does not depend on how the parser cut its runs.
struct Recorder {
    std::string trace;
    std::string pending;

    // Moves collected text into the trace. The event callbacks call this before add, since
    // otherwise text printed earlier would be listed after the event: "hello" then a carriage
    // return must give "print 'hello' | exec 0d". Empty text adds nothing, so two events in a row
    // have no "print ''" between them.
    void flush()
    {
        if (pending.empty())
            return;
        add("print '" + pending + "'");
        pending.clear();
    }
    // Appends one entry, with the separator only between entries. It does not look at pending, so
    // callers must flush first.
    void add(std::string const& entry)
    {
        if (!trace.empty())
            trace += " | ";
        trace += entry;
    }
    // Writes groups joined by ';' and the values inside a group joined by ':', so the trace shows
    // which values were subparameters. The groups {38,2,0,1,2,3} and {1} become
    // "[38:2:0:1:2:3;1]"; no groups at all gives "[]".
    static std::string params_text(Params const& params)
    {
        std::string out = "[";
        bool first_group = true;
        for (auto group : params) {
            if (!first_group)
                out += ';';
            first_group = false;
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (i)
                    out += ':';
                out += std::to_string(group[i]);
            }
        }
        return out + "]";
    }
    static std::string hex(std::uint8_t byte)
    {
        // Two hex digits and the terminating null need three bytes, so any uint8_t fits.
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02x", byte);
        return buffer;
    }

    // Both print callbacks only add to pending and never flush, which is what merges neighbouring
    // runs. Decoded characters are encoded back to UTF-8 here, so a replacement character U+FFFD
    // shows up in the expected traces as ef bf bd.
    void print(char32_t c) { sys::unicode::append_utf8(pending, c); }
    void print_ascii(std::string_view text) { pending += text; }
    void execute(std::uint8_t byte)
    {
        flush();
        add("exec " + hex(byte));
    }
    void esc_dispatch(Intermediates const& intermediates, bool ignore, std::uint8_t final)
    {
        flush();
        add("esc " + std::string(intermediates.view()) + static_cast<char>(final) + (ignore ? " ignored" : ""));
    }
    // A private marker arrives among the intermediates, so "\x1b[?25h" is traced as "csi ?h [25]",
    // with the marker before the final byte and not in the parameter list.
    void csi_dispatch(Params const& params, Intermediates const& intermediates, bool ignore, std::uint8_t final)
    {
        flush();
        add("csi " + std::string(intermediates.view()) + static_cast<char>(final) + " " + params_text(params)
            + (ignore ? " ignored" : ""));
    }
    void osc_dispatch(std::span<std::string_view const> params, bool bell)
    {
        flush();
        std::string out = "osc [";
        for (std::size_t i = 0; i < params.size(); ++i)
            out += (i ? "," : "") + std::string(params[i]);
        add(out + "] " + (bell ? "bel" : "st"));
    }
    // The ignore flag is left unnamed and does not reach the trace, so no case here can check it
    // for a hook.
    void hook(Params const& params, Intermediates const& intermediates, bool, std::uint8_t final)
    {
        flush();
        add("hook " + std::string(intermediates.view()) + static_cast<char>(final) + " " + params_text(params));
    }
    // Adds one entry per byte, so the payload "ab" reads "put a | put b" and is not merged as
    // printed text is.
    void put(std::uint8_t byte)
    {
        flush();
        add(std::string("put ") + static_cast<char>(byte));
    }
    void unhook()
    {
        flush();
        add("unhook");
    }
};

// Fails the build at this point, not deep inside advance, if the recorder stops meeting the
// Performer concept.
static_assert(Performer<Recorder>);

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and use only characters
    // GoogleTest accepts there.
    char const* name;
    // Built from a plain literal, so it would end at the first null byte. A hex escape takes in
    // all hex digits that follow it, which is why some inputs are split, as in "a\x7f" "b";
    // unsplit, the b would join the escape.
    std::string_view input;
    // Compared exactly, so limits show in the text: a third intermediate is dropped and the call
    // marked ignored, 33 parameters give no csi entry while 32 do, and OSC fields past the
    // sixteenth stay joined in it as "16;17;18". For bad UTF-8 the count of replacements matters:
    // the cut-off prefix e2 82 gives one, but e0 80 af gives three.
    std::string_view trace;
};

// clang-format off
Case const cases[] = {
    {"PlainText",            "hello\r\n",                "print 'hello' | exec 0d | exec 0a"},
    {"DeleteIsIgnored",      "a\x7f" "b",                "print 'ab'"},
    {"CupDefaults",          "\x1b[H",                   "csi H []"},
    {"CupParams",            "\x1b[12;34H",              "csi H [12;34]"},
    {"EmptyFirstParam",      "\x1b[;5H",                 "csi H [0;5]"},
    {"TrailingSeparator",    "\x1b[1;m",                 "csi m [1;0]"},
    {"SubParams",            "\x1b[4:3m",                "csi m [4:3]"},
    {"MixedSubParams",       "\x1b[38:2::1:2:3;1m",      "csi m [38:2:0:1:2:3;1]"},
    {"ValueSaturates",       "\x1b[99999m",              "csi m [65535]"},
    // Past what 64 bits hold (2^64 + 5 would wrap to 5): saturates all the same, leading zeros or not.
    {"LongValuesSaturate",   "\x1b[000000000000000000000000007;18446744073709551621H", "csi H [7;65535]"},
    {"SubParamsGrouped",     "\x1b[1:2;3:4:5;6m",         "csi m [1:2;3:4:5;6]"},
    {"LeadingColon",         "\x1b[:5m",                 "csi m [0:5]"},
    {"PrivateMarker",        "\x1b[?25h",                "csi ?h [25]"},
    {"Intermediate",         "\x1b[2 q",                 "csi  q [2]"},
    {"TooManyIntermediates", "\x1b[1 !\"q",              "csi  !q [1] ignored"},
    {"MarkerAfterParam",     "\x1b[1?hx",                "print 'x'"},
    {"TooManyParams",        "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33mx", "print 'x'"},
    {"ThirtyTwoParams",      "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32m",
                             "csi m [1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32]"},
    {"ControlInsideCsi",     "\x1b[1\n2m",               "exec 0a | csi m [12]"},
    {"CancelInsideCsi",      "\x1b[12\x18x",             "exec 18 | print 'x'"},
    {"EscapeRestartsCsi",    "\x1b[12\x1b[3m",           "csi m [3]"},
    {"EscDispatch",          "\x1b(0\x1b" "7",           "esc (0 | esc 7"},
    {"OscBell",              "\x1b]0;title\x07",         "osc [0,title] bel"},
    {"OscStringTerminator",  "\x1b]2;a;b\x1b\\",         "osc [2,a,b] st"},
    {"OscUtf8",              "\x1b]2;\xc3\xa9t\xc3\xa9\x07", "osc [2,\xc3\xa9t\xc3\xa9] bel"},
    {"OscAbandonedByEscape", "\x1b]0;x\x1b[1m",          "csi m [1]"},
    {"OscCancelled",         "\x1b]0;x\x18y",            "print 'y'"},
    {"OscManyParams",        "\x1b]1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18\x07",
                             "osc [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16;17;18] bel"},
    {"DcsRequest",           "\x1bP$qm\x1b\\",           "hook $q [] | put m | unhook | esc \\"},
    {"DcsWithParams",        "\x1bP1;2|ab\x1b\\",        "hook | [1;2] | put a | put b | unhook | esc \\"},
    {"DcsCancelled",         "\x1bP$qm\x18x\x1bP$qm\x1a" "y", "hook $q [] | put m | print 'x' | hook $q [] | put m | print 'y'"},
    {"ApcPassedOver",        "\x1b_Gabc\x1b\\x",         "esc \\ | print 'x'"},
    {"PmPassedOver",         "\x1b^hidden\x07text\x1b\\x", "esc \\ | print 'x'"},
    {"SosPassedOver",        "\x1bXa\x18" "b",           "print 'b'"},
    {"Utf8",                 "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "print '\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'"},
    {"BadContinuation",      "\xc3(",                    "print '\xef\xbf\xbd('"},
    {"TruncatedThenText",    "\xe2\x82x",                "print '\xef\xbf\xbdx'"},
    {"OverlongLead",         "\xc0\xaf",                 "print '\xef\xbf\xbd\xef\xbf\xbd'"},
    {"OverlongThreeByte",    "\xe0\x80\xaf",             "print '\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'"},
    {"Surrogate",            "\xed\xa0\x80",             "print '\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'"},
    {"BeyondUnicode",        "\xf4\x90\x80\x80",         "print '\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'"},
    {"InvalidByte",          "a\xff" "b",                "print 'a\xef\xbf\xbd" "b'"},
    {"TruncatedBeforeEscape", "\xe2\x82\x1b[m",          "print '\xef\xbf\xbd' | csi m []"},
    {"TruncatedBeforeControl", "\xf0\x9f\x98\n",         "print '\xef\xbf\xbd' | exec 0a"},
    {"C1ByteIsNotIntroducer", "\x9b" "1m",               "print '\xef\xbf\xbd" "1m'"},
};
// clang-format on

std::string trace_of(std::string_view input)
{
    // A new parser for each call keeps an unfinished sequence in one input from affecting the
    // next.
    Parser parser;
    Recorder recorder;
    parser.advance(recorder, input);
    // Text is only moved to the trace by a later event, so without this a trailing print entry
    // would be lost.
    recorder.flush();
    return recorder.trace;
}

class ParserCase : public ::testing::TestWithParam<Case> { };

TEST_P(ParserCase, Trace) { EXPECT_EQ(trace_of(GetParam().input), GetParam().trace); }

// Any split of the stream, including one byte at a time, must give the same calls.
TEST_P(ParserCase, SameTraceAtEverySplit)
{
    std::string_view input = GetParam().input;
    // Both halves are non-empty at each split. The cuts also fall inside escape sequences and
    // multi-byte characters.
    for (std::size_t split = 1; split < input.size(); ++split) {
        Parser parser;
        Recorder recorder;
        parser.advance(recorder, input.substr(0, split));
        parser.advance(recorder, input.substr(split));
        recorder.flush();
        EXPECT_EQ(recorder.trace, GetParam().trace) << "split at " << split;
    }
    Parser parser;
    Recorder recorder;
    // The view points at a loop variable that is gone after the iteration, so the parser has to
    // copy whatever it needs for a later call.
    for (char byte : input)
        parser.advance(recorder, std::string_view(&byte, 1));
    recorder.flush();
    EXPECT_EQ(recorder.trace, GetParam().trace) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Vt, ParserCase, ::testing::ValuesIn(cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Parser, AsciiRunStopsAtEveryNonPrintable)
{
    std::string text(40, 'a');
    for (std::size_t at = 0; at < text.size(); ++at) {
        // 0x1f and 0x7f are the values just outside the printable range 0x20 to 0x7e, and 0x80 and
        // 0xff have the high bit set. Trying them at each of the 40 positions covers a stop at any
        // offset within a machine word.
        for (unsigned char stop : { 0x00, 0x1b, 0x1f, 0x7f, 0x80, 0xff }) {
            std::string copy = text;
            copy[at] = static_cast<char>(stop);
            EXPECT_EQ(Parser::printable_ascii_run(copy.data(), copy.size()), at);
        }
    }
    // With nothing to stop it, the run must be the full length.
    EXPECT_EQ(Parser::printable_ascii_run(text.data(), text.size()), text.size());
}

// Numbers in a whole CSI are read a word at a time; the byte state machine, fed one byte per
// call, reads them a digit at a time. Both must agree for every length of number, with leading
// zeros, whatever byte follows (the neighbours of the digits, a byte with its high bit set), and
// however close the end of the buffer is.
TEST(Parser, WordReadNumbersMatchTheStateMachine)
{
    // Covers all values of one to three digits, then an empty number, leading zeros, both sides of
    // the 65535 limit and numbers longer than eight digits.
    std::vector<std::string> numbers;
    for (int value = 0; value < 1000; ++value)
        numbers.push_back(std::to_string(value));
    for (char const* text : { "", "0", "00", "000", "0000", "007", "0255", "1000", "9999", "65535", "65536",
                              "99999", "000000000000000000001", "12345678901234567890" })
        numbers.emplace_back(text);
    // '/' and ':' are the characters directly before '0' and after '9', where a digit test that is
    // off by one would show.
    std::string const followers[] = { ";", ":", "m", "H", "/m", "$p", "?m", "\xfa", "\xff;1m", " q" };
    for (std::string const& follower : followers) {
        std::string input;
        // Each number is placed both as the first parameter and after "1;", so it is read at
        // different offsets. If the follower already ends the sequence, the extra letter is simply
        // more input to both parsers.
        for (std::string const& number : numbers)
            input += "\x1b[" + number + follower + "m" + "\x1b[1;" + number + follower + "x";
        // The last number has 20 digits, so the shortest prefix ends in the middle of it and later
        // ones reach through the follower to the final x. The bytes after the view's end are real
        // input, so reading past it could change the trace.
        for (std::size_t end = input.size() - 12; end <= input.size(); ++end) {
            std::string_view const part = std::string_view(input).substr(0, end);
            std::string const whole = trace_of(part);
            Parser parser;
            Recorder recorder;
            for (char byte : part)
                parser.advance(recorder, std::string_view(&byte, 1));
            recorder.flush();
            ASSERT_EQ(whole, recorder.trace) << "after " << follower << ", " << end << " bytes";
        }
    }
}

TEST(Parser, OversizedOscIsDropped)
{
    // The x's alone exceed the limit by 10. The expected trace has no osc entry, none of the x's
    // printed as text, and normal printing again after the BEL.
    std::string input = "\x1b]2;" + std::string(Parser::max_osc_bytes + 10, 'x') + "\x07" + "ok";
    EXPECT_EQ(trace_of(input), "print 'ok'");
}

}
}
