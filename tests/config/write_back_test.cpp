// The theme picker's write-back: the change in memory and in the file, golden text in and out.

#include "config/load.hpp"
#include "config/write_back.hpp"

#include "../app/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::config {
namespace {

namespace fs = std::filesystem;

// Follows a picked preset along two routes that must agree: with_picked_preset changes a Config in
// memory, and write_picked_preset edits the file's text. The second returns nothing on success and
// a message on failure, so EXPECT_FALSE on it means the write worked. The file tests compare whole
// texts to catch stray changes to comments, order or other tables. The later ones cover targets
// that can't be edited or written, where the existing content must survive.
TEST(WithPickedPreset, DropsOrKeepsTheRestOfColors)
{
    Config current;
    current.colors.preset = "dracula";
    current.colors.preset_light = "white";
    current.colors.background = "#000";
    current.font.size = 20.0f;

    // When the system isn't followed, the pick replaces the whole colors section: preset_light and
    // background go, while font stays.
    auto const plain = with_picked_preset(current, "nord", Appearance::Dark);
    ColorsConfig expected;
    expected.preset = "nord";
    EXPECT_TRUE(plain.colors == expected);
    EXPECT_EQ(plain.font.size, 20.0f);

    current.colors.follow_system = true;
    // When it is followed, the appearance selects the one key that changes, here preset_dark; the
    // other colours and the general preset stay.
    auto const dark = with_picked_preset(current, "nord", Appearance::Dark);
    EXPECT_EQ(dark.colors.preset_dark, "nord");
    EXPECT_EQ(dark.colors.preset, "dracula");
    EXPECT_EQ(dark.colors.preset_light, "white");
    EXPECT_EQ(dark.colors.background, "#000");
    EXPECT_EQ(with_picked_preset(current, "nord", Appearance::Light).colors.preset_light, "nord");
}

// GoogleTest builds a new fixture for each test, so each one gets its own TempHome.
class WriteBack : public ::testing::Test {
protected:
    fs::path path() const { return home.path() / "config.toml"; }
    test::TempHome home;
};

TEST_F(WriteBack, FirstRunFileKeepsEverythingButTheColorsTable)
{
    std::string const original = first_run_text();
    home.write("config.toml", original);
    EXPECT_FALSE(write_picked_preset(path(), "nord", false, Appearance::Dark));

    std::string const header = "[colors]\n";
    std::string const old_key = "preset = \"catppuccin-mocha\"\n";
    auto const section = original.find(header);
    // The search for the old key starts at the section header, so an earlier match can't be taken.
    // What stood between the header and that key is expected to go as well.
    auto const after = original.find(old_key, section) + old_key.size();
    std::string const expected
        = original.substr(0, section) + "[colors]\npreset = \"nord\"\n" + original.substr(after);
    EXPECT_EQ(home.read("config.toml"), expected);

    // Read back, the file gives exactly the tree the picker built in memory.
    auto const reread_result = reread(path());
    ASSERT_TRUE(reread_result) << reread_result.error();
    Config first_run;
    first_run.colors.preset = "catppuccin-mocha";
    EXPECT_TRUE(*reread_result == with_picked_preset(first_run, "nord", Appearance::Dark));
}

TEST_F(WriteBack, FollowingTheSystemChangesOnlyOneLine)
{
    home.write("config.toml",
        "[colors]\nfollow_system = true\npreset = \"nord\" # mine\n# light side\npreset_light = "
        "\"white\"\nred = \"#f00\"\n\n"
        "# prompt\n[prompt]\nenabled = false\n");
    // preset_dark isn't in the file yet, so it is added after the table's last key, before the
    // blank line and the comment that belong to [prompt].
    EXPECT_FALSE(write_picked_preset(path(), "dracula", true, Appearance::Dark));
    EXPECT_EQ(home.read("config.toml"),
        "[colors]\nfollow_system = true\npreset = \"nord\" # mine\n# light side\npreset_light = "
        "\"white\"\nred = \"#f00\"\n"
        "preset_dark = \"dracula\"\n\n# prompt\n[prompt]\nenabled = false\n");
    // preset_light exists, so its value is replaced where it stands and the comment above it
    // stays.
    EXPECT_FALSE(write_picked_preset(path(), "lumon", true, Appearance::Light));
    EXPECT_EQ(home.read("config.toml"),
        "[colors]\nfollow_system = true\npreset = \"nord\" # mine\n# light side\npreset_light = "
        "\"lumon\"\nred = \"#f00\"\n"
        "preset_dark = \"dracula\"\n\n# prompt\n[prompt]\nenabled = false\n");
}

TEST_F(WriteBack, MissingFileGetsOnlyTheTable)
{
    // The parent directory is missing as well, and the write has to create it.
    fs::path const nested = home.path() / "new" / "config.toml";
    EXPECT_FALSE(write_picked_preset(nested, "nord", false, Appearance::Dark));
    EXPECT_EQ(home.read("new/config.toml"), "[colors]\npreset = \"nord\"\n");
}

TEST_F(WriteBack, BrokenOrUnreadableFileIsLeftUntouched)
{
    std::string const broken = "[font]\nsize = = 1\n";
    home.write("config.toml", broken);
    // The position points at the second '=': in "size = = 1" the first is column 6 and the second
    // column 8.
    EXPECT_EQ(write_picked_preset(path(), "nord", false, Appearance::Dark),
        "couldn't edit config: TOML parse error at line 2, column 8");
    EXPECT_EQ(home.read("config.toml"), broken);

    fs::create_directories(home.path() / "dir.toml");
    EXPECT_EQ(write_picked_preset(home.path() / "dir.toml", "nord", false, Appearance::Dark),
        "couldn't edit config: not a regular file");
    EXPECT_TRUE(fs::is_directory(home.path() / "dir.toml"));

    // Regression: a settings link to /dev/zero grew the process without end, and a FIFO held it.
    fs::create_symlink("/dev/zero", home.path() / "zero.toml");
    EXPECT_EQ(write_picked_preset(home.path() / "zero.toml", "nord", false, Appearance::Dark),
        "couldn't edit config: not a regular file");
    EXPECT_TRUE(fs::is_symlink(home.path() / "zero.toml"));
    // Nothing opens the other end of this FIFO, so an ordinary open for reading would block; the
    // file's kind has to be checked first.
    ASSERT_EQ(::mkfifo((home.path() / "fifo.toml").c_str(), 0600), 0);
    EXPECT_EQ(write_picked_preset(home.path() / "fifo.toml", "nord", false, Appearance::Dark),
        "couldn't edit config: not a regular file");
}

TEST_F(WriteBack, FollowsASymlinkedFileAndKeepsItsMode)
{
    home.write("dotfiles/quorvex.toml", "[colors]\npreset = \"white\"\n");
    fs::create_directories(home.path() / "conf");
    // A relative link target is resolved from the link's own directory, so this leads from conf to
    // dotfiles.
    fs::create_symlink("../dotfiles/quorvex.toml", home.path() / "conf" / "config.toml");
    ::chmod((home.path() / "dotfiles/quorvex.toml").c_str(), 0640);

    EXPECT_FALSE(
        write_picked_preset(home.path() / "conf" / "config.toml", "nord", false, Appearance::Dark));
    // A rename onto the link's own path would replace the link with a plain file, so the write
    // must go to the resolved target.
    EXPECT_TRUE(fs::is_symlink(home.path() / "conf" / "config.toml"));
    EXPECT_EQ(home.read("dotfiles/quorvex.toml"), "[colors]\npreset = \"nord\"\n");
    struct stat status { };
    ASSERT_EQ(::stat((home.path() / "dotfiles/quorvex.toml").c_str(), &status), 0);
    // The mask removes the file type bits from st_mode and leaves only the permission bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Nothing of the temporary file is left beside the target.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(home.path() / "dotfiles"), fs::directory_iterator()),
        1);
}

