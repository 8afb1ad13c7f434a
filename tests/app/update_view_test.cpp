// The update check and What's New in a whole window under the ui test back end: the poller, the
// user's check with its toasts, the pill and its press, and the after-update toast that opens
// What's New, the install action, a markdown preview rendered again when its pane's width
// changes, and previews of files that are slow to render or never end. The check itself is replaced by a counting stand-in with the real result types.

#include "../terminal/pane_scenario.hpp"
#include "app/quorvex.hpp"
#include "keymap/registration.hpp"
#include "markdown/preview.hpp"
#include "panes/split_tree.hpp"
#include "root_window.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class UpdateView : public ::testing::Test {
protected:
    void open(update::CheckResult answer, bool poll = false, std::function<void(config::Config&)> adjust = {})
    {
        auto settings = std::make_shared<config::Config>();
        if (adjust)
            adjust(*settings);
        settings->tree.open_on_startup = false;
        settings->notifications.enabled = false;
        // No blink timers and no status-bar git queries: the poller's test moves the clock by six
        // hours, and every timer on the way fires.
        settings->cursor.blink = false;
        settings->status_bar.enabled = false;
        settings->tree.git_status = false;
        auto options = test::cat_pane_options(settings, dir.path);
        options.poll_updates = poll;
        options.check_updates = [this, answer] {
            ++checks;
            return answer;
        };
        root = test::open_root_window(cx, window, std::move(options));
    }

    void check(bool user)
    {
        root.update(cx.app(), [&](Quorvex& view, ui::Context<Quorvex>& c) { view.check_for_updates(user, c); });
    }
    Quorvex const& view() { return root.read(cx.app()); }

    test::TempDir dir;
    ui::test::TestAppContext cx;
    std::optional<ui::test::TestWindow> window;
    ui::Entity<Quorvex> root;
    std::atomic<int> checks { 0 };
};

TEST_F(UpdateView, PollerFindsAReleaseAndThePillOpensItsPage)
{
    open(update::UpdateInfo { "v1.0.0", "https://example.org/releases/1.0.0" }, true);
    cx.advance_clock(14s);
    EXPECT_EQ(checks, 0);
    cx.advance_clock(1s);
    cx.run_until_parked();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(view().update_state(), UpdateState(UpdateAvailable { "v1.0.0", "https://example.org/releases/1.0.0" }));
    EXPECT_TRUE(view().toasts().empty());
    EXPECT_EQ(window->text_of("update-available"), "\u2191 vv1.0.0 available \u2014 click for the release");

    window->simulate_click(ui::ElementId("update-available"), ui::MouseButton::Right);
    EXPECT_TRUE(cx.platform().opened_urls.empty());
    window->simulate_click(ui::ElementId("update-available"));
    EXPECT_EQ(cx.platform().opened_urls, std::vector<std::string> { "https://example.org/releases/1.0.0" });

    // The next poll comes six hours later.
    cx.advance_clock(21600s);
    cx.advance_clock(15s);
    cx.run_until_parked();
    EXPECT_EQ(checks, 2);
}

// The menus lie above the pill: with the application menu open, a press on the pill only closes
// the menu; the next press opens the release page.
TEST_F(UpdateView, PressOnThePillWhileTheMenuIsOpenOnlyClosesIt)
{
    open(update::UpdateInfo { "1.0.0", "https://example.org/releases/1.0.0" });
    check(false);
    cx.run_until_parked();
    auto const pill = window->bounds_of("update-available");
    ASSERT_TRUE(pill);
    window->simulate_click(ui::ElementId("app-menu-button"));
    ASSERT_TRUE(view().app_menu_open());
    window->simulate_click(pill->center());
    EXPECT_FALSE(view().app_menu_open());
    EXPECT_TRUE(cx.platform().opened_urls.empty());
    window->simulate_click(pill->center());
    EXPECT_EQ(cx.platform().opened_urls, std::vector<std::string> { "https://example.org/releases/1.0.0" });
}

