// Mouse reports in both encodings.
#include "terminal/mouse_report.hpp"

#include <gtest/gtest.h>

namespace quorvex::terminal {
namespace {

struct ReportCase {
    std::string_view name;
    std::uint8_t button;
    std::uint64_t column, row;
    MouseAction action;
    KeyModifiers modifiers;
    MouseFormat format;
    std::string_view bytes;
};

ReportCase const report_cases[] = {
    { "ClassicPress", 0, 0, 0, MouseAction::Press, {}, MouseFormat::Classic, "\x1b[M !!" },
    { "ClassicReleaseIgnoresButtonAndModifiers", 0, 4, 2, MouseAction::Release, { true, true, true },
      MouseFormat::Classic, "\x1b[M#%#" },
    { "ClassicWheelWithControlAndShift", 64, 1, 1, MouseAction::Press, { true, false, true },
      MouseFormat::Classic, "\x1b[Mt\"\"" },
    { "ClassicLastEncodableCell", 0, 222, 222, MouseAction::Press, {}, MouseFormat::Classic, "\x1b[M \xff\xff" },
    { "ClassicPastCell222IsDropped", 0, 223, 0, MouseAction::Press, {}, MouseFormat::Classic, "" },
    { "SgrPress", 65, 299, 9, MouseAction::Press, { false, true, false }, MouseFormat::Sgr, "\x1b[<73;300;10M" },
    { "SgrRelease", 0, 0, 0, MouseAction::Release, {}, MouseFormat::Sgr, "\x1b[<0;1;1m" },
};

class MouseReport : public ::testing::TestWithParam<ReportCase> { };

TEST_P(MouseReport, Encodes)
{
    auto const& c = GetParam();
    EXPECT_EQ(mouse_report(c.button, c.column, c.row, c.action, c.modifiers, c.format), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Pane, MouseReport, ::testing::ValuesIn(report_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}
}
