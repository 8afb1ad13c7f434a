/*
 * Feeds raw terminal output through the parser into a Dispatcher, which picks a Terminal method
 * for each printed run, control byte, ESC, CSI, OSC or DCS sequence. Processor::advance switches
 * between two modes: parsing directly, and, once a sequence has asked for a synchronized update,
 * storing raw bytes while it scans them for the end sequence. Dispatcher and Processor share the
 * latter's fields: the dispatcher raises m_sync_requested, should_pause then asks the parser to
 * stop, and advance opens the update before looking at the next byte. Stored bytes later go
 * through the same parser, with begin requests ignored and no work limit.
 */
#include "vt/processor.hpp"

#include "vt/terminal.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vt {

namespace {

// The part that the begin and end sequences have in common; the byte after it, 'h' or 'l', tells
// them apart.
constexpr std::string_view sync_prefix = "\x1b[?2026";
// Caps what `put` collects, so that an endless DCS string cannot grow the buffer.
constexpr std::size_t dcs_request_limit = 64;

// Kept in Processor::m_dcs_kind, a plain byte that starts at 0, so DcsNone has to stay the first
// value.
enum DcsKind : std::uint8_t { DcsNone, DcsStatusRequest };

// Reads a decimal number of one to five digits. The result counts only when `ok` is true: "65535"
// passes, while "65536", "", "+1" and "000001" all fail.
std::uint16_t parse_u16(std::string_view text, bool& ok)
{
    // Five digits give at most 99999, which fits `value` with room to spare. A longer text may
    // wrap in the loop below, but `ok` is already false by then.
    ok = !text.empty() && text.size() <= 5;
    std::uint32_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    }
    if (value > 0xffff)
        ok = false;
    return static_cast<std::uint16_t>(value);
}

}

// Turns parsed sequences into the terminal's named control functions.
class Dispatcher {
public:
    Dispatcher(Processor& processor, Terminal& terminal)
        : m_processor(processor)
        , m_terminal(terminal)
    {
    }

    // U+0080..U+009F decoded from UTF-8 are not C1 controls: those exist only as raw bytes in an
    // 8-bit stream, which this terminal does not read. Like xterm in UTF-8 mode, all 32 are dropped.
    static bool is_c1(char32_t c) { return c >= 0x80 && c < 0xa0; }

    void print(char32_t c)
    {
        if (!is_c1(c))
            m_terminal.input(c);
    }

    // Needs no C1 check: ASCII ends at 0x7f, below the range that is dropped.
    void print_ascii(std::string_view text) { m_terminal.input_ascii(text); }

