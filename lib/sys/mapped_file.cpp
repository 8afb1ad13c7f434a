/*
 * Maps a checked regular file into memory and hands the mapping to a move-only object, in which a
 * null base means there is nothing to unmap.
 */
#include "sys/mapped_file.hpp"

#include "sys/file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace sys {

Result<MappedFile> MappedFile::map(std::filesystem::path const& path, std::size_t max_bytes)
{
    auto file = open_regular_file(path);
    if (!file)
        return std::unexpected(file.error());
    auto const size = file->size;
    if (size > max_bytes)
        return std::unexpected(Error("file too large", EFBIG));
    // mmap refuses a length of zero with EINVAL, so an empty file becomes an object with a null
    // base.
    if (size == 0)
        return MappedFile();
    // The mapping keeps the file; the descriptor is not needed past this call.
    void* base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file->fd.get(), 0);
    if (base == MAP_FAILED)
        return std::unexpected(Error(std::strerror(errno), errno));
    return MappedFile(base, static_cast<std::size_t>(size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    // Without this check a self-move would unmap the pages and then keep their stale address, to
    // be unmapped again later.
    if (this != &other) {
        if (m_base)
            ::munmap(m_base, m_size);
        m_base = std::exchange(other.m_base, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    if (m_base)
        ::munmap(m_base, m_size);
}

}
