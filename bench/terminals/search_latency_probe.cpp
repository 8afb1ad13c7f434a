// Search key to settled view, measured from outside the terminal as a user sees it: the probe
// opens a terminal's search with ctrl+shift+OPEN (f by default) through XTest, types a query, and reads the whole
// window through shared memory (XShm) over and over; a key's time is from its press to the last
// read that differed from the one before, once the window has stayed the same for SETTLE_MS. The
// terminal's history must be written and still before the probe starts; a key's time is good to
// one read of the window (about 1 ms at 1700×950); the cursor must not blink.
//
//   search_latency_probe WINDOW MODE QUERY [OPEN]
//     MODE typed  opens the search, waits for the window to be still, then types QUERY a key at a
//                 time, each once the last has settled; prints "FIRST MAX SUM KEYS" (ms)
//     MODE burst  opens the search, waits for it to be still, then sends every key of QUERY in
//                 one flush (as a paste arrives); prints the time to the settled view (ms)
//     MODE quick  opens the search and presses the first key of QUERY 5 ms later, before the
//                 terminal can have read anything ahead; prints that key's time and the time to
//                 its first change of the window (ms): a terminal that shows the query before
//                 the match far away has been found changes the window twice
//
// OPEN is the letter that opens a search toward older lines (quorvex f, alacritty b).
// SEARCH_PROBE_IMAGE=file.ppm saves the window as it settled, to check what a terminal showed.
// QUERY holds letters, digits, '-' and '=' (keys with no shift on a US layout).
// bench/terminals/search runs it against each terminal on one Xvfb display.

#include "../x11/probe_x11.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto settle = std::chrono::milliseconds(400);
constexpr auto give_up = std::chrono::seconds(4);
constexpr xcb_keysym_t control_l = 0xffe3;
constexpr xcb_keysym_t shift_l = 0xffe1;

class Window {
public:
    Window(xcb_connection_t* connection, xcb_window_t window)
        : m_connection(connection)
        , m_window(window)
        , m_image(connection)
    {
    }

    bool set_up()
    {
        auto* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr);
        if (!geometry) return false;
        m_width = geometry->width;
        m_height = geometry->height;
        std::free(geometry);
        m_bytes = std::size_t(m_width) * m_height * 4;
        if (!m_image.attach(m_bytes)) return false;
        m_codes = probe::keycodes(m_connection);
        return has_key(control_l) && has_key(shift_l);
    }

    // The whole window into `out`; false when the server refused.
    bool read(std::vector<std::uint8_t>& out) { return m_image.read(m_window, 0, 0, m_width, m_height, out); }

    // Writes `image` (a read of this window) to `path` as a binary PPM.
    void save(std::vector<std::uint8_t> const& image, char const* path) const
    {
        if (auto* out = std::fopen(path, "wb")) {
            std::fprintf(out, "P6\n%u %u\n255\n", unsigned(m_width), unsigned(m_height));
            for (std::size_t i = 0; i + 3 < image.size(); i += 4) {
                unsigned char const rgb[3] = { image[i + 2], image[i + 1], image[i] };
                std::fwrite(rgb, 1, 3, out);
            }
            std::fclose(out);
        }
    }

    bool has_key(xcb_keysym_t sym) const { return m_codes.contains(sym); }

    // Queues a press and a release of `sym`, with `held` held around it; `flush` sends them.
    void key(xcb_keysym_t sym, std::initializer_list<xcb_keysym_t> held = {})
    {
        for (auto h : held) probe::fake_key(m_connection, XCB_KEY_PRESS, m_codes.at(h));
        probe::fake_key(m_connection, XCB_KEY_PRESS, m_codes.at(sym));
        probe::fake_key(m_connection, XCB_KEY_RELEASE, m_codes.at(sym));
        for (auto h : held) probe::fake_key(m_connection, XCB_KEY_RELEASE, m_codes.at(h));
    }

    void flush() { xcb_flush(m_connection); }

    void focus() { probe::focus(m_connection, m_window, std::int16_t(m_width / 2), std::int16_t(m_height / 2)); }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    probe::SharedImage m_image;
    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
    std::size_t m_bytes = 0;
    std::map<xcb_keysym_t, xcb_keycode_t> m_codes;
};

// The images the probe reads the window into, made once and reused: a fresh 6 MB buffer per key
// would cost the probe a page fault per 4 KiB on the key's first reads (30–50 ms on a busy
// machine), time that belongs to neither terminal.
struct Images {
    std::vector<std::uint8_t> last, next, before;
};

