// Key press to glyph on screen, measured from outside the terminal as a user sees it: the probe
// presses a key with XTest in a terminal's window and reads the window's pixels through shared
// memory (XShm) until the cursor's row shows the echo. The terminal runs `cat >/dev/null` so the
// kernel echoes the key and nothing else prints; the cursor must not blink.
//
//   key_latency_probe WINDOW [KEYS [X WIDTH]]   (WINDOW: X window id, decimal or 0x hex; KEYS
//                                               default 60; X WIDTH: watch only those columns of
//                                               pixels, e.g. one pane while a pane beside it
//                                               floods)
//
// Prints one line per key (milliseconds, and the press's time on the monotonic clock in
// nanoseconds) on standard error and, on standard output, one summary
// line "median P95 MIN MAX COUNT" in milliseconds. bench/terminals/latency runs it against each
// terminal on one Xvfb display.
//
// How the row is found: a few warm-up keys are typed first and the rows of pixels they change
// give the band the cursor moves along. For every measured key the probe waits for the screen to
// be still, takes the band as reference, presses the key, and from then on reads the band over
// and over; the first read that differs from the reference ends the measurement. The probe sleeps
// a random fraction of 17 ms before each press so that keys land at every phase of a terminal's
// frame clock.

#include "../x11/probe_x11.hpp"
#include "key_summary.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

struct Band {
    std::int16_t y = 0;
    std::uint16_t height = 0;
};

class Probe {
public:
    Probe(xcb_connection_t* connection, xcb_window_t window, int x, int width)
        : m_connection(connection)
        , m_window(window)
        , m_image(connection)
        , m_x(std::int16_t(x))
        , m_width(std::uint16_t(width))
    {
    }

    bool set_up()
    {
        auto* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr);
        if (!geometry) return false;
        if (m_x < 0 || m_x >= geometry->width) m_x = 0;
        if (m_width == 0 || m_x + m_width > geometry->width) m_width = std::uint16_t(geometry->width - m_x);
        m_height = geometry->height;
        std::free(geometry);
        if (!m_image.attach(std::size_t(m_width) * m_height * 4)) return false;
        auto const codes = probe::keycodes(m_connection);
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            auto const found = codes.find(xcb_keysym_t(letter));
            if (found == codes.end()) return false;
            m_keycodes[std::size_t(letter - 'a')] = found->second;
        }
        return true;
    }

    [[nodiscard]] std::uint16_t height() const { return m_height; }

    // Reads rows [y, y + height) of the watched columns into `out`; false when the server refused.
    bool read(Band band, std::vector<std::uint8_t>& out)
    {
        return m_image.read(m_window, m_x, band.y, m_width, band.height, out);
    }

    // Presses and releases the key for `letter` (a to z).
    void type(char letter)
    {
        auto const code = m_keycodes[std::size_t(letter - 'a')];
        probe::fake_key(m_connection, XCB_KEY_PRESS, code);
        probe::fake_key(m_connection, XCB_KEY_RELEASE, code);
        xcb_flush(m_connection);
    }

    void focus() { probe::focus(m_connection, m_window, std::int16_t(m_x + m_width / 2), std::int16_t(m_height / 2)); }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    probe::SharedImage m_image;
    std::int16_t m_x = 0;
    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
    xcb_keycode_t m_keycodes[26] {};
};

// The images the probe reads the window into, made once and reused, and every one touched while
// the probe waits for the window to stand still: a fresh buffer per key would cost a page fault
// per 4 KiB on the key's first reads, time that belongs to no terminal.
struct Images {
    std::vector<std::uint8_t> before, after, reference, current;
};

// Waits until two reads `still` apart are equal; leaves the last read in `image`. `next` is the
// caller's scratch buffer, written over.
bool wait_still(Probe& probe, Band band, std::vector<std::uint8_t>& image, std::vector<std::uint8_t>& next,
                std::chrono::milliseconds still)
{
    if (!probe.read(band, image)) return false;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(still);
        if (!probe.read(band, next)) return false;
        if (next == image) return true;
        image.swap(next);
    }
    return true;
}

// Rows of pixels that differ between two full-window images.
std::optional<Band> changed_rows(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b,
                                 std::size_t row_bytes)
{
    std::optional<std::size_t> first, last;
    for (std::size_t y = 0; y * row_bytes < a.size(); ++y) {
        if (std::memcmp(a.data() + y * row_bytes, b.data() + y * row_bytes, row_bytes) != 0) {
            if (!first) first = y;
            last = y;
        }
    }
    if (!first) return std::nullopt;
    return Band { std::int16_t(*first), std::uint16_t(*last - *first + 1) };
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: key_latency_probe WINDOW [KEYS [X WIDTH]]\n");
        return 2;
    }
    auto const window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    int const keys = argc > 2 ? std::atoi(argv[2]) : 60;
    int const x = argc > 4 ? std::atoi(argv[3]) : 0;
    int const width = argc > 4 ? std::atoi(argv[4]) : 0;
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "key_latency_probe: cannot connect to the X server\n");
        return 1;
    }
    int status = 0;
    {
        Probe probe(connection, window, x, width);
        if (!probe.set_up()) {
            std::fprintf(stderr, "key_latency_probe: window, shared memory or keymap unavailable\n");
            xcb_disconnect(connection);
            return 1;
        }
        probe.focus();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // Warm-up: find the band the cursor moves along.
        Band const whole { 0, probe.height() };
        Images images;
        auto& before = images.before;
        auto& after = images.after;
        std::optional<Band> band;
        for (int attempt = 0; attempt < 20 && !band; ++attempt) {
            if (!wait_still(probe, whole, before, images.current, std::chrono::milliseconds(150))) break;
            probe.type('a' + char(attempt % 26));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!wait_still(probe, whole, after, images.current, std::chrono::milliseconds(150))) break;
            band = changed_rows(before, after, before.size() / probe.height());
        }
        if (!band) {
            std::fprintf(stderr, "key_latency_probe: the window did not change on a key press\n");
            xcb_disconnect(connection);
            return 1;
        }

        std::mt19937 random(24);
        std::vector<double> samples;
        auto& reference = images.reference;
        auto& current = images.current;
        for (int k = 0; k < keys; ++k) {
            // `current` is the scratch of the wait, so its pages are in before the press.
            if (!wait_still(probe, *band, reference, current, std::chrono::milliseconds(60))) break;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 17000));
            probe.type('a' + char(k % 26));
            auto const pressed = Clock::now();
            bool seen = false;
            while (Clock::now() - pressed < std::chrono::seconds(2)) {
                if (!probe.read(*band, current)) break;
                if (current != reference) {
                    seen = true;
                    break;
                }
            }
            if (!seen) {
                std::fprintf(stderr, "key %d: no change within 2 s\n", k);
                continue;
            }
            double const ms = Milliseconds(Clock::now() - pressed).count();
            samples.push_back(ms);
            // The press's time on the monotonic clock lines the key up with the terminal's own
            // marks (quorvex's QV_STAGE_TRACE).
            std::fprintf(stderr, "key %d: %.2f ms pressed %lld\n", k, ms,
                         static_cast<long long>(std::chrono::nanoseconds(pressed.time_since_epoch()).count()));
        }
        if (samples.size() < 2) {
            status = 1;
        } else {
            probe::print_key_summary(samples);
        }
    }
    xcb_disconnect(connection);
    return status;
}
