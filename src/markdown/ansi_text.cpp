#include "markdown/ansi_text.hpp"

#include "sys/unicode.hpp"

#include <optional>

namespace quorvex::markdown {

namespace {

constexpr char escape = '\x1b';
constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view escape_symbol = "\u241B";
constexpr std::string_view replacement = "\uFFFD";

// Byte length of the character at the start of `text` (not empty), and its width.
struct Character {
    std::size_t length;
    int width;
};

Character character_at(std::string_view text)
{
    auto const byte = static_cast<unsigned char>(text[0]);
    // Printable ASCII, most of any document, is one column without a table lookup.
    if (byte >= 0x20 && byte < 0x7F)
        return { 1, 1 };
    if (byte < 0x80)
        return { 1, sys::unicode::char_width(byte) };
    auto const [cp, length] = sys::unicode::decode_utf8(text);
    return { length, sys::unicode::char_width(cp) };
}

bool is_sgr(std::string_view sequence)
{
    return sequence.size() >= 3 && sequence.starts_with("\x1b[") && sequence.back() == 'm';
}

// Builds the lines of wrap_ansi; one instance per call.
class Wrapper {
public:
    Wrapper(std::size_t width, WrapMode mode)
        : m_width(width)
        , m_mode(mode)
    {
    }

    void take_escape_sequence(std::string_view sequence)
    {
        if (sequence == reset)
            m_active_styles.clear();
        else if (is_sgr(sequence))
            m_active_styles.append(sequence);
        m_line.append(sequence);
    }

    void take_line_feed() { end_line(); }

    void take_space()
    {
        if (m_mode == WrapMode::Columns) {
            take_character(" ", 1);
            return;
        }
        if (m_columns == 0)
            return; // no line starts with a space
        if (m_columns + 1 > m_width) {
            end_line(); // the space is where this line breaks; it is dropped
            return;
        }
        m_break = Break { m_line.size(), m_active_styles, m_columns };
        m_line.push_back(' ');
        ++m_columns;
    }

    void take_character(std::string_view bytes, std::size_t width)
    {
        if (m_columns > 0 && m_columns + width > m_width && !(m_break && carry_after_break(width)))
            end_line();
        m_line.append(bytes);
        m_columns += width;
    }

    std::vector<std::string> finish()
    {
        // A last line with nothing visible (empty, or only escape sequences) is dropped, unless it
        // would leave no line at all.
        if (m_lines.empty() || display_width(m_line) > 0)
            m_lines.push_back(std::move(m_line));
        return std::move(m_lines);
    }

private:
    // The last space kept on the current line: where the line may break.
    struct Break {
        std::size_t position; // byte offset of the space in the line
        std::string active_styles; // the styles active at the space
        std::size_t columns; // the line's width before the space
    };

    void end_line()
    {
        if (!m_active_styles.empty())
            m_line.append(reset);
        m_lines.push_back(std::move(m_line));
        m_line = m_active_styles;
        m_columns = 0;
        m_break.reset();
    }

    // Breaks the line at the last space: the words after it move to a new line that starts with
    // the styles active at the space. Returns whether a character `width` wide now fits.
    bool carry_after_break(std::size_t width)
    {
        Break const at = std::move(*m_break);
        m_break.reset();
        std::string carried = m_line.substr(at.position + 1);
        m_line.resize(at.position);
        if (!at.active_styles.empty())
            m_line.append(reset);
        m_lines.push_back(std::move(m_line));
        m_line = at.active_styles;
        m_line.append(carried);
        m_columns -= at.columns + 1;
        return m_columns == 0 || m_columns + width <= m_width;
    }

    std::size_t m_width;
    WrapMode m_mode;
    std::vector<std::string> m_lines;
    std::string m_line;
    std::size_t m_columns = 0;
    std::string m_active_styles; // the SGR sequences seen since the last reset, in order
    std::optional<Break> m_break;
};

}

std::size_t escape_sequence_length(std::string_view text)
{
    if (text.size() < 2)
        return text.size();
    if (text[1] == '[') {
        for (std::size_t i = 2; i < text.size(); ++i) {
            auto const byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x40 && byte <= 0x7E)
                return i + 1;
        }
        return text.size();
    }
    if (text[1] == ']') {
        auto const terminator = text.find("\x1b\\", 2);
        return terminator == std::string_view::npos ? text.size() : terminator + 2;
    }
    return 1;
}

std::size_t display_width(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == escape) {
            i += escape_sequence_length(text.substr(i));
            continue;
        }
        auto const character = character_at(text.substr(i));
        width += static_cast<std::size_t>(character.width);
        i += character.length;
    }
    return width;
}

std::vector<std::string> wrap_ansi(std::string_view text, std::size_t width, WrapMode mode)
{
    Wrapper wrapper(width, mode);
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == escape) {
            std::size_t const length = escape_sequence_length(text.substr(i));
            wrapper.take_escape_sequence(text.substr(i, length));
            i += length;
        } else if (text[i] == '\n') {
            wrapper.take_line_feed();
            ++i;
        } else if (text[i] == ' ') {
            wrapper.take_space();
            ++i;
        } else {
            auto const character = character_at(text.substr(i));
            wrapper.take_character(
                text.substr(i, character.length), static_cast<std::size_t>(character.width));
            i += character.length;
        }
    }
    return wrapper.finish();
}

std::string sanitize_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == escape) {
            out.append(escape_symbol);
        } else if (c == '\t') {
            out.append("    ");
        } else if (c == '\xC2' && i + 1 < text.size()
            && static_cast<unsigned char>(text[i + 1]) <= 0x9F
            && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            // A C1 control (U+0080..U+009F, C2 80..C2 9F in UTF-8) acts as a control in a
            // terminal that reads 8-bit controls in UTF-8 (CSI as U+009B, reverse index as
            // U+008D); document text must not.
            out.append(replacement);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string strip_ansi(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == escape) {
            i += escape_sequence_length(text.substr(i));
            continue;
        }
        auto const next_escape = text.find(escape, i);
        std::size_t const end = next_escape == std::string_view::npos ? text.size() : next_escape;
        out.append(text.substr(i, end - i));
        i = end;
    }
    return out;
}

}
