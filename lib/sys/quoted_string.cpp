/*
 * Appends one escaped, double-quoted string to the caller's buffer in a single pass over the
 * bytes, leaving what the buffer already held in front of it.
 */
#include "sys/quoted_string.hpp"

namespace sys {

void append_quoted(std::string& out, std::string_view text, QuotedFormat format)
{
    char const* const hex = format == QuotedFormat::Json ? "0123456789abcdef" : "0123456789ABCDEF";
    bool const escape_delete = format == QuotedFormat::Toml;
    out.push_back('"');
    for (char const c : text) {
        // Where char is signed, 0xC3 is negative: it would pass the test for control bytes and
        // index `hex` out of range.
        auto const byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20 || (byte == 0x7f && escape_delete)) {
                out += "\\u00";
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

}
