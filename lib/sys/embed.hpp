#pragma once
// Data compiled into the program by qv_embed (cmake/Embed.cmake). Declare the symbol once in the
// file that hands the data out:
//     QV_DECLARE_EMBEDDED(default_config)
//     std::string_view text = sys::embedded_text(QV_EMBEDDED(default_config));

#include <cstddef>
#include <span>
#include <string_view>

#define QV_DECLARE_EMBEDDED(symbol)                                                              \
    extern "C" std::byte const qv_embed_##symbol##_begin[];                                      \
    extern "C" std::byte const qv_embed_##symbol##_end[];

#define QV_EMBEDDED(symbol)                                                                      \
    (std::span<std::byte const>(qv_embed_##symbol##_begin,                                       \
                                static_cast<std::size_t>(qv_embed_##symbol##_end                 \
                                                         - qv_embed_##symbol##_begin)))

namespace sys {

inline std::string_view embedded_text(std::span<std::byte const> data)
{
    return { reinterpret_cast<char const*>(data.data()), data.size() };
}

}
