// Resizes that rewrap the history, checked against what a reflow must keep: random output (wide
// characters, marks, links, colours, long soft-wrapped lines) in a history that never fills, then
// a series of widths, some of them rewrapping the older history later in slices. Before and after each resize the logical lines (rows joined where they
// soft-wrap) are read cell by cell, a wide character and its spacer as one, trailing default
// blanks and trailing empty lines left out: they must be the same. A wide character that does
// not fit the end of a row goes to the next one whole.

#include "../check.hpp"
#include "vt/vt.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Unit {
    char32_t character;
    vt::Color fg;
    vt::Color bg;
    vt::CellFlags flags;
    std::u32string marks;
    vt::Hyperlink const* link;
    std::optional<vt::Color> underline;

    bool operator==(Unit const&) const = default;
};

using Logical = std::vector<Unit>;

constexpr vt::CellFlags structural = vt::CellFlags::WideCharSpacer | vt::CellFlags::LeadingWideCharSpacer | vt::CellFlags::HasExtra;

std::vector<Logical> logical_lines(vt::Grid const& grid)
{
    std::vector<Logical> out;
    Logical current;
    for (auto line = grid.topmost_line(); line <= grid.bottommost_line(); line += 1) {
        vt::Row const& row = grid[line];
        std::size_t const length = row.wrapped() ? row.size() : row.occupied_length();
        for (std::size_t c = 0; c < length; ++c) {
            vt::CellView const view = row.view(vt::Column { c });
            if (vt::has(view.flags, vt::CellFlags::WideCharSpacer) || vt::has(view.flags, vt::CellFlags::LeadingWideCharSpacer))
                continue;
            current.push_back({ view.character, view.fg, view.bg, view.flags & ~structural, std::u32string(view.zerowidth()),
                                view.hyperlink(), view.underline_color() });
        }
        if (!row.wrapped()) {
            // Default blanks kept in a wrapped row's middle stay; those at a line's end do not.
            while (!current.empty() && current.back() == Unit { U' ', vt::default_foreground, vt::default_background,
                                                                vt::CellFlags::None, {}, nullptr, std::nullopt })
                current.pop_back();
            out.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        out.push_back(std::move(current));
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    vt::Options options;
    options.scrollback_lines = 100'000;
    vt::Terminal terminal(options, { data.ConsumeIntegralInRange<std::size_t>(2, 40), data.ConsumeIntegralInRange<std::size_t>(1, 12) });
    vt::Processor processor;
    // Output that stays on the main screen and leaves its cursor on a line of its own: the
    // cursor's row keeps blanks up to the cursor, and the alternate screen is cut, not rewrapped.
    std::string output = data.ConsumeRandomLengthString(4096);
    processor.advance(terminal, output);
    processor.advance(terminal, "\x1b[?1049l\x1b[m\x1b]8;;\x1b\\\r\n\n");
    processor.stop_sync(terminal);
    for (int step = data.ConsumeIntegralInRange<int>(1, 4); step > 0 && data.remaining_bytes() > 0; --step) {
        auto const before = logical_lines(terminal.main_grid());
        std::size_t const columns_before = terminal.columns();
        vt::Size const size { data.ConsumeIntegralInRange<std::size_t>(2, 60), data.ConsumeIntegralInRange<std::size_t>(1, 12) };
        // Some resizes rewrap the older history later, in slices: the lines shown meanwhile are
        // the newest of those before, whole, and once every slice is in, all of them.
        if (data.ConsumeBool()) {
            terminal.resize(size, vt::Terminal::HistoryRewrap::Later);
            while (terminal.has_deferred_history()) {
                auto const shown = logical_lines(terminal.main_grid());
                fuzz::check(shown.size() <= before.size() && std::equal(shown.rbegin(), shown.rend(), before.rbegin()),
                            "the lines shown while the history waits are not the newest lines");
                auto const top = terminal.main_grid().absolute(vt::Line { 0 });
                terminal.rewrap_deferred_history(data.ConsumeIntegralInRange<std::size_t>(1, 64));
                fuzz::check(terminal.main_grid().absolute(vt::Line { 0 }) == top,
                            "taking the waiting rows in moved the absolute lines");
            }
        } else {
            terminal.resize(size);
        }
        vt::Grid const& grid = terminal.main_grid();
        fuzz::check(logical_lines(grid) == before, "a reflow changed the text of a line");
        // Output may leave the place a wide character was pushed from after writing over the
        // character (the place stays padding, which copying and search skip); a rewrap makes
        // every row anew and holds a place only for a character it pushes.
        if (terminal.columns() == columns_before)
            continue;
        for (auto line = grid.topmost_line(); line < grid.bottommost_line(); line += 1) {
            vt::Row const& row = grid[line];
            bool const pushed = row[grid.last_column()].has(vt::CellFlags::LeadingWideCharSpacer);
            fuzz::check(!pushed || (row.wrapped() && grid[line + 1][vt::Column { 0 }].has(vt::CellFlags::WideChar)),
                "a wide character's place held at a row's end without the character at the next row's start");
        }
    }
    return 0;
}
