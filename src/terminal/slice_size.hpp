#pragma once
// SliceSize: how many bytes the PTY reader applies to the terminal between looks at whether the
// painter waits for the lock, and how much work one such slice may do. Some sequences cost far
// more than their bytes: a REP of 65,535 cells is nine bytes, a kitty placement of a screen of
// image cells thirty. A fixed size lets one slice of such commands hold the lock for tens of
// milliseconds, so a slice ends early once the terminal has done `work` (`vt::Terminal::work`,
// counted as it goes, so a costly command is found the moment it has run), and the size follows
// what a byte has cost in time, for the costs that count misses: a slice that took longer than
// `target` makes the next one smaller in proportion (down to fewer bytes than any such command
// has), and one well under it lets the next one double, so text is soon back to large slices.
// Owned by the reader thread; it outlives each read, so a stream of costly commands does not
// start every read with a large slice.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorvex::terminal {

class SliceSize {
public:
    static constexpr std::size_t largest = 8192;
    static constexpr std::size_t smallest = 16;
    static constexpr std::chrono::microseconds target { 500 };
    // The terminal work after which a slice ends: about `target` of it, at the dearest cells
    // (DECALN's, some 13 ns each; a REP's cost 2 to 4).
    static constexpr std::uint64_t work = 32 * 1024;

    std::size_t bytes() const { return m_bytes; }

    // Records that `applied` bytes (at most `bytes()`) took `took` to apply.
    void record(std::size_t applied, std::chrono::nanoseconds took)
    {
        if (took > target) {
            // The bytes that would have taken `target` at the cost these had per byte.
            double const share = static_cast<double>(std::chrono::nanoseconds(target).count())
                / static_cast<double>(took.count());
            auto const fitting = static_cast<std::size_t>(static_cast<double>(applied) * share);
            m_bytes = std::clamp(fitting, smallest, std::max(smallest, std::min(m_bytes, applied)));
        } else if (took < target / 2 && applied == m_bytes) {
            m_bytes = std::min(largest, 2 * m_bytes);
        }
    }

private:
    std::size_t m_bytes = largest;
};

}
