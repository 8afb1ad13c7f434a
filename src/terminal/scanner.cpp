/*
 * Splits terminal output into a list of byte ranges for the parser, with commands, images and
 * queries between them in stream order. `scan_items` runs a state machine whose state, sequence
 * text and payload are members, so a sequence cut by the end of a chunk goes on in the next call,
 * and chunks must come in order. `push_item` closes the open range before it adds an item, so the
 * bytes before an item are applied first. While an image payload is read no range is open, which
 * keeps its data from the parser. `query_reply` later turns a query item into its answer.
 */
#include "terminal/scanner.hpp"

#include "terminal/osc.hpp"
#include "version.hpp"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvex::terminal {

namespace {

constexpr std::uint8_t ESC = 0x1b;
constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1a;

// The final bytes and the first parameter bytes accepted here are also written out in
// `csi_left_alone` and in the `CsiParams` state; a new query with another of either has to be
// added there too, or it is skipped before it gets here.
std::optional<QueryKind> match_query(std::string_view parameters, std::uint8_t final_byte)
{
    switch (final_byte) {
    case 't':
        if (parameters == "16")
            return QueryKind::CellSizePixels;
        if (parameters == "14" || parameters.starts_with("14;"))
            return QueryKind::TextAreaPixels;
        return std::nullopt;
    case 'q':
        if (parameters == ">" || parameters == ">0")
            return QueryKind::Version;
        return std::nullopt;
    case 'S':
        if (parameters == "?1;1" || parameters == "?1;4")
            return QueryKind::SixelColorRegisters;
        if (parameters == "?2;1" || parameters == "?2;4")
            return QueryKind::SixelGeometry;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Where the next ESC at or after `index` lies; the chunk's size when there is none. Colour output
// has one every few bytes, where a call to memchr for each costs more than the search itself.
std::size_t find_escape(std::span<std::uint8_t const> chunk, std::size_t index)
{
    std::size_t const size = chunk.size();
#if defined(__SSE2__)
    __m128i const escape = _mm_set1_epi8(static_cast<char>(ESC));
    // Loads 16 bytes at a time while that many remain, so no load passes the end of the chunk. Bit
    // n of the mask stands for byte n, and the lowest set bit is the first ESC: a mask of 0b101000
    // gives `index` + 3. The loop below takes the tail.
    while (index + 16 <= size) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(chunk.data() + index));
        int const mask = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape));
        if (mask != 0)
            return index + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        index += 16;
    }
#endif
    while (index < size && chunk[index] != ESC)
        ++index;
    return index;
}

// Where a CSI that starts at `index` (just past its ESC) ends, when the whole of it lies in `chunk`
// and it is none of the queries answered here; 0 otherwise. Colour and cursor output is mostly
// such sequences, one every few bytes: skipping each whole keeps the scan a search for the next
// ESC rather than a state change per byte. The state machine would end these in Ground too, with
// no item: a first parameter byte other than '1', '>' or '?' ends its look at once (the bytes
// after it hold no ESC, so they stay text), and any other ends at its final byte, which is not
// one that a query ends with.
std::size_t csi_left_alone(std::span<std::uint8_t const> chunk, std::size_t index)
{
    // 0 can mean "not skipped" because a real end lies past `index`. A '[' that is the chunk's
    // last byte is left to the state machine, which remembers it for the next chunk.
    if (index + 1 >= chunk.size() || chunk[index] != '[')
        return 0;
    auto const is_final = [](std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7e; };
    auto const is_parameter = [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3f; };
    std::uint8_t const first = chunk[index + 1];
    // For "[31m" this returns the place of the '1'; the search for the next ESC then runs over
    // "1m" as over text.
    if (is_final(first) || (is_parameter(first) && first != '1' && first != '>' && first != '?'))
        return index + 2;
    if (!is_parameter(first))
        return 0;
    std::size_t end = index + 2;
    while (end < chunk.size() && is_parameter(chunk[end]))
        ++end;
    // A sequence cut off here may still become a query: "[1" at the end of this chunk and "6t" at
    // the start of the next make "[16t".
    if (end == chunk.size() || !is_final(chunk[end]))
        return 0;
    std::uint8_t const final_byte = chunk[end];
    if (final_byte == 't' || final_byte == 'q' || final_byte == 'S')
        return 0;
    return end + 1;
}

