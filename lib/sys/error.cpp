/*
 * Builds errors whose message reads outermost context first, joined by ": ".
 */
#include "sys/error.hpp"

#include <cstring>

namespace sys {

Error Error::from_errno(std::string_view what, int code)
{
    std::string message(what);
    message += ": ";
    message += std::strerror(code);
    return Error(std::move(message), code);
}

// Returns a new error with the same code, so callers can still test it.
Error Error::context(std::string_view context) const
{
    std::string message(context);
    message += ": ";
    message += m_message;
    return Error(std::move(message), m_code);
}

}
