#pragma once
// A regular file mapped read-only, for a large file of which the reader touches a small part: a
// font of thousands of glyphs, of which a terminal draws a few. Pages come from the page cache
// when first touched and are shared with every process that maps the same file, where reading it
// whole copied it twice and faulted in fresh memory for all of it. The mapping ends with the
// object. Any thread may read the bytes.
//
// Only for files the system or the user's own setup provides (fonts fontconfig found): a file
// that another process truncates while it is mapped faults on access, so content a program in a
// pane or a directory chose is read with read_regular_file instead.

#include "sys/error.hpp"

#include <cstddef>
#include <filesystem>
#include <span>

namespace sys {

class MappedFile {
public:
    // Opened and checked as read_regular_file does: the open never waits, anything but a regular
    // file is refused with EINVAL, one larger than `max_bytes` with EFBIG. An empty file maps to
    // no bytes.
    [[nodiscard]] static Result<MappedFile> map(std::filesystem::path const& path, std::size_t max_bytes);

    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;
    ~MappedFile();

    [[nodiscard]] std::span<std::byte const> bytes() const { return { static_cast<std::byte const*>(m_base), m_size }; }

private:
    MappedFile(void* base, std::size_t size)
        : m_base(base)
        , m_size(size)
    {
    }

    void* m_base { nullptr };
    std::size_t m_size { 0 };
};

}
