// A deep history under random output: thousands of lines (so that rows get their cells from
// shared and huge-page blocks, and the search index has whole blocks to keep), scroll regions,
// history clears, resizes and scrollback changes, and a budget for the history's rare cell data
// small enough that old rows lose their marks and links while searches run (the grid's running
// total of that data is checked against the rows after every step). Every search is made twice, through a search
// index kept across the whole run and without one, and both must find the same match: the index
// may only skip what certainly holds none.

#include "../check.hpp"
#include "vt/search_index.hpp"
#include "vt/vt.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

constexpr std::array<char const*, 6> patterns = {
    "a+b", "^c", "c$", "\\bab", "[0-9]{2}", "(?i)A.C",
};

vt::Point point(FuzzedDataProvider& data, vt::Terminal const& terminal)
{
    auto line = data.ConsumeIntegralInRange<std::int32_t>(terminal.topmost_line().value, terminal.bottommost_line().value);
    auto column = data.ConsumeIntegralInRange<std::size_t>(0, terminal.columns() - 1);
    return { vt::Line { line }, vt::Column { column } };
}

// Sizes picked from a few that matter rather than a range, so that the fuzzer meets each often:
// a batch of rows fills a huge page once the grid has grown room for 2 MiB of them (at 1,000
// columns past about 520 lines, at 300 past about 1,750), and an index block holds 256 rows.
std::size_t scrollback(FuzzedDataProvider& data) { return data.PickValueInArray<std::size_t>({ 0, 1, 100, 700, 3000 }); }
std::size_t columns(FuzzedDataProvider& data) { return data.PickValueInArray<std::size_t>({ 2, 7, 80, 300, 1000 }); }

// A literal query made of few letters, so that both matches and blocks without one are common.
std::string literal(FuzzedDataProvider& data)
{
    std::string text;
    for (std::size_t n = data.ConsumeIntegralInRange<std::size_t>(1, 4); n > 0; --n)
        text += static_cast<char>('a' + data.ConsumeIntegralInRange<int>(0, 2));
    return text;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    vt::Options options;
    options.scrollback_lines = scrollback(data);
    options.history_extras_budget = data.PickValueInArray<std::size_t>({ 1024, 16384, options.history_extras_budget });
    vt::Size size_cells { columns(data), data.ConsumeIntegralInRange<std::size_t>(1, 40) };
    vt::Terminal terminal(options, size_cells);
    vt::Processor processor;
    vt::SearchIndex index;
    std::string last_literal;

    while (data.remaining_bytes() > 0) {
        switch (data.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            terminal.resize({ columns(data), data.ConsumeIntegralInRange<std::size_t>(1, 40) });
            break;
        case 1: {
            // Many lines at once: one short line of text repeated, so a small input reaches a deep
            // history. Without controls: a sequence repeated a thousand times (REP 65535, say)
            // would only make an input slow, which the single chunks below try as well.
            std::string line = data.ConsumeRandomLengthString(64);
            std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
            std::size_t const repeats = data.ConsumeIntegralInRange<std::size_t>(1, 1500);
            std::string chunk;
            for (std::size_t i = 0; i < repeats; ++i) {
                chunk += line;
                chunk += "\r\n";
            }
            processor.advance(terminal, chunk);
            break;
        }
        case 2: {
            vt::Options changed = terminal.options();
            changed.scrollback_lines = scrollback(data);
            terminal.set_options(changed);
            break;
        }
        case 3:
            terminal.clear_history();
            break;
        case 4: {
            bool const regex = data.ConsumeBool();
            std::string const pattern = regex ? patterns[data.ConsumeIntegralInRange<std::size_t>(0, patterns.size() - 1)] : literal(data);
            auto search = vt::RegexSearch::create(pattern);
            if (!search)
                break;
            // A literal that contains the one before matches in fewer lines: the pane keeps the
            // blocks known to hold no match.
            bool const narrows = !regex && !last_literal.empty() && pattern.find(last_literal) != std::string::npos;
            last_literal = regex ? std::string() : pattern;
            index.set_pattern(vt::translate_pattern(pattern), narrows);
            if (data.ConsumeBool())
                (void)index.build_ahead(terminal.grid(), std::chrono::steady_clock::time_point::max());
            for (int step = data.ConsumeIntegralInRange<int>(1, 3); step > 0; --step) {
                vt::Point const origin = point(data, terminal);
                auto const direction = data.ConsumeBool() ? vt::Direction::Left : vt::Direction::Right;
                auto const plain = terminal.search_next(*search, origin, direction);
                auto const indexed = terminal.search_next(*search, origin, direction, std::nullopt, &index);
                fuzz::check(plain.has_value() == indexed.has_value(), "the index changed whether a match was found");
                if (plain) {
                    fuzz::check(plain->start == indexed->start && plain->end == indexed->end,
                        "the index changed which match was found");
                }
            }
            break;
        }
        default: {
            std::string chunk = data.ConsumeRandomLengthString(512);
            processor.advance(terminal, chunk);
            break;
        }
        }
        fuzz::check(terminal.history_size() <= terminal.options().scrollback_lines, "history over its limit");
        // The grid keeps the history's rare data as a running total: it must be what the rows
        // hold, and within the budget once the step is done.
        vt::Grid const& main = terminal.main_grid();
        std::size_t held = 0;
        for (auto line = main.topmost_line(); line.value < 0; line += 1)
            held += main[line].extras_bytes();
        fuzz::check(main.history_extras_bytes() == held, "the history's rare data miscounted");
        fuzz::check(held <= terminal.options().history_extras_budget, "the history's rare data over its budget");
        vt::Point const cursor = terminal.cursor_point();
        fuzz::check(cursor.line.value >= 0 && cursor.line.value < static_cast<std::int32_t>(terminal.screen_lines()),
            "cursor off the screen");
    }
    processor.stop_sync(terminal);
    // Every row, history included, keeps its length and its wide characters paired.
    for (vt::Line line = terminal.topmost_line(); line <= terminal.bottommost_line(); line += 1) {
        vt::Row const& row = terminal.grid()[line];
        fuzz::check(row.size() == terminal.columns(), "row of the wrong length");
        for (std::size_t c = 0; c < row.size(); ++c) {
            bool const wide = row[vt::Column { c }].has(vt::CellFlags::WideChar);
            bool const spacer_next = c + 1 < row.size() && row[vt::Column { c + 1 }].has(vt::CellFlags::WideCharSpacer);
            fuzz::check(wide == spacer_next, "a wide character without its spacer");
            fuzz::check(row[vt::Column { c }].has(vt::CellFlags::HasExtra) == (row.extra(vt::Column { c }) != nullptr),
                "a cell flagged for side-table data it lacks, or the reverse");
        }
    }
    return 0;
}
