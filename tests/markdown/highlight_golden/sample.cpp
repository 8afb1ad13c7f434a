/*
 * Offers the highlighter's golden test a spread of C++ syntax to colour, among it a macro, a
 * template, digit separators, a raw string and a lambda; its text is read as data, so any edit
 * changes the expected output.
 */
#include <vector>
#include "local.hpp"
#define TWICE(x) ((x) * 2)

namespace demo {

/* A block comment
   over several lines */
template<typename T>
class Counter : public Base<T> {
public:
    explicit Counter(int start) noexcept : m_value(start) { }
    [[nodiscard]] int value() const { return m_value; } // the value
    virtual ~Counter() = default;
    static constexpr auto limit = 0x7fff'ffffu;

private:
    int m_value { 0 };
};

auto sum(std::vector<int> const& v) -> long
{
    long total = 0;
    for (int x : v)
        total += TWICE(x) >> 1;
    if (total < 0 && !v.empty())
        throw std::runtime_error("negative: " + std::to_string(total));
    char const* raw = R"(raw \n text)";
    auto lambda = [&, total](auto y) mutable { return y * total; };
    return static_cast<long>(lambda(3.5e-2f));
}

}
