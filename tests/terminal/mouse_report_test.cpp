// Mouse reports in every encoding, under normal and X10 tracking.
#include "terminal/mouse_report.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

struct ReportCase {
    std::string_view name;
    // The button code before modifiers: the rows use 0 and 1 for buttons, 64 and 65 for the wheel
    // and 32 for motion.
    std::uint8_t button;
    // Column and row counted from zero, then the pixel position where a row needs it. Reports
    // count from one, so cell { 4, 2 } is sent as 5;3.
    MousePoint point;
    MouseAction action;
    KeyModifiers modifiers;
    MouseFormat format;
    // Empty when no report may be sent at all.
    std::string_view bytes;
    // X10 tracking reports button presses only and drops the modifiers, so rows for releases,
    // wheel and motion expect nothing.
    MouseTracking tracking = MouseTracking::Normal;
};

// Modifiers add 4 for shift, 8 for alt and 16 for control. Classic sends each value plus 32 as one
// byte: the wheel with control and shift is 64+4+16+32 = 116, "t". Cell 222 gives 222+1+32 = 255,
// the largest byte, so cell 223 cannot be sent. Urxvt adds 32 to the button only, and its release
// uses button 3: with alt, 3+8+32 = 43. Sgr adds no offset and marks a release by a final "m",
// which keeps the button number.
ReportCase const report_cases[] = {
    { "ClassicPress", 0, { 0, 0 }, MouseAction::Press, {}, MouseFormat::Classic, "\x1b[M !!" },
    { "ClassicReleaseIgnoresButtonAndModifiers", 0, { 4, 2 }, MouseAction::Release, { true, true, true },
      MouseFormat::Classic, "\x1b[M#%#" },
    { "ClassicWheelWithControlAndShift", 64, { 1, 1 }, MouseAction::Press, { true, false, true },
      MouseFormat::Classic, "\x1b[Mt\"\"" },
    { "ClassicLastEncodableCell", 0, { 222, 222 }, MouseAction::Press, {}, MouseFormat::Classic, "\x1b[M \xff\xff" },
    { "ClassicPastCell222IsDropped", 0, { 223, 0 }, MouseAction::Press, {}, MouseFormat::Classic, "" },
    { "SgrPress", 65, { 299, 9 }, MouseAction::Press, { false, true, false }, MouseFormat::Sgr, "\x1b[<73;300;10M" },
    { "SgrRelease", 0, { 0, 0 }, MouseAction::Release, {}, MouseFormat::Sgr, "\x1b[<0;1;1m" },
    // The bytes below are what xterm 379 sent for the same clicks.
    { "SgrPixelsCountPixelsFromOne", 0, { 2, 2, 13, 28 }, MouseAction::Press, {}, MouseFormat::SgrPixels,
      "\x1b[<0;14;29M" },
    { "SgrPixelsRelease", 0, { 249, 2, 1498, 28 }, MouseAction::Release, { false, true, false },
      MouseFormat::SgrPixels, "\x1b[<8;1499;29m" },
    { "UrxvtPressPastCell222", 0, { 249, 2 }, MouseAction::Press, { false, true, false }, MouseFormat::Urxvt,
      "\x1b[40;250;3M" },
    { "UrxvtReleaseIsButtonThreeWithModifiers", 0, { 249, 2 }, MouseAction::Release, { false, true, false },
      MouseFormat::Urxvt, "\x1b[43;250;3M" },
    { "UrxvtMiddleRelease", 1, { 4, 2 }, MouseAction::Release, {}, MouseFormat::Urxvt, "\x1b[35;5;3M" },
    { "UrxvtWheel", 65, { 4, 2 }, MouseAction::Press, {}, MouseFormat::Urxvt, "\x1b[97;5;3M" },
    { "X10PressWithoutModifiers", 0, { 2, 2 }, MouseAction::Press, { true, true, false }, MouseFormat::Classic,
      "\x1b[M ##", MouseTracking::X10 },
    { "X10MiddlePressInSgr", 1, { 4, 2 }, MouseAction::Press, {}, MouseFormat::Sgr, "\x1b[<1;5;3M",
      MouseTracking::X10 },
    { "X10HasNoRelease", 0, { 2, 2 }, MouseAction::Release, {}, MouseFormat::Sgr, "", MouseTracking::X10 },
    { "X10HasNoWheel", 64, { 2, 2 }, MouseAction::Press, {}, MouseFormat::Sgr, "", MouseTracking::X10 },
    { "X10HasNoMotion", 32, { 2, 2 }, MouseAction::Press, {}, MouseFormat::Sgr, "", MouseTracking::X10 },
};

class MouseReport : public ::testing::TestWithParam<ReportCase> { };

TEST_P(MouseReport, Encodes)
{
    auto const& c = GetParam();
    EXPECT_EQ(mouse_report(c.button, c.point, c.action, c.modifiers, c.format, c.tracking), c.bytes);
}

// The row's name becomes the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pane, MouseReport, ::testing::ValuesIn(report_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