    // Cuts the run at each C1 character and passes on the pieces between. For 'a', 'b', U+0085,
    // 'c' the terminal gets "ab" and then "c".
    void print_run(std::u32string_view text)
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (is_c1(text[i])) {
                // Equal when the run starts with a C1 character or two stand side by side; no
                // empty piece is sent then.
                if (i > start)
                    m_terminal.input_run(text.substr(start, i - start));
                start = i + 1;
            }
        }
        if (start < text.size())
            m_terminal.input_run(text.substr(start));
    }

    void execute(std::uint8_t byte)
    {
        // Even a control byte that does nothing else ends the reach of REP (CSI b), which repeats
        // only a character directly before it.
        m_terminal.forget_last_character();
        switch (byte) {
        case 0x07: m_terminal.bell(); break;
        case 0x08: m_terminal.backspace(); break;
        case 0x09: m_terminal.put_tab(1); break;
        // VT and FF act as a plain line feed.
        case 0x0a:
        case 0x0b:
        case 0x0c: m_terminal.linefeed(); break;
        case 0x0d: m_terminal.carriage_return(); break;
        case 0x0e: m_terminal.set_active_charset(1); break;
        case 0x0f: m_terminal.set_active_charset(0); break;
        case 0x1a: m_terminal.substitute(); break;
        // Other control bytes are dropped without being added to the unhandled count.
        default: break;
        }
    }

    void esc_dispatch(Intermediates const& intermediates, bool ignore, std::uint8_t final)
    {
        m_terminal.forget_last_character();
        // An ignored sequence still came between two characters, so the last one is forgotten
        // before this return.
        if (ignore)
            return;
        if (intermediates.empty()) {
            switch (final) {
            case '7': m_terminal.save_cursor(); break;
            case '8': m_terminal.restore_cursor(); break;
            case 'D': m_terminal.index(); break;
            case 'E': m_terminal.newline(); break;
            case 'H': m_terminal.set_horizontal_tabstop(); break;
            case 'M': m_terminal.reverse_index(); break;
            case 'Z': m_terminal.identify_terminal(0); break;
            case 'c': m_terminal.reset_state(); break;
            case '=': m_terminal.set_keypad_application_mode(true); break;
            case '>': m_terminal.set_keypad_application_mode(false); break;
            case 'N': m_terminal.single_shift(2); break;
            case 'O': m_terminal.single_shift(3); break;
            case 'n': m_terminal.set_active_charset(2); break;
            case 'o': m_terminal.set_active_charset(3); break;
            case '\\': break; // ST after a string that was passed over
            default: unhandled(); break;
            }
            return;
        }
        char first = intermediates[0];
        // '(' to '+' are consecutive codes that name the slots G0 to G3: ESC ) 0 gives slot 1 the
        // line-drawing set. Any final byte other than '0' selects ASCII.
        if (intermediates.size() == 1 && first >= '(' && first <= '+') {
            auto slot = static_cast<std::uint8_t>(first - '(');
            m_terminal.configure_charset(slot, final == '0' ? Charset::DecSpecialGraphics : Charset::Ascii);
            return;
        }
        if (intermediates == "#" && final == '8')
            m_terminal.screen_alignment_test();
    }

    // The other callbacks forget the last character first; here it happens last, because CSI b
    // still needs it inside csi_control.
    void csi_dispatch(Params const& params, Intermediates const& intermediates, bool ignore, std::uint8_t final)
    {
        // SGR comes every few bytes in colour output: straight to it, past the general checks.
        if (final == 'm' && intermediates.empty() && !ignore) {
            m_terminal.select_graphic_rendition(params);
            m_terminal.forget_last_character();
            return;
        }
        if (!ignore)
            csi_control(params, intermediates, final);
        // After REP too: a second REP has no graphic character directly before it.
        m_terminal.forget_last_character();
    }

    void csi_control(Params const& params, Intermediates const& intermediates, std::uint8_t final)
    {
        // Splits a leading private marker ('<', '=', '>' or '?') from the true intermediates. CSI
        // ? 25 $ p gives marker '?' and rest "$"; a marker of 0 means there was none.
        char marker = 0;
        std::string_view rest = intermediates.view();
        if (!rest.empty() && rest[0] >= '<' && rest[0] <= '?') {
            marker = rest[0];
            rest.remove_prefix(1);
        }
        // Colon sub-parameters belong to SGR alone; anywhere else the sequence is malformed and,
        // as in xterm, does nothing (ESC[5:3H must not move the cursor).
        bool const sgr = final == 'm' && marker == 0 && rest.empty();
        if (!sgr && !params.flat())
            return;
        // For counts and positions, where a missing parameter means 1. Where 0 has a meaning of
        // its own, as in the erase modes, the code reads `raw` instead.
        auto n = [&](std::size_t group = 0) -> std::size_t { return params.get(group, 1); };
        Terminal& t = m_terminal;

        // Sequences with intermediates end here whether known or not; otherwise CSI ! p or CSI SP
        // q would go on to the switches below, which look at the final byte alone.
        if (!rest.empty()) {
            if (rest == "$" && final == 'p') {
                t.report_mode(params.raw(0), marker == '?');
            } else if (rest == "!" && final == 'p' && marker == 0) {
                t.soft_reset();
            } else if (rest == " " && final == 'q' && marker == 0) {
                set_cursor_style(params.raw(0));
            } else if (rest == "\"" && final == 'q' && marker == 0) {
                // Only 1 turns protection on; any other value turns it off.
                t.set_protected(params.raw(0) == 1);
            }
            return;
        }

        switch (marker) {
        case 0:
            break;
        case '?':
            switch (final) {
            case 'h':
            case 'l':
                // One sequence may carry several modes, each applied in turn. In CSI ? 2026 ; 25 h
                // the update is requested and mode 25 is still set.
                for (auto group : params) {
                    if (group[0] == 2026) {
                        // An end ('l') that gets here has nothing to do: either no update is open,
                        // or it is the last part of the held output being applied. Mode 2026 never
                        // reaches set_mode.
                        if (final == 'h' && !m_processor.m_ignore_sync)
                            m_processor.m_sync_requested = true;
                        continue;
                    }
                    t.set_mode(group[0], true, final == 'h');
                }
                return;
            case 'J': t.clear_screen(clear_mode(params.raw(0)), true); return;
            case 'K': t.clear_line(line_clear_mode(params.raw(0)), true); return;
            case 'n': t.device_status(params.raw(0), true); return;
            case 'u': t.report_keyboard_mode(); return;
            default: unhandled(); return;
            }
        case '>':
            // Only DA2 itself, as in xterm: CSI > 1 c asks for nothing.
            if (final == 'c' && params.raw(0) == 0)
                t.identify_terminal('>');
            else if (final == 'u')
                t.push_keyboard_mode(params.raw(0));
            return;
        case '<':
            if (final == 'u')
                t.pop_keyboard_modes(n());
            return;
        case '=':
            if (final == 'u')
                t.set_keyboard_mode(params.raw(0), params.get(1, 1));
            else if (final == 'c' && params.raw(0) == 0)
                t.identify_terminal('=');
            return;
        default:
            return;
        }

        switch (final) {
        case '@': t.insert_blank_cells(n()); break;
        case 'A': t.move_up(n()); break;
        case 'B':
        case 'e': t.move_down(n()); break;
        case 'C':
        case 'a': t.move_forward(n()); break;
        case 'D': t.move_backward(n()); break;
        case 'E': t.move_down_and_cr(n()); break;
        case 'F': t.move_up_and_cr(n()); break;
        case 'G':
        // Positions count from 1 on the wire and from 0 in the terminal. The subtraction is
        // unsigned, so it relies on `n` not giving 0.
        case '`': t.goto_column(Column { n() - 1 }); break;
        case 'H':
        case 'f': t.goto_point(Line { static_cast<std::int32_t>(n(0)) - 1 }, Column { n(1) - 1 }); break;
        case 'I': t.put_tab(n()); break;
        case 'J': t.clear_screen(clear_mode(params.raw(0))); break;
        case 'K': t.clear_line(line_clear_mode(params.raw(0))); break;
        case 'L': t.insert_blank_lines(n()); break;
        case 'M': t.delete_lines(n()); break;
        case 'P': t.delete_chars(n()); break;
        case 'S': t.scroll_up(n()); break;
        case 'T':
            // With more parameters the same final byte stands for highlight mouse tracking, which
            // must not scroll the screen.
            if (params.group_count() <= 1)
                t.scroll_down(n());
            break;
        case 'X': t.erase_chars(n()); break;
        case 'Z': t.move_backward_tabs(n()); break;
        case 'b': t.repeat_last_character(n()); break;
        case 'c':
            if (params.raw(0) == 0)
                t.identify_terminal(0);
            break;
        case 'd': t.goto_line(Line { static_cast<std::int32_t>(n()) - 1 }); break;
        case 'g':
            if (params.raw(0) == 0)
                t.clear_tabs(TabClearMode::Current);
            else if (params.raw(0) == 3)
                t.clear_tabs(TabClearMode::All);
            break;
        case 'h':
        case 'l':
            for (auto group : params)
                t.set_mode(group[0], false, final == 'h');
            break;
        case 'm': t.select_graphic_rendition(params); break;
        case 'n': t.device_status(params.raw(0), false); break;
        case 'r':
            // A bottom of 0 is passed on as no value, so CSI 3;0r names only the top line, 3.
            t.set_scrolling_region(params.get(0, 1), params.raw(1) == 0 ? std::nullopt : std::optional<std::size_t>(params.raw(1)));
            break;
        case 's':
            // Parameters would set left and right margins (DECSLRM), which exist only in a mode
            // this terminal lacks; without it xterm saves the cursor whatever follows the CSI.
            t.save_cursor();
            break;
        case 't':
            switch (params.raw(0)) {
            case 14: t.request_text_area_size_pixels(); break;
            case 18: t.report_text_area_size_chars(); break;
            case 22: t.push_title(); break;
            case 23: t.pop_title(); break;
            default: break;
            }
            break;
        case 'u':
            // Bare CSI u is the counterpart of CSI s above; with parameters it does nothing.
            if (params.empty())
                t.restore_cursor();
            break;
        default:
            unhandled();
            break;
        }
    }

    void osc_dispatch(std::span<std::string_view const> params, bool bell_terminated)
    {
        m_terminal.forget_last_character();
        // Replies are given the terminator that the request used, BEL or ST.
        std::string_view terminator = bell_terminated ? "\a" : "\x1b\\";
        if (params.empty())
            return;
        std::string_view command = params[0];
        Terminal& t = m_terminal;
        if (command == "0" || command == "2") {
            if (params.size() < 2)
                return;
            // The parameters were split at every ';', but a title may contain some: "a;b" arrives
            // as two pieces and is joined again here.
            std::string title(params[1]);
            for (std::size_t i = 2; i < params.size(); ++i) {
                title += ';';
                title += params[i];
            }
            t.set_title(std::move(title));
        } else if (command == "4") {
            // Takes index and value in pairs and answers only queries. For 4;1;?;300;? colour 1 is
            // requested and 300 is passed over as out of range; an index without a value is left
            // out.
            for (std::size_t i = 1; i + 1 < params.size(); i += 2) {
                bool ok = false;
                auto index = parse_u16(params[i], ok);
                if (ok && index < 256 && params[i + 1] == "?")
                    t.request_color(index, terminator);
            }
        } else if (command == "8") {
            if (params.size() < 3)
                return;
            // A URI may hold ';' too, and is joined like a title.
            std::string uri(params[2]);
            for (std::size_t i = 3; i < params.size(); ++i) {
                uri += ';';
                uri += params[i];
            }
            std::string id;
            std::string_view attributes = params[1];
            // Attributes are key=value pairs separated by ':'. Only `id` is used, and the last one
            // wins if it is repeated.
            while (!attributes.empty()) {
                auto colon = attributes.find(':');
                std::string_view pair = attributes.substr(0, colon);
                if (pair.starts_with("id="))
                    id = pair.substr(3);
                if (colon == std::string_view::npos)
                    break;
                attributes.remove_prefix(colon + 1);
            }
            // An empty URI ends the current link.
            if (uri.empty())
                t.set_hyperlink(std::nullopt);
            else
                t.set_hyperlink(Hyperlink { std::move(id), std::move(uri) });
        } else if (command == "10" || command == "11" || command == "12") {
            // Colours 256, 257 and 258 follow the 256 indexed ones, and each further parameter
            // moves on to the next: 10;?;? asks for 256 and 257, while 12;?;? asks for 258 alone.
            std::size_t index = command == "10" ? 256 : command == "11" ? 257 : 258;
            for (std::size_t i = 1; i < params.size() && index <= 258; ++i, ++index) {
                if (params[i] == "?")
                    t.request_color(index, terminator);
            }
        } else if (command == "52") {
            if (params.size() < 3)
                return;
            ClipboardKind kind = ClipboardKind::Clipboard;
            // Only the first letter of the target counts: "p" and "s" choose the selection, while
            // an empty target or "cp" chooses the clipboard.
            if (!params[1].empty() && (params[1][0] == 'p' || params[1][0] == 's'))
                kind = ClipboardKind::Selection;
            if (params[2] == "?")
                t.clipboard_load(kind, terminator);
            else
                t.clipboard_store(kind, params[2]);
        } else if (command != "1" && command != "104" && command != "110" && command != "111" && command != "112") {
            unhandled();
        }
    }

    // Starts a DCS string by dropping whatever an earlier one left behind. Only DCS $ q, a status
    // request, is collected; for other kinds `put` discards each byte.
    void hook(Params const&, Intermediates const& intermediates, bool ignore, std::uint8_t final)
    {
        m_terminal.forget_last_character();
        m_processor.m_dcs.clear();
        m_processor.m_dcs_kind = DcsNone;
        if (!ignore && intermediates == "$" && final == 'q')
            m_processor.m_dcs_kind = DcsStatusRequest;
    }

    void put(std::uint8_t byte)
    {
        if (m_processor.m_dcs_kind != DcsNone && m_processor.m_dcs.size() < dcs_request_limit)
            m_processor.m_dcs.push_back(static_cast<char>(byte));
    }

    void unhook()
    {
        // The report has to come before the clear, as it reads the collected request.
        if (m_processor.m_dcs_kind == DcsStatusRequest)
            m_terminal.report_status_string(m_processor.m_dcs);
        m_processor.m_dcs.clear();
        m_processor.m_dcs_kind = DcsNone;
    }

    bool should_pause() const
    {
        // A requested update must stop the parser at once, since the bytes that follow belong in
        // the buffer and not on the screen. While held output is applied neither condition gets in
        // the way: requests are ignored and the limit is the largest value.
        return m_processor.m_sync_requested || m_terminal.work() >= m_processor.m_work_limit;
    }

