#pragma once
// Error: the value that fallible calls return inside std::expected. It carries an errno-style
// code (0 when none applies) and a human message to which each level adds its context.

#include <expected>
#include <string>
#include <string_view>

namespace sys {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, int code = 0)
        : m_message(std::move(message))
        , m_code(code)
    {
    }

    // An error from the C library: `what` describes the call, `code` is errno.
    static Error from_errno(std::string_view what, int code);

    // Prefixes `context` to the message: "opening the pseudo-terminal: No such file".
    [[nodiscard]] Error context(std::string_view context) const;

    [[nodiscard]] std::string const& message() const { return m_message; }
    [[nodiscard]] int code() const { return m_code; }

private:
    std::string m_message;
    int m_code { 0 };
};

template<typename T>
using Result = std::expected<T, Error>;

}
