// Keystroke texts and [keymap] values come straight from the user's settings file: parsing,
// display and resolution must take any bytes, and canonical text must read back unchanged.

#include "keymap/resolve.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvex::keymap;
    std::string_view const input(reinterpret_cast<char const*>(data), size);

    if (auto const parsed = resolve::parse_keystrokes(input)) {
        auto const again = resolve::parse_keystrokes(parsed->canonical);
        if (!again || again->canonical != parsed->canonical
            || again->keystrokes.size() != parsed->keystrokes.size())
            std::abort();
    }
    (void)resolve::display_keystrokes(input);

    // Lines "keystroke=action" spread over the six sections by their first byte.
    quorvex::config::KeymapConfig config;
    std::size_t line_start = 0;
    while (line_start < input.size()) {
        auto line_end = input.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = input.size();
        auto const line = input.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        auto const equals = line.find('=');
        if (equals == std::string_view::npos || line.empty())
            continue;
        std::string key(line.substr(0, equals));
        std::string value(line.substr(equals + 1));
        switch (static_cast<unsigned char>(line[0]) % 6) {
        case 0:
            config.root[key] = value;
            break;
        case 1:
            config.terminal[key] = value;
            break;
        case 2:
            config.terminal_vi[key] = value;
            break;
        case 3:
            config.file_tree[key] = value;
            break;
        case 4:
            config.workspaces[key] = value;
            break;
        default:
            config.overlay[key] = value;
            break;
        }
    }
    config.replace_defaults = size % 2 == 1;
    auto const keymap = resolve::resolve_keymap(config);
    auto const bindings = resolve::key_bindings(keymap.entries);
    if (bindings.size() != keymap.entries.size())
        std::abort(); // every resolved entry names a catalogue action and reparses
    return 0;
}
