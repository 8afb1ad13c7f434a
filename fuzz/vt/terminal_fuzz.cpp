// Feeds random bytes to a terminal, interleaved with what the user side does to it: resizes,
// selections and their text, searches, display scrolling, vi motions, option changes and the
// synchronized-update deadline. Nothing may crash, trip a sanitizer or break the cursor's bounds.

#include "vt/vt.hpp"

#include "sys/verify.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

constexpr std::array<char const*, 8> patterns = {
    "a", "(?i)ab", "(?-i)A", "(?-u:\\b)x(?-u:\\b)", "[0-9]+", "\\w+ \\w+", "e\\u0301|\\x{4e2d}", "((",
};

vt::Side side(FuzzedDataProvider& data) { return data.ConsumeBool() ? vt::Side::Left : vt::Side::Right; }

vt::Point point(FuzzedDataProvider& data, vt::Terminal const& terminal)
{
    auto line = data.ConsumeIntegralInRange<std::int32_t>(terminal.topmost_line().value - 2, terminal.bottommost_line().value + 2);
    auto column = data.ConsumeIntegralInRange<std::size_t>(0, terminal.columns() + 2);
    return { vt::Line { line }, vt::Column { column } };
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    vt::Options options;
    options.scrollback_lines = data.ConsumeIntegralInRange<std::size_t>(0, 64);
    options.kitty_keyboard = data.ConsumeBool();
    options.osc52 = vt::Osc52::CopyPaste;
    vt::Size size_cells { data.ConsumeIntegralInRange<std::size_t>(1, 40), data.ConsumeIntegralInRange<std::size_t>(1, 12) };
    vt::Terminal terminal(options, size_cells);
    vt::Processor processor;

    while (data.remaining_bytes() > 0) {
        switch (data.ConsumeIntegralInRange<int>(0, 15)) {
        case 0:
            terminal.resize({ data.ConsumeIntegralInRange<std::size_t>(0, 50), data.ConsumeIntegralInRange<std::size_t>(0, 14) });
            break;
        case 1: {
            auto type = static_cast<vt::SelectionType>(data.ConsumeIntegralInRange<int>(0, 3));
            terminal.set_selection(vt::Selection(type, point(data, terminal), side(data)));
            break;
        }
        case 2:
            if (terminal.selection()) {
                vt::Selection selection = *terminal.selection();
                selection.update(point(data, terminal), side(data));
                terminal.set_selection(selection);
                (void)terminal.selection_to_string();
                (void)terminal.renderable_content();
            }
            break;
        case 3:
            if (auto regex = vt::RegexSearch::create(patterns[data.ConsumeIntegralInRange<std::size_t>(0, patterns.size() - 1)])) {
                auto direction = data.ConsumeBool() ? vt::Direction::Left : vt::Direction::Right;
                (void)terminal.search_next(*regex, point(data, terminal), direction);
            }
            break;
        case 4:
            terminal.scroll_display(vt::Scroll::delta(data.ConsumeIntegralInRange<std::int32_t>(-100, 100)));
            break;
        case 5:
            terminal.toggle_vi_mode();
            break;
        case 6:
            terminal.vi_motion(static_cast<vt::ViMotion>(data.ConsumeIntegralInRange<int>(0, 20)));
            break;
        case 7: {
            vt::Options changed = terminal.options();
            changed.scrollback_lines = data.ConsumeIntegralInRange<std::size_t>(0, 64);
            changed.kitty_keyboard = data.ConsumeBool();
            terminal.set_options(changed);
            break;
        }
        case 8:
            processor.stop_sync(terminal);
            break;
        case 9:
            terminal.clear_history();
            break;
        case 10:
            terminal.vi_goto_point(point(data, terminal));
            break;
        default: {
            std::string chunk = data.ConsumeRandomLengthString(512);
            processor.advance(terminal, chunk);
            break;
        }
        }
        vt::Point cursor = terminal.cursor_point();
        QV_VERIFY(cursor.line.value >= 0 && cursor.line.value < static_cast<std::int32_t>(terminal.screen_lines()));
        QV_VERIFY(cursor.column.value < terminal.columns());
        QV_VERIFY(terminal.history_size() <= terminal.options().scrollback_lines);
        QV_VERIFY(terminal.display_offset() <= terminal.history_size());
    }
    processor.stop_sync(terminal);
    (void)terminal.bounds_to_string(vt::Point { terminal.topmost_line(), vt::Column { 0 } },
        vt::Point { terminal.bottommost_line(), terminal.last_column() });
    return 0;
}