// Reads the window until it has not changed for `settle`; returns the time from `since` to the
// last read that differed from the one before (zero when none did), or a negative time when the
// window kept changing until `give_up`.
// `first` gets the time to the first change, `changes` the number of changed reads.
// `reference`, when given, stands for the window at `since` instead of a read made then.
double settled_after(Window& window, Images& images, Clock::time_point since, double* first = nullptr,
                     int* changes = nullptr, std::vector<std::uint8_t> const* reference = nullptr)
{
    auto& last = images.last;
    auto& next = images.next;
    if (reference)
        last = *reference;
    else if (!window.read(last))
        return -1;
    auto changed = since;
    int count = 0;
    while (Clock::now() - changed < settle) {
        if (Clock::now() - since > give_up) return -1;
        if (!window.read(next)) return -1;
        if (next != last) {
            changed = Clock::now();
            if (count++ == 0 && first) *first = Milliseconds(changed - since).count();
            last.swap(next);
        }
    }
    if (changes) *changes = count;
    // Every case types into the bar, which shows the query: no change at all means the key was
    // lost or the terminal was still busy with something else.
    return count ? Milliseconds(changed - since).count() : -1.0;
}

}

// One key's line on stderr. The press's time on the monotonic clock lines the key up with
// quorvex's QV_STAGE_TRACE marks.
void log_key(char key, double ms, double first, int changes, Clock::time_point pressed)
{
    std::fprintf(stderr, "key %c: %.2f ms (first change %.2f ms, %d changes) pressed %lld\n", key, ms, first, changes,
                 static_cast<long long>(std::chrono::nanoseconds(pressed.time_since_epoch()).count()));
}

// Waits until the window has not changed for a second (the history is written and drawn), for
// at most 30 s.
bool wait_still(Window& window, Images& images)
{
    auto& last = images.last;
    auto& next = images.next;
    if (!window.read(last)) return false;
    auto const start = Clock::now();
    auto changed = start;
    while (Clock::now() - changed < std::chrono::seconds(1)) {
        if (Clock::now() - start > std::chrono::seconds(30)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!window.read(next)) return false;
        if (next != last) {
            changed = Clock::now();
            last.swap(next);
        }
    }
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: search_latency_probe WINDOW typed|burst|quick QUERY [OPEN]\n");
        return 2;
    }
    auto const id = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    std::string_view const mode = argv[2];
    std::string_view const query = argv[3];
    auto const open = xcb_keysym_t(argc > 4 ? argv[4][0] : 'f');
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "search_latency_probe: cannot connect to the X server\n");
        return 1;
    }
    int status = 0;
    {
        Window window(connection, id);
        if (!window.set_up() || query.empty()
            || !window.has_key(open) || !std::all_of(query.begin(), query.end(), [&](char c) { return window.has_key(xcb_keysym_t(c)); })) {
            std::fprintf(stderr, "search_latency_probe: window, shared memory or keys unavailable\n");
            xcb_disconnect(connection);
            return 1;
        }
        window.focus();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Images images;
        if (!wait_still(window, images)) {
            std::fprintf(stderr, "search_latency_probe: the window never stood still\n");
            xcb_disconnect(connection);
            return 1;
        }
        if (mode == "quick") {
            // The window before the bar opens is the reference: the bar and the match may well
            // land in one frame.
            auto& before = images.before;
            window.read(before);
            window.key(open, { control_l, shift_l });
            window.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            window.key(xcb_keysym_t(query[0]));
            window.flush();
            auto const pressed = Clock::now();
            double first = 0;
            int changes = 0;
            double const ms = settled_after(window, images, pressed, &first, &changes, &before);
            if (ms < 0) status = 1;
            log_key(query[0], ms, first, changes, pressed);
            std::printf("%.2f %.2f\n", ms, first);
        } else {
            window.key(open, { control_l, shift_l });
            window.flush();
            settled_after(window, images, Clock::now());
            if (mode == "burst") {
                auto& before = images.before;
                window.read(before);
                for (char c : query) window.key(xcb_keysym_t(c));
                window.flush();
                double const ms = settled_after(window, images, Clock::now(), nullptr, nullptr, &before);
                if (ms < 0) status = 1;
                std::printf("%.2f\n", ms);
            } else {
                std::vector<double> keys;
                for (char c : query) {
                    window.key(xcb_keysym_t(c));
                    window.flush();
                    double first = 0;
                    int changes = 0;
                    auto const pressed = Clock::now();
                    double const ms = settled_after(window, images, pressed, &first, &changes);
                    if (ms < 0) status = 1;
                    keys.push_back(ms);
                    log_key(c, ms, first, changes, pressed);
                }
                double sum = 0;
                for (double k : keys) sum += k;
                std::printf("%.2f %.2f %.2f %zu\n", keys.front(), *std::max_element(keys.begin(), keys.end()), sum,
                            keys.size());
            }
        }
        // The settled window, to see what each terminal showed at the end (a match found, or
        // only the query echoed).
        if (char const* path = std::getenv("SEARCH_PROBE_IMAGE")) window.save(images.last, path);
    }
    xcb_disconnect(connection);
    return status;
}
