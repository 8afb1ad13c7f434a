// Names as shell words: the exact text for each kind of name, and what real shells make of it.

#include "sys/shell_word.hpp"

#include "sys/process.hpp"
#include "sys/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sys {
namespace {

struct WordCase {
    std::string_view bytes;
    std::string_view word;
};

constexpr WordCase word_cases[] = {
    { "", "''" },
    { "/a b/it's", "'/a b/it'\\''s'" },
    { "$(touch x) `y` \"z\" \\", "'$(touch x) `y` \"z\" \\'" },
    { "caf\xc3\xa9 \xef\xbf\xbd", "'caf\xc3\xa9 \xef\xbf\xbd'" }, // a real U+FFFD is text
    { "a\xff.txt", "$'a\\xff.txt'" },
    { "a\xff" "b", "$'a\\xff" "b'" }, // two digits always: the b stays a letter
    { "it's\\\xfe", "$'it\\'s\\\\\\xfe'" },
    { "a\nb\x1b[2J\x7f", "$'a\\x0ab\\x1b[2J\\x7f'" },
    { "c1\xc2\x9b", "$'c1\\xc2\\x9b'" },
    { "cut\xe2\x82", "$'cut\\xe2\\x82'" },
};

TEST(ShellWord, Table)
{
    for (auto const& c : word_cases) {
        EXPECT_EQ(shell_word(c.bytes), c.word) << c.bytes;
        EXPECT_EQ(is_plain_text(c.bytes), c.word.front() == '\'') << c.bytes;
        // What is typed or shown is text, and no byte of it acts as a key.
        EXPECT_TRUE(is_plain_text(c.word)) << c.word;
    }
    // Plain sh has no $'…': quotes (a line feed inside them) and printf for the other bytes.
    EXPECT_EQ(shell_word("a b", ShellDialect::Posix), "'a b'");
    EXPECT_EQ(shell_word("it's\xff\xfe" "a\nb\x1b", ShellDialect::Posix),
              "'it'\\''s'\"$(printf '\\377\\376')\"'a\nb'\"$(printf '\\033')\"");
    EXPECT_TRUE(reads_dollar_quotes("/usr/bin/bash"));
    EXPECT_TRUE(reads_dollar_quotes("-zsh"));
    EXPECT_TRUE(is_plain_sh("-sh"));
    EXPECT_TRUE(is_plain_sh("/bin/dash"));
    EXPECT_FALSE(is_plain_sh("bash"));
    EXPECT_TRUE(reads_dollar_quotes("zsh-5.9"));
    EXPECT_FALSE(reads_dollar_quotes("/bin/dash"));
    EXPECT_FALSE(reads_dollar_quotes("fish"));
}

// bash and zsh give back every byte of the $'…' form, and dash of the Posix one: the word is the
// one argument of printf.
TEST(ShellWord, RealShellsReadBackTheBytes)
{
    std::vector<std::string> names;
    for (auto const& c : word_cases)
        names.emplace_back(c.bytes);
    std::string every_byte;
    for (int byte = 1; byte < 256; ++byte)
        every_byte += static_cast<char>(byte);
    names.push_back(every_byte);
    names.push_back("ends in line feeds\n\n");
    for (std::string_view const shell : { "bash", "zsh", "dash" }) {
        auto const dialect = shell == "dash" ? ShellDialect::Posix : ShellDialect::DollarQuotes;
        for (auto const& bytes : names) {
            ProcessOptions options;
            options.program = std::string(shell);
            options.arguments = { "-c", "printf %s " + shell_word(bytes, dialect) };
            options.output = Stdio::Capture;
            options.environment = { "LC_ALL=C.UTF-8" };
            auto const result = run_process(options);
            ASSERT_TRUE(result) << shell;
            EXPECT_TRUE(result->succeeded()) << shell << " " << shell_word(bytes, dialect);
            EXPECT_EQ(result->output, bytes) << shell << " " << shell_word(bytes, dialect);
        }
    }
}

}
}
