/*
 * Decodes, encodes, repairs and measures UTF-8 text and classifies single code points. The string
 * functions walk their input with one decoder, which reports malformed bytes as the replacement
 * character together with the number of bytes to skip, so they agree on where each character or
 * error ends. Classification takes character data from utf8proc, with a local table for alphabetic
 * marks and fixed exceptions for cell widths. The functions share no mutable state and can be
 * called in any order.
 */
#include "sys/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>

namespace sys::unicode {

namespace {

// True for bytes of the form 10xxxxxx, from 0x80 to 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Both ends are inclusive. The table below must stay sorted and free of overlaps, because
// is_alphabetic finds its range by binary search.
struct Range {
    char32_t first;
    char32_t last;
};

// Other_Alphabetic: the marks (mostly vowel signs of Indic and Southeast Asian scripts) that
// Unicode counts as alphabetic although their general category is Mn, Mc or So. utf8proc does
// not carry this property. Taken from PropList.txt of Unicode 14; the letters and letter
// numbers, the bulk of Alphabetic, come from utf8proc's own (newer) categories.
constexpr Range other_alphabetic[] = {
    { 0x345, 0x345 }, { 0x5B0, 0x5BD }, { 0x5BF, 0x5BF }, { 0x5C1, 0x5C2 }, { 0x5C4, 0x5C5 },
    { 0x5C7, 0x5C7 }, { 0x610, 0x61A }, { 0x64B, 0x657 }, { 0x659, 0x65F }, { 0x670, 0x670 },
    { 0x6D6, 0x6DC }, { 0x6E1, 0x6E4 }, { 0x6E7, 0x6E8 }, { 0x6ED, 0x6ED }, { 0x711, 0x711 },
    { 0x730, 0x73F }, { 0x7A6, 0x7B0 }, { 0x816, 0x817 }, { 0x81B, 0x823 }, { 0x825, 0x827 },
    { 0x829, 0x82C }, { 0x8D4, 0x8DF }, { 0x8E3, 0x8E9 }, { 0x8F0, 0x903 }, { 0x93A, 0x93B },
    { 0x93E, 0x94C }, { 0x94E, 0x94F }, { 0x955, 0x957 }, { 0x962, 0x963 }, { 0x981, 0x983 },
    { 0x9BE, 0x9C4 }, { 0x9C7, 0x9C8 }, { 0x9CB, 0x9CC }, { 0x9D7, 0x9D7 }, { 0x9E2, 0x9E3 },
    { 0xA01, 0xA03 }, { 0xA3E, 0xA42 }, { 0xA47, 0xA48 }, { 0xA4B, 0xA4C }, { 0xA51, 0xA51 },
    { 0xA70, 0xA71 }, { 0xA75, 0xA75 }, { 0xA81, 0xA83 }, { 0xABE, 0xAC5 }, { 0xAC7, 0xAC9 },
    { 0xACB, 0xACC }, { 0xAE2, 0xAE3 }, { 0xAFA, 0xAFC }, { 0xB01, 0xB03 }, { 0xB3E, 0xB44 },
    { 0xB47, 0xB48 }, { 0xB4B, 0xB4C }, { 0xB56, 0xB57 }, { 0xB62, 0xB63 }, { 0xB82, 0xB82 },
    { 0xBBE, 0xBC2 }, { 0xBC6, 0xBC8 }, { 0xBCA, 0xBCC }, { 0xBD7, 0xBD7 }, { 0xC00, 0xC03 },
    { 0xC3E, 0xC44 }, { 0xC46, 0xC48 }, { 0xC4A, 0xC4C }, { 0xC55, 0xC56 }, { 0xC62, 0xC63 },
    { 0xC81, 0xC83 }, { 0xCBE, 0xCC4 }, { 0xCC6, 0xCC8 }, { 0xCCA, 0xCCC }, { 0xCD5, 0xCD6 },
    { 0xCE2, 0xCE3 }, { 0xD00, 0xD03 }, { 0xD3E, 0xD44 }, { 0xD46, 0xD48 }, { 0xD4A, 0xD4C },
    { 0xD57, 0xD57 }, { 0xD62, 0xD63 }, { 0xD81, 0xD83 }, { 0xDCF, 0xDD4 }, { 0xDD6, 0xDD6 },
    { 0xDD8, 0xDDF }, { 0xDF2, 0xDF3 }, { 0xE31, 0xE31 }, { 0xE34, 0xE3A }, { 0xE4D, 0xE4D },
    { 0xEB1, 0xEB1 }, { 0xEB4, 0xEB9 }, { 0xEBB, 0xEBC }, { 0xECD, 0xECD }, { 0xF71, 0xF81 },
    { 0xF8D, 0xF97 }, { 0xF99, 0xFBC }, { 0x102B, 0x1036 }, { 0x1038, 0x1038 }, { 0x103B, 0x103E },
    { 0x1056, 0x1059 }, { 0x105E, 0x1060 }, { 0x1062, 0x1064 }, { 0x1067, 0x106D },
    { 0x1071, 0x1074 }, { 0x1082, 0x108D }, { 0x108F, 0x108F }, { 0x109A, 0x109D },
    { 0x1712, 0x1713 }, { 0x1732, 0x1733 }, { 0x1752, 0x1753 }, { 0x1772, 0x1773 },
    { 0x17B6, 0x17C8 }, { 0x1885, 0x1886 }, { 0x18A9, 0x18A9 }, { 0x1920, 0x192B },
    { 0x1930, 0x1938 }, { 0x1A17, 0x1A1B }, { 0x1A55, 0x1A5E }, { 0x1A61, 0x1A74 },
    { 0x1ABF, 0x1AC0 }, { 0x1ACC, 0x1ACE }, { 0x1B00, 0x1B04 }, { 0x1B35, 0x1B43 },
    { 0x1B80, 0x1B82 }, { 0x1BA1, 0x1BA9 }, { 0x1BAC, 0x1BAD }, { 0x1BE7, 0x1BF1 },
    { 0x1C24, 0x1C36 }, { 0x1DE7, 0x1DF4 }, { 0x24B6, 0x24E9 }, { 0x2DE0, 0x2DFF },
    { 0xA674, 0xA67B }, { 0xA69E, 0xA69F }, { 0xA802, 0xA802 }, { 0xA80B, 0xA80B },
    { 0xA823, 0xA827 }, { 0xA880, 0xA881 }, { 0xA8B4, 0xA8C3 }, { 0xA8C5, 0xA8C5 },
    { 0xA8FF, 0xA8FF }, { 0xA926, 0xA92A }, { 0xA947, 0xA952 }, { 0xA980, 0xA983 },
    { 0xA9B4, 0xA9BF }, { 0xA9E5, 0xA9E5 }, { 0xAA29, 0xAA36 }, { 0xAA43, 0xAA43 },
    { 0xAA4C, 0xAA4D }, { 0xAA7B, 0xAA7D }, { 0xAAB0, 0xAAB0 }, { 0xAAB2, 0xAAB4 },
    { 0xAAB7, 0xAAB8 }, { 0xAABE, 0xAABE }, { 0xAAEB, 0xAAEF }, { 0xAAF5, 0xAAF5 },
    { 0xABE3, 0xABEA }, { 0xFB1E, 0xFB1E }, { 0x10376, 0x1037A }, { 0x10A01, 0x10A03 },
    { 0x10A05, 0x10A06 }, { 0x10A0C, 0x10A0F }, { 0x10D24, 0x10D27 }, { 0x10EAB, 0x10EAC },
    { 0x11000, 0x11002 }, { 0x11038, 0x11045 }, { 0x11073, 0x11074 }, { 0x11082, 0x11082 },
    { 0x110B0, 0x110B8 }, { 0x110C2, 0x110C2 }, { 0x11100, 0x11102 }, { 0x11127, 0x11132 },
    { 0x11145, 0x11146 }, { 0x11180, 0x11182 }, { 0x111B3, 0x111BF }, { 0x111CE, 0x111CF },
    { 0x1122C, 0x11234 }, { 0x11237, 0x11237 }, { 0x1123E, 0x1123E }, { 0x112DF, 0x112E8 },
    { 0x11300, 0x11303 }, { 0x1133E, 0x11344 }, { 0x11347, 0x11348 }, { 0x1134B, 0x1134C },
    { 0x11357, 0x11357 }, { 0x11362, 0x11363 }, { 0x11435, 0x11441 }, { 0x11443, 0x11445 },
    { 0x114B0, 0x114C1 }, { 0x115AF, 0x115B5 }, { 0x115B8, 0x115BE }, { 0x115DC, 0x115DD },
    { 0x11630, 0x1163E }, { 0x11640, 0x11640 }, { 0x116AB, 0x116B5 }, { 0x1171D, 0x1172A },
    { 0x1182C, 0x11838 }, { 0x11930, 0x11935 }, { 0x11937, 0x11938 }, { 0x1193B, 0x1193C },
    { 0x11940, 0x11940 }, { 0x11942, 0x11942 }, { 0x119D1, 0x119D7 }, { 0x119DA, 0x119DF },
    { 0x119E4, 0x119E4 }, { 0x11A01, 0x11A0A }, { 0x11A35, 0x11A39 }, { 0x11A3B, 0x11A3E },
    { 0x11A51, 0x11A5B }, { 0x11A8A, 0x11A97 }, { 0x11C2F, 0x11C36 }, { 0x11C38, 0x11C3E },
    { 0x11C92, 0x11CA7 }, { 0x11CA9, 0x11CB6 }, { 0x11D31, 0x11D36 }, { 0x11D3A, 0x11D3A },
    { 0x11D3C, 0x11D3D }, { 0x11D3F, 0x11D41 }, { 0x11D43, 0x11D43 }, { 0x11D47, 0x11D47 },
    { 0x11D8A, 0x11D8E }, { 0x11D90, 0x11D91 }, { 0x11D93, 0x11D96 }, { 0x11EF3, 0x11EF6 },
    { 0x16F4F, 0x16F4F }, { 0x16F51, 0x16F87 }, { 0x16F8F, 0x16F92 }, { 0x16FF0, 0x16FF1 },
    { 0x1BC9E, 0x1BC9E }, { 0x1E000, 0x1E006 }, { 0x1E008, 0x1E018 }, { 0x1E01B, 0x1E021 },
    { 0x1E023, 0x1E024 }, { 0x1E026, 0x1E02A }, { 0x1E947, 0x1E947 }, { 0x1F130, 0x1F149 },
    { 0x1F150, 0x1F169 }, { 0x1F170, 0x1F189 },
};

// Both callers return early for values above 0x10FFFF, so the cast to a signed type does not
// change the number.
utf8proc_category_t category_of(char32_t cp)
{
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

}

// Returns one code point and the bytes it used. For malformed input the length covers the bad lead
// byte and the continuation bytes that still fitted, so a caller can skip that much and go on
// decoding.
Decoded decode_utf8(std::string_view text)
{
    // This is the only result of length 0. Loops that advance by the length must test for empty
    // text first, or they would not end.
    if (text.empty())
        return { replacement_character, 0 };
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    unsigned char const lead = bytes[0];
    if (lead < 0x80)
        return { lead, 1 };

    // The allowed range of the second byte depends on the lead byte (Unicode table 3-7); this is
    // what makes overlongs and surrogates fail at the second byte, as maximal subparts require.
    std::size_t need = 0;
    // These bounds apply to the second byte only; later bytes need just the continuation form.
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        // After E0, a second byte below A0 would encode something under U+0800, which fits in two
        // bytes. After ED, one above 9F would give a surrogate: ED A0 80 would be U+D800.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        // After F0, a second byte below 90 would encode something under U+10000. After F4, one
        // above 8F would go past U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A stray continuation byte, or a lead byte that starts no valid sequence, is skipped
        // alone.
        return { replacement_character, 1 };
    }

