#include "ui/x11/scroll_axes.hpp"

#include <gtest/gtest.h>

namespace ui::x11 {
namespace {

// Device 7: vertical axis 2 with 120 per step (a high-resolution wheel), horizontal axis 3 with
// 15 per step (a touchpad's finer unit).
ScrollAxes wheel_and_pad()
{
    ScrollAxes axes;
    axes.learn(7, { { 2, true, 120 }, { 3, false, 15 } });
    return axes;
}

std::uint32_t const vertical_only[] = { 1u << 2 };
std::uint32_t const both[] = { (1u << 2) | (1u << 3) };
std::uint32_t const pointer_and_vertical[] = { (1u << 0) | (1u << 1) | (1u << 2) };

TEST(ScrollAxes, StepsFollowTheWheelSignAndScale)
{
    struct Case {
        char const* name;
        double vertical;
        double horizontal;
        Point expected;
    };
    // From a reference of 1000 (vertical) and 500 (horizontal).
    Case const cases[] = {
        { "DownOneStep", 1120, 500, { 0, -1 } },
        { "UpHalfAStep", 940, 500, { 0, 0.5f } },
        { "RightTwoSteps", 1000, 530, { -2, 0 } },
        { "LeftAndDown", 1240, 485, { 1, -2 } },
    };
    for (auto const& c : cases) {
        auto axes = wheel_and_pad();
        double const reference[] = { 1000, 500 };
        EXPECT_EQ(axes.steps(7, 1, both, reference), std::nullopt) << c.name;
        double const next[] = { c.vertical, c.horizontal };
        auto steps = axes.steps(7, 2, both, next);
        ASSERT_TRUE(steps) << c.name;
        EXPECT_FLOAT_EQ(steps->x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(steps->y, c.expected.y) << c.name;
    }
}

TEST(ScrollAxes, ValuesAreMatchedToAxesThroughTheMask)
{
    auto axes = wheel_and_pad();
    // Pointer x and y come first in the event; only the third value is the scroll axis.
    double const first[] = { 10, 20, 0 };
    EXPECT_EQ(axes.steps(7, 1, pointer_and_vertical, first), std::nullopt);
    double const second[] = { 11, 21, -360 };
    auto steps = axes.steps(7, 2, pointer_and_vertical, second);
    ASSERT_TRUE(steps);
    EXPECT_FLOAT_EQ(steps->y, 3);
    EXPECT_FLOAT_EQ(steps->x, 0);
    // Plain motion (no scroll valuator present) and an unchanged axis scroll nothing.
    std::uint32_t const pointer_only[] = { 3 };
    double const moved[] = { 12, 22 };
    EXPECT_EQ(axes.steps(7, 3, pointer_only, moved), std::nullopt);
    double const same[] = { 12, 22, -360 };
    EXPECT_EQ(axes.steps(7, 4, pointer_and_vertical, same), std::nullopt);
}

TEST(ScrollAxes, UnknownOrPlainDevicesAndShortEventsScrollNothing)
{
    auto axes = wheel_and_pad();
    axes.learn(9, {});
    axes.learn(11, { { 2, true, 0 } }); // a zero increment would divide by zero
    double const values[] = { 5 };
    for (std::uint16_t device : { 8, 9, 11 }) {
        EXPECT_EQ(axes.steps(device, 1, vertical_only, values), std::nullopt);
        double const later[] = { 500 };
        EXPECT_EQ(axes.steps(device, 2, vertical_only, later), std::nullopt);
    }
    // A mask announcing more values than the event carries reads only those it has.
    EXPECT_EQ(axes.steps(7, 3, both, values), std::nullopt);
    EXPECT_EQ(axes.steps(7, 4, both, {}), std::nullopt);
}

TEST(ScrollAxes, ForgottenPositionsLetTheEmulatedWheelSpeak)
{
    auto axes = wheel_and_pad();
    double const first[] = { 0 };
    EXPECT_EQ(axes.steps(7, 100, vertical_only, first), std::nullopt);
    // The reference-setting event had no delta to report: its emulated button is the report.
    EXPECT_TRUE(axes.wants_emulated_wheel(100));
    double const second[] = { 120 };
    ASSERT_TRUE(axes.steps(7, 101, vertical_only, second));
    EXPECT_FALSE(axes.wants_emulated_wheel(101));

    // The pointer left and came back: the axis moved elsewhere, so no jump is reported.
    axes.forget_positions();
    double const after_return[] = { 5000 };
    EXPECT_EQ(axes.steps(7, 200, vertical_only, after_return), std::nullopt);
    EXPECT_TRUE(axes.wants_emulated_wheel(200));
    double const then[] = { 5120 };
    auto steps = axes.steps(7, 201, vertical_only, then);
    ASSERT_TRUE(steps);
    EXPECT_FLOAT_EQ(steps->y, -1);
}

}
}
