// The pane search over program output: the first line of the input is the query (and its first
// byte the options), the rest is output fed to the terminal. Each option set builds a pattern and
// steps both ways; a match must lie inside the buffer with its start not after its end, and the
// same steps read a row at a time, on a terminal fed the same output, must end on the same match.

#include "terminal/search.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvex::terminal;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::uint8_t const options = data[0];
    std::string_view rest(reinterpret_cast<char const*>(data + 1), size - 1);
    auto const newline = rest.find('\n');
    std::string_view const query = rest.substr(0, std::min(newline, std::size_t { 256 }));
    std::string_view const output = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

    vt::Options terminal_options;
    terminal_options.scrollback_lines = 50;
    vt::Terminal terminal(terminal_options, vt::Size { 20, 5 });
    vt::Processor processor;
    processor.advance(terminal, output);
    // The sliced steps read a terminal of their own: showing a match scrolls the view, which
    // moves the vi cursor a copy-mode step starts from, so sharing one would start them elsewhere.
    vt::Terminal sliced_terminal(terminal_options, vt::Size { 20, 5 });
    vt::Processor sliced_processor;
    sliced_processor.advance(sliced_terminal, output);

    PaneSearch search;
    search.regex = options & 1;
    search.case_sensitive = options & 2;
    search.whole_word = options & 4;
    search.bar = SearchBar { std::string(query), std::nullopt, false,
                             static_cast<SearchMode>((options >> 3) % 3) };
    (void)search_regex(search, query);
    PaneSearch sliced = search;
    vt::SearchLimit const row { 1 };
    for (int step = 0; step < 4; ++step) {
        auto const direction = step % 2 ? vt::Direction::Left : vt::Direction::Right;
        auto const from = step == 0 ? SearchFrom::Origin : SearchFrom::CurrentMatch;
        search_step(search, terminal, direction, from);
        if (auto const& match = search.bar->current) {
            if (match->end < match->start || match->start.line < terminal.topmost_line()
                || match->end.line > terminal.bottommost_line()
                || match->end.column.value >= terminal.columns())
                std::abort();
        }
        search_step(sliced, sliced_terminal, direction, from, row);
        for (int slice = 0; search_continue(sliced, sliced_terminal, row); ++slice) {
            if (slice > 10000)
                std::abort();
        }
        if (sliced.bar->current != search.bar->current)
            std::abort();
    }
    return 0;
}
