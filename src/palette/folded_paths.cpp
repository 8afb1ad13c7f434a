/*
 * Packs a list of paths into shared blocks and hands out views into them by index. The constructor
 * goes over the paths twice, first to measure and then to fill, writing one entry per path that
 * says where its slices lie. The accessors only slice those blocks, so their views last no longer
 * than this object, and the index is not checked.
 */
#include "palette/folded_paths.hpp"

#include "palette/matcher.hpp"
#include "sys/unicode.hpp"

#include <algorithm>

namespace quorvex::palette {

FoldedPaths::FoldedPaths(std::span<std::string const> paths)
{
    auto const is_ascii = [](std::string_view path) {
        return std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    std::size_t bytes = 0;
    std::size_t chars = 0; // of the paths that are not all ASCII, bounded by their bytes
    for (auto const& path : paths) {
        bytes += path.size();
        if (!is_ascii(path))
            chars += path.size();
    }
    m_bytes.reserve(bytes);
    m_chars.reserve(chars);
    m_folded.reserve(chars);
    m_entries.reserve(paths.size());
    for (std::string_view const path : paths) {
        Entry entry {};
        entry.offset = static_cast<std::uint32_t>(m_bytes.size());
        entry.size = static_cast<std::uint32_t>(path.size());
        m_bytes += path;
        if (is_ascii(path)) {
            auto const last = path.rfind('/');
            entry.slashes = static_cast<std::uint32_t>(std::count(path.begin(), path.end(), '/'));
            entry.name_start = last == std::string_view::npos ? 0 : static_cast<std::uint32_t>(last + 1);
        } else {
            // Both lists grow in step, one folded character per decoded one, so this single offset
            // serves m_chars and m_folded.
            entry.chars_offset = static_cast<std::uint32_t>(m_chars.size());
            for (std::size_t i = 0; i < path.size();) {
                char32_t cp = static_cast<unsigned char>(path[i]);
                if (cp < 0x80) {
                    ++i;
                } else {
                    auto const decoded = sys::unicode::decode_utf8(path.substr(i));
                    cp = decoded.code_point;
                    i += decoded.length;
                }
                m_chars.push_back(cp);
                m_folded.push_back(Matcher::fold_character(cp));
                if (cp == U'/') {
                    ++entry.slashes;
                    // The slash is already in m_chars, so the difference is the index just past
                    // it: for "é/a" that is 2, in characters, where the byte offset would be 3.
                    // Each later slash overwrites it, so the last one wins.
                    entry.name_start = static_cast<std::uint32_t>(m_chars.size() - entry.chars_offset);
                }
            }
            entry.chars_size = static_cast<std::uint32_t>(m_chars.size() - entry.chars_offset);
        }
        m_entries.push_back(entry);
    }
}

std::string_view FoldedPaths::path(std::size_t index) const
{
    auto const& entry = m_entries[index];
    return std::string_view(m_bytes).substr(entry.offset, entry.size);
}

FoldedText FoldedPaths::text(std::size_t index) const
{
    auto const& entry = m_entries[index];
    FoldedText text { path(index), {}, nullptr };
    // Zero for an ASCII or empty path; chars then stays empty, which makes Matcher::score_into
    // read the bytes instead.
    if (entry.chars_size > 0) {
        text.chars = std::span<char32_t const>(m_chars).subspan(entry.chars_offset, entry.chars_size);
        text.folded = m_folded.data() + entry.chars_offset;
    }
    return text;
}

}
