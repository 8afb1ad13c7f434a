// The settings file is outside input: any text must read (or be refused) without a crash, and
// the picker's write-back into a file that parses must succeed and give a file that still parses,
// with [colors] holding what was written and every other root entry unchanged.

#include "../check.hpp"
#include "config/document.hpp"
#include "config/schema.hpp"
#include "config/theme.hpp"
#include "sys/toml_edit.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace quorvex::config;

namespace {


document::Item const* find(document::Item const& table, std::string_view key)
{
    for (auto const& entry : table.entries)
        if (entry.key == key)
            return &entry.item;
    return nullptr;
}

// The root entries other than `colors`, as keys with their kinds, in order.
std::string others(document::Item const& root)
{
    std::string out;
    for (auto const& entry : root.entries)
        if (entry.key != "colors")
            out += entry.key + ":" + std::to_string(static_cast<int>(entry.item.kind)) + ",";
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    if (auto config = Config::deserialize(text)) {
        static_cast<void>(config->validate());
        static_cast<void>(theme::resolve_theme(config->colors, Appearance::Light));
    }

    auto const before = document::parse(text);
    if (!before)
        return 0;
    for (bool const replace : { true, false }) {
        auto const edited = replace
            ? sys::toml_edit::replace_table(text, "colors", "preset", "nord")
            : sys::toml_edit::set_table_string(text, "colors", "preset_dark", "nord");
        fuzz::check(edited.has_value(), "the scanner refused text that parses");
        auto const after = document::parse(*edited);
        fuzz::check(after.has_value(), "the edited text does not parse");
        auto const* colors = find(*after, "colors");
        fuzz::check(colors && colors->is_table_like(), "no colors table after the edit");
        auto const* value = find(*colors, replace ? "preset" : "preset_dark");
        fuzz::check(value && value->kind == document::Kind::String && value->text == "nord",
            "the picked preset is not in the file");
        if (replace)
            fuzz::check(colors->entries.size() == 1, "the replaced colors table holds other keys");
        fuzz::check(others(*before) == others(*after), "a root entry other than colors changed");
    }
    return 0;
}
