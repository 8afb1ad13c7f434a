// The drawer's file tree in the real program on Xvfb: a temporary git repository as the home,
// the tree opened by its key, a directory expanded, git colours on the rows, a file created and
// renamed through the prompt, dragged into the pane (its quoted path is typed), deleted to the
// trash with "y", and a file made from outside appearing without a refresh. The file system is the
// oracle for the operations; the screen for colours and rows.

#include "program.hpp"
#include "shared_display.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Box;
using e2e::Image;

std::string missing_requirement()
{
    return e2e::missing_on_xvfb({ "git" });
}

// The tree's half of the drawer (the workspaces panel takes the lower half), inside its border.
// Above the drawer's divider, which the status bar at the bottom of the window lifts.
constexpr Box tree_area { 0, 0, 270, 215 };
constexpr Box pane_area { 290, 30, 800, 480 };
// The catppuccin-mocha colours the checks look for: the panel is the background darkened by a
// quarter; modified rows are yellow, untracked ones green mixed 40% toward the background.
constexpr e2e::Rgb panel { 0x0d, 0x0d, 0x14 };
constexpr e2e::Rgb modified_yellow { 0xf9, 0xe2, 0xaf };

std::vector<std::pair<int, int>> ink_lines(Image const& shot, Box region)
{
    return e2e::ink_lines(shot, region, panel);
}

// The working directory of the program's shell: its child process named `shell`. Empty until
// there is one.
fs::path shell_directory(e2e::Program& program, std::string const& shell)
{
    auto const parent = std::to_string(program.process().pid());
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        auto const open = line.find('(');
        auto const close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        std::string ppid;
        fields >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == shell)
            return fs::read_symlink(entry.path() / "cwd", error);
    }
    return {};
}

