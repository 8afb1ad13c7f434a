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
                               GraphicsState& graphics, std::span<std::uint8_t const> chunk,
                               std::uint64_t work_limit)
{
    ScanOutput output;
    if (chunk.empty())
        return output;
    if (!holds_rest()) {
        set_decode_sixel(graphics.images_enabled);
        set_sixel_pixel_limit(graphics.sixel_pixel_limit());
        scan_items(chunk, m_items);
        m_next_item = 0;
        m_applied = 0;
        m_scanned = chunk.size();
    }
    // `chunk` starts at offset `base` of the chunk the items were read from.
    std::uint64_t const base = m_applied;
    std::uint64_t const limit = base + std::min<std::uint64_t>(chunk.size(), m_scanned - base);
    auto const text = [&](std::uint64_t start, std::uint64_t end) {
        return std::string_view(reinterpret_cast<char const*>(chunk.data()) + (start - base), end - start);
    };
    for (; m_next_item < m_items.size(); ++m_next_item) {
        if (terminal.work() >= work_limit)
            break;
        auto& item = m_items[m_next_item];
        auto const* range = std::get_if<scan_item::PassThrough>(&item);
        // Bytes between ranges are an image's data, which the first pass took.
        if (range && range->start >= limit) {
            m_applied = limit;
            break;
        }
        output.changed = true;
        if (range) {
            std::uint64_t const start = std::max(range->start, m_applied);
            std::uint64_t const end = std::min(range->end, limit);
            m_applied = start + processor.advance(terminal, text(start, end), work_limit);
            if (m_applied < range->end)
                break;
        } else if (auto* event = std::get_if<OscEvent>(&item)) {
            // An open synchronized update is not ended for this: the position is that of the
            // bytes applied so far.
            auto shell = shell_event(terminal, std::move(*event));
            // The prompt's row carries a mark from here on, so that the pane can tell a row that
            // still shows this prompt from one an erase has since handed to other text.
            auto const* prompt = std::get_if<osc::PromptStart>(&shell.event);
            if (prompt && !prompt->secondary && !shell.alt_screen) {
                shell.redrawn = terminal.line_marked(vt::AbsoluteLine { shell.line });
                terminal.mark_cursor_row();
            }
            // The shell ended the typed line with a newline before this mark, so the output
            // starts a line of its own. A line that fit the width exactly can still show as
            // continued: readline forces the wrap with a blank it then moves back over, and where
            // it miscounts the width (a prompt with multibyte characters) it never rewrites the
            // last column, which would end the wrap; copied text and a reflow would then join
            // the command with its output.
            if (std::holds_alternative<osc::CommandExecuted>(shell.event) && !shell.alt_screen)
                terminal.end_line_above_cursor();
            output.events.push_back(std::move(shell));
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
    // Past the last item lies at most the start of an image's data, which the first pass took.
    if (m_next_item == m_items.size())
        m_applied = limit;
    output.consumed = static_cast<std::size_t>(m_applied - base);
    if (!holds_rest())
        m_items.clear();
    return output;
}

}
