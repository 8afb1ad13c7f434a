#pragma once
// Parameters of a control sequence: up to 32 numbers, grouped where colons join sub-parameters
// ("4:3" is one group of two, "1;4" two groups of one). Values saturate at 65535; an empty
// parameter is 0, which every control function reads as its default.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

class Params {
public:
    static constexpr std::size_t max_count = 32;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    bool full() const { return m_count == max_count; }

    // Number of groups (top-level parameters).
    std::size_t group_count() const { return m_count - static_cast<std::size_t>(std::popcount(m_joined)); }
    // Whether no colon joined any values: then every group is one value and `values` lists them.
    bool flat() const { return m_joined == 0; }
    // All values side by side, sub-parameters included.
    std::span<std::uint16_t const> values() const { return { m_values.data(), m_count }; }

    // Iterates over the groups, each a span of its values (the parameter, then its sub-parameters).
    class Iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = std::span<std::uint16_t const>;
        Iterator() = default;
        Iterator(Params const* params, std::size_t index)
            : m_params(params)
            , m_index(index)
        {
        }
        std::span<std::uint16_t const> operator*() const
        {
            return { m_params->m_values.data() + m_index, m_params->group_length(m_index) };
        }
        Iterator& operator++()
        {
            m_index += m_params->group_length(m_index);
            return *this;
        }
        bool operator==(Iterator const& other) const { return m_index == other.m_index; }

        Iterator operator++(int)
        {
            Iterator old = *this;
            ++*this;
            return old;
        }

    private:
        Params const* m_params = nullptr;
        std::size_t m_index = 0;
    };
    Iterator begin() const { return { this, 0 }; }
    Iterator end() const { return { this, m_count }; }

    // The first value of group `index`, or `fallback` when absent or 0.
    std::uint16_t get(std::size_t group, std::uint16_t fallback) const
    {
        if (flat()) {
            std::uint16_t const value = group < m_count ? m_values[group] : 0;
            return value == 0 ? fallback : value;
        }
        std::size_t i = 0;
        for (auto it = begin(); it != end(); ++it, ++i) {
            if (i == group) {
                auto value = (*it)[0];
                return value == 0 ? fallback : value;
            }
        }
        return fallback;
    }

    // The first value of group `index`, 0 when absent (for modes, where 0 is not a default).
    std::uint16_t raw(std::size_t group) const { return get(group, 0); }

    // Building, for the parser. The caller checks `full` first.
    void clear()
    {
        m_count = 0;
        m_joined = 0;
    }
    // Appends a value: a parameter that starts a new group or, when `joined`, a sub-parameter of
    // the current group (the first value always starts one).
    void append(std::uint16_t value, bool joined)
    {
        m_joined |= (std::uint64_t { joined } << m_count) & ~std::uint64_t { 1 };
        m_values[m_count++] = value;
    }

private:
    // Values from `index` that belong to the group starting there.
    std::size_t group_length(std::size_t index) const
    {
        return 1 + static_cast<std::size_t>(std::countr_one(m_joined >> (index + 1)));
    }

    std::array<std::uint16_t, max_count> m_values {};
    std::size_t m_count = 0;
    // Bit i set: value i is a sub-parameter, joined by a colon to the value before it. Building a
    // parameter is then one store of its value, which the digit loops of colour output do often.
    std::uint64_t m_joined = 0;
    static_assert(max_count <= 64, "one bit of m_joined per value");
};

// Intermediate bytes (0x20..0x2F) and private markers (< = > ?) of a sequence; at most two kept.
class Intermediates {
public:
    static constexpr std::size_t max_count = 2;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    char operator[](std::size_t i) const { return m_bytes[i]; }
    // First byte or 0.
    char first() const { return m_count ? m_bytes[0] : 0; }
    bool operator==(std::string_view text) const
    {
        return text.size() == m_count && std::string_view(m_bytes.data(), m_count) == text;
    }
    std::string_view view() const { return { m_bytes.data(), m_count }; }

    void clear() { m_count = 0; }
    // False when full: the sequence is then dispatched with its ignore flag set.
    bool push(char byte)
    {
        if (m_count == max_count)
            return false;
        m_bytes[m_count++] = byte;
        return true;
    }

private:
    std::array<char, max_count> m_bytes {};
    std::size_t m_count = 0;
};

}
