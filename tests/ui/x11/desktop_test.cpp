// The desktop's light or dark appearance, read over a private session bus from a stand-in for the
// desktop portal's settings interface.

#include "../../e2e/session_bus.hpp"

#include "ui/x11/desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <poll.h>

namespace ui::x11 {
namespace {

TEST(DesktopBus, ConnectingReadsTheAppearanceTheDesktopShowsNow)
{
    if (!e2e::have_tool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
    e2e::SessionBus bus("desktop");
    ASSERT_TRUE(bus.ok());

    struct Case {
        std::optional<std::uint32_t> scheme; // none: no portal on the bus
        WindowAppearance expected;
    };
    for (auto const& c : { Case { 1, WindowAppearance::Dark }, Case { 2, WindowAppearance::Light },
                           Case { std::nullopt, WindowAppearance::Light } }) {
        std::optional<e2e::FakePortal> portal;
        if (c.scheme) {
            portal.emplace(*c.scheme);
            ASSERT_TRUE(portal->ready());
        }
        DesktopBus desktop;
        desktop.connect();
        EXPECT_GE(desktop.fd(), 0);
        EXPECT_EQ(desktop.appearance(), c.expected) << "colour scheme " << c.scheme.value_or(0);
    }
}

// A portal that hangs held the first read (and the first window) for the call's whole timeout,
// and an answer after that was dropped: the desktop's dark theme never came.
TEST(DesktopBus, APortalSlowToAnswerHoldsTheFirstReadOnlyBrieflyAndItsAnswerIsAChange)
{
    if (!e2e::have_tool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
    e2e::SessionBus bus("desktop-held");
    ASSERT_TRUE(bus.ok());
    e2e::FakePortal portal(1, e2e::FakePortal::Answer::WhenReleased);
    ASSERT_TRUE(portal.ready());

    using namespace std::chrono_literals;
    DesktopBus desktop;
    int changes = 0;
    desktop.on_appearance_changed([&] { ++changes; });
    auto const asked = std::chrono::steady_clock::now();
    desktop.connect(50ms);
    EXPECT_EQ(desktop.appearance(), WindowAppearance::Light);
    // Its own wait and a loaded machine's slack: far below what a held call waited.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 250ms);
    EXPECT_EQ(changes, 0);

    portal.release();
    auto const until = std::chrono::steady_clock::now() + 5s;
    while (changes == 0 && std::chrono::steady_clock::now() < until) {
        pollfd fd { desktop.fd(), desktop.events(), 0 };
        ::poll(&fd, 1, 100);
        desktop.process();
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(desktop.appearance(), WindowAppearance::Dark);
}

}
}