std::uint64_t pixels(double value)
{
    // The negated test also turns NaN into 0, and the upper bound is applied before the cast
    // because converting a double that does not fit the integer type is undefined.
    double const rounded = std::round(value);
    if (!(rounded > 0))
        return 0;
    if (rounded >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint64_t>(rounded);
}

}

// Emits the open range up to `end`, then the item, and opens the next range at `end`. With `open`
// at 0 and `end` at 12 the list gets 0..12 and the item, and the next range starts at 12. An empty
// range is left out. A caller that starts a payload must reset `open` afterwards.
void OutputScanner::push_item(std::vector<ScanItem>& items, Range& open, std::uint64_t end,
                              std::optional<ScanItem> item)
{
    if (open && *open < end)
        items.emplace_back(scan_item::PassThrough { *open, end });
    open = end;
    if (item)
        items.push_back(std::move(*item));
}

void OutputScanner::begin_payload(PayloadKind kind)
{
    m_payload.clear();
    m_payload_overflow = false;
    m_state = ScanState::Payload;
    m_payload_kind = kind;
    // The decoder is built from the DCS parameters, so `m_seq` must still hold them here. With
    // decoding off the state is entered all the same, and the image data is skipped instead of
    // reaching the parser as text.
    if (kind == PayloadKind::Sixel && m_decode_sixel)
        m_sixel.emplace(m_seq, m_sixel_pixel_limit);
    else
        m_sixel.reset();
}

// Ends the payload and returns its item, or none if it overflowed or its sixel data gave no image.
// The state becomes Ground, so a caller that wants another state sets it after this call. A
// cancelled payload goes through here too, with the result thrown away.
std::optional<ScanItem> OutputScanner::finish_payload()
{
    m_state = ScanState::Ground;
    auto bytes = std::move(m_payload);
    m_payload = {};
    if (m_payload_kind == PayloadKind::Sixel) {
        std::optional<ScanItem> item;
        if (m_sixel && !m_payload_overflow)
            if (auto image = m_sixel->finish())
                item = GraphicsItem { std::move(*image) };
        m_sixel.reset();
        return item;
    }
    if (m_payload_overflow)
        return std::nullopt;
    switch (m_payload_kind) {
    case PayloadKind::Kitty:
        return GraphicsItem { graphics_item::KittyData { std::move(bytes) } };
    case PayloadKind::ItermFile:
        return GraphicsItem { graphics_item::ItermFileData { std::move(bytes) } };
    case PayloadKind::ItermFilePart:
        return GraphicsItem { graphics_item::ItermFilePartData { std::move(bytes) } };
    case PayloadKind::Sixel:
        break;
    }
    return std::nullopt;
}

// Takes the byte after an ESC, including one that interrupted an OSC or a payload, which is how a
// new sequence can begin inside an unfinished one.
void OutputScanner::escape_byte(std::uint8_t byte)
{
    m_seq.clear();
    switch (byte) {
    case 'P':
        m_state = ScanState::DcsParams;
        return;
    case '[':
        m_state = ScanState::CsiParams;
        return;
    case ']':
        m_state = ScanState::OscBody;
        return;
    case '_':
        m_state = ScanState::ApcStart;
        return;
    case CAN:
    case SUB:
        m_state = ScanState::Ground;
        return;
    default:
        // Control bytes and those from 0x7f up do not end the escape, so a second ESC keeps
        // waiting for its next byte. Other printable bytes end it with nothing to collect.
        m_state = (byte < 0x20 || byte >= 0x7f) ? ScanState::Escape : ScanState::Ground;
        return;
    }
}

// Handles the run of payload bytes from `index` up to the next control byte; returns where the
// run ended (the control byte, or the end of the chunk).
std::size_t OutputScanner::payload_run(std::span<std::uint8_t const> chunk, std::size_t index)
{
    std::size_t end = index;
    while (end < chunk.size() && chunk[end] >= 0x20)
        ++end;
    auto const run = chunk.subspan(index, end - index);
    if (run.empty())
        return end;
    if (m_payload_kind == PayloadKind::Sixel) {
        if (m_sixel)
            m_sixel->feed(run);
        return end;
    }
    if (m_payload_overflow)
        return end;
    std::size_t const limit
        = m_payload_kind == PayloadKind::Kitty ? kitty_payload_limit : iterm_payload_limit;
    // The whole run is measured before it is appended, so the payload never grows past its limit.
    // On overflow what was collected is dropped, and later runs are skipped until the terminator,
    // since part of an image is of no use.
    if (m_payload.size() + run.size() > limit) {
        m_payload = {};
        m_payload_overflow = true;
        return end;
    }
    m_payload.insert(m_payload.end(), run.begin(), run.end());
    return end;
}

