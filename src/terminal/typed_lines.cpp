#include "terminal/typed_lines.hpp"

#include <array>

namespace quorvex::terminal {

namespace {

constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_end = "\x1b[201~";
// Keypad Enter in application keypad mode.
constexpr std::string_view keypad_enter = "\x1bOM";

}

void TypedLines::line_ended()
{
    m_unsettled = true;
    m_serial_at_line = m_serial;
}

bool TypedLines::continue_escape(char byte)
{
    m_escape += byte;
    std::array<std::string_view, 3> const known { paste_start, paste_end, keypad_enter };
    for (auto const sequence : known) {
        if (m_escape == sequence) {
            if (sequence == paste_start)
                m_in_paste = true;
            else if (sequence == paste_end)
                m_in_paste = false;
            else if (!m_in_paste)
                line_ended();
            m_escape.clear();
            return true;
        }
    }
    for (auto const sequence : known) {
        if (sequence.starts_with(m_escape))
            return true;
    }
    // Not one of ours: the byte is looked at again on its own (a CR after an ESC is alt-Enter).
    m_escape.clear();
    return false;
}

void TypedLines::request_accepted()
{
    m_awaiting_prompt = true;
    m_serial_at_request = m_serial;
}

void TypedLines::written(std::string_view bytes, std::optional<char> interrupt)
{
    for (char const byte : bytes) {
        // A signal whatever came before it, a paste's start included: the line discipline acts on
        // it before the line editor reads anything.
        if (interrupt && byte == *interrupt) {
            m_escape.clear();
            line_ended();
            continue;
        }
        if (!m_escape.empty() && continue_escape(byte))
            continue;
        if (byte == '\x1b') {
            m_escape.assign(1, byte);
            continue;
        }
        // Within a bracketed paste a line break is text the line editor puts in the line.
        if (!m_in_paste && (byte == '\r' || byte == '\n' || byte == '\x0f'))
            line_ended();
    }
}

void TypedLines::prompt_started(std::optional<std::uint64_t> serial)
{
    m_primary = true;
    if (!serial)
        return;
    if (m_unsettled && *serial > m_serial_at_line)
        m_unsettled = false;
    if (m_awaiting_prompt && *serial > m_serial_at_request)
        m_awaiting_prompt = false;
    if (*serial > m_serial)
        m_serial = *serial;
}

void TypedLines::continuation_started()
{
    m_primary = false;
}

void TypedLines::input_started()
{
    if (m_primary)
        m_unsettled = false;
}

}
