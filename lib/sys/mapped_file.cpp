#include "sys/mapped_file.hpp"

#include "sys/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace sys {

namespace {

Error system_error(int code)
{
    return Error(std::strerror(code), code);
}

}

Result<MappedFile> MappedFile::map(std::filesystem::path const& path, std::size_t max_bytes)
{
    // O_NONBLOCK only matters for the open of a FIFO or a device, which the fstat then refuses.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return std::unexpected(system_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(system_error(errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(Error("not a regular file", EINVAL));
    auto const size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    if (size > max_bytes)
        return std::unexpected(Error("file too large", EFBIG));
    if (size == 0)
        return MappedFile();
    // The mapping keeps the file; the descriptor is not needed past this call.
    void* base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (base == MAP_FAILED)
        return std::unexpected(system_error(errno));
    return MappedFile(base, static_cast<std::size_t>(size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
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
