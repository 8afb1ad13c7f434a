// The settings file: location, first run, loading, the reload's read, validation, and the
// legacy copy. Each test runs in a temporary home directory.

#include "config/load.hpp"

#include "../app/temp_home.hpp"
#include "config_diff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace quorvex::config {
namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new fixture object for each test, so home and m_saved start afresh every
// time. The environment belongs to the whole process, which is why it has to be saved and put back
// by hand.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables redirect config_path. Left set by the shell that runs the tests, they
        // would point load at a file outside the temporary home.
        for (char const* name : { "QUORVEX_CONFIG", "TARNU_CONFIG" }) {
            // The value is copied into m_saved before unsetenv runs, since the pointer from getenv
            // may not survive a change to the environment. A variable that was not set is not
            // recorded, so it ends up unset again.
            if (char const* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    void TearDown() override
    {
        ::unsetenv("QUORVEX_CONFIG");
        ::unsetenv("TARNU_CONFIG");
        // Runs after both variables are cleared. A variable that a test set but that was absent
        // before would otherwise leak into the next test.
        for (auto const& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Replaces an earlier value, so one test can call this several times and each later load
    // follows the newest path.
    void use_config(fs::path const& path) { ::setenv("QUORVEX_CONFIG", path.c_str(), 1); }

    test::TempHome home;

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// The tree that the first-run text must produce: defaults everywhere, with the preset written out.
// Change this together with the settings that the text leaves uncommented.
Config first_run_tree()
{
    Config config;
    config.colors.preset = "catppuccin-mocha";
    return config;
}

TEST(FirstRunText, ReadsBackAsTheDefaultsWithTheExplicitPreset)
{
    auto const parsed = Config::deserialize(first_run_text());
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(*parsed == first_run_tree())
        << "differs in: " << differing_sections(*parsed, first_run_tree());
    // validate returns a message on failure and nothing on success, so false here means that the
    // generated text passes its own checks.
    EXPECT_FALSE(parsed->validate());
}

TEST(FirstRunText, CarriesThisPlatformsKeystrokes)
{
    std::string const text = first_run_text();
    // The search covers the whole text, commented examples included, so a single hint that names
    // the cmd key fails the test.
    EXPECT_EQ(text.find("cmd-"), std::string::npos);
    // The leading # is part of the match. The examples have to stay comments, or reading the text
    // back would change the keymap and break the comparison with the defaults.
    EXPECT_THAT(text, ::testing::HasSubstr("# \"ctrl-shift-p\" = \"app::palette\""));
    EXPECT_THAT(text, ::testing::HasSubstr("# \"ctrl-shift-k\" = \"\"  # unbind a default"));
    EXPECT_THAT(text, ::testing::HasSubstr("the n in alt-n"));
    EXPECT_THAT(text, ::testing::HasSubstr("ctrl-shift-t"));
    EXPECT_THAT(text, ::testing::HasSubstr("ctrl-shift-b"));
    EXPECT_THAT(text, ::testing::HasSubstr("ctrl-shift-r"));
    EXPECT_TRUE(text.starts_with("# Quorvex configuration.\n"));
}

TEST_F(SettingsFile, FirstRunWritesTheCommentedFile)
{
    // Neither nested nor dir exists yet, so load has to create the missing parents before it can
    // write the file.
    fs::path const path = home.path() / "nested" / "dir" / "config.toml";
    use_config(path);
    ::testing::internal::CaptureStderr();
    auto const loaded = load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The first run hands back plain defaults and not the parsed text. The explicit preset shows
    // up on the next load, once the file is read.
    EXPECT_TRUE(loaded.config == Config {});
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(home.read("nested/dir/config.toml"), first_run_text());

    // The second load reads the written file.
    auto const again = load();
    EXPECT_TRUE(again.config == first_run_tree());
    EXPECT_FALSE(again.error);
}

TEST_F(SettingsFile, DefaultPathUnderHome)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(config_path(), home.path() / ".config" / "quorvex" / "config.toml");
    static_cast<void>(load());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // no legacy file: nothing printed
    EXPECT_EQ(home.read(".config/quorvex/config.toml"), first_run_text());
}

TEST_F(SettingsFile, EnvironmentChoosesThePath)
{
    ::setenv("TARNU_CONFIG", "/legacy/config.toml", 1);
    EXPECT_EQ(config_path(), "/legacy/config.toml");
    ::setenv("QUORVEX_CONFIG", "", 1);
    // Both variables are set at this point, and QUORVEX_CONFIG decides the path.
    EXPECT_EQ(config_path(), "");
}

TEST_F(SettingsFile, BrokenFileGivesDefaultsAndThePositionLineAndStaysUntouched)
{
    std::string const broken = "[font]\nsize = 20\nweight = = 1\n";
    home.write("config.toml", broken);
    use_config(home.path() / "config.toml");
    auto const loaded = load();
    EXPECT_TRUE(loaded.config == Config {});
    EXPECT_EQ(loaded.error, "config error: TOML parse error at line 3, column 10");
    EXPECT_EQ(home.read("config.toml"), broken);

    // reread returns the error in place of a tree, so its caller can tell failure from defaults
    // and keep the settings it has.
    auto const reread_result = reread(home.path() / "config.toml");
    ASSERT_FALSE(reread_result);
    EXPECT_EQ(reread_result.error(), "config error: TOML parse error at line 3, column 10");
}

// A number out of its range is an error like any other: the defaults at start-up (the previous
// settings on a reload), and the message with its position.
TEST_F(SettingsFile, OutOfRangeNumberGivesDefaultsAndThePositionLine)
{
    home.write("config.toml", "[font]\nsize = 1e30\n");
    use_config(home.path() / "config.toml");
    auto const loaded = load();
    EXPECT_TRUE(loaded.config == Config {});
    EXPECT_EQ(loaded.error, "config error: TOML parse error at line 2, column 8");
    auto const reread_result = reread(home.path() / "config.toml");
    ASSERT_FALSE(reread_result);
    EXPECT_EQ(reread_result.error(), "config error: TOML parse error at line 2, column 8");
}

TEST_F(SettingsFile, UnreadableFileGivesDefaultsSilentlyAndStaysUntouched)
{
    // A directory where the file should be, and a file that is not UTF-8.
    fs::create_directories(home.path() / "dir.toml");
    use_config(home.path() / "dir.toml");
    auto const from_directory = load();
    EXPECT_TRUE(from_directory.config == Config {});
    EXPECT_FALSE(from_directory.error);
    EXPECT_TRUE(fs::is_directory(home.path() / "dir.toml"));
    // load says nothing about an unreadable file, whereas reread gives the reason.
    EXPECT_EQ(reread(home.path() / "dir.toml").error(), "config unreadable: not a regular file");

    // Regression: a link to /dev/zero grew the process without end, a FIFO held it for a writer.
    fs::create_symlink("/dev/zero", home.path() / "zero.toml");
    ASSERT_EQ(::mkfifo((home.path() / "fifo.toml").c_str(), 0600), 0);
    // A comment is valid TOML at any length, so size is the one ground for refusing this file.
    // With the marker, the space and the line feed it is three bytes over max_config_bytes.
    home.write("huge.toml", "# " + std::string(max_config_bytes, 'x') + "\n");
    struct Refused {
        char const* name;
        char const* message;
    };
    for (auto const& [name, message] : { Refused { "zero.toml", "config unreadable: not a regular file" },
             Refused { "fifo.toml", "config unreadable: not a regular file" },
             Refused { "huge.toml", "config unreadable: file too large" } }) {
        // load finds the file through the variable, while reread takes the path as an argument, so
        // both are pointed at the same name.
        use_config(home.path() / name);
        auto const loaded = load();
        EXPECT_TRUE(loaded.config == Config {}) << name;
        EXPECT_FALSE(loaded.error) << name;
        EXPECT_EQ(reread(home.path() / name).error(), message);
    }
    // is_symlink looks at the link itself, so this fails if load replaced the link with a regular
    // file.
    EXPECT_TRUE(fs::is_symlink(home.path() / "zero.toml"));

    // The byte E9 opens a three-byte sequence in UTF-8, but a quotation mark follows it, so the
    // text is malformed. The backslash of the next escape also ends the hex escape.
    std::string const latin1 = "[font]\nfamily = \"caf\xE9\"\n";
    home.write("latin1.toml", latin1);
    use_config(home.path() / "latin1.toml");
    auto const from_latin1 = load();
    EXPECT_TRUE(from_latin1.config == Config {});
    EXPECT_FALSE(from_latin1.error);
    EXPECT_EQ(home.read("latin1.toml"), latin1);

    // A missing file is an error for reread, whereas load treats it as a first run and writes one.
    EXPECT_EQ(reread(home.path() / "missing.toml").error(),
        "config unreadable: No such file or directory");
}

TEST_F(SettingsFile, ValidationMessageKeepsTheParsedTreeOnLoadButNotOnReread)
{
    home.write("config.toml", "[colors]\npreset = \"Nord\"\n");
    use_config(home.path() / "config.toml");
    auto const loaded = load();
    // Preset names are case-sensitive: the list has nord, not Nord. The parsed value still stands,
    // because load only attaches the message and does not fall back to defaults.
    EXPECT_EQ(loaded.config.colors.preset, "Nord");
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(*loaded.error,
        "unknown color preset \"Nord\" — available: catppuccin-mocha, catppuccin-latte, dracula, "
        "ethereal, everforest, "
        "flexoki-light, gruvbox-dark, hackerman, kanagawa, last-horizon, lumon, lupine, "
        "matte-black, miasma, nord, "
        "osaka-jade, quorvex, retro-82, ristretto, rose-pine-dawn, solarized-dark, solitude, "
        "tokyonight, vantablack, white");
    // The same message comes back from reread, but as its error, so the caller gets no tree to
    // apply.
    EXPECT_EQ(reread(home.path() / "config.toml").error(), *loaded.error);
}

TEST_F(SettingsFile, LegacyCopyReportsOnStandardError)
{
    // No variable is set here, so the default location applies. It is empty, and the file in the
    // older directory gets copied there.
    home.write(".config/tarnu/config.toml", "[font]\nsize = 17\n");
    ::testing::internal::CaptureStderr();
    auto const loaded = load();
    std::string const legacy = (home.path() / ".config/tarnu/config.toml").string();
    std::string const current = (home.path() / ".config/quorvex/config.toml").string();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "quorvex: copied " + legacy + " to " + current + "\n");
    // 17 can only come from the copied file, which shows that load reads the copy in the same
    // call.
    EXPECT_EQ(loaded.config.font.size, 17.0f);

    // Once the file exists the copy never happens again.
    ::testing::internal::CaptureStderr();
    // config_path alone can trigger the copy, so calling it is enough to show that it now stays
    // quiet.
    static_cast<void>(config_path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SettingsFile, FailedLegacyCopyReportsTheSystemsWords)
{
    home.write(".config/tarnu/config.toml", "[font]\nsize = 17\n");
    // A regular file takes the place of the directory, so the target path cannot be created and
    // the system answers with its not-a-directory error.
    home.write(".config/quorvex", "a file where the directory should be");
    ::testing::internal::CaptureStderr();
    static_cast<void>(config_path());
    std::string const legacy = (home.path() / ".config/tarnu/config.toml").string();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "quorvex: couldn't copy " + legacy + ": Not a directory\n");
}

struct ValidateCase {
    std::string_view name;
    std::string_view text;
    // A prefix of the expected message, not the whole, so preset rows can stop before the full
    // list of names.
    std::string_view message; // empty: passes
};

// clang-format off
ValidateCase const validate_cases[] = {
    { "LegacyAlias", "[colors]\npreset = \"tarnu\"", "" },
    { "PresetDark", "[colors]\npreset_dark = \"nope\"", "unknown color preset_dark \"nope\" — available: catppuccin-mocha, " },
    { "PresetLight", "[colors]\npreset_light = \"\"", "unknown color preset_light \"\" — available: catppuccin-mocha, " },
    { "ShortAccent", "[[ssh.hosts]]\nmatch = \"a\"\naccent = \"#f0a\"", "" },
    { "WordAccent", "[[ssh.hosts]]\nmatch = \"*.example.com\"\naccent = \"red\"", "ssh.hosts: bad accent \"red\" for \"*.example.com\" — use #rrggbb" },
    { "PaneOpacityLow", "[window]\ninactive_pane_opacity = 0.04", "window.inactive_pane_opacity / inactive_window_opacity must be between 0.05 and 1.0" },
    { "WindowOpacityHigh", "[window]\ninactive_window_opacity = 1.5", "window.inactive_pane_opacity / inactive_window_opacity must be between 0.05 and 1.0" },
    { "OpacityZero", "[window]\ninactive_window_opacity = 0", "window.inactive_pane_opacity / inactive_window_opacity must be between 0.05 and 1.0" },
    { "OpacityBounds", "[window]\ninactive_pane_opacity = 0.05\ninactive_window_opacity = 1", "" },
    { "ThicknessOne", "[cursor]\nthickness = 1.0", "" },
    { "ThicknessAbove", "[cursor]\nthickness = 2", "cursor.thickness must be between 0 and 1 (a fraction of a cell)" },
    { "PresetReportedFirst", "[window]\ninactive_pane_opacity = 0\n[colors]\npreset = \"x\"", "unknown color preset \"x\" — available: " },
};
// clang-format on

class Validate : public ::testing::TestWithParam<ValidateCase> { };

TEST_P(Validate, FirstFailingCheck)
{
    // The text must get past the reader first. A value outside the reader's own ranges fails here
    // and never reaches validate, so such rows belong in the reader's tests.
    auto const parsed = Config::deserialize(GetParam().text);
    ASSERT_TRUE(parsed) << parsed.error();
    auto const message = parsed->validate();
    // The message is dereferenced only when the expectation fails, which is when it exists. In the
    // other branch value_or turns a missing message into an ordinary mismatch.
    if (GetParam().message.empty())
        EXPECT_FALSE(message) << *message;
    else
        EXPECT_THAT(message.value_or(""), ::testing::StartsWith(std::string(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(Config, Validate, ::testing::ValuesIn(validate_cases),
    [](auto const& info) { return std::string(info.param.name); });

TEST(FirstNonblankLine, SkipsBlankLinesAndTrims)
{
    // Carriage returns count as blank, so the second line is skipped and the third loses its tab,
    // its spaces and its line ending.
    EXPECT_EQ(first_nonblank_line("\n  \r\n\t first line \r\nsecond"), "first line");
    // The no-break space and the em space lie outside ASCII. They must count as blank as well,
    // both for skipping a line and for trimming one.
    EXPECT_EQ(first_nonblank_line("\u00a0\n\u2003x\u2003"), "x");
    EXPECT_EQ(first_nonblank_line(""), "parse failed");
    // With no line left to show, the function answers with a fixed phrase, so an error message
    // never ends up blank.
    EXPECT_EQ(first_nonblank_line(" \n\r\n\t"), "parse failed");
}

}
}
