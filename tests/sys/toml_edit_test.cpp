// The text-preserving edit of one root table: golden text in, text out.

#include "sys/toml_edit.hpp"

#include <gtest/gtest.h>

namespace sys::toml_edit {
namespace {

// Golden rows pair a TOML document with the exact text an edit must produce, and one parameterized
// test runs them through the two editing functions. The operation in a row picks the function and
// its fixed arguments, so a row holds nothing but documents, and its output has to contain the
// values written in that test. Two plain tests stand beside the table: one for documents the
// editor refuses, one for the quoting of string values.
enum class Operation { Replace, Set };

// The views point at string literals, which live as long as the program, so gtest may copy a row
// freely.
struct EditCase {
    std::string_view name;
    // Also settles what the output must hold: Replace rows end up with preset = "nord", Set rows
    // with preset_dark = "dracula".
    Operation operation;
    std::string_view input;
    // The complete document, not just the edited table: text outside the edit is repeated here
    // unchanged, down to a byte order mark or CRLF line ends.
    std::string_view output;
};

// clang-format off
EditCase const edit_cases[] = {
    { "ReplaceInEmptyDocument", Operation::Replace, "", "[colors]\npreset = \"nord\"\n" },
    { "ReplaceAppendsWhenMissing", Operation::Replace, "[font]\nsize = 13\n", "[font]\nsize = 13\n\n[colors]\npreset = \"nord\"\n" },
    { "ReplaceAppendsAfterAnUnfinishedLine", Operation::Replace, "a = 1", "a = 1\n\n[colors]\npreset = \"nord\"\n" },
    { "ReplaceKeepsCommentsAroundDropsThoseInside", Operation::Replace,
      "# top\n[font]\nsize = 13 # big\n\n# colours below\n[colors]   # the theme\n# pick one\npreset = \"dracula\"   # was nord\n"
      "background = \"#000000\"\n# selection_bg = \"#111\"\n\n# the prompt\n[prompt]\nenabled = true\n",
      "# top\n[font]\nsize = 13 # big\n\n# colours below\n[colors]\npreset = \"nord\"\n# selection_bg = \"#111\"\n\n# the prompt\n[prompt]\nenabled = true\n" },
    { "ReplaceTableAtTheEndWithoutLineFeed", Operation::Replace, "x = 1\n[colors]\npreset = \"a\"", "x = 1\n[colors]\npreset = \"nord\"\n" },
    { "ReplaceSubTablesToo", Operation::Replace, "[colors]\npreset = \"a\"\n[colors.extra]\na = 1\n[font]\n", "[colors]\npreset = \"nord\"\n[font]\n" },
    { "ReplaceMultiLineValues", Operation::Replace,
      "[colors]\nnote = \"\"\"\n[font]\n\"\"\"\nlist = [\n  1, # one ]\n  \"]\",\n]\npreset = 'x'\n\n[font]\nsize = 1\n",
      "[colors]\npreset = \"nord\"\n\n[font]\nsize = 1\n" },
    { "ReplaceRootInlineTableBeforeTheFirstSection", Operation::Replace,
      "colors = { preset = \"x\" }\nbell = \"none\"\n\n# fonts\n[font]\nsize = 1\n",
      "bell = \"none\"\n\n[colors]\npreset = \"nord\"\n\n# fonts\n[font]\nsize = 1\n" },
    { "ReplaceDottedRootKeys", Operation::Replace, "colors.preset = \"x\"\ncolors.red = \"#f00\"\ncopy_on_select = true\n",
      "copy_on_select = true\n\n[colors]\npreset = \"nord\"\n" },
    { "ReplaceKeepsCrLf", Operation::Replace, "[colors]\r\npreset = \"x\"\r\n\r\n[font]\r\n", "[colors]\r\npreset = \"nord\"\r\n\r\n[font]\r\n" },
    { "ReplaceAfterAByteOrderMark", Operation::Replace, "\xEF\xBB\xBF[colors]\npreset = \"a\"\n", "\xEF\xBB\xBF[colors]\npreset = \"nord\"\n" },
    { "ReplaceLeavesOtherTablesNamedAlike", Operation::Replace, "[font]\ncolors = 1\n[colorscheme]\na = 1\n",
      "[font]\ncolors = 1\n[colorscheme]\na = 1\n\n[colors]\npreset = \"nord\"\n" },

    { "SetReplacesValueAndItsComment", Operation::Set,
      "[colors]\npreset = \"nord\"\n# dark one\npreset_dark   = \"x\"   # old\nbackground = \"#000\"\n",
      "[colors]\npreset = \"nord\"\n# dark one\npreset_dark   = \"dracula\"\nbackground = \"#000\"\n" },
    { "SetAddsAfterTheLastKey", Operation::Set, "[colors]\npreset = \"nord\"\nfollow_system = true\n\n# prompt\n[prompt]\n",
      "[colors]\npreset = \"nord\"\nfollow_system = true\npreset_dark = \"dracula\"\n\n# prompt\n[prompt]\n" },
    { "SetInEmptySection", Operation::Set, "[colors]\n[font]\n", "[colors]\npreset_dark = \"dracula\"\n[font]\n" },
    { "SetAtTheEndWithoutLineFeed", Operation::Set, "[colors]\nfollow_system = true", "[colors]\nfollow_system = true\npreset_dark = \"dracula\"\n" },
    { "SetKeepsIndentationAndQuotedKey", Operation::Set, "[colors]\n  \"preset_dark\" = 'x'\n", "[colors]\n  \"preset_dark\" = \"dracula\"\n" },
    { "SetReplacesARootInlineTable", Operation::Set, "colors = { follow_system = true }\n[font]\nsize = 1\n",
      "[colors]\npreset_dark = \"dracula\"\n\n[font]\nsize = 1\n" },
    { "SetCreatesAMissingTable", Operation::Set, "[font]\n", "[font]\n\n[colors]\npreset_dark = \"dracula\"\n" },
    { "SetInDottedTable", Operation::Set, "colors.follow_system = true\ncolors.preset_dark = \"x\" # c\n[font]\n",
      "colors.follow_system = true\ncolors.preset_dark = \"dracula\"\n[font]\n" },
    { "SetAddsADottedKey", Operation::Set, "colors.follow_system = true\n", "colors.follow_system = true\ncolors.preset_dark = \"dracula\"\n" },
    { "SetDropsOtherDefinitionsOfTheKey", Operation::Set,
      "[colors]\npreset_dark.x = 1\nred = \"#f00\"\n[colors.preset_dark.y]\nz = 2\n[font]\n",
      "[colors]\nred = \"#f00\"\npreset_dark = \"dracula\"\n[font]\n" },
    { "SetDropsDottedDefinitionsBelowTheKey", Operation::Set, "colors.preset_dark.x = 1\ncolors.red = \"#f00\"\n",
      "colors.red = \"#f00\"\ncolors.preset_dark = \"dracula\"\n" },
    { "SetReplacesASubTableOfTheKey", Operation::Set, "[colors.preset_dark.y]\nz = 2\n[colors.other]\n",
      "[colors]\npreset_dark = \"dracula\"\n\n[colors.other]\n" },
    { "SetGivesAnImplicitTableItsHeader", Operation::Set, "[colors.sub]\na = 1\n", "[colors]\npreset_dark = \"dracula\"\n\n[colors.sub]\na = 1\n" },
};
// clang-format on

class TomlEdit : public ::testing::TestWithParam<EditCase> { };

TEST_P(TomlEdit, Golden)
{
    auto const& param = GetParam();
    // Replace rewrites the table from its header to its last key and keeps comments after that: in
    // ReplaceKeepsCommentsAroundDropsThoseInside "# pick one" goes and "# selection_bg" stays. Set
    // touches one key and follows the style it finds, so a table written as colors.follow_system
    // gains colors.preset_dark and no header.
    auto const result = param.operation == Operation::Replace
        ? replace_table(param.input, "colors", "preset", "nord")
        : set_table_string(param.input, "colors", "preset_dark", "dracula");
    // Stops here on a refusal, since the next line dereferences the result. The message is built
    // only when the check fails, so error() is not called on a success.
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, param.output);
}

// The row's name ends the test's name, as in Sys/TomlEdit.Golden/SetInEmptySection, so it must be
// unique and made of letters and digits. The Sys prefix also keeps these apart from the plain
// TomlEdit tests below.
INSTANTIATE_TEST_SUITE_P(Sys, TomlEdit, ::testing::ValuesIn(edit_cases),
    [](auto const& info) { return std::string(info.param.name); });

// None of these documents has a usable colors table, yet adding one at the end is no answer: text
// that cannot be scanned gives no certain place to edit.
TEST(TomlEdit, RefusesWhatItCannotScan)
{
    // A string in single double quotes may not run over a line end, so the line feed makes this
    // one invalid.
    EXPECT_FALSE(replace_table("a = \"unterminated\n", "colors", "preset", "x"));
    // Arrays may span lines, so here the fault shows only at the end of the document, with the
    // bracket still open.
    EXPECT_FALSE(replace_table("a = [1, 2\n", "colors", "preset", "x"));
    // The setting function has to refuse as well, here for a header that lacks its closing
    // bracket.
    EXPECT_FALSE(set_table_string("[colors\n", "colors", "preset", "x"));
}

TEST(TomlEdit, QuotesStrings)
{
    // The surrounding quotes belong to the result, which can be written after an equals sign as it
    // is.
    EXPECT_EQ(quote_string("plain"), "\"plain\"");
    EXPECT_EQ(quote_string("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007F\"");
    // Text beyond ASCII passes through unescaped.
    EXPECT_EQ(quote_string("é"), "\"é\"");
}

}
}
