// The pane's cache of laid-out rows over frames of program output: between frames the output
// changes, scrolls and recolours rows, and each frame looks every screen row up by what it shows.
// A row the cache already holds must copy to exactly the cells its entry was made from: whatever
// the pane's copy reads from a row (characters, colours from the row's palette, flags, marks,
// underline colours) must be part of what makes two rows the same.

#include "../check.hpp"
#include "config/theme.hpp"
#include "layout_cells.hpp"
#include "terminal/grid_layout.hpp"
#include "terminal/row_layout_cache.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace quorvex::terminal;
using fuzzing::copy_row;

namespace {

struct NoExtra { };

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    vt::Options options;
    options.scrollback_lines = data.ConsumeIntegralInRange<std::size_t>(0, 100);
    vt::Terminal terminal(options, vt::Size { data.ConsumeIntegralInRange<std::size_t>(2, 30), data.ConsumeIntegralInRange<std::size_t>(1, 8) });
    vt::Processor processor;
    element::RowLayoutCache<NoExtra> cache;
    static quorvex::config::Theme const theme {};
    element::RowContext context;
    context.theme = &theme;
    while (data.remaining_bytes() > 0) {
        switch (data.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            terminal.resize({ data.ConsumeIntegralInRange<std::size_t>(2, 30), data.ConsumeIntegralInRange<std::size_t>(1, 8) });
            break;
        case 1:
            terminal.scroll_display(vt::Scroll::delta(data.ConsumeIntegralInRange<std::int32_t>(-20, 20)));
            break;
        default:
            processor.advance(terminal, data.ConsumeRandomLengthString(256));
            break;
        }
        // One frame: every row of the view, as the pane looks them up.
        cache.begin_frame(context);
        auto const offset = static_cast<std::int32_t>(terminal.display_offset());
        for (std::int32_t r = 0; r < static_cast<std::int32_t>(terminal.screen_lines()); ++r) {
            vt::Row const& row = terminal.grid()[vt::Line { r - offset }];
            auto [entry, is_new] = cache.find_or_add(row);
            if (is_new) {
                entry->cells = copy_row(entry->source);
                fuzz::check(entry->cells == copy_row(row), "a new entry's copy differs from its row");
                cache.lay_out(*entry);
            } else {
                fuzz::check(entry->cells == copy_row(row), "a row shares an entry made from a row that looks different");
            }
        }
    }
    return 0;
}
