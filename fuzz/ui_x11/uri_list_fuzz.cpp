// Dropped uri lists come from any program on the display: parsing must hold for every byte string.

#include "ui/native/uri_list.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto paths = ui::parse_uri_list({ reinterpret_cast<char const*>(data), size });
    for (auto const& path : paths) {
        // Every path is absolute and free of NUL, whatever the input.
        if (path.native().empty() || path.native()[0] != '/') __builtin_trap();
        if (path.native().find('\0') != std::string::npos) __builtin_trap();
        // And encoding it again gives a URI that reads back as the same path.
        auto again = ui::parse_uri_list(ui::file_uri(path));
        if (again.size() != 1 || again[0] != path) __builtin_trap();
    }
    return 0;
}