private:
    // Sequences this terminal does not implement are counted, not silently lost, so that a
    // debugging session can see them (Processor::unhandled_count).
    void unhandled() { ++m_processor.m_unhandled; }

    static ClearMode clear_mode(std::uint16_t value)
    {
        // Zero and unknown values both erase below the cursor.
        switch (value) {
        case 1: return ClearMode::Above;
        case 2: return ClearMode::All;
        case 3: return ClearMode::Saved;
        default: return ClearMode::Below;
        }
    }

    static LineClearMode line_clear_mode(std::uint16_t value)
    {
        switch (value) {
        case 1: return LineClearMode::Left;
        case 2: return LineClearMode::All;
        default: return LineClearMode::Right;
        }
    }

    void set_cursor_style(std::uint16_t value)
    {
        // 0 and values past 6 pass no style at all, rather than one chosen here.
        if (value == 0 || value > 6) {
            m_terminal.set_cursor_style(std::nullopt);
            return;
        }
        CursorStyle style;
        // Styles come in pairs, the odd one blinking: 1 and 2 are blocks, 3 and 4 underlines, 5
        // and 6 beams. So 5 is a blinking beam and 4 a steady underline.
        style.blinking = value % 2 == 1;
        style.shape = value <= 2 ? CursorShape::Block : value <= 4 ? CursorShape::Underline : CursorShape::Beam;
        m_terminal.set_cursor_style(style);
    }

    // A Dispatcher lives for a single call, so anything that must outlast it, such as a
    // half-received DCS request, is kept in the Processor.
    Processor& m_processor;
    Terminal& m_terminal;
};

