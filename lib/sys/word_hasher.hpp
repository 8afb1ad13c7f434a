#pragma once
// A small, fast 64-bit hash fed a word at a time, for in-memory caches keyed by what a value was
// made from (shaped lines, laid-out rows). Not for anything stored or compared across runs, and
// collisions must be harmless: the caches compare the content as well.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace sys {

class WordHasher {
public:
    void add(std::uint64_t value)
    {
        m_state = std::rotl((m_state ^ value) * 0x9e3779b97f4a7c15ull, 29) * 0xbf58476d1ce4e5b9ull;
    }
    void add_float(float value) { add(std::bit_cast<std::uint32_t>(value)); }
    // The object's bytes, padding included: use it on types without padding.
    template<typename T>
    void add_object(T const& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        add_bytes({ reinterpret_cast<char const*>(&value), sizeof value });
    }
    void add_bytes(std::string_view bytes)
    {
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, 8);
            add(word);
        }
        std::uint64_t tail = 0;
        if (i < bytes.size())
            std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
        add(tail ^ (std::uint64_t { bytes.size() } << 56));
    }
    [[nodiscard]] std::uint64_t finish() const { return m_state ^ (m_state >> 31); }

private:
    std::uint64_t m_state { 0x243f6a8885a308d3ull };
};

}