void OutputScanner::scan_items(std::span<std::uint8_t const> chunk, std::vector<ScanItem>& items)
{
    items.clear();
    Range open;
    // A chunk that begins inside a payload starts with no open range. In `PayloadEscape` the ESC
    // already went out with the chunk before, so what follows it belongs to the parser again.
    if (m_state != ScanState::Payload)
        open = 0;

    std::size_t index = 0;
    while (index < chunk.size()) {
        std::uint8_t const byte = chunk[index];
        std::uint64_t const after = index + 1;
        switch (m_state) {
        case ScanState::Ground: {
            // Jumps from ESC to ESC past the sequences that need no look. At one that does,
            // `index` ends up just behind the ESC; with none left it reaches the chunk's end and
            // the state stays Ground.
            std::size_t at = find_escape(chunk, index);
            while (at < chunk.size()) {
                std::size_t const end = csi_left_alone(chunk, at + 1);
                if (end == 0)
                    break;
                at = find_escape(chunk, end);
            }
            if (at < chunk.size()) {
                m_state = ScanState::Escape;
                ++at;
            }
            index = at;
            continue;
        }
        case ScanState::Escape:
            escape_byte(byte);
            break;
        case ScanState::OscBody:
            if (byte == BEL) {
                auto item = osc::classify_payload(m_seq);
                push_item(items, open, after, std::move(item));
                m_state = ScanState::Ground;
            } else if (byte == CAN || byte == SUB) {
                m_state = ScanState::Ground;
            } else if (byte == ESC) {
                m_state = ScanState::OscEscape;
            } else if (byte < 0x20) {
                // Other C0 controls inside an OSC are not part of its body.
            } else if (m_seq.size() >= osc_limit
                       && (m_seq.size() >= shell_mark_limit || !m_seq.starts_with("133;"))) {
                // A body that starts with "133;" may go on to `shell_mark_limit`. The range stays
                // open, so the parser still gets the bytes of a body given up here.
                m_seq.clear();
                m_state = ScanState::OscOverflow;
            } else {
                m_seq += static_cast<char>(byte);
                if (byte == '=' && (m_seq == "1337;File=" || m_seq == "1337;FilePart=")) {
                    // The introducer goes to the parser and the data does not. "1337;File=" has 10
                    // characters and "1337;FilePart=" has 14, so the size tells them apart.
                    push_item(items, open, after);
                    open.reset();
                    begin_payload(m_seq.size() == 10 ? PayloadKind::ItermFile
                                                     : PayloadKind::ItermFilePart);
                }
            }
            break;
        case ScanState::OscOverflow:
            if (byte == BEL || byte == CAN || byte == SUB)
                m_state = ScanState::Ground;
            else if (byte == ESC)
                m_state = ScanState::OscEscape;
            break;
        case ScanState::OscEscape:
            if (byte == '\\') {
                auto item = osc::classify_payload(m_seq);
                push_item(items, open, after, std::move(item));
                m_state = ScanState::Ground;
            } else {
                // An ESC without the backslash drops the OSC unclassified, and this byte is read
                // as the start of a new sequence.
                escape_byte(byte);
            }
            break;
        case ScanState::CsiParams:
            // A byte that fits none of these branches, such as a newline, leaves the state and the
            // collected parameters as they are.
            if (byte >= 0x20 && byte <= 0x3f) {
                if ((m_seq.empty() && byte != '1' && byte != '>' && byte != '?')
                    || m_seq.size() >= parameter_limit)
                    m_state = ScanState::Ground;
                else
                    m_seq += static_cast<char>(byte);
            } else if (byte >= 0x40 && byte <= 0x7e) {
                if (auto const query = match_query(m_seq, byte))
                    push_item(items, open, after, ScanItem { *query });
                m_state = ScanState::Ground;
            } else if (byte == CAN || byte == SUB) {
                m_state = ScanState::Ground;
            } else if (byte == ESC) {
                m_state = ScanState::Escape;
            }
            break;
        case ScanState::ApcStart:
            if (byte == 'G') {
                push_item(items, open, after);
                open.reset();
                begin_payload(PayloadKind::Kitty);
            } else if (byte == ESC) {
                m_state = ScanState::Escape;
            } else {
                m_state = ScanState::Ground;
            }
            break;
        case ScanState::DcsParams:
            if ((byte >= '0' && byte <= '9') || byte == ';') {
                if (m_seq.size() >= parameter_limit)
                    m_state = ScanState::Ground;
                else
                    m_seq += static_cast<char>(byte);
            } else if (byte == 'q') {
                push_item(items, open, after);
                open.reset();
                begin_payload(PayloadKind::Sixel);
            } else if (byte == ESC) {
                m_state = ScanState::Escape;
            } else if (byte == 0x19 || byte <= 0x17 || (byte >= 0x1c && byte <= 0x1f)) {
                // Ignored inside the parameters, as the parser does.
            } else {
                m_state = ScanState::Ground;
            }
            break;
        case ScanState::Payload: {
            index = payload_run(chunk, index);
            // The chunk ended within the payload: `open` is still empty, so no range is added
            // after the loop.
            if (index >= chunk.size())
                continue;
            std::uint8_t const control = chunk[index];
            std::uint64_t const after_control = index + 1;
            bool const iterm = m_payload_kind == PayloadKind::ItermFile
                || m_payload_kind == PayloadKind::ItermFilePart;
            // BEL ends the two iTerm kinds; in the others it is dropped like a newline. The
            // terminator opens a range so that the parser, which saw the introducer, sees the
            // sequence close. With "1337;File=" at the chunk's start and 100 bytes of data, the
            // ranges are 0..12 and 112..113, followed by the item.
            if (control == BEL && iterm) {
                open = index;
                auto item = finish_payload();
                push_item(items, open, after_control, std::move(item));
            } else if (control == CAN || control == SUB) {
                // The range opened at the cancelling byte stays open and runs on into the text
                // after it.
                open = index;
                (void)finish_payload();
            } else if (control == ESC) {
                open = index;
                m_state = ScanState::PayloadEscape;
            }
            index = after_control;
            continue;
        }
        case ScanState::PayloadEscape:
            if (byte == '\\') {
                auto item = finish_payload();
                push_item(items, open, after, std::move(item));
            } else {
                (void)finish_payload();
                // Comes after `finish_payload`, which would otherwise overwrite the state this
                // byte selects.
                escape_byte(byte);
            }
            break;
        }
        ++index;
    }
    if (open && *open < chunk.size())
        items.emplace_back(scan_item::PassThrough { *open, chunk.size() });
}

