// The saved workspaces file is read back from disk, where anything may have written it: any text
// parses or is refused without a crash, and what parses serialises to text that parses back to
// the same value. A ratio too large for a float reads as infinity, which JSON cannot hold; the
// reader repairs ratios before a file is used or written again, so such a file is checked after
// that repair.

#include "../check.hpp"
#include "app/workspace_file.hpp"
#include "sys/unicode.hpp"

#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {


bool ratios_are_finite(quorvex::Node const& node)
{
    if (node.is_leaf())
        return true;
    for (float const ratio : node.split().ratios)
        if (!std::isfinite(ratio))
            return false;
    for (auto const& child : node.split().children)
        if (!ratios_are_finite(child))
            return false;
    return true;
}

void check_round_trip(quorvex::RawFile const& file)
{
    auto const written = quorvex::app::serialize_workspaces(file);
    auto const again = quorvex::app::parse_workspaces(written);
    fuzz::check(again.has_value(), "the serialised file does not parse");
    fuzz::check(*again == file, "the serialised file parses to another value");
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const file = quorvex::app::parse_workspaces(text);
    // Serialising takes valid UTF-8 only; the reader moves any other file aside before this.
    if (!file || !sys::unicode::is_valid_utf8(text))
        return 0;
    auto repaired = *file;
    bool finite = true;
    for (auto& workspace : repaired.workspaces) {
        for (auto& tab : workspace.tabs) {
            finite = finite && ratios_are_finite(tab.layout);
            quorvex::panes::normalize_saved_ratios(tab.layout);
        }
    }
    if (finite)
        check_round_trip(*file);
    check_round_trip(repaired);
    return 0;
}