// The action installs nothing itself: with a release known it opens that release's page, as the
// pill does, and leaves the state alone; before any release is known it does nothing.
TEST_F(UpdateView, InstallUpdateOpensTheAvailableReleasePageOnly)
{
    open(update::UpdateInfo { "1.0.0", "https://example.org/releases/1.0.0" });
    keymap::UiAction<InstallUpdate> const install;
    EXPECT_TRUE(window->window().dispatch_action(install));
    cx.run_until_parked();
    EXPECT_TRUE(cx.platform().opened_urls.empty());

    check(false);
    cx.run_until_parked();
    auto const available = view().update_state();
    ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(available));
    EXPECT_TRUE(window->window().dispatch_action(install));
    cx.run_until_parked();
    EXPECT_EQ(cx.platform().opened_urls, std::vector<std::string> { "https://example.org/releases/1.0.0" });
    EXPECT_EQ(view().update_state(), available);
    EXPECT_EQ(window->text_of("update-available"), "\u2191 v1.0.0 available \u2014 click for the release");
}

TEST_F(UpdateView, UserChecksReportTheOutcomeAndRunOneAtATime)
{
    open(update::NoUpdate {});
    check(true);
    check(true);
    EXPECT_EQ(view().update_state(), UpdateState(UpdateChecking {}));
    cx.run_until_parked();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(view().update_state(), UpdateState(UpdateIdle {}));
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_EQ(view().toasts()[0].message, "Quorvex is up to date (v0.9.0)");
    EXPECT_EQ(window->text_of("update-available"), std::nullopt);
    cx.advance_clock(4s);
    EXPECT_TRUE(view().toasts().empty());
}

TEST_F(UpdateView, FailuresShowOnlyForTheUser)
{
    open(update::CheckError { "update check failed: server said 500" });
    check(false);
    cx.run_until_parked();
    EXPECT_TRUE(view().toasts().empty());
    check(true);
    cx.run_until_parked();
    ASSERT_EQ(view().toasts().size(), 1u);
    EXPECT_EQ(view().toasts()[0].message, "update check failed: server said 500");
    EXPECT_EQ(view().toasts()[0].kind, ToastKind::Error);
}

TEST_F(UpdateView, TheAfterUpdateToastOpensWhatsNew)
{
    fs::create_directories(dir.path / "cache");
    std::ofstream(dir.path / "cache" / "last_version.txt") << "0.8.5\n";
    open(update::NoUpdate {});
    ASSERT_EQ(view().toasts().size(), 1u);
    auto const tabs = view().model().shown_workspace().tabs.size();
    window->simulate_click(ui::ElementId("toast", std::int64_t(view().toasts()[0].id)));
    cx.run_until_parked();
    EXPECT_TRUE(view().toasts().empty());
    auto const& workspace = view().model().shown_workspace();
    ASSERT_EQ(workspace.tabs.size(), tabs + 1);
    EXPECT_EQ(workspace.tabs.back().title, "what's new");
    EXPECT_EQ(workspace.active_tab, tabs);
    EXPECT_TRUE(fs::exists(dir.path / "cache" / "changelog.txt"));
    auto const pane = view().panes().at(workspace.tabs.back().active_pane);
    EXPECT_FALSE(pane.read(cx.app()).code_blocks.empty());
    EXPECT_TRUE(pane.read(cx.app()).resize_hook);
}

// The preview renders its file again when its pane changes width in columns, and only then; a
// file gone since keeps the last rendering's copy sources.
TEST_F(UpdateView, APreviewRendersAgainOnlyWhenItsColumnsChange)
{
    open(update::NoUpdate {});
    auto const file = dir.path / "notes.md";
    auto write = [&](std::string_view code) { std::ofstream(file, std::ios::trunc) << "# notes\n\n```\n" << code << "\n```\n"; };
    write("one");
    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.open_markdown_preview(file, c); });
    cx.run_until_parked();
    auto const& workspace = view().model().shown_workspace();
    auto const pane = view().panes().at(workspace.tabs[workspace.active_tab].active_pane);
    auto blocks = [&] { return pane.read(cx.app()).code_blocks; };
    ASSERT_EQ(blocks(), std::vector<std::string> { "one" });
    auto const geometry = *pane.read(cx.app()).geometry();
    auto const size = window->window().content_size();

    write("two");
    window->simulate_resize({ size.width - geometry.cell_width, size.height });
    cx.run_until_parked();
    EXPECT_EQ(blocks(), std::vector<std::string> { "two" }) << "one column fewer";

    write("three");
    window->simulate_resize({ size.width - geometry.cell_width, size.height - 3 * geometry.cell_height });
    cx.run_until_parked();
    EXPECT_EQ(blocks(), std::vector<std::string> { "two" }) << "the same columns, fewer rows";

    fs::remove(file);
    window->simulate_resize(size);
    cx.run_until_parked();
    EXPECT_EQ(blocks(), std::vector<std::string> { "two" }) << "the file is gone";
}

