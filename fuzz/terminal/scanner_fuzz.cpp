// Feeds arbitrary output through the pre-scanner in chunks chosen by the input itself, checking
// that pass-through ranges stay inside their chunk and in order, and applies the chunk to a
// terminal as the reader/writer thread does: whole, and in scans stopped by a work limit, which
// must leave the same screen. The stream is also taken as the encoded command line of a C mark.

#include "terminal/osc.hpp"
#include "terminal/scanner.hpp"
#include "vt/processor.hpp"
#include "vt/terminal.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace quorvex::terminal;

namespace {

std::optional<std::string> fixed_host() { return "box.example"; }

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the chunk size, so splits of every width get exercised.
    std::size_t const chunk_size = 1 + data[0] % 64;
    std::span<std::uint8_t const> const stream(data + 1, size - 1);

    OutputScanner scanner;
    std::vector<ScanItem> items;
    for (std::size_t start = 0; start < stream.size(); start += chunk_size) {
        auto const chunk = stream.subspan(start, std::min(chunk_size, stream.size() - start));
        scanner.scan_items(chunk, items);
        std::uint64_t last_end = 0;
        for (auto const& item : items) {
            if (auto const* range = std::get_if<scan_item::PassThrough>(&item)) {
                if (range->start >= range->end || range->end > chunk.size() || range->start < last_end)
                    std::abort();
                last_end = range->end;
            }
        }
    }

    std::string_view const text(reinterpret_cast<char const*>(stream.data()), stream.size());
    (void)osc::classify_payload(text, fixed_host);
    // A shell mark's encoded command line is decoded within its bounds, never to a NUL, and a
    // C mark says it is exact only when it carries a text.
    if (auto const decoded = osc::decode_command_line(text)) {
        if (decoded->empty() || decoded->size() > osc::max_command_bytes || decoded->find('\0') != std::string::npos)
            std::abort();
    }
    auto const mark = osc::classify_payload("133;C;cmdline_url=" + std::string(text), fixed_host);
    auto const* event = mark ? std::get_if<OscEvent>(&*mark) : nullptr;
    auto const* executed = event ? std::get_if<osc::CommandExecuted>(event) : nullptr;
    if (executed && executed->exact && (!executed->cmdline || executed->cmdline->size() > osc::max_command_bytes))
        std::abort();

    // Applied whole, chunk by chunk, and again with each scan stopped by a work limit as the
    // reader stops it (the limit from the input too): the screen and the cursor must agree.
    struct Applied {
        vt::Terminal terminal { vt::Options {}, vt::Size { 40, 10 } };
        vt::Processor processor;
        GraphicsState graphics;
        OutputScanner scanner;
        Applied() { graphics.cell_size = { 8, 16 }; }
        std::string screen() const
        {
            return terminal.bounds_to_string({ terminal.topmost_line(), vt::Column { 0 } },
                                             { terminal.bottommost_line(), terminal.last_column() });
        }
    };
    Applied whole;
    Applied limited;
    std::uint64_t const budget = 1 + (size > 1 ? data[1] % 200 : 0);
    for (std::size_t start = 0; start < stream.size(); start += chunk_size) {
        auto const chunk = stream.subspan(start, std::min(chunk_size, stream.size() - start));
        (void)whole.scanner.scan(whole.terminal, whole.processor, whole.graphics, chunk);
        auto rest = chunk;
        int idle_scans = 0;
        while (!rest.empty()) {
            auto const output = limited.scanner.scan(limited.terminal, limited.processor, limited.graphics,
                                                     rest, limited.terminal.work() + budget);
            // A scan may only handle an item without consuming bytes; two in a row mean a stall.
            idle_scans = output.consumed == 0 ? idle_scans + 1 : 0;
            if (idle_scans > 1)
                std::abort();
            rest = rest.subspan(output.consumed);
        }
        if (limited.scanner.holds_rest())
            std::abort();
    }
    if (whole.screen() != limited.screen() || whole.terminal.cursor_point() != limited.terminal.cursor_point())
        std::abort();
    return 0;
}
