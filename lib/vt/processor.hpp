#pragma once
// Feeds bytes through the parser into a Terminal, and holds back output between the begin and end
// of a synchronized update (DEC private mode 2026) so that a frame is never drawn half-written:
// buffered bytes are applied when the program ends the update, when the buffer would pass its
// limit, or when the reader thread sees the deadline pass and calls `stop_sync`.
//
// One Processor per PTY reader thread; it is used with the terminal lock held.

#include "vt/parser.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

class Terminal;

class Processor {
public:
    using Clock = std::chrono::steady_clock;

    // An update is applied at the latest this long after its last begin (CSI ? 2026 h).
    static constexpr std::chrono::milliseconds sync_timeout { 150 };
    // Most bytes held for an update; a larger backlog is applied at once.
    static constexpr std::size_t sync_buffer_limit = 2'097'150;

    Processor();
    ~Processor();

    static constexpr std::uint64_t no_work_limit = std::numeric_limits<std::uint64_t>::max();

    // Parses `bytes` into `terminal`, or buffers them while a synchronized update is open.
    // Stops early, after the control function that brought the terminal's `work()` to
    // `work_limit` or past it, so that a caller holding the terminal's lock can let it go before
    // the rest; the parser keeps its state, and the rest is fed again later as if never cut.
    // Returns the bytes consumed: all of them unless it stopped early.
    std::size_t advance(Terminal& terminal, std::string_view bytes, std::uint64_t work_limit = no_work_limit);

    // When the open synchronized update must be applied; none when no update is open.
    std::optional<Clock::time_point> sync_deadline() const;
    // Bytes held for the open synchronized update.
    std::size_t sync_bytes_count() const { return m_sync_buffer.size(); }
    // Applies the held bytes and closes the update (nothing when none is open).
    void stop_sync(Terminal& terminal);

    Parser const& parser() const { return m_parser; }

    // Sequences parsed but not implemented (unknown CSI, ESC and OSC commands), for debugging.
    std::uint64_t unhandled_count() const { return m_unhandled; }

private:
    friend class Dispatcher;

    void begin_sync();
    // Position just past the end sequence in `bytes`, or npos; carries a partial match over.
    std::size_t find_sync_end(std::string_view bytes);
    void apply_held(Terminal& terminal);
    void apply_ignoring_sync(Terminal& terminal, std::string_view bytes);

    Parser m_parser;
    bool m_sync_open = false;
    bool m_sync_requested = false;
    bool m_ignore_sync = false;
    Clock::time_point m_sync_deadline {};
    std::string m_sync_buffer;
    // Progress of matching the begin and end sequences across calls while buffering.
    std::size_t m_sync_match = 0;
    // DCS bytes of a request (DECRQSS, XTGETTCAP) being collected.
    std::string m_dcs;
    std::uint8_t m_dcs_kind = 0;
    std::uint64_t m_unhandled = 0;
    std::uint64_t m_work_limit = no_work_limit;
};

}
