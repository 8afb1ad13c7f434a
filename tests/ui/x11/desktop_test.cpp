// The desktop's light or dark appearance, read over a private session bus from a stand-in for the
// desktop portal's settings interface.

#include "../../e2e/session_bus.hpp"

#include "ui/x11/desktop.hpp"

#include <gtest/gtest.h>

#include <optional>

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

}
}
