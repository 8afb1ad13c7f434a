// Inline images in a whole pane under the ui test back end, with a real /bin/sh: a kitty
// picture the shell prints is decoded in the background, drawn as an image sprite, copied as no
// text, and dropped (and released from the window) when clearing the scrollback leaves no cell
// that shows it.
#include "pane_scenario.hpp"

#include "../sys/image_fixtures.hpp"
#include "sys/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace quorvex::terminal {
namespace {

class PaneImages : public test::PlainShPane {
protected:
    // Checks the drawn scene, so the manual clock is moved on for the pane's repaint tick.
    template<typename F>
    bool wait_for(F done)
    {
        return test::wait_for(cx, [&] {
            cx.advance_clock(std::chrono::milliseconds(20));
            return done();
        });
    }
};

TEST_F(PaneImages, KittyPictureIsDrawnAndDroppedWithItsCells)
{
    ASSERT_NE(pane.read(cx.app()).session(), nullptr);
    auto const png = sys::base64::encode(fixtures::solid_png(16, 34, 0, 200, 0)); // 2 × 2 cells
    window->simulate_input("printf '\\033[H\\033[2J'; printf '\\033_Ga=T,f=100,i=3,q=2;" + png + "\\033\\\\'; echo");
    window->simulate_keystrokes("enter");

    auto const ready = [&] {
        auto const& images = pane.read(cx.app()).image_store().images;
        auto const found = images.find(3);
        return found != images.end() && found->second.state == ImageState::Ready && !window->scene().images.empty();
    };
    ASSERT_TRUE(wait_for(ready));
    auto const drawn = window->scene().images.front();
    EXPECT_EQ(drawn.image->width(), 16);
    // Drawn at its pixel size in the first cells below the command line.
    EXPECT_FLOAT_EQ(drawn.bounds.size.width, 16);
    EXPECT_FLOAT_EQ(drawn.bounds.size.height, 34);
    // Its two rows of cells make one quad, clipped to both rows, not a quad per row.
    EXPECT_EQ(window->scene().images.size(), 1u);
    EXPECT_FLOAT_EQ(drawn.content_mask.bounds.size.height, 34);

    // Selecting everything copies the shell's text and none of the picture's cells.
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) { p.select_all(c); });
    auto const text = pane.read(cx.app()).selection_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\xf4\x8e\xbb\xae"), std::string::npos);
    EXPECT_EQ(text->find("\xcc\x85"), std::string::npos);

    // Erasing the screen erases the cells; clearing the scrollback collects by force and drops the image.
    window->simulate_input("printf '\\033[H\\033[2J'");
    window->simulate_keystrokes("enter");
    ASSERT_TRUE(wait_for([&] { return window->scene().images.empty(); }))
        << test::screen_text(pane.read(cx.app()));
    pane.update(cx.app(), [](TerminalPane& p, ui::Context<TerminalPane>& c) { p.clear_scrollback(c); });
    // Any frame may release it: the shell's prompt can arrive late and draw another after it.
    ASSERT_TRUE(wait_for([&] {
        auto const& released = window->native().released_images;
        return pane.read(cx.app()).image_store().images.empty()
            && std::ranges::find(released, drawn.image->id()) != released.end();
    }));
}

// A flood of kitty placements through the shell: a repeated identical put stays one placement
// however often it comes, and distinct puts of one picture stop at the per-image cap.
TEST_F(PaneImages, PlacementFloodsStayBounded)
{
    ASSERT_NE(pane.read(cx.app()).session(), nullptr);
    std::string flood = "\x1b_Ga=t,f=32,s=1,v=1,i=7,q=2;/wAA/w==\x1b\\";
    for (int n = 0; n < 300; ++n)
        flood += "\x1b_Ga=p,i=7,c=297,r=297,q=2\x1b\\";
    flood += "flood-one\n";
    std::size_t const distinct = GraphicsState::max_placements_per_image + 100;
    for (std::size_t n = 0; n < distinct; ++n)
        flood += "\x1b_Ga=p,i=7,c=1,r=1,C=1,q=2,X=" + std::to_string(n) + "\x1b\\";
    flood += "flood-two\n";
    char pattern[] = "/tmp/qv-flood-XXXXXX";
    int const fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    ::close(fd);

    auto const placements = [&] { return pane.read(cx.app()).image_store().placements.size(); };
    window->simulate_input(std::string("clear; head -c ") + std::to_string(flood.find("flood-one") + 10) + " " + pattern);
    window->simulate_keystrokes("enter");
    bool const first = wait_for([&] { return test::screen_text(pane.read(cx.app())).find("flood-one") != std::string::npos; });
    // The events of the last commands may reach the pane after their text.
    for (int turn = 0; turn < 5; ++turn) {
        cx.advance_clock(std::chrono::milliseconds(20));
        cx.run_until_parked();
    }
    std::size_t const after_repeats = placements();
    window->simulate_input(std::string("cat ") + pattern + "; rm " + pattern);
    window->simulate_keystrokes("enter");
    bool const second = wait_for([&] { return test::screen_text(pane.read(cx.app())).find("flood-two") != std::string::npos; });
    ::unlink(pattern);
    ASSERT_TRUE(first && second) << test::screen_text(pane.read(cx.app()));
    EXPECT_EQ(after_repeats, 1u);
    ASSERT_TRUE(wait_for([&] { return placements() == GraphicsState::max_placements_per_image; })) << placements();
}

