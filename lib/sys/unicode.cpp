#include "sys/unicode.hpp"

#include <utf8proc.h>

namespace sys::unicode {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}

Decoded decode_utf8(std::string_view text)
{
    if (text.empty())
        return { replacement_character, 0 };
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    unsigned char const lead = bytes[0];
    if (lead < 0x80)
        return { lead, 1 };

    // The allowed range of the second byte depends on the lead byte (Unicode table 3-7); this is
    // what makes overlongs and surrogates fail at the second byte, as maximal subparts require.
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return { replacement_character, 1 };
    }

    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= text.size())
            return { replacement_character, i };
        unsigned char const byte = bytes[i];
        if (i == 1 ? (byte < low || byte > high) : !is_continuation(byte))
            return { replacement_character, i };
        value = (value << 6) | (byte & 0x3F);
    }
    return { value, i };
}

void append_utf8(std::string& out, char32_t cp)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = replacement_character;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string to_valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto const [cp, length] = decode_utf8(bytes);
        if (cp == replacement_character && !bytes.starts_with("\xEF\xBF\xBD"))
            append_utf8(out, replacement_character);
        else
            out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const [cp, length] = decode_utf8(bytes);
        if (cp == replacement_character && !bytes.starts_with("\xEF\xBF\xBD"))
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

bool is_white_space(char32_t cp)
{
    switch (cp) {
    case 0x09 ... 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000 ... 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return false;
    }
}

std::string_view trim(std::string_view text)
{
    // Leading side: decode forwards.
    while (!text.empty()) {
        auto const [cp, length] = decode_utf8(text);
        if (!is_white_space(cp))
            break;
        text.remove_prefix(length);
    }
    // Trailing side: step back to the start of the last code point.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))
               && text.size() - start < 4)
            --start;
        auto const [cp, length] = decode_utf8(text.substr(start));
        if (start + length != text.size() || !is_white_space(cp))
            break;
        text.remove_suffix(length);
    }
    return text;
}

int char_width(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return 0;
    if (cp < 0x7F)
        return 1;
    int const width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    if (width > 0)
        return width;
    // utf8proc gives 0 to unassigned and private-use code points as well as to combining marks;
    // only real combining and format characters take no cell.
    auto const category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    switch (category) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
        return 0;
    default:
        return 1;
    }
}

}
