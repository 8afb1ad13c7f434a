#pragma once
// The file finder's index as the ranking reads it on every keystroke: each path's bytes in one
// block, in index order, and what a keystroke would otherwise work out again for every path: its
// number of "/", where its file name starts (in characters), and for the few paths that are not
// all ASCII, their characters decoded and case-folded. Built once per index, off the main thread;
// read-only afterwards, so any number of filtering passes may share it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::palette {

// One candidate prepared for the matcher. `chars` is empty when the text is all ASCII (its bytes
// are its characters, folded on the fly); otherwise it holds the decoded characters and `folded`
// their case folding, one for one.
struct FoldedText {
    std::string_view text;
    std::span<char32_t const> chars;
    char32_t const* folded = nullptr;
};

class FoldedPaths {
public:
    explicit FoldedPaths(std::span<std::string const> paths);

    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] FoldedText text(std::size_t index) const;
    [[nodiscard]] std::string_view path(std::size_t index) const;
    [[nodiscard]] std::size_t slash_count(std::size_t index) const { return m_entries[index].slashes; }
    // The character index at which the file name begins: just past the last "/", or 0.
    [[nodiscard]] std::size_t name_start(std::size_t index) const { return m_entries[index].name_start; }

private:
    // Offsets are 32 bits: an index holds at most 100,000 paths of at most a few KiB each.
    struct Entry {
        std::uint32_t offset;
        std::uint32_t size;
        std::uint32_t chars_offset; // into m_chars and m_folded; meaningful when chars_size > 0
        std::uint32_t chars_size;
        std::uint32_t slashes;
        std::uint32_t name_start;
    };

    std::string m_bytes;
    std::vector<Entry> m_entries;
    std::vector<char32_t> m_chars;
    std::vector<char32_t> m_folded;
};

}