TEST_F(WriteBack, WriteFailureIsReportedWithTheSystemsWords)
{
    // The target's directory is gone by the time the file is written: the temporary file cannot
    // be created beside it. (A read-only directory would not stop root, who runs CI.)
    home.write("config.toml", "[colors]\n");
    // Unlike the missing parent of a plain path, the missing directory behind a dangling link is
    // not created.
    fs::create_symlink(home.path() / "gone" / "config.toml", home.path() / "link.toml");
    EXPECT_EQ(write_picked_preset(home.path() / "link.toml", "nord", false, Appearance::Dark),
        "couldn't write config: No such file or directory");
}

TEST_F(WriteBack, ReadOnlyDirectoryKeepsTheFileWhole)
{
    // The picker writes a temporary file beside the settings and renames it over them; in a
    // directory the user may not write the file must come out whole and the user told why. Root
    // ignores permissions, so the write runs in a child that gave its rights up.
    std::string const original = "# mine\n[colors]\npreset = \"white\" # keep\n";
    home.write("ro/config.toml", original);
    // The open home directory lets the child reach ro whatever its user. Mode 0555 on ro then
    // forbids creating or renaming entries in it.
    auto const file = home.path() / "ro" / "config.toml";
    ::chmod(home.path().c_str(), 0755);
    ::chmod((home.path() / "ro").c_str(), 0555);
    ::chmod(file.c_str(), 0444);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // All three user ids change, so the child keeps no way back to root. Exit code 3 tells a
        // failure here from a wrong message, which gives 1. _exit skips destructors and exit
        // handlers, so the child's copy of the fixture doesn't clean up what the parent still
        // uses.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        auto const message = write_picked_preset(file, "nord", false, Appearance::Dark);
        ::_exit(message && message->starts_with("couldn't write config: Permission denied") ? 0 : 1);
    }
    int status = 0;
    // The child must finish before write permission is restored, or its write could succeed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((home.path() / "ro").c_str(), 0755);
    // The exit code means something only if the child exited normally and was not ended by a
    // signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(home.read("ro/config.toml"), original);
    // One entry means that no temporary file was left beside the settings.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / "ro"), fs::directory_iterator()), 1);
}

}
}
