// The strict settings reader: what each section accepts (compared against the whole default
// tree, so a stray change elsewhere shows) and what it refuses (position line and message).

#include "config/schema.hpp"

#include "config_diff.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <functional>

namespace quorvex::config {
namespace {

// One row: a settings text and the edit that turns the default tree into the tree it should give.
// A row states just the difference, so it need not change when an unrelated default does.
struct Accepted {
    std::string_view name;
    std::string_view text;
    // The test calls this without checking it, and calling an empty std::function throws. A row
    // that expects plain defaults therefore passes a lambda with an empty body.
    std::function<void(Config&)> change; // applied to the default tree to give the expectation
};

// clang-format off
Accepted const accepted[] = {
    { "Empty", "", [](Config&) {} },
    { "OnlyComments", "# nothing\n\n   # here\n", [](Config&) {} },
    { "EmptySections", "[font]\n[window]\n[cursor]\n[shell]\n[tree]\n[colors]\n[tabs]\n[status_bar]\n[notifications]\n", [](Config&) {} },
    { "CopyOnSelect", "copy_on_select = true", [](Config& c) { c.copy_on_select = true; } },
    { "BellInlineTableOfEmptyTable", "bell = { visual = {} }", [](Config& c) { c.bell = BellMode::Visual; } },
    { "BellInlineTableOfEmptyArray", "bell = { visual = [] }", [](Config& c) { c.bell = BellMode::Visual; } },
    { "BellTableForm", "[bell]\nsound = {}", [](Config& c) { c.bell = BellMode::Sound; } },
    // [font], [window], [cursor]
    { "FontSizeInteger", "[font]\nsize = 13", [](Config& c) { c.font.size = 13.0f; } },
    { "FamilyText", "[font]\nfamily = \"Iosevka\"", [](Config& c) { c.font.family = { "Iosevka" }; } },
    { "FamilyList", "[font]\nfamily = [\"A\", \"B\"]", [](Config& c) { c.font.family = { "A", "B" }; } },
    { "FamilyBlanksDropped", "[font]\nfamily = [\"\", \"   \", \"A\"]", [](Config& c) { c.font.family = { "A" }; } },
    { "FamilyEmptyText", "[font]\nfamily = \"\"", [](Config&) {} },
    { "FamilyEmptyList", "[font]\nfamily = []", [](Config&) {} },
    { "FamilyKeepsSpaces", "[font]\nfamily = [\"  A \", \"\"]", [](Config& c) { c.font.family = { "  A " }; } },
    { "FontArrayForm", "font = [\"A\", 13]", [](Config& c) { c.font.family = { "A" }; c.font.size = 13.0f; } },
    { "PaddingOnlyX", "[window]\npadding = { x = 4 }", [](Config& c) { c.window.padding.x = 4.0f; } },
    { "PaddingArray", "[window]\npadding = [4, 2]", [](Config& c) { c.window.padding = { 4.0f, 2.0f }; } },
    { "PaddingSubTable", "[window.padding]\ny = 3.5", [](Config& c) { c.window.padding.y = 3.5f; } },
    // These ranges are validation's (a message, the parsed settings kept); the reader's own ranges
    // are in the refused table.
    { "ValidatedRangesLeftToValidation", "[window]\nopacity = 1\ninactive_pane_opacity = 0.01\n[font]\nsize = 1\nline_height = 0.5\n[cursor]\nthickness = 2",
      [](Config& c) {
          // The text gives the integer 1 for a float field, which the reader converts. It is also
          // the top of the reader's range of 0 to 1, so the bound is included.
          c.window.opacity = 1.0f;
          // Below the 0.05 that validate demands, yet the reader takes it. The expectation is
          // written as a float because the parsed number is stored as one, and 0.01 has different
          // values in float and double.
          c.window.inactive_pane_opacity = 0.01f;
          // The lowest size in the reader's range of 1 to 200, so the lower bound is included.
          c.font.size = 1.0f;
          // Again a lower bound, this time of the range from 0.5 to 5.
          c.font.line_height = 0.5f;
          // The reader refuses a thickness that is not finite but lets 2 through. The limit of 1
          // is left to validate, so the user gets a message and keeps the rest of the file.
          c.cursor.thickness = 2.0f;
      } },
    { "BlinkIntervalZero", "[cursor]\nblink_interval = 0", [](Config& c) { c.cursor.blink_interval = 0; } },
    { "CursorInline", "cursor = { style = \"bar\" }", [](Config& c) { c.cursor.style = CursorStyle::Bar; } },
    // [colors]
    { "PresetAsWritten", "[colors]\npreset = \"Nord\"\nbackground = \"red\"", [](Config& c) { c.colors.preset = "Nord"; c.colors.background = "red"; } },
    { "PresetEmptyIsSet", "[colors]\npreset = \"\"", [](Config& c) { c.colors.preset = ""; } },
    { "ColorsArrayOne", "colors = [\"nord\"]", [](Config& c) { c.colors.preset = "nord"; } },
    { "ColorsArrayFour", "colors = [\"a\", \"b\", \"c\", true]",
      [](Config& c) {
          // The array form fills the fields by position, in the order in which the unknown-field
          // message lists them. A shorter array leaves the remaining fields at their defaults, as
          // the row with one entry shows. Reordering the fields would silently change what
          // existing files mean.
          c.colors.preset = "a";
          c.colors.preset_dark = "b";
          c.colors.preset_light = "c";
          // The fourth position is a boolean, so a text there is refused. That makes it a useful
          // check that positions and types line up.
          c.colors.follow_system = true;
      } },
    // [shell], [tree]
    { "ArgsEmpty", "[shell]\nargs = []", [](Config& c) { c.shell.args.clear(); } },
    { "ProgramEmptyIsSet", "[shell]\nprogram = \"\"", [](Config& c) { c.shell.program = ""; } },
    { "ScrollbackZero", "[shell]\nscrollback = 0", [](Config& c) { c.shell.scrollback = 0; } },
    { "ShellArrayForm", "shell = [\"/bin/fish\"]", [](Config& c) { c.shell.program = "/bin/fish"; } },
    { "TreeNumbers", "[tree]\nwidth = 300\nindent = 12.5", [](Config& c) { c.tree.width = 300.0f; c.tree.indent = 12.5f; } },
    { "TreeArrayForm", "tree = [300, true]", [](Config& c) { c.tree.width = 300.0f; c.tree.show_hidden = true; } },
    // [prompt]
    { "PromptOnlyEnabled", "[prompt]\nenabled = false", [](Config& c) { c.prompt.enabled = false; } },
    { "SegmentsEmpty", "[prompt]\nsegments = []", [](Config& c) { c.prompt.segments.clear(); } },
    { "SegmentsWithoutPromptHeader", "[[prompt.segments]]\nkind = \"git\"\n[[prompt.segments]]\noptions = { text = \"hi\" }",
      [](Config& c) {
          // The second segment in the text names no kind. Starting from a default SegmentConfig
          // keeps the row right whichever kind is the default.
          SegmentConfig text;
          text.options.text = "hi";
          // The list from the file replaces the default segments and is not appended to them.
          // Order matters, since the comparison goes through the segments in sequence.
          c.prompt.segments = { SegmentConfig { SegmentKind::Git, {}, {}, false, {} }, text };
      } },
    { "SegmentArrayForm", "[prompt]\nsegments = [[\"git\"]]", [](Config& c) { c.prompt.segments = { SegmentConfig { SegmentKind::Git, {}, {}, false, {} } }; } },
    { "OptionsKeptForOtherKind", "[[prompt.segments]]\nkind = \"git\"\nfg = \"blue\"\noptions = { style = \"basename\", max_len = 0 }",
      [](Config& c) {
          // The braces follow the member order: kind, fg, bg, bold, options. The colour stays the
          // text that was written, with no lookup or check while reading.
          SegmentConfig git { SegmentKind::Git, "blue", {}, false, {} };
          // The style is stored although the segment is of kind git. The reader checks each
          // option's type but not whether the option suits the kind, so changing the kind does not
          // turn the options into an error.
          git.options.style = CwdStyle::Basename;
          // Zero is stored as a value of its own and does not mean that the option was left out. A
          // negative length is refused, because the field is unsigned.
          git.options.max_len = 0;
          c.prompt.segments = { git };
      } },
    // [tabs], [status_bar]
    { "StatusBarTop", "[status_bar]\nposition = \"top\"", [](Config& c) { c.status_bar.position = StatusBarPosition::Top; } },
    { "TabsArrayForm", "tabs = [false]", [](Config& c) { c.tabs.enabled = false; } },
    // [notifications], [commands], [workspaces]
    { "MinDurationText", "[notifications]\nmin_duration = \"2m\"", [](Config& c) { c.notifications.min_duration = { 120, 0 }; } },
    { "StartupTimeoutZero", "[workspaces]\nstartup_timeout = 0", [](Config& c) { c.workspaces.startup_timeout = {}; } },
    { "DurationFloats", "[notifications]\nmin_duration = 0.5\n[workspaces]\nstartup_timeout = -0.0",
      [](Config& c) {
          // A bare number means seconds, so 0.5 becomes no whole seconds and 500000000 ns.
          c.notifications.min_duration = { 0, 500'000'000 };
          // Negative zero passes the check against negative durations and ends up as plain zero.
          // The text form of the same value has a row of its own below.
          c.workspaces.startup_timeout = {};
      } },
    { "DurationTextNegativeZero", "[workspaces]\nstartup_timeout = \"-0s\"", [](Config& c) { c.workspaces.startup_timeout = {}; } },
    { "MaxEntriesZero", "[commands]\nmax_entries = 0", [](Config& c) { c.commands.max_entries = 0; } },
    { "CommandsArrayForm", "commands = [false]", [](Config& c) { c.commands.track = false; } },
    { "WorkspacesArrayForm", "workspaces = [false, \"10s\"]", [](Config& c) { c.workspaces = { false, { 10, 0 } }; } },
    { "WorkspacesEmptyArray", "workspaces = []", [](Config&) {} },
    { "WorkspacesArrayExtra", "workspaces = [false, \"10s\", 1, 2]", [](Config& c) { c.workspaces = { false, { 10, 0 } }; } },
    // [editor], [markdown], [images], ssh
    { "EditorOnlyTemplate", "[editor]\nopen_at_line = \"\"", [](Config& c) { c.editor.open_at_line = ""; } },
    { "PreviewInTableForm", "[markdown]\npreview_in = { split = [] }", [](Config& c) { c.markdown.preview_in = OpenIn::Split; } },
    { "MemoryLimitZero", "[images]\nmemory_limit = 0", [](Config& c) { c.images.memory_limit = 0; } },
    { "ImagesArrayForm", "images = [false]", [](Config& c) { c.images.enabled = false; } },
    { "SshHostsInOrder", "[[ssh.hosts]]\nmatch = \"*.a\"\naccent = \"red\"\n[[ssh.hosts]]\naccent = \"#fff\"\nmatch = \"b\"",
      [](Config& c) { c.ssh.hosts = { { "*.a", "red" }, { "b", "#fff" } }; } },
    { "SshHostArrayForm", "ssh = { hosts = [[\"h\", \"#fff\", \"extra\"]] }", [](Config& c) { c.ssh.hosts = { { "h", "#fff" } }; } },
    // [keymap]
    { "KeymapEmpty", "keymap = {}", [](Config&) {} },
    { "KeymapDateTimeIsAOneEntryTable", "keymap = 1979-05-27", [](Config& c) { c.keymap.root = { { "$__toml_datetime", "1979-05-27" } }; } },
    { "KeymapContexts", "[keymap]\n\"ctrl-a\" = \"x\"\nreplace_defaults = true\n[keymap.terminal]\n\"ctrl-b\" = \"\"\n[keymap.root]\n\"ctrl-c\" = \"y\"",
      [](Config& c) {
          // Bindings written directly under [keymap] and those under [keymap.root] end up in the
          // same context. Here ctrl-a comes from the first table and ctrl-c from the second,
          // although the terminal table stands between them.
          c.keymap.root = { { "ctrl-a", "x" }, { "ctrl-c", "y" } };
          // An unbinding is kept as an entry and not dropped. Without the entry, nothing would
          // tell later code that the default binding was given up.
          c.keymap.terminal = { { "ctrl-b", "" } };
          // This key sits among the bindings in the text but is a setting, so it must not turn up
          // as an entry of root. Its value has to be a boolean.
          c.keymap.replace_defaults = true;
      } },
};
// clang-format on

class ReaderAccepts : public ::testing::TestWithParam<Accepted> { };

// Compares whole trees, so one row checks two things: the written values arrive, and nothing else
// moves. For the padding row that gives just x = 4, for instance, y must still hold its default.
TEST_P(ReaderAccepts, GivesDefaultsChangedOnlyWhereWritten)
{
    auto const& param = GetParam();
    auto const parsed = Config::deserialize(param.text);
    ASSERT_TRUE(parsed) << parsed.error();
    // A fresh default tree for each row, since the edit below modifies it in place.
    Config expected;
    param.change(expected);
    // The whole tree is too large to read in a failure, so the message names the sections that
    // differ.
    EXPECT_TRUE(*parsed == expected) << "differs in: " << differing_sections(*parsed, expected);
}

// The row names become part of the test names, so they must be unique within this table. The
// refused table has its own suite and may reuse them.
INSTANTIATE_TEST_SUITE_P(Config, ReaderAccepts, ::testing::ValuesIn(accepted),
    [](auto const& info) { return std::string(info.param.name); });

// One row: a text that must be refused, with the two parts of the rendered error that are
// compared. The members are views, so what they point to has to outlive the table.
struct Refused {
    std::string_view name;
    std::string_view text;
    // Holds the complete first line. The line and column in it are counted from one.
    std::string_view position; // the first line of the rendered error
    // Left empty for errors that come from the TOML parser itself. In those rows just the position
    // is checked, so the parser's own wording can change without breaking the test.
    std::string_view message; // its last line
};

// clang-format off
constexpr std::string_view root_keys = "one of `font`, `window`, `shell`, `tree`, `colors`, `prompt`, `status_bar`, `tabs`, `bell`, "
                                       "`copy_on_select`, `keymap`, `notifications`, `commands`, `editor`, `cursor`, `ssh`, "
                                       "`workspaces`, `markdown`, `images`";

// Builds the complete message for an unknown key at the root, so the long list of sections is
// written once. A new section has to be added to root_keys, in the order in which the reader
// reports them.
std::string const unknown_root(std::string_view key)
{
    return "unknown field `" + std::string(key) + "`, expected " + std::string(root_keys);
}

// The table below stores views, and a view of the string returned by unknown_root would dangle as
// soon as the row was built. These named strings last as long as the table. They must also stay
// above it, because objects in one source file are initialised from top to bottom.
std::string const fonts_message = unknown_root("fonts");
std::string const capital_font_message = unknown_root("Font");
// A key below a [font] header belongs to font, even if its name is valid at the root. The message
// therefore lists the keys of font and not those of the root.
std::string const bell_in_section_message = "unknown field `bell`, expected one of `family`, `size`, `line_height`, `weight`, `ligatures`";

// The position depends on the kind of error. An unknown key is marked at the key: fonts on the
// second line gives column 1. A bad value is marked at the value: in bell = 1 the name takes four
// columns and the sign with its spaces three, so the value is at column 8. A missing field is
// marked at the start of its table. Errors inside the keymap also point to the table or value of
// the keymap as a whole, not to the binding at fault.
Refused const refused[] = {
    // Root and the shared rules.
    { "UnknownRootKey", "copy_on_select = true\nfonts = 1", "TOML parse error at line 2, column 1", fonts_message },
    { "RootKeysAreCaseSensitive", "Font = {}", "TOML parse error at line 1, column 1", capital_font_message },
    { "BellBelowAHeaderBelongsToIt", "[font]\nbell = \"visual\"", "TOML parse error at line 2, column 1", bell_in_section_message },
    { "BellCapital", "bell = \"Sound\"", "TOML parse error at line 1, column 8", "unknown variant `Sound`, expected one of `none`, `sound`, `visual`" },
    { "BellEmptyInline", "bell = {}", "TOML parse error at line 1, column 8", "wanted exactly 1 element, found 0 elements" },
    { "BellTwoEntries", "bell = { sound = {}, visual = {} }", "TOML parse error at line 1, column 8", "wanted exactly 1 element, more than 1 element" },
    { "BellEntryNotEmpty", "bell = { sound = 1 }", "TOML parse error at line 1, column 8", "expected table, found integer" },
    { "BellEntryNonEmptyTable", "bell = { sound = { a = 1 } }", "TOML parse error at line 1, column 8", "expected empty table" },
    { "BellEntryArrayOfTables", "[[bell.sound]]", "TOML parse error at line 1, column 1", "expected empty array" },
    { "BellInteger", "bell = 1", "TOML parse error at line 1, column 8", "wanted string or table" },
    { "BellArray", "bell = [\"sound\"]", "TOML parse error at line 1, column 8", "wanted string or table" },
    { "BellDateTime", "bell = 1979-05-27", "TOML parse error at line 1, column 8", "wanted string or table" },
    { "CopyOnSelectText", "copy_on_select = \"yes\"", "TOML parse error at line 1, column 18", "invalid type: string \"yes\", expected a boolean" },
    { "CopyOnSelectDateTime", "copy_on_select = 07:32:00", "TOML parse error at line 1, column 18", "invalid type: map, expected a boolean" },
    { "SectionGivenANumber", "font = 3", "TOML parse error at line 1, column 8", "invalid type: integer `3`, expected struct FontConfig" },
    { "SectionGivenADateTime", "font = 1979-05-27", "TOML parse error at line 1, column 8",
      "unknown field `$__toml_datetime`, expected one of `family`, `size`, `line_height`, `weight`, `ligatures`" },
    { "LastSectionStillDiscardsAll", "[font]\nsize = 20\n[images]\nenabled = 1", "TOML parse error at line 4, column 11",
      "invalid type: integer `1`, expected a boolean" },
    { "DuplicateKeyRefusedByTheParser", "[font]\nsize = 1\nsize = 2", "TOML parse error at line 3, column 8", "" },
    { "SyntaxError", "[font]\n\nsize = = 1", "TOML parse error at line 3, column 8", "" },
    { "KeymapText", "keymap = \"x\"", "TOML parse error at line 1, column 10", "invalid type: string \"x\", expected a map" },
    { "KeymapUnknownContext", "[keymap.nope]\na = \"b\"", "TOML parse error at line 1, column 1",
      "unknown keymap context [keymap.nope] — expected one of root, terminal, terminal_vi, file_tree, workspaces, overlay" },
    { "KeymapBadValue", "[keymap]\na = 1", "TOML parse error at line 1, column 1", "keymap.\"a\" must be an action id string (use \"\" to unbind)" },
    { "KeymapBadContextValue", "[keymap.terminal]\na = 1", "TOML parse error at line 1, column 1",
      "keymap.terminal.\"a\" must be an action id string (use \"\" to unbind)" },
    { "KeymapReplaceDefaults", "keymap = { replace_defaults = \"yes\" }", "TOML parse error at line 1, column 10", "keymap.replace_defaults must be true or false" },
    // [font], [window], [cursor]
    { "FamilyNumber", "[font]\nfamily = 12", "TOML parse error at line 2, column 10", "data did not match any variant of untagged enum Raw" },
    { "FamilyTable", "[font]\nfamily = { a = \"b\" }", "TOML parse error at line 2, column 10", "data did not match any variant of untagged enum Raw" },
    { "FamilyMixedList", "[font]\nfamily = [\"A\", 1]", "TOML parse error at line 2, column 10", "data did not match any variant of untagged enum Raw" },
    { "PaddingNumber", "[window]\npadding = 4", "TOML parse error at line 2, column 11", "invalid type: integer `4`, expected struct Padding" },
    { "PaddingUnknownKey", "[window]\npadding = { x = 1, z = 2 }", "TOML parse error at line 2, column 20", "unknown field `z`, expected `x` or `y`" },
    { "BlinkIntervalNegative", "[cursor]\nblink_interval = -1", "TOML parse error at line 2, column 18", "invalid value: integer `-1`, expected u64" },
    { "BlinkIntervalFloat", "[cursor]\nblink_interval = 530.0", "TOML parse error at line 2, column 18", "invalid type: floating point `530.0`, expected u64" },
    { "WeightCapital", "[font]\nweight = \"Bold\"", "TOML parse error at line 2, column 10", "unknown variant `Bold`, expected one of `normal`, `medium`, `bold`" },
    { "SizeText", "[font]\nsize = \"13\"", "TOML parse error at line 2, column 8", "invalid type: string \"13\", expected f32" },
    // Numbers that would leave a blank, unusable pane.
    { "SizeHuge", "[font]\nsize = 1e30", "TOML parse error at line 2, column 8", "invalid value: floating point `1e+30`, expected a number from 1 to 200" },
    { "SizeNan", "[font]\nsize = nan", "TOML parse error at line 2, column 8", "invalid value: floating point `NaN`, expected a finite number" },
    { "SizePastFloat", "[font]\nsize = 1e39", "TOML parse error at line 2, column 8", "invalid value: floating point `1e+39`, expected a finite number" },
    { "LineHeightZero", "[font]\nline_height = 0", "TOML parse error at line 2, column 15", "invalid value: integer `0`, expected a number from 0.5 to 5" },
    { "PaddingHuge", "[window]\npadding = { x = 100000, y = 0 }", "TOML parse error at line 2, column 17", "invalid value: integer `100000`, expected a number from 0 to 500" },
    { "PaddingNegative", "[window.padding]\ny = -1", "TOML parse error at line 2, column 5", "invalid value: integer `-1`, expected a number from 0 to 500" },
    { "OpacityAboveOne", "[window]\nopacity = 2.5", "TOML parse error at line 2, column 11", "invalid value: floating point `2.5`, expected a number from 0 to 1" },
    { "ThicknessInfinite", "[cursor]\nthickness = -inf", "TOML parse error at line 2, column 13", "invalid value: floating point `-inf`, expected a finite number" },
    { "TreeIndentHuge", "[tree]\nindent = 1e6", "TOML parse error at line 2, column 10", "invalid value: floating point `1e+06`, expected a number from 0 to 200" },
    // [colors]
    { "BackgroundNumber", "[colors]\nbackground = 0x111111", "TOML parse error at line 2, column 14", "invalid type: integer `1118481`, expected a string" },
    { "FollowSystemText", "[colors]\nfollow_system = \"true\"", "TOML parse error at line 2, column 17", "invalid type: string \"true\", expected a boolean" },
    { "ColorsKeyCapital", "[colors]\nBackground = \"#000\"", "TOML parse error at line 2, column 1",
      "unknown field `Background`, expected one of `preset`, `preset_dark`, `preset_light`, `follow_system`, `background`, `foreground`, "
      "`cursor`, `selection_bg`, `selection_fg`, `black`, `red`, `green`, `yellow`, `blue`, `magenta`, `cyan`, `white`, `bright_black`, "
      "`bright_red`, `bright_green`, `bright_yellow`, `bright_blue`, `bright_magenta`, `bright_cyan`, `bright_white`" },
    { "ColorsArrayFourthText", "colors = [\"a\", \"b\", \"c\", \"d\"]", "TOML parse error at line 1, column 26", "invalid type: string \"d\", expected a boolean" },
    { "ColorsArrayOfTables", "[[colors]]\npreset = \"nord\"", "TOML parse error at line 1, column 1", "invalid type: map, expected a string" },
    // [shell], [tree]
    { "ArgsText", "[shell]\nargs = \"-l\"", "TOML parse error at line 2, column 8", "invalid type: string \"-l\", expected a sequence" },
    { "ArgsNumberInside", "[shell]\nargs = [\"-l\", 2]", "TOML parse error at line 2, column 15", "invalid type: integer `2`, expected a string" },
    { "ScrollbackNegative", "[shell]\nscrollback = -5", "TOML parse error at line 2, column 14", "invalid value: integer `-5`, expected u64" },
    { "ScrollbackFloat", "[shell]\nscrollback = 1.5", "TOML parse error at line 2, column 14", "invalid type: floating point `1.5`, expected u64" },
    { "OptionAsMetaCapital", "[shell]\noption_as_meta = \"Left\"", "TOML parse error at line 2, column 18",
      "unknown variant `Left`, expected one of `none`, `left`, `right`, `both`" },
    { "ShellKeyCapital", "[shell]\nProgram = \"x\"", "TOML parse error at line 2, column 1",
      "unknown field `Program`, expected one of `program`, `args`, `scrollback`, `option_as_meta`, `integration`" },
    { "TreeArrayFirstText", "tree = [\"wide\"]", "TOML parse error at line 1, column 9", "invalid type: string \"wide\", expected f32" },
    // [prompt]
    { "SegmentKindCapital", "[[prompt.segments]]\nkind = \"Git\"", "TOML parse error at line 2, column 8",
      "unknown variant `Git`, expected one of `cwd`, `git`, `exit_status`, `time`, `user`, `host`, `duration`, `text`, `env`" },
    { "MaxLenNegative", "[[prompt.segments]]\noptions = { max_len = -1 }", "TOML parse error at line 2, column 23", "invalid value: integer `-1`, expected u64" },
    { "SegmentsSingleTable", "[prompt.segments]\nkind = \"git\"", "TOML parse error at line 1, column 1", "invalid type: map, expected a sequence" },
    { "SegmentUnknownKey", "[[prompt.segments]]\nbgcolor = \"#fff\"", "TOML parse error at line 2, column 1",
      "unknown field `bgcolor`, expected one of `kind`, `fg`, `bg`, `bold`, `options`" },
    // [tabs], [status_bar]
    { "CloseLastCapital", "[tabs]\nclose_last = \"Workspace\"", "TOML parse error at line 2, column 14",
      "unknown variant `Workspace`, expected `workspace` or `new_tab`" },
    { "TabChipTitle", "[status_bar]\ntab = \"title\"", "TOML parse error at line 2, column 7", "unknown variant `title`, expected `number` or `name`" },
    { "StatusBarUnknownKey", "[status_bar]\npositon = \"top\"", "TOML parse error at line 2, column 1",
      "unknown field `positon`, expected one of `enabled`, `position`, `tab`" },
    // [notifications], [commands], [workspaces]
    { "MaxEntriesNegative", "[commands]\nmax_entries = -1", "TOML parse error at line 2, column 15", "invalid value: integer `-1`, expected u64" },
    { "MaxEntriesText", "[commands]\nmax_entries = \"500\"", "TOML parse error at line 2, column 15", "invalid type: string \"500\", expected u64" },
    { "NotificationsBoolean", "notifications = true", "TOML parse error at line 1, column 17", "invalid type: boolean `true`, expected struct NotificationsConfig" },
    { "WorkspacesUnknownKey", "[workspaces]\nstartup_timout = 1", "TOML parse error at line 2, column 1",
      "unknown field `startup_timout`, expected `run_startup_commands` or `startup_timeout`" },
    { "DurationBoolean", "[workspaces]\nstartup_timeout = true", "TOML parse error at line 2, column 19", "data did not match any variant of untagged enum Raw" },
    { "DurationNegativeInteger", "[workspaces]\nstartup_timeout = -1", "TOML parse error at line 2, column 19", "duration must be a non-negative number of seconds" },
    { "DurationInfinite", "[workspaces]\nstartup_timeout = inf", "TOML parse error at line 2, column 19", "duration must be a non-negative number of seconds" },
    { "DurationUnit", "[notifications]\nmin_duration = \"2H\"", "TOML parse error at line 2, column 16", "bad duration unit \"H\" in \"2H\" — use ms, s, m, or h" },
    { "DurationHuge", "[notifications]\nmin_duration = 1e300", "TOML parse error at line 2, column 16", "duration is too long: it must be less than 2^64 seconds" },
    // [editor], [markdown], [images], ssh
    { "OpenInCapital", "[editor]\nopen_in = \"Tab\"", "TOML parse error at line 2, column 11", "unknown variant `Tab`, expected `tab` or `split`" },
    { "MemoryLimitNegative", "[images]\nmemory_limit = -1", "TOML parse error at line 2, column 16", "invalid value: integer `-1`, expected u64" },
    { "SshHostWithoutAccent", "[[ssh.hosts]]\nmatch = \"a\"", "TOML parse error at line 1, column 1", "missing field `accent`" },
    { "SshHostEmpty", "ssh = { hosts = [{}] }", "TOML parse error at line 1, column 18", "missing field `match`" },
    { "SshHostThirdKey", "[[ssh.hosts]]\nmatch = \"a\"\naccent = \"#fff\"\ncolor = \"x\"", "TOML parse error at line 4, column 1",
      "unknown field `color`, expected `match` or `accent`" },
    { "SshHostsInlineTable", "[ssh]\nhosts = { match = \"a\", accent = \"#fff\" }", "TOML parse error at line 2, column 9",
      "invalid type: map, expected a sequence" },
    { "SshHostArrayOfOne", "[ssh]\nhosts = [[\"a\"]]", "TOML parse error at line 2, column 10", "invalid length 1, expected struct SshHost with 2 elements" },
};
// clang-format on

class ReaderRefuses : public ::testing::TestWithParam<Refused> { };

// A rendered error has a position line, an excerpt with carets, the message and a final line feed.
// This test compares the first and the last line for every kind of error, and the excerpt has a
// test of its own further down.
TEST_P(ReaderRefuses, WithPositionAndMessage)
{
    auto const& param = GetParam();
    auto const parsed = Config::deserialize(param.text);
    // Must stop the test on a parsed result, since asking that result for its error would be
    // invalid.
    ASSERT_FALSE(parsed);
    std::string const& error = parsed.error();
    // Cuts at the first line feed. If there were none, find would return npos and substr would
    // give the whole text, so the comparison would fail with the full error shown.
    EXPECT_EQ(error.substr(0, error.find('\n')), param.position) << error;
    if (!param.message.empty()) {
        // A view is enough here, because the error it looks into lives until the test ends.
        std::string_view rest = error;
        // Without this step rfind below would find the closing line feed, and the last line would
        // come out empty. The error must hold at least one character.
        rest.remove_suffix(1); // the final line feed
        // Takes what follows the last remaining line feed. For bell = 1 that is "wanted string or
        // table". If no line feed is left, npos + 1 wraps to 0 and the whole text is compared.
        EXPECT_EQ(rest.substr(rest.rfind('\n') + 1), param.message) << error;
    }
}

// Separate names for the rows let a single refused text be run alone with a test filter.
INSTANTIATE_TEST_SUITE_P(Config, ReaderRefuses, ::testing::ValuesIn(refused),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ConfigEquality, FloatsCompareNumerically)
{
    Config a;
    Config b;
    // The two zeros have different sign bits but compare equal. A comparison of raw bytes would
    // see a change where there is none.
    a.tree.width = 0.0f;
    b.tree.width = -0.0f;
    EXPECT_TRUE(a == b);
    Config nan;
    // Set directly in the tree, because the reader refuses nan in a file and such a tree cannot be
    // made by parsing.
    nan.font.size = std::numeric_limits<float>::quiet_NaN();
    // Both sides are the same object, so this also fails if the comparison takes a shortcut for
    // equal addresses.
    EXPECT_FALSE(nan == nan); // settings holding NaN never equal the current ones
}

TEST(ConfigError, RendersAnExcerptWithCarets)
{
    // The accented letter comes after the bad value, so it does not move the carets, but the
    // excerpt has to reproduce the line in full, trailing comment included.
    auto const parsed = Config::deserialize("[font]\nweight = \"Bold\"   # é\n");
    ASSERT_FALSE(parsed);
    // The six carets cover the value with its quotation marks, from column 10 to column 15. The
    // rows without a number are padded to the width of the line number, so that the bars line up
    // and the carets fall under the text. The closing line feed is part of the format, and the
    // refused-row test relies on it.
    EXPECT_EQ(parsed.error(),
        "TOML parse error at line 2, column 10\n"
        "  |\n"
        "2 | weight = \"Bold\"   # é\n"
        "  |          ^^^^^^\n"
        "unknown variant `Bold`, expected one of `normal`, `medium`, `bold`\n");
}

TEST(ConfigError, ColumnCountsCharacters)
{
    // The fourth entry has to be a boolean, so the error falls on the text "x". Each of the three
    // accented letters before it is one character but two bytes in UTF-8. Its opening quotation
    // mark is therefore at column 26 by characters and would be at 29 by bytes.
    auto const parsed = Config::deserialize("colors = [\"é\", \"é\", \"é\", \"x\"]");
    ASSERT_FALSE(parsed);
    // The line feed belongs to the prefix. Without it a column such as 260 would match as well.
    EXPECT_TRUE(parsed.error().starts_with("TOML parse error at line 1, column 26\n"))
        << parsed.error();
}

}
}