struct HostilePreview {
    char const* name;
    std::function<void(fs::path const&)> make;
    std::string toast; // empty: the preview opens
};

std::string repeated(std::string_view piece, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

std::vector<HostilePreview> const hostile_previews = {
    { "DeepQuotes", [](fs::path const& p) { std::ofstream(p) << repeated(">", 50000) << " a\n" << repeated("b\n", 2000); }, "" },
    { "Fifo", [](fs::path const& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file" },
    { "LinkToDevZero", [](fs::path const& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file" },
    { "OverTheSourceLimit", [](fs::path const& p) { std::ofstream(p) << "# big\n"; fs::resize_file(p, 5u << 20); }, "larger than 2 MiB" },
};

class HostilePreviewInWindow : public UpdateView, public ::testing::WithParamInterface<HostilePreview> {};

// Catches a preview read or rendered on the main thread: a FIFO held the window until a writer
// came, /dev/zero grew it without end, and a hostile document froze it for seconds.
TEST_P(HostilePreviewInWindow, TheWindowNeverWaitsForIt)
{
    open(update::NoUpdate {});
    auto const file = dir.path / "n.md";
    GetParam().make(file);
    auto const& workspace = view().model().shown_workspace();
    auto const tabs = workspace.tabs.size();
    auto const shell = view().model().active_pane();

    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.open_markdown_preview(file, c); });
    EXPECT_EQ(workspace.tabs.size(), tabs) << "nothing is shown before the loop turns";
    EXPECT_TRUE(view().toasts().empty());
    window->simulate_keystrokes("z");
    auto const text = [&] { return terminal::test::screen_text(view().panes().at(shell).read(cx.app())); };
    EXPECT_TRUE(terminal::test::wait_for(cx, [&] { return text().find('z') != std::string::npos; })) << text();

    cx.run_until_parked();
    if (GetParam().toast.empty()) {
        EXPECT_TRUE(view().toasts().empty());
        ASSERT_EQ(workspace.tabs.size(), tabs + 1);
        EXPECT_EQ(workspace.tabs.back().title, "preview: n.md");
    } else {
        EXPECT_EQ(workspace.tabs.size(), tabs);
        ASSERT_EQ(view().toasts().size(), 1u);
        EXPECT_EQ(view().toasts()[0].message, "couldn't render " + file.string() + " for preview: " + GetParam().toast);
        EXPECT_EQ(view().toasts()[0].kind, ToastKind::Error);
    }
}

INSTANTIATE_TEST_SUITE_P(App, HostilePreviewInWindow, ::testing::ValuesIn(hostile_previews),
                         [](auto const& info) { return std::string(info.param.name); });

// With previews in a split, the first rendering is as wide as half the active pane less its
// padding, one column spared; the preview opens beside that pane in the same tab.
TEST_F(UpdateView, ASplitPreviewFirstRendersAtHalfThePane)
{
    open(update::NoUpdate {}, false, [](config::Config& c) { c.markdown.preview_in = config::OpenIn::Split; });
    auto const file = dir.path / "notes.md";
    {
        std::ofstream out(file);
        for (int i = 0; i < 200; ++i)
            out << "word ";
        out << "\n";
    }
    auto const first = view().model().active_pane();
    auto const geometry = *view().panes().at(first).read(cx.app()).geometry();
    auto const padding = view().config()->window.padding.x;
    auto const expected = static_cast<std::size_t>(std::floor((geometry.bounds.size.width * 0.5f - 2 * padding) / geometry.cell_width)) - 1;
    std::string first_line;
    root.update(cx.app(), [&](Quorvex& q, ui::Context<Quorvex>& c) { q.open_markdown_preview(file, c); });
    // The first rendering runs on the pool; read its first line before the loop turns, so before
    // the new pane is laid out and the document rendered again at its own width.
    auto const rendered = dir.path / "cache" / markdown::preview_file_name(file);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream in(rendered);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto const end = contents.find('\n'); end != std::string::npos) {
            first_line = contents.substr(0, end);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(first_line.size(), expected);
    EXPECT_GT(first_line.size(), expected - 5) << first_line;
    cx.run_until_parked();
    auto const& workspace = view().model().shown_workspace();
    auto const& tab = workspace.tabs[workspace.active_tab];
    EXPECT_EQ(panes::leaves(tab.root), (std::vector<PaneId> { first, tab.active_pane }));
}

}
}
