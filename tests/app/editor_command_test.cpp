// The exact command lines that open a file in the editor, and the quoting that keeps any path one
// shell word.
#include "app/editor_command.hpp"
#include "prompt/integration.hpp"

#include "sys/shell_word.hpp"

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
    // Regression: a name that is not UTF-8 was quoted as its U+FFFD twin, another file.
    EXPECT_EQ(shell_quote(std::string("a\xff")), "$'a\\xff'");
    EXPECT_EQ(shell_quote_arg("-\n"), "$'./-\\x0a'");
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
    EXPECT_NE(command.find("p=$(cat \"$f\"; echo x); p=${p%x}; rm -f \"$f\"; if [ -n \"${EDITOR:-}\" ]; then $EDITOR \"$p\""), std::string::npos);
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

// The command really runs in each kind of shell: a fake $EDITOR records its arguments, whatever
// the path holds (quotes, a command substitution, a line feed, bytes that are not UTF-8), both
// where the path is a word of its own (vim) and where the line number is joined to it (code).
TEST(EditorCommand, RunsWithAHostilePath)
{
    auto const dir = std::filesystem::temp_directory_path() / ("qv-editor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (auto const* program : { "vim", "code" }) {
        std::ofstream(dir / program) << "#!/bin/sh\nfor a; do printf '%s|' \"$a\"; done > \"$(dirname \"$0\")/args\"\n";
        std::filesystem::permissions(dir / program, std::filesystem::perms::owner_all);
    }
    auto const home = dir / "home";
    std::filesystem::create_directories(home);
    for (std::string const name : { "a b $(touch PWNED) 'q'.txt", "it's!\\", "a\xff.txt", "nl\n\x1b[2J\n" }) {
        for (std::string_view const shell : { "sh", "bash", "zsh", "fish" }) {
            for (std::string const program : { "vim", "code" }) {
                std::filesystem::path const target = dir / name;
                auto const line = editor_command_in(target, FilePosition { 4, 2 }, shell, std::nullopt, home / ".cache/quorvex");
                EXPECT_TRUE(sys::is_plain_text(line)) << line;
                // fish is not installed here: the line it would get starts sh itself, so sh stands in.
                std::string const runner = shell == "fish" ? "sh" : std::string(shell);
                auto const script = "export HOME=" + shell_quote(home) + " EDITOR=" + shell_quote(dir / program) + "; cd "
                    + shell_quote(dir) + "; " + line;
                std::filesystem::remove(dir / "args");
                ASSERT_EQ(std::system((runner + " -c " + shell_quote(script)).c_str()), 0) << line;
                std::ifstream args(dir / "args", std::ios::binary);
                std::string const recorded((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
                auto const expected = program == "vim" ? "+call cursor(4,2)|" + target.string() + "|"
                                                       : "--goto|" + target.string() + ":4:2|";
                EXPECT_EQ(recorded, expected) << shell << ": " << line;
                EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
                auto const files = home / ".cache/quorvex/edit";
                EXPECT_TRUE(!std::filesystem::exists(files) || std::filesystem::is_empty(files)) << "the path file stays";
            }
        }
    }
    std::filesystem::remove_all(dir);
}

// Regression: an integrated shell showed about 400 characters of `if [ -n "${EDITOR:-}" ]; then
// case …` at its prompt for each file opened. The line is now one call of the scripts' editor
// function with the quoted path, and that function starts the editor at the position, in the
// form its name understands, whatever bytes the name holds.
TEST(EditorCommand, TheIntegratedCallIsShortAndOpensAtThePosition)
{
    auto const dir = std::filesystem::temp_directory_path() / ("qv-edit-call-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (auto const* program : { "vim", "code", "emacs", "nano" }) {
        std::ofstream(dir / program) << "#!/bin/sh\nfor a; do printf '%s|' \"$a\"; done > \"$(dirname \"$0\")/args\"\n";
        std::filesystem::permissions(dir / program, std::filesystem::perms::owner_all);
    }
    struct Case {
        char const* program;
        std::optional<FilePosition> position;
        char const* expected; // with @ for the path
    };
    Case const cases[] = {
        { "vim", FilePosition { 4, 2 }, "+call cursor(4,2)|@|" },
        { "vim", FilePosition { 4, std::nullopt }, "+4|@|" },
        { "code", FilePosition { 4, 2 }, "--goto|@:4:2|" },
        { "emacs", FilePosition { 4, std::nullopt }, "+4|@|" },
        { "nano", FilePosition { 4, 2 }, "@|" },
        { "vim", std::nullopt, "@|" },
    };
    for (auto const* shell : { "bash", "zsh" }) {
        // The function as the generated script defines it, and nothing after it.
        auto const script = std::string_view(shell) == "bash" ? prompt::integration::bash_script(config::Config {})
                                                              : prompt::integration::zsh_script(config::Config {});
        auto const start = script.find("_quorvex_edit() {");
        ASSERT_NE(start, std::string::npos);
        auto const function = script.substr(start, script.find("\n}\n", start) + 3 - start);
        for (std::string const name : { "a b $(touch PWNED) 'q'.txt", "a\xff.txt", "nl\n\x1b[2J\n" }) {
            for (auto const& c : cases) {
                std::filesystem::path const target = dir / name;
                auto const line = integrated_editor_call(target, c.position, std::nullopt);
                ASSERT_TRUE(line);
                EXPECT_LE(line->size(), shell_quote(target).size() + 24) << *line;
                EXPECT_TRUE(sys::is_plain_text(*line)) << *line;
                // A file, since the function's lines would take the $'…' form sh cannot read.
                std::ofstream(dir / "run") << function << "\nEDITOR=" << shell_quote(dir / c.program) << "; cd "
                                           << shell_quote(dir) << "; " << *line << "\n";
                std::filesystem::remove(dir / "args");
                ASSERT_EQ(std::system((std::string(shell) + " " + shell_quote(dir / "run")).c_str()), 0) << *line;
                std::ifstream args(dir / "args", std::ios::binary);
                std::string const recorded((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
                std::string expected = c.expected;
                expected.replace(expected.find('@'), 1, target.string());
                EXPECT_EQ(recorded, expected) << shell << ": " << *line;
                EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
            }
        }
    }
    // A line template is the user's own text: it goes through the script as before.
    EXPECT_FALSE(integrated_editor_call("/a", FilePosition { 1, 1 }, std::string("ed {path}")));
    std::filesystem::remove_all(dir);
}

}
}
