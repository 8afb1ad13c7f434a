// The exact command lines that open a file in the editor, and the quoting that keeps any path one
// shell word.
#include "app/editor_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorvex::app {
namespace {

TEST(ShellQuote, Table)
{
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("/a b/it's"), "'/a b/it'\\''s'");
    EXPECT_EQ(shell_quote("-x"), "'-x'");
    EXPECT_EQ(shell_quote_arg("-x"), "'./-x'");
    EXPECT_EQ(shell_quote_arg("$(rm -rf ~)"), "'$(rm -rf ~)'");
    EXPECT_EQ(shell_quote(std::string("a\xff")), "'a\xef\xbf\xbd'");
    EXPECT_EQ(display_path("/home/u", std::filesystem::path("/home/u")), "~");
    EXPECT_EQ(display_path("/home/u/src", std::filesystem::path("/home/u")), "~/src");
    EXPECT_EQ(display_path("/home/user", std::filesystem::path("/home/u")), "/home/user");
}

TEST(EditorInvocation, Table)
{
    EXPECT_EQ(editor_invocation("'f'", std::nullopt, std::nullopt),
              "if [ -n \"${EDITOR:-}\" ]; then $EDITOR 'f'; else xdg-open 'f'; fi");
    EXPECT_EQ(editor_invocation("'f'", FilePosition { 12, 3 }, std::string("ed {path} {line} {col} {line}")),
              "ed 'f' 12 3 12");
    EXPECT_EQ(editor_invocation("'f'", FilePosition { 12, std::nullopt }, std::string("ed {path}:{col}")), "ed 'f':1");
    EXPECT_EQ(editor_invocation("'f'", FilePosition { 12, 3 }, std::nullopt),
              "if [ -n \"${EDITOR:-}\" ]; then case \"${EDITOR##*/}\" in vim*|nvim*|vi|view) $EDITOR "
              "\"+call cursor(12,3)\" 'f';; code*|cursor*|zed*|codium*) $EDITOR --goto 'f':12:3;; emacs*) "
              "$EDITOR +12:3 'f';; subl*|hx*|micro*) $EDITOR 'f':12:3;; *) $EDITOR 'f';; esac; else xdg-open 'f'; fi");
    EXPECT_EQ(editor_invocation("'f'", FilePosition { 7, std::nullopt }, std::nullopt),
              "if [ -n \"${EDITOR:-}\" ]; then case \"${EDITOR##*/}\" in vim*|nvim*|vi|view) $EDITOR +7 'f';; "
              "code*|cursor*|zed*|codium*) $EDITOR --goto 'f':7;; emacs*) $EDITOR +7 'f';; subl*|hx*|micro*) "
              "$EDITOR 'f':7;; *) $EDITOR 'f';; esac; else xdg-open 'f'; fi");
}

TEST(EditorCommand, ShellForms)
{
    auto const no_cache = std::optional<std::filesystem::path> {};
    EXPECT_EQ(editor_command_in("/a", std::nullopt, "/usr/bin/bash-5.2", std::nullopt, no_cache),
              "if [ -n \"${EDITOR:-}\" ]; then $EDITOR '/a'; else xdg-open '/a'; fi");
    EXPECT_EQ(editor_command_in("/a", std::nullopt, "/usr/bin/fish", std::nullopt, no_cache),
              "/bin/sh -c 'if [ -n \"${EDITOR:-}\" ]; then $EDITOR \"$1\"; else xdg-open \"$1\"; fi' quorvex '/a'");

    auto const cache = std::filesystem::temp_directory_path() / ("qv-edit-" + std::to_string(::getpid()));
    auto const command = editor_command_in("/it's!", std::nullopt, "fish", std::nullopt, cache);
    ASSERT_TRUE(command.starts_with("/bin/sh -c 'f=\"$HOME/.cache/quorvex/edit/")) << command;
    auto const name = command.substr(command.find("edit/") + 5, command.find('"', command.find("edit/")) - command.find("edit/") - 5);
    std::ifstream file(cache / "edit" / name, std::ios::binary);
    std::string const content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "/it's!");
    EXPECT_NE(command.find("p=$(cat \"$f\"); rm -f \"$f\"; if [ -n \"${EDITOR:-}\" ]; then $EDITOR \"$p\""), std::string::npos);
    // Regression: the request was written through whatever stood at its name, in a directory
    // open to everyone. Now both are private, and a planted link is replaced, never followed.
    EXPECT_EQ(std::filesystem::status(cache / "edit").permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(cache / "edit" / name).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove_all(cache);

    std::filesystem::create_directories(cache / "elsewhere");
    std::filesystem::create_directory_symlink("elsewhere", cache / "edit");
    auto const through_link = editor_command_in("/it's!", std::nullopt, "fish", std::nullopt, cache);
    EXPECT_TRUE(std::filesystem::is_empty(cache / "elsewhere")) << through_link;
    std::filesystem::remove_all(cache);
}

// The command really runs: a fake $EDITOR records its arguments, whatever the path holds.
TEST(EditorCommand, RunsWithAHostilePath)
{
    auto const dir = std::filesystem::temp_directory_path() / ("qv-editor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto const editor = dir / "vim";
    std::ofstream(editor) << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n";
    std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
    std::filesystem::path const target = dir / "a b $(touch PWNED) 'q'.txt";
    auto const line = editor_command_in(target, FilePosition { 4, 2 }, "sh", std::nullopt, std::nullopt);
    auto const script = "EDITOR=" + editor.string() + "; cd " + dir.string() + "; " + line;
    ASSERT_EQ(std::system(("/bin/sh -c " + shell_quote(script)).c_str()), 0);
    std::ifstream args(dir / "args");
    std::string const recorded((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded, "+call cursor(4,2)\n" + target.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
    std::filesystem::remove_all(dir);
}

TEST(TypeablePath, RefusesControlCharacters)
{
    EXPECT_TRUE(typeable_path("/tmp/caf\xc3\xa9 x"));
    EXPECT_FALSE(typeable_path("/tmp/a\nb"));
    EXPECT_FALSE(typeable_path("/tmp/a\x7f"));
    EXPECT_FALSE(typeable_path("/tmp/a\xc2\x9b" "b"));
    EXPECT_FALSE(typeable_path("/tmp/\x1b[2J"));
}

}
}