// Waits for a file the program's shell writes whole (by a rename) and returns its content.
std::string wait_for_file(fs::path const& path)
{
    e2e::wait_until([&] { return fs::exists(path); }, 30s);
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class TreeE2e : public e2e::SharedDisplayTest<missing_requirement> {
protected:
    static std::string keep(Image const& shot, std::string const& name)
    {
        return e2e::keep_screenshot(shot, "tree-" + name);
    }
    static void sh(fs::path const& directory, std::string const& script)
    {
        auto const result = std::system(("cd '" + directory.string() + "' && " + script).c_str());
        ASSERT_EQ(result, 0) << script;
    }
};

TEST_F(TreeE2e, TheTreeListsColoursCreatesRenamesDragsDeletesAndFollowsTheDisk)
{
    auto const home = e2e::make_home("tree");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
    std::ofstream(home / ".shrc", std::ios::app)
        << "ex() { if [ -e \"$1\" ]; then mark 0 200 0; else mark 200 0 0; fi; }\n";
    // A dragged path goes in only to a shell with the integration (as its insert request): bash,
    // with the helpers of .shrc.
    std::ofstream(home / ".bashrc", std::ios::app) << ". \"$HOME/.shrc\"\n";
    // The home is the repository: its hidden files are ignored, "sub" is clean, "tracked" changed.
    fs::create_directories(home / "sub");
    std::ofstream(home / "sub" / "inner") << "x";
    std::ofstream(home / "tracked") << "one";
    std::ofstream(home / ".gitignore") << ".*\n";
    sh(home, "git init -q && git add -A && git -c user.name=t -c user.email=t@e commit -qm one && echo two > tracked");

    e2e::Program program(*s_display, home, {}, { "SHELL=/bin/bash" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    // Rows: header, sub, tracked; "tracked" in yellow once git has answered.
    auto shot = program.wait_for([&](Image const& image) {
        return ink_lines(image, tree_area).size() == 3 && e2e::find_colour(image, modified_yellow, tree_area, 24);
    });
    ASSERT_TRUE(shot);
    ASSERT_EQ(ink_lines(*shot, tree_area).size(), 3u) << keep(*shot, "start");
    EXPECT_TRUE(e2e::find_colour(*shot, modified_yellow, tree_area, 24)) << keep(*shot, "colours");

    // Focus the tree and open "sub": its entry joins the rows.
    program.keys({ "ctrl+shift+e", "l" });
    shot = program.wait_for([&](Image const& image) { return ink_lines(image, tree_area).size() == 4; });
    ASSERT_TRUE(shot);
    ASSERT_EQ(ink_lines(*shot, tree_area).size(), 4u) << keep(*shot, "expanded");

    // A new file inside the open directory, by the prompt; then renamed by the prompt.
    program.keys({ "a" });
    std::this_thread::sleep_for(300ms);
    program.type("made");
    program.keys({ "Return" });
    for (int i = 0; i < 100 && !fs::exists(home / "sub" / "made"); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(home / "sub" / "made"));
    shot = program.wait_for([&](Image const& image) { return ink_lines(image, tree_area).size() == 5; });
    ASSERT_TRUE(shot);
    program.keys({ "r" });
    std::this_thread::sleep_for(300ms);
    program.keys({ "BackSpace", "BackSpace", "BackSpace", "BackSpace" });
    program.type("renamed");
    program.keys({ "Return" });
    for (int i = 0; i < 100 && !fs::exists(home / "sub" / "renamed"); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(home / "sub" / "renamed"));
    EXPECT_FALSE(fs::exists(home / "sub" / "made"));

    // Drag the renamed entry (the selected row: sub, inner, renamed, tracked) into the pane after
    // "ex ": the typed quoted path names an existing file, so the shell marks green.
    shot = program.wait_for([&](Image const& image) { return ink_lines(image, tree_area).size() == 5; });
    ASSERT_TRUE(shot);
    auto const lines = ink_lines(*shot, tree_area);
    ASSERT_EQ(lines.size(), 5u) << keep(*shot, "renamed");
    int const row_y = (lines[3].first + lines[3].second) / 2;
    s_display->run({ "xdotool", "mousemove", "--window", program.window(), "600", "300", "click", "1" });
    program.type("ex ");
    s_display->run({ "xdotool", "mousemove", "--window", program.window(), "60", std::to_string(row_y), "mousedown", "1" });
    for (int x = 80; x <= 600; x += 40)
        s_display->run({ "xdotool", "mousemove", "--window", program.window(), std::to_string(x), std::to_string(row_y + (x - 60) / 4) });
    s_display->run({ "xdotool", "mouseup", "1" });
    program.keys({ "Return" });
    shot = program.wait_for([&](Image const& image) {
        return e2e::find_colour(image, { 0, 200, 0 }, pane_area, 8) || e2e::find_colour(image, { 200, 0, 0 }, pane_area, 8);
    });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(e2e::find_colour(*shot, { 0, 200, 0 }, pane_area, 8)) << keep(*shot, "dragged");

    // Back in the tree, delete the selected entry to the trash with "y".
    program.keys({ "ctrl+shift+e", "d" });
    std::this_thread::sleep_for(300ms);
    program.keys({ "y" });
    for (int i = 0; i < 100 && fs::exists(home / "sub" / "renamed"); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(home / "sub" / "renamed"));
    EXPECT_TRUE(fs::exists(home / ".local" / "share" / "Trash" / "files" / "renamed"));
    EXPECT_TRUE(fs::exists(home / ".local" / "share" / "Trash" / "info" / "renamed.trashinfo"));

    // A file made outside the program appears by itself.
    shot = program.wait_for([&](Image const& image) { return ink_lines(image, tree_area).size() == 4; });
    ASSERT_TRUE(shot);
    std::ofstream(home / "sub" / "outside");
    shot = program.wait_for([&](Image const& image) { return ink_lines(image, tree_area).size() == 5; });
    ASSERT_TRUE(shot);
    EXPECT_EQ(ink_lines(*shot, tree_area).size(), 5u) << keep(*shot, "outside");
}

// "c" in the tree changes an integrated shell's directory through its widget: the shell is in
// the directory afterwards, and no cd was typed into its history. The same for bash and zsh,
// whose widgets differ. The directory's name is not UTF-8 and ends in a line feed: the shell
// must be in it, not in its U+FFFD twin, nor in the name without its line feed, nor nowhere.
// With the integration off nothing is typed (a typed cd would run whatever was on the line):
// the shell stays where it was.
TEST_F(TreeE2e, CdFromTheTreeReachesAnIntegratedShellWithoutTypingIt)
{
    struct Shell {
        char const* program;
        char const* history; // lists the shell's history
    };
    for (auto const& shell : { Shell { "/bin/bash", "history" }, Shell { "/usr/bin/zsh", "fc -ln 1" } }) {
      for (bool const integration : { true, false }) {
        SCOPED_TRACE(std::string(shell.program) + (integration ? " integrated" : " typed"));
        if (!fs::exists(shell.program))
            continue;
        auto const name = fs::path(shell.program).filename().string() + (integration ? "" : "-typed");
        auto const home = e2e::make_home("tree-cd-" + name);
        std::ofstream(home / ".config" / "quorvex" / "config.toml")
            << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n[shell]\nintegration = "
            << (integration ? "true" : "false") << "\n";
        // An empty .zshrc keeps zsh's first-run questions away.
        std::ofstream(home / ".zshrc");
        // A second folder makes the listing three lines (header, sub, zz) where a tree still
        // reading shows two (header, its Loading row): "c" must land on "sub", not on that row.
        fs::path const sub = home / "sub\xff\n";
        fs::create_directories(sub);
        fs::create_directories(home / "zz");

        e2e::Program program(*s_display, home, {}, { std::string("SHELL=") + shell.program });
        ASSERT_TRUE(program.failure().empty()) << program.failure();
        auto const shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
        ASSERT_TRUE(shot);
        ASSERT_TRUE(e2e::block_cursor(*shot, pane_area)) << keep(*shot, name) << program.process().standard_error();
        auto const listed = program.wait_for([](Image const& image) { return ink_lines(image, tree_area).size() == 3; });
        ASSERT_TRUE(listed);
        ASSERT_EQ(ink_lines(*listed, tree_area).size(), 3u) << keep(*listed, name + "-listing");

        program.keys({ "ctrl+shift+e", "c" });
        fs::path const expected = integration ? sub : home;
        // zsh takes the request between keys: keys typed before it did would run the line in
        // the old directory. Without the integration nothing comes to wait for.
        if (integration) {
            EXPECT_TRUE(e2e::wait_until([&] { return shell_directory(program, fs::path(shell.program).filename()) == sub; }, 30s))
                << shell_directory(program, fs::path(shell.program).filename());
        } else {
            std::this_thread::sleep_for(300ms);
        }
        program.keys({ "Escape" });
        // Simple commands, not a group: the shell's own marks must not land in the file.
        program.type(std::string("pwd > ~/where.part; ") + shell.history + " >> ~/where.part; mv ~/where.part ~/where.txt");
        program.keys({ "Return" });
        std::string const listing = wait_for_file(home / "where.txt");
        EXPECT_TRUE(listing.starts_with(expected.native() + "\n")) << listing << program.process().standard_error();
        EXPECT_EQ(listing.find("cd "), std::string::npos) << listing;
        std::string const rest = listing.substr(std::min(listing.size(), expected.native().size() + 1));
        if (integration)
            EXPECT_NE(rest.find("pwd"), std::string::npos) << "the history was not listed: " << rest;
      }
    }
}

// Opening a file from the tree starts $EDITOR in the pane's shell on the file itself, for a name
// that is not UTF-8 too. Regression: the editor got the name with U+FFFD in place of the byte,
// so it opened the twin of that name, or a file that did not exist, which saving created.
TEST_F(TreeE2e, OpenFromTheTreeGivesTheEditorTheNamesOwnBytes)
{
    for (char const* shell : { "/bin/bash", "/usr/bin/zsh" }) {
        SCOPED_TRACE(shell);
        if (!fs::exists(shell))
            continue;
        auto const name = fs::path(shell).filename().string();
        auto const home = e2e::make_home("tree-open-" + name);
        std::ofstream(home / ".config" / "quorvex" / "config.toml")
            << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
        std::ofstream(home / ".zshrc");
        fs::path const file = home / "a\xff.txt";
        std::ofstream(file) << "mine";
        std::ofstream(home / "zz.txt");
        // Beside the home, so that the tree lists only the two files.
        auto const editor = home.parent_path() / (name + "-editor");
        std::ofstream(editor) << "#!/bin/sh\nfor a; do printf '%s|' \"$a\"; done > \"$HOME/args.part\"\n"
                                 "mv \"$HOME/args.part\" \"$HOME/args.txt\"\n";
        fs::permissions(editor, fs::perms::owner_all);

        e2e::Program program(*s_display, home, {}, { std::string("SHELL=") + shell, "EDITOR=" + editor.string() });
        ASSERT_TRUE(program.failure().empty()) << program.failure();
        auto const shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
        ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << program.process().standard_error();
        auto const listed = program.wait_for([](Image const& image) { return ink_lines(image, tree_area).size() == 3; });
        ASSERT_TRUE(listed);
        ASSERT_EQ(ink_lines(*listed, tree_area).size(), 3u) << keep(*listed, name + "-open-listing");

        program.keys({ "ctrl+shift+e", "o" });
        std::string const recorded = wait_for_file(home / "args.txt");
        EXPECT_EQ(recorded, file.native() + "|") << program.process().standard_error();
    }
}

// The reported fault: a line half typed in bash, then Escape (readline waits for a meta key),
// then "c" in the tree. The line must not run with the cd; it runs at Return, as typed, in the
// new directory.
TEST_F(TreeE2e, CdFromTheTreeKeepsAHalfTypedLineAfterEscape)
{
    if (!fs::exists("/bin/bash"))
        GTEST_SKIP() << "no bash";
    auto const home = e2e::make_home("tree-cd-escape");
    std::ofstream(home / ".config" / "quorvex" / "config.toml")
        << "[cursor]\nblink = false\n[font]\nsize = 15\n[tree]\nopen_on_startup = true\n";
    fs::create_directories(home / "sub");
    fs::create_directories(home / "zz");

    e2e::Program program(*s_display, home, {}, { "SHELL=/bin/bash" });
    ASSERT_TRUE(program.failure().empty()) << program.failure();
    auto const shot = program.wait_for([](Image const& image) { return e2e::block_cursor(image, pane_area).has_value(); });
    ASSERT_TRUE(shot && e2e::block_cursor(*shot, pane_area)) << program.process().standard_error();
    auto const listed = program.wait_for([](Image const& image) { return ink_lines(image, tree_area).size() == 3; });
    ASSERT_TRUE(listed);

    program.type("pwd > ~/where.part; mv ~/where.part ~/where.txt");
    program.keys({ "Escape" });
    std::this_thread::sleep_for(200ms);
    program.keys({ "ctrl+shift+e", "c" });
    std::this_thread::sleep_for(300ms);
    program.keys({ "Escape" });
    std::this_thread::sleep_for(1s);
    for (auto const& directory : { home, home / "sub" }) {
        for (auto const& entry : fs::directory_iterator(directory))
            EXPECT_FALSE(entry.path().filename().string().starts_with("where")) << "ran without Return: " << entry.path();
    }
    program.keys({ "Return" });
    std::istringstream where(wait_for_file(home / "where.txt"));
    std::string first;
    std::getline(where, first);
    EXPECT_EQ(fs::path(first), home / "sub") << program.process().standard_error();
}

}
