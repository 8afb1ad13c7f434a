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

    // Parses `bytes` into `terminal`, or buffers them while a synchronized update is open.
    void advance(Terminal& terminal, std::string_view bytes);

    // When the open synchronized update must be applied; none when no update is open.
    std::optional<Clock::time_point> sync_deadline() const;
    // Bytes held for the open synchronized update.
    std::size_t sync_bytes_count() const { return m_sync_buffer.size(); }
    // Applies the held bytes and closes the update (nothing when none is open).
    void stop_sync(Terminal& terminal);

    Parser const& parser() const { return m_parser; }

private:
    friend class Dispatcher;

    void advance_unsynced(Terminal& terminal, std::string_view bytes);
    void advance_synced(Terminal& terminal, std::string_view bytes);
    void begin_sync();

    Parser m_parser;
    bool m_sync_open = false;
    bool m_sync_requested = false;
    Clock::time_point m_sync_deadline {};
    std::string m_sync_buffer;
    // Progress of matching the begin and end sequences across calls while buffering.
    std::size_t m_sync_match = 0;
    // DCS bytes of a request (DECRQSS, XTGETTCAP) being collected.
    std::string m_dcs;
    std::uint8_t m_dcs_kind = 0;
};

}