    std::size_t i = 1;
    // Each byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign, and the length is 3.
    for (; i <= need; ++i) {
        // Text that ends within a sequence yields one error for the rest: E2 82 at the end gives
        // length 2.
        if (i >= text.size())
            return { replacement_character, i };
        unsigned char const byte = bytes[i];
        // The offending byte is not consumed, as it may start the next character. In E2 41 the
        // error has length 1 and the A is decoded next.
        if (i == 1 ? (byte < low || byte > high) : !is_continuation(byte))
            return { replacement_character, i };
        value = (value << 6) | (byte & 0x3F);
    }
    return { value, i };
}

void append_utf8(std::string& out, char32_t cp)
{
    // Surrogates and values past the Unicode range have no UTF-8 form, so the output stays valid
    // whatever is passed in.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = replacement_character;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC splits into 0x2, 0x02 and 0x2C, which gives E2 82 AC, the reverse of the
        // decoder's steps.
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
    // A first estimate only: the result can be longer, since one bad byte turns into the three
    // bytes of U+FFFD.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto const [cp, length] = decode_utf8(bytes);
        // The decoder returns U+FFFD both for an error and for a properly encoded U+FFFD. Only the
        // three bytes EF BF BD at the front tell them apart.
        if (cp == replacement_character && !bytes.starts_with("\xEF\xBF\xBD"))
            append_utf8(out, replacement_character);
        else
            out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

// Gives text in which control characters show as symbols and cannot act on a terminal or break a
// line. Malformed bytes are replaced as in to_valid_utf8.
std::string to_visible_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto const [cp, length] = decode_utf8(bytes);
        // The control pictures lie in the same order as the controls: a newline, 0x0A, becomes
        // U+240A and an escape, 0x1B, becomes U+241B. DEL is outside that run and has its own
        // case.
        if (cp < 0x20)
            append_utf8(out, 0x2400 + cp);
        else if (cp == 0x7F)
            append_utf8(out, 0x2421);
        else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            append_utf8(out, replacement_character);
        // The embeddings, overrides and isolates reorder the text after them: a name holding
        // U+202E would show "txt.exe" as "exe.txt". The marks (U+200E, U+200F, U+061C) stay:
        // right-to-left text needs them, and they cannot reverse a run on their own.
        else if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
            append_utf8(out, replacement_character);
        else if (cp == replacement_character && !bytes.starts_with("\xEF\xBF\xBD"))
            append_utf8(out, replacement_character);
        else
            out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return out;
}

// Empty text is valid, and so is text that holds a properly encoded U+FFFD.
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

// Tells whether a code point might draw nothing, or nothing recognisable. The ordinary space is
// exempt, while other spaces such as U+00A0 count through their category.
bool may_show_blank(char32_t cp)
{
    if (cp == 0x20)
        return false;
    if (cp == 0x2800) // BRAILLE PATTERN BLANK, a symbol that draws nothing
        return true;
    auto const* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
    // Catches characters whose category looks harmless, such as the Hangul filler U+3164, which is
    // classed as a letter.
    if (property->ignorable)
        return true;
    switch (property->category) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    // Private-use and unassigned code points have no agreed glyph, so whether they show anything
    // depends on the font.
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    default:
        return false;
    }
}

