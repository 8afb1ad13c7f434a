// The real program with a real zsh and the integration scripts, in a temporary home: commands
// leave gutter marks in the exit colours, the default keys jump between prompts and copy the last
// output, and control+click opens a compiler-style path in $EDITOR and an OSC 8 link through
// xdg-open (both fakes on PATH that record their arguments). The prompt shows a repository's
// dirty mark for one git status, and runs no git outside a repository.

#include "program.hpp"
#include "shared_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::Image;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb({ "xclip", "zsh" });
}

void write_script(fs::path const& path, std::string const& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// The pane fills the window below the tab bar; its grid starts after the padding (12, 8).
constexpr int grid_left = 12;
constexpr int grid_top = 30 + 8;
// The command-mark gutter: the pane's rightmost 6 pixels.
constexpr Box gutter { 794, 30, 800, 460 };
constexpr e2e::Rgb red { 0xf3, 0x8b, 0xa8 };

bool has_colour(Image const& shot, e2e::Rgb colour, Box region)
{
    return e2e::find_colour(shot, colour, region, 24).has_value();
}

// Gutter pixels that are neither the background nor red: the neutral marks of exit 0.
int neutral_pixels(Image const& shot)
{
    int count = 0;
    for (int y = gutter.top; y < gutter.bottom; ++y)
        for (int x = gutter.left; x < gutter.right; ++x) {
            auto const* p = shot.at(x, y);
            if (!e2e::near(p, e2e::background, 12) && !e2e::near(p, red, 40) && std::abs(int(p[0]) - int(p[2])) < 60)
                ++count;
        }
    return count;
}

class ShellAwarenessE2e : public e2e::SharedDisplayTest<missing_requirement> { };

TEST_F(ShellAwarenessE2e, MarksJumpsCopiesAndLinks)
{
    auto const home = e2e::make_home("shell-awareness");
    std::ofstream(home / ".config" / "quorvex" / "config.toml", std::ios::app)
        << "[shell]\nprogram = \"" << std::string("/usr/bin/zsh") << "\"\nargs = []\nintegration = true\n";
    fs::create_directories(home / "bin");
    fs::create_directories(home / "src");
    std::ofstream(home / "src" / "main.cpp") << "int main() {}\n";
    write_script(home / "bin" / "vimrec", "printf '%s\\n' \"$@\" > \"$HOME/editor-args\"\n");
    write_script(home / "bin" / "xdg-open", "printf '%s\\n' \"$@\" > \"$HOME/opened\"\n");
    // The last line of .zshrc tells the test that the shell is about to read its first line: keys
    // typed before zsh has started can be lost on a loaded machine.
    std::ofstream(home / ".zshrc") << "export EDITOR=\"$HOME/bin/vimrec\"\nexport PATH=\"$HOME/bin:$PATH\"\n"
                                      "touch \"$HOME/shell-ready\"\n";
    auto const path = home.string() + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    e2e::Program program(*s_display, home, {}, { "PATH=" + path, "SHELL=" + std::string("/usr/bin/zsh") });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const wait_file = [&](fs::path const& file) { return e2e::wait_until([&] { return fs::exists(file); }, 30s); };
    ASSERT_TRUE(wait_file(home / "shell-ready"));
    // The window shows its background alone until the device is made, which on a loaded machine
    // can take longer than the marks are waited for below: the prompt drawn says frames show.
    auto const prompt_drawn = [](Image const& image) {
        return e2e::ink(image, { grid_left, grid_top, grid_left + 10 * e2e::cell_width, grid_top + e2e::cell_height }) > 20;
    };
    auto const first = program.wait_for(prompt_drawn, 30s);
    ASSERT_TRUE(first && prompt_drawn(*first)) << "the window drew no frame";

    program.type_line("true; touch step1");
    ASSERT_TRUE(wait_file(home / "step1"));
    program.type_line("false");
    program.type_line("printf 'out1\\nout2\\n'; touch step3");
    ASSERT_TRUE(wait_file(home / "step3"));

    // exit 1 is red, exit 0 the neutral grey.
    auto shot = program.wait_for([&](Image const& image) { return has_colour(image, red, gutter) && neutral_pixels(image) > 0; });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(has_colour(*shot, red, gutter)) << e2e::keep_screenshot(*shot, "shell-awareness-marks");
    EXPECT_GT(neutral_pixels(*shot), 0) << e2e::keep_screenshot(*shot, "shell-awareness-marks");

    // Copied again until the copy is the printf's: a press that came before the pane read the
    // command's end copies the command before it.
    std::string clipboard;
    e2e::wait_until([&] {
        program.keys({ "ctrl+shift+alt+c" });
        clipboard = s_display->run({ "xclip", "-o", "-selection", "clipboard" }).output;
        return clipboard == "out1\nout2";
    }, 30s);
    EXPECT_EQ(clipboard, "out1\nout2");

    // A jump back over a long output shows the lines-above badge; two jumps down return.
    program.type_line("seq 1 80; touch step4");
    ASSERT_TRUE(wait_file(home / "step4"));
    Box const badge { 600, 30, 790, 70 };
    auto const before = program.screenshot();
    ASSERT_TRUE(before);
    int const ink_before = e2e::ink(*before, badge);
    program.keys({ "ctrl+shift+Up" });
    auto const jumped = program.wait_for([&](Image const& image) { return e2e::ink(image, badge) > ink_before + 50; });
    ASSERT_TRUE(jumped);
    EXPECT_GT(e2e::ink(*jumped, badge), ink_before + 50);
    program.keys({ "ctrl+shift+Down", "ctrl+shift+Down" });

    // Links: a compiler-style path and an OSC 8 link on the top row.
    program.type_line("clear; printf 'src/main.cpp:12:3 \\033]8;;https://example.com/x\\033\\\\link\\033]8;;\\033\\\\\\n'; touch step5");
    ASSERT_TRUE(wait_file(home / "step5"));
    auto const click_cell = [&](int column) {
        auto const x = std::to_string(grid_left + column * e2e::cell_width + 4);
        auto const y = std::to_string(grid_top + e2e::cell_height / 2);
        s_display->run({ "xdotool", "mousemove", "--window", program.window(), x, y });
        s_display->run({ "xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl" });
    };
    program.wait_for([&](Image const& image) { return e2e::ink(image, { grid_left, grid_top, grid_left + 9 * 17, grid_top + 19 }) > 100; });
    // The files' whole content: the redirection makes each before printf writes to it.
    click_cell(3);
    auto const editor_args = "+call cursor(12,3)\n" + (home / "src" / "main.cpp").string() + "\n";
    e2e::wait_until([&] { return e2e::file_text(home / "editor-args") == editor_args; }, 30s);
    EXPECT_EQ(e2e::file_text(home / "editor-args"), editor_args);
    click_cell(20);
    e2e::wait_until([&] { return e2e::file_text(home / "opened") == "https://example.com/x\n"; }, 30s);
    EXPECT_EQ(e2e::file_text(home / "opened"), "https://example.com/x\n");
}

// A prompt outside a repository runs no git; in a repository with a changed file it asks git
// whether the repository names a filter, then runs one status, and draws the git segment in the
// dirty colour. A git put first on PATH logs the runs of the shell (the program's own pass -C
// first).
TEST_F(ShellAwarenessE2e, PromptCostsTwoGitsInARepository)
{
    auto const home = e2e::make_home("prompt-git");
    std::ofstream(home / ".config" / "quorvex" / "config.toml", std::ios::app)
        << "[shell]\nprogram = \"" << std::string("/usr/bin/zsh") << "\"\nargs = []\nintegration = true\n";
    fs::create_directories(home / "bin");
    auto const found = s_display->run({ "sh", "-c", "command -v git" });
    std::string const git = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(git.empty());
    write_script(home / "bin" / "git", "case $1 in -C) ;; *) echo \"$*\" >> \"$HOME/prompt-git\" ;; esac\nexec '" + git + "' \"$@\"\n");
    auto const built = s_display->run({ "sh", "-c", "cd \"$0\" && git init -q -b main repo && cd repo && echo one > a.txt "
        "&& git add a.txt && git -c user.name=t -c user.email=t@t.invalid commit -qm one && echo two > a.txt", home.string() });
    ASSERT_EQ(built.status, 0) << built.output;
    std::ofstream(home / ".zshrc") << "export PATH=\"$HOME/bin:$PATH\"\ntouch \"$HOME/shell-ready\"\n";
    auto const path = home.string() + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    e2e::Program program(*s_display, home, {}, { "PATH=" + path, "SHELL=" + std::string("/usr/bin/zsh") });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const wait_file = [&](fs::path const& file) { return e2e::wait_until([&] { return fs::exists(file); }, 30s); };
    ASSERT_TRUE(wait_file(home / "shell-ready"));
    Box const pane { 0, 30, 790, 460 };
    e2e::Rgb const dirty { 0xf9, 0xe2, 0xaf };
    program.type_line("touch step1");
    ASSERT_TRUE(wait_file(home / "step1"));
    program.type_line("cd repo; touch ../step2");
    ASSERT_TRUE(wait_file(home / "step2"));
    auto const shot = program.wait_for([&](Image const& image) { return has_colour(image, dirty, pane); }, 30s);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(has_colour(*shot, dirty, pane)) << e2e::keep_screenshot(*shot, "prompt-git-dirty");
    auto const runs = e2e::file_text(home / "prompt-git");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2) << runs;
    EXPECT_NE(runs.find("config --show-scope"), std::string::npos) << runs;
    EXPECT_NE(runs.find("status --porcelain=v2"), std::string::npos) << runs;
}

}
