// Feeds random bytes to a terminal, interleaved with what the user side does to it: resizes,
// selections and their text, searches, display scrolling, vi motions, option changes and the
// synchronized-update deadline. Nothing may crash, trip a sanitizer or break the cursor's bounds,
// and every reply the terminal writes back has one of the shapes its queries answer with, so no
// byte of a request can come back to the program's input.

#include "vt/vt.hpp"

#include "../check.hpp"
#include "sys/verify.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cstdint>
#include <regex>
#include <string>

namespace {

// Status, cursor position, DEC device status, device attributes (DA3's unit ID among them), size in
// cells, mode report, kitty keyboard flags, DECRQSS (attributes, margins, cursor style,
// protection); a colour (the one handed to the format below); the clipboard's fixed text. Numbers
// are our own state, so short.
std::regex const reply_shapes(
    "\x1b\\[(0n|\\??\\d{1,5};\\d{1,5}(;1)?R|\\?(13|21|27;1;0;0|50|57;0|70|83)n|\\?6c|>0;900;1c"
    "|8;\\d{1,5};\\d{1,5}t|4;\\d{1,7};\\d{1,7}t|\\??\\d{1,5};[0-4]\\$y|\\?\\d{1,2}u)"
    "|\x1bP(1\\$r(0(;(\\d{1,3}|4:[345]|[345]8:5:\\d{1,3}|[345]8:2::\\d{1,3}:\\d{1,3}:\\d{1,3}))*m"
    "|\\d{1,5};\\d{1,5}r|[1-6] q|[01]\"q)|0\\$r|!\\|00000000)\x1b\\\\"
    "|\x1b\\](4;\\d{1,3}|1[0-2]);rgb:1212/3434/5656(\x07|\x1b\\\\)"
    "|\x1b\\]52;[cp];Zml4ZWQ=(\x07|\x1b\\\\)");

class ReplyChecker final : public vt::EventListener {
public:
    void send_event(vt::Event event) override
    {
        if (auto const* write = std::get_if<vt::event::PtyWrite>(&event))
            check(write->text);
        else if (auto const* colour = std::get_if<vt::event::ColorRequest>(&event))
            check(colour->format(vt::Rgb { 0x12, 0x34, 0x56 }));
        else if (auto const* load = std::get_if<vt::event::ClipboardLoad>(&event))
            check(load->format("fixed"));
        else if (auto const* size = std::get_if<vt::event::TextAreaSizeRequest>(&event))
            check(size->format(vt::WindowSize { 80, 24, 9, 18 }));
    }

private:
    static void check(std::string const& reply)
    {
        fuzz::check(std::regex_match(reply, reply_shapes), "a reply of an unknown shape");
    }
};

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
    vt::Terminal terminal(options, size_cells, std::make_unique<ReplyChecker>());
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
        // The pane reads one tracking mode and one report encoding: never two of either.
        auto const single = [](vt::Mode mode) { return std::popcount(static_cast<std::uint32_t>(mode)) <= 1; };
        QV_VERIFY(single(terminal.mode() & vt::Mode::AnyMouse));
        QV_VERIFY(single(terminal.mode() & vt::Mode::AnyMouseEncoding));
        // A wide character and its spacer always come as a pair.
        for (vt::Line line = terminal.topmost_line(); line <= terminal.bottommost_line(); line += 1) {
            vt::Row const& row = terminal.grid()[line];
            QV_VERIFY(row.size() == terminal.columns());
            for (std::size_t c = 0; c < row.size(); ++c) {
                bool wide = row[vt::Column { c }].has(vt::CellFlags::WideChar);
                bool spacer_next = c + 1 < row.size() && row[vt::Column { c + 1 }].has(vt::CellFlags::WideCharSpacer);
                QV_VERIFY(wide == spacer_next);
                QV_VERIFY(!row[vt::Column { c }].has(vt::CellFlags::HasExtra) || row.extra(vt::Column { c }) != nullptr);
            }
        }
    }
    processor.stop_sync(terminal);
    (void)terminal.bounds_to_string(vt::Point { terminal.topmost_line(), vt::Column { 0 } },
        vt::Point { terminal.bottommost_line(), terminal.last_column() });
    return 0;
}