// A fixed list that needs no lookup. The zero width space U+200B is not in it, so trim leaves it
// in place.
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

// Returns a view into the caller's text, so it is valid only as long as that text is. Malformed
// bytes decode to U+FFFD, which is not white space, and so they stop the trimming on either side.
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
        // Steps back over continuation bytes, to at most four bytes from the end, the longest
        // sequence. For "a" followed by E3 80 80 (U+3000), start moves from 3 to 1, where decoding
        // gives length 3 and reaches the end, so the space is removed.
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))
               && text.size() - start < 4)
            --start;
        auto const [cp, length] = decode_utf8(text.substr(start));
        // If decoding stops short of the end, the last bytes are not one whole character and the
        // text is left as it is.
        if (start + length != text.size() || !is_white_space(cp))
            break;
        text.remove_suffix(length);
    }
    return text;
}

// Returns the number of terminal cells. The order matters: the exceptions must come before the
// utf8proc lookup, or its answer would win for those code points.
int char_width(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return 0;
    if (cp < 0x7F)
        return 1;
    // Where programs measure with glibc's wcwidth and utf8proc's data says otherwise, the
    // terminal follows glibc, or lines drawn by those programs would be misplaced:
    // conjoining Hangul vowels and finals join the syllable their leading consonant starts;
    if ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FB))
        return 0;
    // prepended concatenation marks (Arabic number signs and the like) are visible signs;
    if ((cp >= 0x0600 && cp <= 0x0605) || cp == 0x06DD || cp == 0x070F || cp == 0x0890 || cp == 0x0891
        || cp == 0x08E2 || cp == 0x110BD || cp == 0x110CD)
        return 1;
    // and the circled numbers on black squares and the Yijing hexagrams are wide.
    if ((cp >= 0x3248 && cp <= 0x324F) || (cp >= 0x4DC0 && cp <= 0x4DFF))
        return 2;
    // A positive width is final. Zero is ambiguous, so the category decides below.
    int const width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    if (width > 0)
        return width;
    // utf8proc gives 0 to unassigned and private-use code points as well as to combining marks;
    // only real combining and format characters take no cell.
    auto const category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    // The combining accent U+0301 gets 0, while the private-use U+E000 gets 1. Spacing marks are
    // not listed, so they take a cell even when utf8proc reports none.
    switch (category) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
        return 0;
    default:
        return 1;
    }
}