// Checks at compile time that the class still meets the parser's interface.
static_assert(Performer<Dispatcher>);

Processor::Processor() = default;
Processor::~Processor() = default;

std::optional<Processor::Clock::time_point> Processor::sync_deadline() const
{
    // m_sync_deadline keeps its old value after an update closes, so only the open flag tells
    // whether it means anything.
    if (!m_sync_open)
        return std::nullopt;
    return m_sync_deadline;
}

std::size_t Processor::advance(Terminal& terminal, std::string_view bytes, std::uint64_t work_limit)
{
    std::size_t const size = bytes.size();
    // Set on every call, because applying held output replaces it with no limit.
    m_work_limit = work_limit;
    // A loop, not recursion: a chunk may hold any number of begin/end pairs.
    while (!bytes.empty()) {
        if (!m_sync_open) {
            Dispatcher dispatcher(*this, terminal);
            std::size_t consumed = m_parser.advance(dispatcher, bytes);
            bytes.remove_prefix(consumed);
            // Tested before the work limit: once an update opens, the remaining bytes are mostly
            // just stored, which costs the terminal no work.
            if (m_sync_requested)
                begin_sync();
            else if (terminal.work() >= m_work_limit)
                break;
            continue;
        }
        std::size_t end = find_sync_end(bytes);
        if (end == std::string_view::npos) {
            // Applying the buffer first keeps the bytes in order. It also closes the update, so
            // the end sequence, when it comes later, is parsed directly and changes nothing.
            if (m_sync_buffer.size() + bytes.size() > sync_buffer_limit) {
                // Too much held back: show it now rather than grow without bound.
                apply_held(terminal);
                apply_ignoring_sync(terminal, bytes);
                return size;
            }
            m_sync_buffer.append(bytes);
            return size;
        }
        // The update ends here: apply everything up to and including its end sequence.
        std::string_view held = bytes.substr(0, end);
        // Past the limit the two parts are applied one after the other instead of being joined;
        // the parser keeps its state between them, so the outcome is the same.
        if (m_sync_buffer.size() + held.size() > sync_buffer_limit) {
            apply_held(terminal);
            apply_ignoring_sync(terminal, held);
        } else {
            m_sync_buffer.append(held);
            apply_held(terminal);
        }
        // What follows the end sequence goes round the loop again and may open another update.
        bytes.remove_prefix(end);
    }
    return size - bytes.size();
}

