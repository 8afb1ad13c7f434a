#pragma once
// The escape-sequence parser: bytes in, calls on a performer out, no meaning attached. It is the
// state machine of DEC's VT500 series (ground, escape, CSI, DCS, OSC and the ignored strings SOS,
// PM and APC) with UTF-8 decoding in the ground state. All state lives in the parser, so a stream
// may be split at any byte: partial UTF-8 sequences and partial escape sequences carry over.
//
// Only 7-bit introducers are recognised (ESC [, ESC ], ...); raw bytes 0x80..0xFF are UTF-8.
// Malformed UTF-8 prints U+FFFD for each maximal subpart, as Unicode recommends.

#include "vt/params.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#    include <emmintrin.h>
#endif

namespace vt {

// What the parser calls. `print_ascii` receives whole runs of printable ASCII (0x20..0x7E), so
// that plain text reaches the terminal in one call; `print` receives every other printable
// character. OSC parameters are the body split at ';' (at most 16; the last keeps any further
// semicolons). A performer may stop the parser after a CSI or an ESC sequence by returning true
// from `should_pause`: after a synchronized update begins, or once the sequences have cost enough
// work that the terminal's lock should be let go.
template<class P>
concept Performer = requires(P& p, char32_t c, std::string_view text, std::uint8_t byte,
    Params const& params, Intermediates const& intermediates, bool flag,
    std::span<std::string_view const> osc) {
    p.print(c);
    p.print_ascii(text);
    p.execute(byte);
    p.esc_dispatch(intermediates, flag, byte);
    p.csi_dispatch(params, intermediates, flag, byte);
    p.osc_dispatch(osc, flag);
    p.hook(params, intermediates, flag, byte);
    p.put(byte);
    p.unhook();
};

class Parser {
public:
    // Longest OSC body kept; a longer one is dropped whole (its bytes are still consumed).
    static constexpr std::size_t max_osc_bytes = 4 * 1024 * 1024;
    static constexpr std::size_t max_osc_params = 16;

    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        OscEscape,
        SosPmApcString,
    };

    State state() const { return m_state; }

    // Feeds `bytes`; returns how many were consumed. That is all of them unless the performer
    // asked to pause, in which case the rest must be fed again later.
    template<Performer P>
    std::size_t advance(P& performer, std::string_view bytes)
    {
        std::size_t i = 0;
        std::size_t const n = bytes.size();
        // The CSI fast path reads digits without looking for the end of the buffer: it is given
        // the bytes up to the last one that is no digit, which stops every run of digits before it.
        std::size_t fast_end = n;
        while (fast_end > 0 && is_digit(static_cast<std::uint8_t>(bytes[fast_end - 1])))
            --fast_end;
        while (i < n) {
            if (m_state == State::Ground && m_utf8_needed == 0) {
                auto const byte = static_cast<std::uint8_t>(bytes[i]);
                // Colour output alternates escape sequences and short text: test for the ESC
                // before looking for a run of text that it would end at once.
                if (byte == 0x1b) {
                    if (i + 2 < fast_end && bytes[i + 1] == '[') {
                        bool pause = false;
                        std::size_t used = fast_csi(performer, bytes.substr(i, fast_end - i), pause);
                        if (used > 0) {
                            i += used;
                            if (pause)
                                return i;
                            continue;
                        }
                    }
                } else if (byte >= 0x80) {
                    std::size_t used = decode_utf8_run(performer, bytes.substr(i));
                    if (used > 0) {
                        i += used;
                        continue;
                    }
                } else if (std::size_t run = printable_ascii_run(bytes.data() + i, n - i); run > 0) {
                    performer.print_ascii(bytes.substr(i, run));
                    i += run;
                    continue;
                }
            }
            auto byte = static_cast<std::uint8_t>(bytes[i++]);
            if (advance_byte(performer, byte))
                return i;
        }
        return n;
    }

    // Length of the run of bytes 0x20..0x7E at the start of `data`.
    static std::size_t printable_ascii_run(char const* data, std::size_t size)
    {
        std::size_t i = 0;
#if defined(__SSE2__)
        // Signed compare: bytes 0x80..0xFF are negative, so "< 0x20" catches C0 and non-ASCII.
        __m128i const space = _mm_set1_epi8(0x20);
        __m128i const del = _mm_set1_epi8(0x7f);
        while (i + 16 <= size) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(data + i));
            __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del));
            int mask = _mm_movemask_epi8(stop);
            if (mask != 0)
                return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            i += 16;
        }