// Maps one code point to one code point and returns values outside Unicode unchanged. Use
// append_lowercase where a longer mapping matters.
char32_t to_lowercase(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= U'A' && cp <= U'Z') ? cp + 0x20 : cp;
    if (cp > 0x10FFFF)
        return cp;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

void append_lowercase(std::u32string& out, char32_t cp)
{
    // SpecialCasing.txt has exactly one unconditional lowercase mapping longer than one
    // character; every other character lowercases to its simple mapping.
    if (cp == U'\u0130') {
        // The simple mapping of U+0130 is a plain i, which would lose the dot; the combining dot
        // above keeps it. The output can thus be longer than the input.
        out += U'i';
        out += U'\u0307';
        return;
    }
    out += to_lowercase(cp);
}

bool is_alphabetic(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
    if (cp > 0x10FFFF)
        return false;
    // Letters and letter numbers are settled by category alone. Only the rest goes on to the table
    // of marks.
    switch (category_of(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
        return true;
    default:
        break;
    }
    // Finds the first range that starts after cp, so the range before it is the only one that can
    // hold cp. For U+05BE that is 5B0 to 5BD, which ends too early, so the answer is false; U+05B5
    // falls within it.
    auto const* const after
        = std::upper_bound(std::begin(other_alphabetic), std::end(other_alphabetic), cp,
                           [](char32_t value, Range const& range) { return value < range.first; });
    // Below U+0345 there is no earlier range, and std::prev must not be applied to the start of
    // the table.
    return after != std::begin(other_alphabetic) && cp <= std::prev(after)->last;
}

bool is_numeric(char32_t cp)
{
    if (cp < 0x80)
        return cp >= U'0' && cp <= U'9';
    if (cp > 0x10FFFF)
        return false;
    // Covers more than decimal digits: the fraction ½ and the Roman numeral Ⅷ count too. Letter
    // numbers such as Ⅷ are also alphabetic.
    switch (category_of(cp)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

// Each malformed sequence counts as one, so the count equals that of the text to_valid_utf8 would
// make.
std::size_t code_point_count(std::string_view text)
{
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII needs no decoding; this is the common case for paths and commands.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else {
            // The rest of the text is not empty here, so the length is at least 1 and the loop
            // moves on.
            i += decode_utf8(text.substr(i)).length;
        }
        ++count;
    }
    return count;
}

// Turns a code point index into a byte position, stepping exactly as code_point_count does. In
// "aéb" index 2 gives 3, since é takes two bytes. An index past the end gives the size of the
// text.
std::size_t byte_offset(std::string_view text, std::size_t index)
{
    std::size_t i = 0;
    for (; index > 0 && i < text.size(); --index) {
        if (static_cast<unsigned char>(text[i]) < 0x80)
            ++i;
        else
            i += decode_utf8(text.substr(i)).length;
    }
    return i;
}

}
