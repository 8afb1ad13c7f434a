#pragma once
// OutputScanner: the small byte state machine that runs beside the terminal library's parser over
// every chunk read from the pseudo-terminal. It picks out shell-integration marks and other
// classified operating-system commands, the payloads of inline images and a few queries the
// program answers itself. It never rewrites output: every byte outside an image payload reaches
// the parser, in order, in exactly one pass-through range; an image payload is cut out between its
// introducer and terminator, so the parser still sees a complete, empty sequence.
//
// The scanner accepts any split of the stream: its fields carry a partial sequence from one chunk
// to the next. A scan may also stop before the end of its chunk, once the terminal has done the
// work it was allowed; what it read of the rest waits for the next scan, which must begin with
// those bytes. It belongs to one reader/writer thread.

#include "terminal/graphics.hpp"
#include "terminal/osc.hpp"
#include "terminal/pane_event.hpp"
#include "terminal/scan_item.hpp"
#include "terminal/sixel.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vt {
class Processor;
class Terminal;
}

namespace quorvex::terminal {

enum class ScanState : std::uint8_t {
    Ground,
    Escape,
    OscBody,
    OscEscape,
    OscOverflow,
    CsiParams,
    ApcStart,
    DcsParams,
    Payload,
    PayloadEscape,
};

enum class PayloadKind : std::uint8_t {
    Kitty,         // ESC "_G"
    ItermFile,     // OSC "1337;File="
    ItermFilePart, // OSC "1337;FilePart="
    Sixel,         // ESC "P" ... "q"
};

// Sizes the replies to pixel queries are computed from.
struct ReplyGeometry {
    CellSize cell; // device pixels
    std::uint64_t columns { 0 };
    std::uint64_t lines { 0 };
};

// What one scan hands back: the Shell and Graphics events to forward, in order, and the bytes to
// write back to the child.
struct ScanOutput {
    std::vector<PaneEvent> events;
    std::string replies;
    // False when every byte went into an image's data still arriving (or an unfinished
    // sequence): nothing on screen changed, so no repaint is due.
    bool changed { false };
    // The bytes of the chunk applied; fewer than its size when the work limit stopped the scan.
    std::size_t consumed { 0 };
};

class OutputScanner {
public:
    static constexpr std::size_t osc_limit = 4096;
    // A shell mark (OSC 133) may be longer: a C mark carries the whole command line, encoded.
    static constexpr std::size_t shell_mark_limit = osc_limit + osc::max_encoded_command_bytes;
    static constexpr std::size_t parameter_limit = 16;
    static constexpr std::size_t kitty_payload_limit = 1 << 20;
    static constexpr std::size_t iterm_payload_limit = 64 << 20;

    // First pass: the items of `chunk` in stream order. `items` is cleared first.
    void scan_items(std::span<std::uint8_t const> chunk, std::vector<ScanItem>& items);

    // Both passes over one chunk, with the terminal's data lock held: pass-through ranges go to
    // the parser; every other item is handled once the parser has consumed the bytes before it,
    // so a mark records the cursor that the text before it left.
    //
    // The second pass stops once the terminal's `work()` has reached `work_limit`: in the parser
    // after the control function that reached it, or before the next image or other item. The
    // first pass has then read the whole chunk already, so the next call must be given the rest
    // (`chunk` from `consumed` on, or a first part of it): it applies what it read there and
    // returns, and the call after that scans new bytes. A call that begins under the limit
    // consumes at least one byte.
    [[nodiscard]] ScanOutput scan(vt::Terminal& terminal, vt::Processor& processor,
                                  GraphicsState& graphics, std::span<std::uint8_t const> chunk,
                                  std::uint64_t work_limit = std::numeric_limits<std::uint64_t>::max());
    // Whether the last scan stopped before the end of what its first pass read.
    [[nodiscard]] bool holds_rest() const { return m_applied < m_scanned; }

    [[nodiscard]] ScanState state() const { return m_state; }

    // While images are off, sixel data is skipped without being decoded: the screen shows the
    // same (nothing), and no canvas is grown for an image that would be dropped.
    void set_decode_sixel(bool on) { m_decode_sixel = on; }
    // The most pixels the canvas of a sixel that begins from now on may hold.
    void set_sixel_pixel_limit(std::uint64_t pixels) { m_sixel_pixel_limit = pixels; }

private:
    using Range = std::optional<std::uint64_t>;

    static void push_item(std::vector<ScanItem>& items, Range& open, std::uint64_t end,
                          std::optional<ScanItem> item = std::nullopt);
    void begin_payload(PayloadKind kind);
    [[nodiscard]] std::optional<ScanItem> finish_payload();
    void escape_byte(std::uint8_t byte);
    std::size_t payload_run(std::span<std::uint8_t const> chunk, std::size_t index);

    ScanState m_state { ScanState::Ground };
    PayloadKind m_payload_kind { PayloadKind::Kitty };
    bool m_payload_overflow { false };
    std::string m_seq;
    std::vector<std::uint8_t> m_payload;
    std::optional<SixelDecoder> m_sixel;
    bool m_decode_sixel { true };
    std::uint64_t m_sixel_pixel_limit { SixelDecoder::max_pixels };
    // The items of the chunk the first pass read last, in its offsets; the second pass has
    // handled those before `m_next_item` and applied its bytes before `m_applied`.
    std::vector<ScanItem> m_items;
    std::size_t m_next_item { 0 };
    std::uint64_t m_applied { 0 };
    std::uint64_t m_scanned { 0 };
};

// The bytes that answer `query`; empty when it goes unanswered (sixel queries with images off).
// Numbers are rounded half away from zero and clamped to 0..4294967295.
[[nodiscard]] std::string query_reply(QueryKind query, ReplyGeometry const& geometry,
                                      bool images_enabled);

}
