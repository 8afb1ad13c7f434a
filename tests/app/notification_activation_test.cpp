// A clicked desktop notification brings its pane forward, end to end: a pane running /bin/cat
// prints an OSC 9 notification, the real notification thread runs a fake notify-send (first on
// PATH) that records its arguments and answers "default" as a click on "Open" would, and the
// activation channel installed by the start sequence carries the id back to the main loop.
#include "app/notification_activation.hpp"
#include "app/quorvex.hpp"
#include "root_window.hpp"
#include "temp_home.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvex::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened yields an empty string, not an error. The polling loop of the
// second test relies on this: until the script has run there is no record, and the search in it
// simply finds nothing.
std::string read_all(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(NotificationActivation, TheClickedNotificationsPaneComesForwardInItsWindow)
{
    // Declared before the test context, so it is destroyed after it: the script, the record and
    // the panes' directories outlast the windows that use them.
    test::TempDir dir;
    fs::create_directories(dir.path / "bin");
    auto const script = dir.path / "bin" / "notify-send";
    auto const record = dir.path / "args";
    {
        // The block closes the stream before anything runs the script. An open stream could leave
        // the text unflushed, and Linux refuses to execute a file that is still open for writing.
        std::ofstream out(script);
        // printf repeats its format for each argument, so the record holds one argument per line.
        // It is written before the sleep and the answer, so a click that never arrives still
        // leaves the arguments for the failure message.
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\nsleep 0.2\necho default\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer getenv returned; the check
    // keeps a null pointer out of the string constructor when PATH is unset.
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir.path / "bin").string() + ":" + old_path).c_str(), 1);

    ui::test::TestAppContext cx;
    // Only this test needs the channel: the script of the next one prints no answer, so no click
    // has to travel back.
    start_notification_activation(cx.app());
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    fs::create_directories(dir.path / "a");
    fs::create_directories(dir.path / "b");
    std::optional<ui::test::TestWindow> first_window, second_window;
    auto first = test::open_root_window(cx, first_window, test::cat_pane_options(settings, dir.path / "a"));
    auto second = test::open_root_window(cx, second_window, test::cat_pane_options(settings, dir.path / "b"));

    // The pane is hidden behind another tab and another workspace of its window.
    PaneId pane = 0;
    // The id has to be read first, since new_tab and new_workspace each move the active pane away
    // from it.
    second.update(cx.app(), [&](Quorvex& q, auto&) {
        pane = q.model().active_pane();
        q.model().new_tab();
        q.model().new_workspace();
    });
    cx.run_until_parked();
    // Values of the window that must stay untouched, taken once the loop has settled and compared
    // again at the end.
    auto const first_workspace = first.read(cx.app()).model().active_workspace();
    auto const first_pane = first.read(cx.app()).model().active_pane();

    second.read(cx.app()).panes().at(pane).update(cx.app(), [](terminal::TerminalPane& p, auto&) {
        // This is input to cat, which prints it back as output for the terminal to parse. The BEL
        // ends the OSC sequence; the line feed ends the line, without which the tty would not hand
        // it to cat.
        p.write_input("\x1b]9;build done\x07\n");
    });

    auto const deadline = std::chrono::steady_clock::now() + 10s;
    auto shown = [&] {
        auto const& model = second.read(cx.app()).model();
        return model.active_workspace() == 0 && model.active_pane() == pane;
    };
    // The thread and the script run in real time, but their result reaches the model only when the
    // loop is run here, hence the alternation of running and sleeping. Ten seconds is just the
    // limit; the loop ends as soon as the pane is shown.
    while (!shown() && std::chrono::steady_clock::now() < deadline) {
        cx.run_until_parked();
        std::this_thread::sleep_for(10ms);
    }
    ::setenv("PATH", old_path.c_str(), 1);
    // A failed ASSERT leaves the function at once, so PATH is put back before it; otherwise later
    // tests in this process would inherit the fake notify-send.
    ASSERT_TRUE(shown()) << "notify-send saw: " << read_all(record);

    auto const& model = second.read(cx.app()).model();
    EXPECT_EQ(model.selected_workspace(), 0u);
    EXPECT_EQ(model.shown_workspace().active_tab, 0u);
    EXPECT_TRUE(model.notification_panes().empty()) << "the id is consumed";
    EXPECT_TRUE(second.read(cx.app()).panes().at(pane).read(cx.app()).focus_handle().is_focused(second_window->window()));
    EXPECT_EQ(second_window->native().activations, 1);
    EXPECT_EQ(cx.platform().app_activations, std::vector<bool> { true });
    EXPECT_EQ(first_window->native().activations, 0);
    EXPECT_EQ(first.read(cx.app()).model().active_workspace(), first_workspace);
    EXPECT_EQ(first.read(cx.app()).model().active_pane(), first_pane);

    auto const arguments = read_all(record);
    // The line feeds pin three successive arguments: the end of options, the title, and a body
    // that is exactly "build done".
    EXPECT_NE(arguments.find("--\nQuorvex\nbuild done\n"), std::string::npos)
        << "the program's text comes after --: " << arguments;
}

// A long command's notification names it whole, as the history lists it: a here-document with
// its line breaks marked, not flattened into another command.
TEST(NotificationActivation, AFinishedCommandsNoticeShowsItsLineBreaks)
{
    test::TempDir dir;
    fs::create_directories(dir.path / "bin");
    auto const script = dir.path / "bin" / "notify-send";
    auto const record = dir.path / "args";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir.path / "bin").string() + ":" + old_path).c_str(), 1);

    ui::test::TestAppContext cx;
    auto settings = std::make_shared<config::Config>();
    settings->tree.open_on_startup = false;
    settings->notifications.only_when_unfocused = false;
    std::optional<ui::test::TestWindow> window;
    auto root = test::open_root_window(cx, window, test::cat_pane_options(settings, dir.path));
    auto const pane = root.read(cx.app()).panes().at(root.read(cx.app()).model().active_pane());
    cx.app().batch([&] {
        // Emitted by hand, because cat is no shell and reports no finished commands. The leading
        // 40 is the duration that returns as "40.0s" in the expected body.
        cx.app().emit<terminal::TerminalPaneEvent>(
            pane.id(), terminal::TerminalPaneEvent(terminal::pane_event::CommandCompleted {
                           40, 0, 0, "cat > notes.txt <<E\nprecious data\nE" }));
    });
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (read_all(record).find("Quorvex\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        cx.run_until_parked();
        std::this_thread::sleep_for(10ms);
    }
    ::setenv("PATH", old_path.c_str(), 1);
    // Each line feed of the command becomes U+21B5, and its angle brackets become entities because
    // a notification body may be read as markup: "<<E", a line feed and "precious data" turn into
    // "&lt;&lt;E↵precious data".
    EXPECT_NE(read_all(record).find("--\nQuorvex\n\u2713 cat &gt; notes.txt &lt;&lt;E\u21B5precious data\u21B5E \u2014 40.0s\n"),
              std::string::npos)
        << read_all(record);
}

}
}