// A sixel is held whole while it arrives: a smaller [images] memory_limit, set while the pane
// runs, clips its canvas to half the limit instead of letting it grow to the decoder's own caps.
TEST_F(PaneImages, SixelCanvasKeepsToTheMemoryLimit)
{
    ASSERT_NE(pane.read(cx.app()).session(), nullptr);
    auto settings = std::make_shared<config::Config>(*config);
    settings->images.memory_limit = 1; // MiB
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.apply_config(settings, theme, c); });
    std::string sixel = "\x1bP0;1q\"1;1;1000;600#1";
    for (int band = 0; band < 100; ++band)
        sixel += "!1000~-";
    sixel += "\x1b\\sixel-done\n";
    char pattern[] = "/tmp/qv-sixel-XXXXXX";
    int const fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, sixel.data(), sixel.size()), static_cast<ssize_t>(sixel.size()));
    ::close(fd);
    window->simulate_input(std::string("clear; cat ") + pattern + "; rm " + pattern);
    window->simulate_keystrokes("enter");
    auto const stored = [&]() -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
        for (auto const& [id, entry] : pane.read(cx.app()).image_store().images)
            return std::pair { entry.width, entry.height };
        return std::nullopt;
    };
    bool const shown = wait_for([&] { return stored().has_value(); });
    ::unlink(pattern);
    ASSERT_TRUE(shown) << test::screen_text(pane.read(cx.app()));
    EXPECT_EQ(stored()->first, 1000u);
    EXPECT_EQ(stored()->second, 131u); // 1000 × 131 × 4 bytes fit in 512 KiB
}

// Pictures the main thread has had no turn to decode wait as undecoded bytes; past the memory
// limit the oldest still waiting are given up (their cells show nothing) and the newest decode.
TEST_F(PaneImages, UndecodedPicturesKeepToTheMemoryLimit)
{
    ASSERT_NE(pane.read(cx.app()).session(), nullptr);
    auto settings = std::make_shared<config::Config>(*config);
    settings->images.memory_limit = 1; // MiB
    pane.update(cx.app(), [&](TerminalPane& p, ui::Context<TerminalPane>& c) { p.apply_config(settings, theme, c); });
    cx.run_until_parked();
    // Four raw pictures of 400 KiB: two wait within 1 MiB, a third would pass it.
    fixtures::Bytes const pixels(std::size_t { 320 } * 320 * 4, 200);
    auto const text = sys::base64::encode(pixels);
    std::string transfers;
    for (int id = 1; id <= 4; ++id)
        transfers += "\x1b_Ga=T,f=32,s=320,v=320,c=4,r=2,q=2,i=" + std::to_string(id) + ";" + text + "\x1b\\";
    char pattern[] = "/tmp/qv-undecoded-XXXXXX";
    int const fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, transfers.data(), transfers.size()), static_cast<ssize_t>(transfers.size()));
    ::close(fd);
    window->simulate_input(std::string("clear; cat ") + pattern + "; rm " + pattern + "; echo all''sent");
    window->simulate_keystrokes("enter");
    // The main thread takes no turn until the program has sent everything, as when it is busy.
    auto const sent = [&] {
        auto terminal = pane.read(cx.app()).session()->terminal()->lock();
        auto const last = vt::Line { static_cast<std::int32_t>(terminal->screen_lines()) - 1 };
        return terminal->bounds_to_string({ vt::Line { 0 }, vt::Column { 0 } }, { last, terminal->last_column() })
                   .find("allsent") != std::string::npos;
    };
    for (int i = 0; i < 1000 && !sent(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sent());
    auto const state = [&](std::uint32_t id) -> std::optional<ImageState> {
        auto const& images = pane.read(cx.app()).image_store().images;
        auto const found = images.find(id);
        return found == images.end() ? std::nullopt : std::optional(found->second.state);
    };
    ASSERT_TRUE(wait_for([&] { return state(4) && state(4) != ImageState::Decoding; }));
    EXPECT_EQ(state(1), ImageState::Failed);
    EXPECT_EQ(state(2), ImageState::Failed);
    EXPECT_EQ(state(4), ImageState::Ready);
}

// kitty's own client: icat asks the terminal whether it speaks the protocol (a query it must
// answer), reads the window's pixel size from the pseudo-terminal, then streams the PNG.
TEST_F(PaneImages, KittysIcatShowsAPictureInThePane)
{
    if (std::system("command -v kitty >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "kitty is not installed";
    ASSERT_NE(pane.read(cx.app()).session(), nullptr);
    auto const png = fixtures::solid_png(27, 38, 0, 0, 200); // 3 × 2 cells
    char pattern[] = "/tmp/qv-icat-XXXXXX.png";
    int const fd = ::mkstemps(pattern, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    ::close(fd);
    window->simulate_input(std::string("kitty +kitten icat --transfer-mode=stream --align=left ") + pattern + "; echo icat=$?");
    window->simulate_keystrokes("enter");

    auto const shown = [&] {
        auto const& store = pane.read(cx.app()).image_store();
        for (auto const& [id, entry] : store.images)
            if (entry.state == ImageState::Ready && entry.width == 27 && entry.height == 38)
                return !store.placements.empty() && !window->scene().images.empty();
        return false;
    };
    bool const ok = wait_for(shown);
    ::unlink(pattern);
    ASSERT_TRUE(ok) << test::screen_text(pane.read(cx.app()));
    ASSERT_TRUE(wait_for([&] { return test::screen_text(pane.read(cx.app())).find("icat=0") != std::string::npos; }))
        << test::screen_text(pane.read(cx.app()));
    EXPECT_FLOAT_EQ(window->scene().images.front().bounds.size.width, 27);
    EXPECT_FLOAT_EQ(window->scene().images.front().bounds.size.height, 38);
}

}
}
