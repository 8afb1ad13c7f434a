// Feeds arbitrary output through the pre-scanner in chunks chosen by the input itself, checking
// that pass-through ranges stay inside their chunk and in order, and applies the chunk to a
// terminal as the reader/writer thread does.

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

    (void)osc::classify_payload(std::string_view(reinterpret_cast<char const*>(stream.data()), stream.size()),
                                fixed_host);

    vt::Terminal terminal(vt::Options {}, vt::Size { 40, 10 });
    vt::Processor processor;
    GraphicsState graphics;
    graphics.cell_size = { 8, 16 };
    OutputScanner applying;
    for (std::size_t start = 0; start < stream.size(); start += chunk_size) {
        auto const chunk = stream.subspan(start, std::min(chunk_size, stream.size() - start));
        (void)applying.scan(terminal, processor, graphics, chunk);
    }
    return 0;
}
