#include "terminal/scanner.hpp"

#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <algorithm>

namespace quorvex::terminal {

namespace {

ShellEvent shell_event(vt::Terminal const& terminal, OscEvent event)
{
    auto const history = terminal.total_lines() > terminal.screen_lines()
        ? terminal.total_lines() - terminal.screen_lines()
        : 0;
    auto const point = terminal.cursor_point();
    auto const row = static_cast<std::uint64_t>(std::max<std::int32_t>(point.line.value, 0));
    return ShellEvent {
        .event = std::move(event),
        // Counting the dropped lines keeps the number valid once the scrollback is full.
        .line = terminal.dropped_lines() + history + row,
        .column = point.column.value,
        .alt_screen = terminal.has_mode(vt::Mode::AltScreen),
    };
}

}

ScanOutput OutputScanner::scan(vt::Terminal& terminal, vt::Processor& processor,
                               GraphicsState& graphics, std::span<std::uint8_t const> chunk)
{
    ScanOutput output;
    set_decode_sixel(graphics.images_enabled);
    set_sixel_pixel_limit(graphics.sixel_pixel_limit());
    scan_items(chunk, m_items);
    output.changed = !m_items.empty();
    for (auto& item : m_items) {
        if (auto const* range = std::get_if<scan_item::PassThrough>(&item)) {
            processor.advance(terminal,
                              std::string_view(reinterpret_cast<char const*>(chunk.data()) + range->start,
                                               range->end - range->start));
        } else if (auto* event = std::get_if<OscEvent>(&item)) {
            // An open synchronized update is not ended for this: the position is that of the
            // bytes applied so far.
            output.events.emplace_back(shell_event(terminal, std::move(*event)));
        } else if (auto* graphics_item = std::get_if<GraphicsItem>(&item)) {
            if (!graphics.images_enabled)
                continue;
            // An image lands after the text before it, so held-back text is applied first.
            if (processor.sync_bytes_count() > 0)
                processor.stop_sync(terminal);
            GraphicsOutput graphics_output;
            graphics_output.replies = std::move(output.replies);
            graphics.handle(std::move(*graphics_item), terminal, graphics_output);
            output.replies = std::move(graphics_output.replies);
            for (auto& graphics_event : graphics_output.events)
                output.events.emplace_back(std::move(graphics_event));
        } else if (auto const* query = std::get_if<QueryKind>(&item)) {
            ReplyGeometry const geometry { graphics.cell_size, terminal.columns(), terminal.screen_lines() };
            output.replies += query_reply(*query, geometry, graphics.images_enabled);
        }
    }
    m_items.clear();
    return output;
}

}