std::string query_reply(QueryKind query, ReplyGeometry const& geometry, bool images_enabled)
{
    double const cell_width = geometry.cell.width;
    double const cell_height = geometry.cell.height;
    // The area is multiplied out before rounding: 80 columns of 8.5 pixels are reported as 680,
    // although the cell width alone is reported as 9.
    double const area_width = static_cast<double>(geometry.columns) * cell_width;
    double const area_height = static_cast<double>(geometry.lines) * cell_height;
    switch (query) {
    case QueryKind::CellSizePixels:
        // Both "t" reports give the height before the width, while the sixel geometry below gives
        // the width first.
        return "\x1b[6;" + std::to_string(pixels(cell_height)) + ";"
            + std::to_string(pixels(cell_width)) + "t";
    case QueryKind::TextAreaPixels:
        return "\x1b[4;" + std::to_string(pixels(area_height)) + ";"
            + std::to_string(pixels(area_width)) + "t";
    case QueryKind::Version:
        return "\x1bP>|Quorvex " + std::string(version) + "\x1b\\";
    case QueryKind::SixelColorRegisters:
        // An empty string adds nothing to the replies, so with images off the sixel queries stay
        // unanswered.
        return images_enabled ? "\x1b[?1;0;256S" : "";
    case QueryKind::SixelGeometry:
        if (!images_enabled)
            return "";
        return "\x1b[?2;0;" + std::to_string(pixels(area_width)) + ";"
            + std::to_string(pixels(area_height)) + "S";
    }
    return "";
}

}
