/*
 * Checks how the payload of an OSC sequence is sorted into shell prompt and command marks,
 * directory changes, notifications and file transfer parts, or into nothing. Most rows compare
 * describe()'s text for the result of classify_payload() with an expected line. Where that text
 * says too little, as for exact command lines and lists of job pids, the tests unpack the result
 * and look at its fields. The host name comes in as a function, so the directory rows do not
 * depend on the machine they run on.
 */
#include "terminal/osc.hpp"

#include "describe.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal::osc {
namespace {

using test::describe;

// Stands in for the machine's own name. Only the part before the first dot counts, in any case, so
// BOX.other.net is taken as this host while "other" is not. The name localhost is accepted as
// well, but only in lower case.
std::optional<std::string> box_host() { return "box.example.org"; }
std::optional<std::string> no_host() { return std::nullopt; }

struct Case {
    // The expected text is what describe() prints, with "none" for a payload that gives no item. A
    // bad field is usually left out while the mark itself stays: "133;D;x" is still a D, just
    // without an exit code.
    std::string_view body, expected;
};

// Bodies as they follow ESC "]", without the terminator.
constexpr Case cases[] = {
    { "133;A", "A" },
    { "133;A;aid=1", "A" },
    // A secondary (continuation) prompt, with or without the token.
    { "133;A;k=s", "A k=s" },
    { "133;A;prompt=12;token=ab12", "A prompt=12 token=ab12" },
    { "133;A;prompt=1x", "A" },
    { "133;A;prompt=99999999999999999999999", "A" },
    { "133;Q;refused=cd;why=continuation;token=ab12", "Q refused=cd why=continuation token=ab12" },
    { "133;Q", "Q refused= why=" },
    // The integration's status query: only its token makes it the shell's.
    { "133;S;token=ab12", "S token=ab12" },
    { "133;S", "S" },
    { "133;A;k=s;token=0af9", "A k=s token=0af9" },
    // When the rc files returned, and the children they left: what tells an rc's job from a
    // program the prompt started.
    { "133;A;prompt=1;rc=1700000000.123456;rcjobs=;token=ab", "A prompt=1 rc=1700000000123456 rcjobs=[] token=ab" },
    { "133;A;prompt=1;rc=1700000000,5;rcjobs=12,345;token=ab", "A prompt=1 rc=1700000000500000 rcjobs=[12,345] token=ab" },
    { "133;A;prompt=1;rc=17.1234567;rcjobs=?;token=ab", "A prompt=1 rc=17123456 token=ab" },
    { "133;A;prompt=1;rc=1.x;rcjobs=1,,2", "A prompt=1" },
    { "133;A;prompt=1;rc=-1;rcjobs=-4", "A prompt=1" },
    { "133;A;rcjobs=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33", "A" },
    { "133;A;k=i", "A" },
    { "133;B", "B" },
    { "133;AB", "none" },
    { "133;a", "none" },
    { "133", "none" },
    { "133;E", "none" },
    { "133;C", "C" },
    { "133;C;cmdline=  make -j8  ", "C cmdline=[make -j8]" },
    { "133;C;cmdline=a;b", "C cmdline=[a;b]" },
    { "133;C;cmdline=", "C" },
    { "133;C;cmdline=\xc2\xa0x\xe3\x80\x80", "C cmdline=[x]" },
    { "133;D;0", "D exit=0" },
    { "133;D; 127 ", "D exit=127" },
    { "133;D;-1", "D exit=-1" },
    { "133;D;+4", "D exit=4" },
    { "133;D;x", "D" },
    { "133;D", "D" },
    { "133;D;", "D" },
    { "133;D;1;aid=5", "D exit=1" },
    { "133;D;1;key=ab12;aid=5", "D exit=1 key=ab12" },
    { "133;D;;key=", "D" },
    { "133;D;1;partial=1;token=ab", "D exit=1 partial token=ab" },
    { "133;D;1;partial=0", "D exit=1" },
    // The session's token: before a command line only, which may hold any text.
    { "133;A;token=ab12", "A token=ab12" },
    { "133;B;aid=1;token=ab12", "B token=ab12" },
    { "133;C;token=ab12;cmdline=ls ;token=ff", "C cmdline=[ls ;token=ff] token=ab12" },
    { "133;C;cmdline=ls;token=ab12", "C cmdline=[ls;token=ab12]" },
    { "133;C;key=0af9;token=ab12;cmdline_url=ls", "C cmdline=[ls] key=0af9 token=ab12" },
    { "133;C;token=ab12;cmdline=ls;key=0af9", "C cmdline=[ls;key=0af9] token=ab12" },
    // bash's "the screen tells whether this is the line", before the command line only.
    { "133;C;check=screen;token=ab12;cmdline_url=ls", "C cmdline=[ls] check=screen token=ab12" },
    { "133;C;check=other;token=ab12", "C token=ab12" },
    { "133;C;token=ab12;cmdline_url=ls;check=screen", "C cmdline=[ls;check=screen] token=ab12" },
    { "133;D;0;token=ab12", "D exit=0 token=ab12" },
    { "133;D;1;key=0af9;token=ab12", "D exit=1 key=0af9 token=ab12" },
    { "133;D;key=0af9", "D key=0af9" },
    { "133;A;token=", "A" },
    { "133;A;token=00000000000000000000000000000000000000000000000000000000000000000", "A" },
    { "7;file:///tmp/x;token=ab12", "cwd /tmp/x token=ab12" },
    { "7;file:///tmp/x;token=", "cwd /tmp/x" },
    { "7;file:///a;token=b;c", "cwd /a;token=b;c" },
    { "7;file:///a;b", "cwd /a;b" },
    { "133;D;2147483647", "D exit=2147483647" },
    { "133;D;-2147483648", "D exit=-2147483648" },
    { "133;D;2147483648", "D" },
    { "7;file:///home/u/My%20Files", "cwd /home/u/My Files" },
    { "7;file:///a%2", "cwd /a%2" },
    { "7;file:///a%zz", "cwd /a%zz" },
    { "7;file:///a%2f%2F%", "cwd /a//%" },
    { "7;file:///caf%C3%A9%FF", "cwd /caf\xc3\xa9\xff" }, // raw bytes, not made UTF-8
    { "7;file:///", "cwd /" },
    { "7;file://", "none" },
    { "7;http:///tmp", "none" },
    { "7;file://localhost/tmp", "cwd /tmp" },
    { "7;file://LOCALHOST/tmp", "none" },
    { "7;file://BOX.other.net/srv", "cwd /srv" },
    { "7;file://other/srv", "none" },
    { "9;Build done", "notify body=[Build done]" },
    { "9;4;1;50", "none" },
    { "9;4", "notify body=[4]" },
    { "9;", "none" },
    { "9; a;b ", "notify body=[ a;b ]" },
    { "777;notify;Title;Body;more", "notify title=[Title] body=[Body;more]" },
    { "777;notify;;Body", "notify body=[Body]" },
    { "777;notify;Title", "notify title=[Title] body=[]" },
    { "777;notify", "none" },
    { "777;notify;;", "none" },
    { "777;notice;a;b", "none" },
    { "1337;MultipartFile=name=eC5wbmc=;size=120", "multipart[name=eC5wbmc=;size=120]" },
    { "1337;MultipartFile=", "multipart[]" },
    { "1337;MultipartFile=\xff", "multipart[\xff]" },
    { "1337;FileEnd", "file-end" },
    { "1337;FileEnd;", "none" },
    { "133;A\xff", "none" },
    { "2;title", "none" },
    { "", "none" },
};

// Rows worth knowing before changing the parser: rc is kept in microseconds, so a fraction is
// padded or cut to six digits, ",5" becoming 500000 and ".1234567" becoming 123456. An exit code
// beyond 32 bits is dropped, not wrapped. In a directory a broken escape such as %zz stays as
// text, and only a token at the very end is split off, so "/a;token=b;c" is all path.
class OscClassification : public ::testing::TestWithParam<Case> { };

TEST_P(OscClassification, Classifies)
{
    // A command line takes everything up to the end of the payload, so fields such as token, key
    // and check count only before it. Behind it they are part of the command's text.
    EXPECT_EQ(describe(classify_payload(GetParam().body, box_host)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Osc, OscClassification, ::testing::ValuesIn(cases));

// The scripts' form of the command line: percent-encoded, so line breaks and tabs come through
// and the text is exact. Anything the scripts would not have written gives no text at all (the
// pane then shows the screen's text and offers no re-run), never a guess.
TEST(OscClassification, EncodedCommandLinesAreExactOrAbsent)
{
    struct EncodedCase {
        std::string_view name;
        // An owning string, unlike the body in the table above, because the two length rows are
        // put together at run time.
        std::string body;
        std::optional<std::string> cmdline;
    };
    // The two sides of the limit: exactly max_command_bytes is kept whole, and one byte more gives
    // no text instead of a shortened command. Plain x needs no escape, so encoded and decoded
    // length are the same.
    std::string const longest(max_command_bytes, 'x');
    std::string const too_long(max_command_bytes + 1, 'x');
    EncodedCase const cases[] = {
        { "HereDocument", "133;C;token=ab12;cmdline_url=cat > notes.txt <<E%0Aprecious data%0AE",
          "cat > notes.txt <<E\nprecious data\nE" },
        { "BlanksAndTabsKept", "133;C;cmdline_url=  for i in 1 2; do%0A%09echo $i%0Adone  ",
          "  for i in 1 2; do\n\techo $i\ndone  " },
        { "PercentAndSemicolons", "133;C;cmdline_url=printf '100%25;%25s'", "printf '100%;%s'" },
        { "RawBytesNotUtf8", "133;C;cmdline_url=ls caf%E9", "ls caf\xe9" },
        { "UpperAndLowerHex", "133;C;cmdline_url=%1b%5B", "\x1b[" },
        { "FirstFormWins", "133;C;cmdline_url=a%0Ab;cmdline=c", "a\nb;cmdline=c" },
        { "Empty", "133;C;cmdline_url=", std::nullopt },
        { "ShortEscape", "133;C;cmdline_url=ab%2", std::nullopt },
        { "BadHex", "133;C;cmdline_url=a%zzb", std::nullopt },
        { "Nul", "133;C;cmdline_url=a%00b", std::nullopt },
        { "RawNonAscii", "133;C;cmdline_url=caf\xc3\xa9", std::nullopt },
        { "RawControl", "133;C;cmdline_url=a\tb", std::nullopt },
        { "Longest", "133;C;cmdline_url=" + longest, longest },
        { "TooLong", "133;C;cmdline_url=" + too_long, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers below point into item, so it has to stay a named variable for the whole
        // pass.
        auto const item = classify_payload(c.body, box_host);
        auto const* event = item ? std::get_if<OscEvent>(&*item) : nullptr;
        auto const* executed = event ? std::get_if<CommandExecuted>(event) : nullptr;
        // Also holds for the rows without text: a command line that cannot be decoded still
        // reports that a command started. ASSERT ends the whole test here, since the lines below
        // use the pointer.
        ASSERT_NE(executed, nullptr);
        EXPECT_EQ(executed->cmdline, c.cmdline);
        EXPECT_EQ(executed->exact, c.cmdline.has_value());
    }
    // The plain form of other integrations is shown, never taken as exact.
    auto const plain = classify_payload("133;C;cmdline=ls -l", box_host);
    ASSERT_TRUE(plain);
    auto const& executed = std::get<CommandExecuted>(std::get<OscEvent>(*plain));
    EXPECT_EQ(executed.cmdline, "ls -l");
    EXPECT_FALSE(executed.exact);
    // The escaped %3B and the bare semicolon both end up in the text, and the later token=ff does
    // not replace the ab12 given before the command line.
    EXPECT_EQ(describe(classify_payload("133;C;token=ab12;cmdline_url=a%3Bb;token=ff", box_host)),
              "C cmdline=[a;b;token=ff] token=ab12");
}

// The scripts list at most 32 of the rc's jobs; pids run to 7 digits (and pid_t to 10), so the
// longest list is some 350 bytes. Anything longer is no list of theirs and is dropped unread.
TEST(OscClassification, RcJobsHoldTheScriptsLongestList)
{
    // Returns the list by value, since item ends with the call. The checks inside are EXPECT
    // because ASSERT returns without a value and would not compile in a lambda that returns one.
    // The token stands behind the list to show that a dropped list does not take the following
    // fields with it.
    auto const jobs_of = [](std::string const& list) {
        auto const item = classify_payload("133;A;prompt=4;rc=1700000000.5;rcjobs=" + list + ";token=ab12", box_host);
        auto const* event = item ? std::get_if<OscEvent>(&*item) : nullptr;
        auto const* prompt = event ? std::get_if<PromptStart>(event) : nullptr;
        EXPECT_NE(prompt, nullptr);
        EXPECT_EQ(prompt ? prompt->token : std::nullopt, std::optional<std::string>("ab12"));
        return prompt ? prompt->rc_jobs : std::nullopt;
    };
    // Counts upwards from first, so list(3, 10) is "10,11,12". The sum has to stay within 32 bits:
    // the largest one used here is 2147483600 + 31, just below the maximum of 2147483647.
    auto const list = [](int count, std::int32_t first) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") + std::to_string(first + i);
        return text;
    };
    auto const seven_digits = jobs_of(list(32, 4194000));
    ASSERT_TRUE(seven_digits);
    ASSERT_EQ(seven_digits->size(), 32u);
    EXPECT_EQ(seven_digits->front(), 4194000);
    EXPECT_EQ(seven_digits->back(), 4194031);
    // The longest list that must fit: 32 pids of 10 digits and 31 commas, 351 bytes.
    auto const ten_digits = jobs_of(list(32, 2147483600));
    ASSERT_TRUE(ten_digits);
    EXPECT_EQ(ten_digits->back(), 2147483631);
    // At 33*7+32 = 263 bytes this is shorter than the list accepted just above, so it is the
    // number of entries that rules it out.
    EXPECT_FALSE(jobs_of(list(33, 4194000))) << "more than the scripts send";
    // Without a comma this is a single entry, so the limit of 32 entries does not catch it.
    EXPECT_FALSE(jobs_of(std::string(4000, '1'))) << "longer than any list of theirs";
}

TEST(OscClassification, ForeignHostWithoutAHostNameYieldsNothing)
{
    // The same host is accepted when box_host supplies the name. Without a name there is nothing
    // to compare with, while a URL with an empty host needs no comparison and still works.
    EXPECT_EQ(describe(classify_payload("7;file://box/tmp", no_host)), "none");
    EXPECT_EQ(describe(classify_payload("7;file:///tmp", no_host)), "cwd /tmp");
}

TEST(OscClassification, ShortHostNameAndTrim)
{
    // Cuts at the first dot and lowers ASCII letters only: in the next line T becomes t, while the
    // two bytes of each accented letter stay untouched.
    EXPECT_EQ(short_host_name("BOX.Example.ORG"), "box");
    EXPECT_EQ(short_host_name("\xc3\x89T\xc3\x89"), "\xc3\x89t\xc3\x89");
    EXPECT_EQ(short_host_name(""), "");
    // Trimming covers Unicode white space too, here U+0085 in front and U+2029 at the end, and
    // leaves the space between x and y alone.
    EXPECT_EQ(trimmed_string("\t\n\xc2\x85 x y\xe2\x80\xa9"), "x y");
}

}
}