// Matches raw bytes without parsing them. If one chunk ends in ESC[?20, m_sync_match is left at 5;
// the next chunk "26l" brings it to 7 and then finds the 'l', and the result is 3.
std::size_t Processor::find_sync_end(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char byte = bytes[i];
        if (m_sync_match == sync_prefix.size()) {
            m_sync_match = 0;
            if (byte == 'l')
                return i + 1;
            // A repeated begin does not nest; it only moves the deadline, and the first end still
            // closes the update.
            if (byte == 'h')
                m_sync_deadline = Clock::now() + sync_timeout;
        }
        // A byte that did not complete a sequence is tested here as well, since it may be the ESC
        // of the next one. No backing up is needed after a mismatch, as ESC occurs only at the
        // start of the prefix.
        if (byte == sync_prefix[m_sync_match])
            ++m_sync_match;
        else
            m_sync_match = byte == '\x1b' ? 1 : 0;
    }
    return std::string_view::npos;
}

void Processor::begin_sync()
{
    // Left set, the request would make should_pause stop the parser again as soon as direct
    // parsing resumed.
    m_sync_requested = false;
    m_sync_open = true;
    m_sync_match = 0;
    m_sync_deadline = Clock::now() + sync_timeout;
}

void Processor::apply_held(Terminal& terminal)
{
    m_sync_open = false;
    m_sync_match = 0;
    // The buffer is moved out and replaced by a fresh string, so sync_bytes_count is 0 from here
    // on and the storage is freed when this function returns.
    std::string held = std::move(m_sync_buffer);
    m_sync_buffer = std::string();
    apply_ignoring_sync(terminal, held);
}

void Processor::apply_ignoring_sync(Terminal& terminal, std::string_view bytes)
{
    // Held output is applied whole: a begin inside it belongs to the update that is ending.
    m_ignore_sync = true;
    // Without this the work limit of the current call could pause the parser in the middle of an
    // update.
    m_work_limit = no_work_limit;
    Dispatcher dispatcher(*this, terminal);
    while (!bytes.empty())
        bytes.remove_prefix(m_parser.advance(dispatcher, bytes));
    m_ignore_sync = false;
    m_sync_requested = false;
}

void Processor::stop_sync(Terminal& terminal)
{
    // Held bytes may stop in the middle of a sequence. The parser keeps that state, and the next
    // `advance` carries on from it.
    if (m_sync_open)
        apply_held(terminal);
}

}
