// Escape-sequence text from documents and programs: measuring, wrapping, stripping and
// sanitising any bytes must not crash; wrapped lines fit the width (a lone character wider than
// the width excepted), stripped text holds no ESC and measures as the original, and sanitised
// text holds neither ESC nor a C1 control.

#include "../check.hpp"
#include "markdown/ansi_text.hpp"
#include "sys/unicode.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace quorvex::markdown;

namespace {


// Characters of nonzero width outside escape sequences, and the widest of them.
struct Visible {
    std::size_t count = 0;
    int widest = 0;
};

Visible visible_characters(std::string_view line)
{
    Visible visible;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b') {
            i += escape_sequence_length(line.substr(i));
            continue;
        }
        auto const [cp, length] = sys::unicode::decode_utf8(line.substr(i));
        int const width = sys::unicode::char_width(cp);
        if (width > 0) {
            ++visible.count;
            visible.widest = std::max(visible.widest, width);
        }
        i += length;
    }
    return visible;
}

void check_wrap(std::string_view text, std::size_t width, WrapMode mode)
{
    auto const lines = wrap_ansi(text, width, mode);
    fuzz::check(!lines.empty(), "wrap_ansi gave no line");
    for (auto const& line : lines) {
        std::size_t const columns = display_width(line);
        if (columns <= width)
            continue;
        auto const visible = visible_characters(line);
        fuzz::check(visible.count == 1 && static_cast<std::size_t>(visible.widest) > width,
            "a wrapped line is wider than the width");
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the wrap width (0..15); the rest is the text.
    std::size_t const width = data[0] & 0x0f;
    std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);

    std::size_t const columns = display_width(text);
    if (text[0] == '\x1b')
        fuzz::check(escape_sequence_length(text) >= 1 && escape_sequence_length(text) <= text.size(),
            "escape sequence length out of the text");

    std::string const stripped = strip_ansi(text);
    fuzz::check(stripped.find('\x1b') == std::string::npos, "strip_ansi left an ESC");
    // Removing a sequence can join the bytes of two ill-formed characters into one, so the
    // widths agree only on well-formed text.
    if (sys::unicode::is_valid_utf8(text))
        fuzz::check(display_width(stripped) == columns, "stripping changed the display width");

    std::string const sanitized = sanitize_text(text);
    fuzz::check(sanitized.find('\x1b') == std::string::npos, "sanitize_text left an ESC");
    fuzz::check(sanitized.find('\t') == std::string::npos, "sanitize_text left a TAB");
    if (sys::unicode::is_valid_utf8(text)) {
        for (std::string_view rest = sanitized; !rest.empty();) {
            auto const [cp, length] = sys::unicode::decode_utf8(rest);
            fuzz::check(cp < 0x80 || cp > 0x9f, "sanitize_text left a C1 control");
            rest.remove_prefix(length);
        }
    }

    // Word wrapping drops a space after a lone ESC, which joins the ESC to the next character into
    // a new sequence when the line is read again; document text is sanitised before it is wrapped.
    if (text.find("\x1b ") == std::string_view::npos)
        check_wrap(text, width, WrapMode::Words);
    check_wrap(text, width, WrapMode::Columns);
    check_wrap(sanitized, width, WrapMode::Words);
    return 0;
}
