// The git index as a repository may ship it: the first byte picks the object id size (SHA-1 or
// SHA-256), the rest is the index file. Every path handed out must be a non-empty relative name,
// never more entries than the header counts; the entries read, written back as a version 2
// index, must read back the same.

#include "../check.hpp"
#include "git/stamp.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {


using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

void put_32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// A version 2 index of `entries`: zero times and ids, the mode, the name length in the flags,
// the name padded with NULs to a multiple of eight bytes.
std::string version_2_index(Entries const& entries, std::size_t hash_size)
{
    std::string out = "DIRC";
    put_32(out, 2);
    put_32(out, static_cast<std::uint32_t>(entries.size()));
    for (auto const& [path, mode] : entries) {
        std::size_t const start = out.size();
        out.append(24, '\0');
        put_32(out, mode);
        out.append(12 + hash_size, '\0');
        auto const length = std::min<std::size_t>(path.size(), 0xfff);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xff);
        out += path;
        do
            out += '\0';
        while ((out.size() - start) % 8 != 0);
    }
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t const hash_size = data[0] & 1 ? 32 : 20;
    std::string_view const index(reinterpret_cast<char const*>(data + 1), size - 1);
    Entries entries;
    bool const whole = quorvex::git::read_index_entries(index, hash_size, [&](std::string_view path, std::uint32_t mode) {
        fuzz::check(!path.empty() && path.front() != '/', "an empty or absolute path");
        fuzz::check(path.find('\0') == std::string_view::npos, "a path with a NUL");
        entries.emplace_back(path, mode);
        return true;
    });
    if (index.size() >= 12) {
        auto const* bytes = reinterpret_cast<unsigned char const*>(index.data());
        std::uint32_t const count = (std::uint32_t { bytes[8] } << 24) | (bytes[9] << 16) | (bytes[10] << 8) | bytes[11];
        fuzz::check(entries.size() <= count, "more entries than the header counts");
        if (whole)
            fuzz::check(entries.size() == count, "a whole index with fewer entries than the header counts");
    }
    if (!whole)
        return 0;
    Entries again;
    bool const read_back = quorvex::git::read_index_entries(version_2_index(entries, hash_size), hash_size,
                                                             [&](std::string_view path, std::uint32_t mode) {
                                                                 again.emplace_back(path, mode);
                                                                 return true;
                                                             });
    fuzz::check(read_back && again == entries, "entries written back read differently");

    // A visitor that stops ends the read at once.
    std::size_t visits = 0;
    if (!entries.empty())
        fuzz::check(!quorvex::git::read_index_entries(index, hash_size, [&](std::string_view, std::uint32_t) { return ++visits < 1; })
                  && visits == 1,
              "the read went on after the visitor stopped");
    return 0;
}