#endif
        while (i < size) {
            auto b = static_cast<std::uint8_t>(data[i]);
            if (b < 0x20 || b >= 0x7f)
                break;
            ++i;
        }
        return i;
    }

private:
    // Prints the complete, well-formed UTF-8 sequences at the start of `bytes` without going
    // through the byte state machine; returns the bytes used (0 when the first sequence is
    // malformed or cut off, which the state machine then handles).
    template<Performer P>
    std::size_t decode_utf8_run(P& performer, std::string_view bytes)
    {
        if constexpr (requires(std::u32string_view run) { performer.print_run(run); }) {
            // Decode into a small buffer and hand it over in pieces, so the performer can set up
            // once per run instead of once per character.
            char32_t buffer[128];
            std::size_t used = 0;
            while (used < bytes.size()) {
                Batch batch { buffer, 0 };
                std::size_t n = decode_utf8_into<true>(batch, bytes.substr(used), std::size(buffer));
                if (n == 0)
                    break;
                performer.print_run(std::u32string_view(buffer, batch.count));
                used += n;
            }
            return used;
        } else {
            return decode_utf8_into<false>(performer, bytes, bytes.size());
        }
    }

    struct Batch {
        char32_t* out;
        std::size_t count;
        void print(char32_t c) { out[count++] = c; }
    };

    // Decodes at most `limit` characters, calling `sink.print` for each. With `with_ascii`, short
    // runs of printable ASCII between them (the spaces and letters of mixed-script text) join the
    // run, so that a space does not end it and cost a fresh set-up; a longer ASCII run ends it and
    // goes to the vectorised ASCII path.
    template<bool with_ascii, class Sink>
    static std::size_t decode_utf8_into(Sink& performer, std::string_view bytes, std::size_t limit)
    {
        constexpr std::size_t ascii_run_limit = 8;
        auto const* data = reinterpret_cast<unsigned char const*>(bytes.data());
        std::size_t const n = bytes.size();
        std::size_t i = 0;
        std::size_t decoded = 0;
        std::size_t ascii_run = 0;
        while (i < n && decoded++ < limit) {
            unsigned char b0 = data[i];
            if (b0 < 0x80) {
                if (!with_ascii || b0 < 0x20 || b0 == 0x7f || ascii_run == ascii_run_limit)
                    break;
                ++ascii_run;
                performer.print(static_cast<char32_t>(b0));
                ++i;
                continue;
            }
            ascii_run = 0;
            if (b0 >= 0xc2 && b0 <= 0xdf) {
                if (i + 1 >= n || (data[i + 1] & 0xc0) != 0x80)
                    break;
                performer.print(static_cast<char32_t>(((b0 & 0x1f) << 6) | (data[i + 1] & 0x3f)));
                i += 2;
            } else if (b0 >= 0xe0 && b0 <= 0xef) {
                if (i + 2 >= n)
                    break;
                unsigned char b1 = data[i + 1];
                unsigned char lower = b0 == 0xe0 ? 0xa0 : 0x80;
                unsigned char upper = b0 == 0xed ? 0x9f : 0xbf;
                if (b1 < lower || b1 > upper || (data[i + 2] & 0xc0) != 0x80)
                    break;
                performer.print(static_cast<char32_t>(((b0 & 0x0f) << 12) | ((b1 & 0x3f) << 6) | (data[i + 2] & 0x3f)));
                i += 3;
            } else if (b0 >= 0xf0 && b0 <= 0xf4) {
                if (i + 3 >= n)
                    break;
                unsigned char b1 = data[i + 1];
                unsigned char lower = b0 == 0xf0 ? 0x90 : 0x80;
                unsigned char upper = b0 == 0xf4 ? 0x8f : 0xbf;
                if (b1 < lower || b1 > upper || (data[i + 2] & 0xc0) != 0x80 || (data[i + 3] & 0xc0) != 0x80)
                    break;
                performer.print(static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3f) << 12)
                    | ((data[i + 2] & 0x3f) << 6) | (data[i + 3] & 0x3f)));
                i += 4;
            } else {
                break;
            }
        }
        return i;
    }

    static bool is_digit(std::uint8_t byte) { return static_cast<unsigned>(byte - '0') <= 9; }

    // Reads a number of at most three digits at `data[at]` (none at all is 0, as an empty
    // parameter is) from the four bytes there, without a branch per digit: colour parameters
    // hold one to three digits in no order a predictor learns, and the loop's exit cost a
    // mispredicted branch for each of them. Returns how many digits it read into `value`, or 4
    // when it cannot tell (four digits or more, fewer than four bytes left, a big-endian
    // machine): the caller then reads the number a digit at a time.
    static std::size_t short_number(std::uint8_t const* data, std::size_t at, std::size_t size, std::uint64_t& value)
    {
        if constexpr (std::endian::native != std::endian::little) {
            return 4;
        } else {
            if (size - at < 4)
                return 4;
            std::uint32_t word;
            std::memcpy(&word, data + at, sizeof word);
            // A byte is a digit when its high nibble is 3 and stays 3 with 6 added (0x3a..0x3f
            // become 0x40..). A carry out of a byte of 0xfa or more reaches only later bytes,
            // and that byte is no digit itself, so the first non-digit is found right.
            std::uint32_t const high = word & 0xf0f0f0f0u;
            std::uint32_t const high_plus_six = (word + 0x06060606u) & 0xf0f0f0f0u;
            std::uint32_t const not_digit = (high ^ 0x30303030u) | (high_plus_six ^ 0x30303030u);
            if (not_digit == 0)
                return 4;
            auto const count = static_cast<std::size_t>(std::countr_zero(not_digit)) / 8;
            // The digits moved up so the last is the highest byte (the bytes after it leave the
            // word); then pairs of bytes make two-digit lanes, and the two lanes the number.
            auto const digits = static_cast<std::uint32_t>(std::uint64_t { word & 0x0f0f0f0fu } << (32 - 8 * count));
            std::uint32_t const pairs = (digits & 0x00ff00ffu) * 10 + ((digits >> 8) & 0x00ff00ffu);
            value = (pairs & 0xffffu) * 100 + (pairs >> 16);
            return count;
        }
    }
    // ';' or ':' (0x3b, 0x3a).
    static bool is_separator(std::uint8_t byte) { return (byte | 1) == ';'; }

    // Parses a whole CSI sequence that lies inside `bytes` (which starts with ESC '[' and ends
    // with a byte that is no digit) and dispatches it; returns the bytes used, or 0 to leave
    // anything unusual (controls inside, a sequence cut off by the end of the buffer, misplaced
    // markers, a run of digits too long to add up in a register) to the state machine, which
    // then reads it from the ESC again.
    template<Performer P>
    [[gnu::always_inline]] std::size_t fast_csi(P& performer, std::string_view bytes, bool& pause)
    {
        // The members only the state machine reads are cleared when it enters a sequence, which
        // it does from the ESC again when this returns 0.
        m_params.clear();
        m_intermediates.clear();
        m_ignore = false;
        auto const* data = reinterpret_cast<std::uint8_t const*>(bytes.data());
        std::size_t const n = bytes.size();
        std::size_t j = 2;
        std::uint8_t b = data[j];
        if (b >= 0x3c && b <= 0x3f) {
            collect(b);
            if (++j == n)
                return 0;
            b = data[j];
        }
        // Parameters are read a run of digits at a time, the value in a register, and stored whole:
        // the byte-wise helpers keep the parameter being read in members, which cost several stores
        // per digit. The run needs no bounds check (the last byte of `bytes` is no digit), and no
        // saturation per digit: 19 digits fit in 64 bits, and a value of more than four digits is
        // clamped to 65535 once, as the state machine saturates it. Same cap on the count; digits
        // after an intermediate byte or a misplaced marker still go back to the state machine.
        if (is_digit(b) || is_separator(b)) {
            bool joined = false;
            while (true) {
                std::size_t const start = j;
                std::uint64_t value = 0;
                if (std::size_t const digits = short_number(data, j, n, value); digits <= 3) {
                    j += digits;
                } else {
                    for (unsigned digit = b - '0'; digit <= 9; digit = data[++j] - '0')
                        value = value * 10 + digit;
                }
                b = data[j];
                if (j - start > 4) [[unlikely]] {
                    if (j - start > 19)
                        return 0;
                    value = std::min<std::uint64_t>(value, 0xffff);
                }
                if (m_params.full())
                    return 0;
                m_params.append(static_cast<std::uint16_t>(value), joined);
                if (!is_separator(b))
                    break;
                joined = b == ':';
                if (++j == n)
                    return 0;
                b = data[j];
            }
        }
        while (b >= 0x20 && b <= 0x2f) {
            collect(b);
            if (++j == n)
                return 0;
            b = data[j];
        }
        if (b < 0x40 || b > 0x7e)
            return 0;
        m_state = State::Ground;
        performer.csi_dispatch(m_params, m_intermediates, m_ignore, b);
        pause = wants_pause(performer);
        return j + 1;
    }

    template<Performer P>
    static bool wants_pause(P& performer)
    {
        if constexpr (requires { performer.should_pause(); })
            return performer.should_pause();
        return false;
    }

    template<Performer P>
    bool advance_byte(P& performer, std::uint8_t byte)
    {
        // Transitions from anywhere, except inside the strings, which end on their own terms.
        if (m_state != State::OscString && m_state != State::OscEscape
            && m_state != State::DcsPassthrough && m_state != State::SosPmApcString
            && m_state != State::DcsIgnore) {
            if (byte == 0x18 || byte == 0x1a) {
                flush_utf8(performer);
                performer.execute(byte);
                m_state = State::Ground;
                return false;
            }
            if (byte == 0x1b) {
                flush_utf8(performer);
                enter_escape();
                return false;
            }
        }

        switch (m_state) {
        case State::Ground:
            if (byte < 0x20) {
                flush_utf8(performer);
                performer.execute(byte);
            } else if (byte < 0x7f) {
                flush_utf8(performer);
                performer.print(static_cast<char32_t>(byte));
            } else if (byte == 0x7f) {
                flush_utf8(performer);
            } else {
                utf8_byte(performer, byte);
            }
            return false;

        case State::Escape:
            if (byte < 0x20) {
                performer.execute(byte);
            } else if (byte < 0x30) {
                collect(byte);
                m_state = State::EscapeIntermediate;
            } else if (byte == '[') {
                enter_csi();
            } else if (byte == ']') {
                enter_osc();
            } else if (byte == 'P') {
                enter_dcs();
            } else if (byte == 'X' || byte == '^' || byte == '_') {
                m_state = State::SosPmApcString;
            } else if (byte < 0x7f) {
                performer.esc_dispatch(m_intermediates, m_ignore, byte);
                m_state = State::Ground;
                return wants_pause(performer);
            }
            return false;

        case State::EscapeIntermediate:
            if (byte < 0x20) {
                performer.execute(byte);
            } else if (byte < 0x30) {
                collect(byte);
            } else if (byte < 0x7f) {
                performer.esc_dispatch(m_intermediates, m_ignore, byte);
                m_state = State::Ground;
                return wants_pause(performer);
            }
            return false;

        case State::CsiEntry:
        case State::CsiParam:
        case State::CsiIntermediate:
        case State::CsiIgnore:
            return csi_byte(performer, byte);

        case State::DcsEntry:
        case State::DcsParam:
        case State::DcsIntermediate:
            dcs_header_byte(performer, byte);
            return false;

        case State::DcsPassthrough:
            if (byte == 0x1b) {
                performer.unhook();
                enter_escape();
            } else if (byte == 0x18 || byte == 0x1a) {
                // A cancelled string is dropped unfinished, like an OSC: no unhook, so a request
                // cut off by CAN is not answered (as in xterm). The next hook starts afresh.
                m_state = State::Ground;
            } else if (byte != 0x7f) {
                performer.put(byte);
            }
            return false;

        case State::DcsIgnore:
        case State::SosPmApcString:
            if (byte == 0x1b)
                enter_escape();
            else if (byte == 0x18 || byte == 0x1a)
                m_state = State::Ground;
            return false;

        case State::OscString:
            if (byte == 0x07) {
                dispatch_osc(performer, true);
                m_state = State::Ground;
            } else if (byte == 0x1b) {
                m_state = State::OscEscape;
            } else if (byte == 0x18 || byte == 0x1a) {
                m_state = State::Ground;
            } else if (byte >= 0x20) {
                osc_put(byte);
            }
            return false;

        case State::OscEscape:
            if (byte == '\\') {
                dispatch_osc(performer, false);
                m_state = State::Ground;
                return false;
            }
            // Anything else abandons the command and is read as the byte after an ESC.
            enter_escape();
            return advance_byte(performer, byte);
        }
        return false;
    }

    template<Performer P>
    bool csi_byte(P& performer, std::uint8_t byte)
    {
        if (byte < 0x20) {
            performer.execute(byte);
            return false;
        }
        if (byte == 0x7f || byte >= 0x80)
            return false;
        if (m_state == State::CsiIgnore) {
            if (byte >= 0x40)
                m_state = State::Ground;
            return false;
        }
        if (byte >= 0x40) {
            m_state = State::Ground;
            if (!finish_param(true))
                return false;
            performer.csi_dispatch(m_params, m_intermediates, m_ignore, byte);
            return wants_pause(performer);
        }
        if (byte < 0x30) {
            collect(byte);
            m_state = State::CsiIntermediate;
            return false;
        }
        if (m_state == State::CsiIntermediate) {
            m_state = State::CsiIgnore;
            return false;
        }
        if (byte >= 0x3c) {
            // Private markers are only allowed first.
            if (m_state == State::CsiEntry) {
                collect(byte);
                m_state = State::CsiParam;
            } else {
                m_state = State::CsiIgnore;
            }
            return false;
        }
        m_state = State::CsiParam;
        if (!param_byte(byte))
            m_state = State::CsiIgnore;
        return false;
    }

    template<Performer P>
    void dcs_header_byte(P& performer, std::uint8_t byte)
    {
        if (byte < 0x20 || byte == 0x7f || byte >= 0x80)
            return;
        if (byte >= 0x40) {
            if (!finish_param(true)) {
                m_state = State::DcsIgnore;
                return;
            }
            performer.hook(m_params, m_intermediates, m_ignore, byte);
            m_state = State::DcsPassthrough;
            return;
        }
        if (byte < 0x30) {
            collect(byte);
            m_state = State::DcsIntermediate;
            return;
        }
        if (m_state == State::DcsIntermediate) {
            m_state = State::DcsIgnore;
            return;
        }
        if (byte >= 0x3c) {
            if (m_state == State::DcsEntry) {
                collect(byte);
                m_state = State::DcsParam;
            } else {
                m_state = State::DcsIgnore;
            }
            return;
        }
        m_state = State::DcsParam;
        if (!param_byte(byte))
            m_state = State::DcsIgnore;
    }

    // Digits, ';' and ':'; false when there are too many parameters.
    bool param_byte(std::uint8_t byte)
    {
        if (byte == ';' || byte == ':') {
            if (!finish_param(false))
                return false;
            m_next_is_sub = byte == ':';
            return true;
        }
        m_param_pending = true;
        std::uint32_t value = m_current_param * 10u + (byte - '0');
        m_current_param = value > 0xffff ? 0xffff : static_cast<std::uint16_t>(value);
        return true;
    }

    // Stores the parameter being read. A sequence that ends right after a separator gets a final
    // empty (zero) parameter, as "1;" means "1;0".
    bool finish_param(bool at_end)
    {
        if (at_end && !m_param_pending && !m_separator_seen)
            return true;
        if (m_params.full())
            return false;
        m_params.append(m_current_param, m_next_is_sub);
        m_current_param = 0;
        m_param_pending = false;
        m_separator_seen = true;
        m_next_is_sub = false;
        return true;
    }

    void collect(std::uint8_t byte)
    {
        if (!m_intermediates.push(static_cast<char>(byte)))
            m_ignore = true;
    }

    void clear_sequence()
    {
        m_params.clear();
        m_intermediates.clear();
        m_ignore = false;
        m_current_param = 0;
        m_param_pending = false;
        m_separator_seen = false;
        m_next_is_sub = false;
    }

    void enter_escape()
    {
        clear_sequence();
        m_state = State::Escape;
    }
    void enter_csi()
    {
        clear_sequence();
        m_state = State::CsiEntry;
    }
    void enter_dcs()
    {
        clear_sequence();
        m_state = State::DcsEntry;
    }
    void enter_osc()
    {
        m_osc.clear();
        m_osc_overflow = false;
        m_state = State::OscString;
    }

    void osc_put(std::uint8_t byte)
    {
        if (m_osc_overflow)
            return;
        if (m_osc.size() >= max_osc_bytes) {
            m_osc_overflow = true;
            m_osc.clear();
            m_osc.shrink_to_fit();
            return;
        }
        m_osc.push_back(static_cast<char>(byte));
    }

    template<Performer P>
    void dispatch_osc(P& performer, bool bell_terminated)
    {
        if (m_osc_overflow) {
            m_osc_overflow = false;
            return;
        }
        std::array<std::string_view, max_osc_params> params;
        std::size_t count = 0;
        std::string_view rest = m_osc;
        while (count + 1 < max_osc_params) {
            auto semicolon = rest.find(';');
            if (semicolon == std::string_view::npos)
                break;
            params[count++] = rest.substr(0, semicolon);
            rest.remove_prefix(semicolon + 1);
        }
        params[count++] = rest;
        performer.osc_dispatch(std::span<std::string_view const>(params.data(), count), bell_terminated);
        // Titles and clipboard payloads can be large; do not keep their capacity around.
        if (m_osc.capacity() > 4096) {
            m_osc.clear();
            m_osc.shrink_to_fit();
        }
    }

    // UTF-8 decoding with maximal subparts.
    template<Performer P>
    void utf8_byte(P& performer, std::uint8_t byte)
    {
        if (m_utf8_needed > 0) {
            if (byte >= m_utf8_lower && byte <= m_utf8_upper) {
                m_utf8_code = (m_utf8_code << 6) | (byte & 0x3f);
                m_utf8_lower = 0x80;
                m_utf8_upper = 0xbf;
                if (--m_utf8_needed == 0)
                    performer.print(m_utf8_code);
                return;
            }
            // The sequence so far is a maximal subpart; the byte starts afresh.
            m_utf8_needed = 0;
            performer.print(U'\uFFFD');
            if (byte < 0x80) {
                // Cannot happen from the ground path (ASCII never reaches here) but keep it total.
                performer.print(static_cast<char32_t>(byte));
                return;
            }
        }
        if (byte >= 0xc2 && byte <= 0xdf) {
            start_utf8(byte & 0x1f, 1, 0x80, 0xbf);
        } else if (byte >= 0xe0 && byte <= 0xef) {
            start_utf8(byte & 0x0f, 2, byte == 0xe0 ? 0xa0 : 0x80, byte == 0xed ? 0x9f : 0xbf);
        } else if (byte >= 0xf0 && byte <= 0xf4) {
            start_utf8(byte & 0x07, 3, byte == 0xf0 ? 0x90 : 0x80, byte == 0xf4 ? 0x8f : 0xbf);
        } else {
            performer.print(U'\uFFFD');
        }
    }

    void start_utf8(std::uint32_t bits, std::uint8_t needed, std::uint8_t lower, std::uint8_t upper)
    {
        m_utf8_code = bits;
        m_utf8_needed = needed;
        m_utf8_lower = lower;
        m_utf8_upper = upper;
    }

    // A sequence cut short by a control or an escape prints U+FFFD for what was read.
    template<Performer P>
    void flush_utf8(P& performer)
    {
        if (m_utf8_needed > 0) {
            m_utf8_needed = 0;
            performer.print(U'\uFFFD');
        }
    }

    State m_state = State::Ground;
    Params m_params;
    Intermediates m_intermediates;
    bool m_ignore = false;
    std::uint16_t m_current_param = 0;
    bool m_param_pending = false;
    bool m_separator_seen = false;
    bool m_next_is_sub = false;
    std::string m_osc;
    bool m_osc_overflow = false;
    char32_t m_utf8_code = 0;
    std::uint8_t m_utf8_needed = 0;
    std::uint8_t m_utf8_lower = 0x80;
    std::uint8_t m_utf8_upper = 0xbf;
};

}
