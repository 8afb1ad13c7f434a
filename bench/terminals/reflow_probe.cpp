// A resize that rewraps a long history, measured from outside the terminal as a user sees it: the
// probe sets the window's width to a fraction of what it is and back, ROUNDS times, and reads the
// window's top-left part (as wide as the narrow window) through shared memory (XShm) over and
// over; a resize's time is from the request to the last read that differed from the one before,
// once the window has stayed the same for 400 ms. The terminal's history must be written and
// still before the probe starts, and the cursor must not blink.
//
//   reflow_probe WINDOW [FRACTION [ROUNDS]]   (default 0.6 and 6)
//   prints "shrink MS MS ...", then "widen MS MS ..."
//
// bench/terminals/reflow runs it against each terminal on one Xvfb display.

#include "../x11/probe_x11.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr auto settle = std::chrono::milliseconds(400);
constexpr auto give_up = std::chrono::seconds(20);

struct Geometry {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

Geometry geometry_of(xcb_connection_t* connection, xcb_window_t window)
{
    Geometry out;
    if (auto* reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr)) {
        out = { reply->width, reply->height };
        std::free(reply);
    }
    return out;
}

void set_width(xcb_connection_t* connection, xcb_window_t window, std::uint32_t width)
{
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH, &width);
    xcb_flush(connection);
}

// Reads the region until it has not changed for `settle`; returns the time from `since` to the
// last read that differed (negative when it never settled or never changed).
double settled_after(probe::SharedImage& image, xcb_window_t window, Geometry region, Clock::time_point since,
                     std::vector<std::uint8_t>& last, std::vector<std::uint8_t>& next)
{
    auto changed = since;
    int count = 0;
    while (Clock::now() - changed < settle) {
        if (Clock::now() - since > give_up)
            return -1;
        // A read may fail while the window is being resized; try again.
        if (!image.read(window, 0, 0, region.width, region.height, next))
            continue;
        if (next != last) {
            changed = Clock::now();
            ++count;
            last.swap(next);
        }
    }
    return count ? Milliseconds(changed - since).count() : -1.0;
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: reflow_probe WINDOW [FRACTION [ROUNDS]]\n");
        return 2;
    }
    auto const id = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    double const fraction = argc > 2 ? std::atof(argv[2]) : 0.6;
    int const rounds = argc > 3 ? std::atoi(argv[3]) : 6;
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "reflow_probe: cannot connect to the X server\n");
        return 1;
    }
    int status = 0;
    {
        Geometry const wide = geometry_of(connection, id);
        auto const narrow_width = static_cast<std::uint16_t>(wide.width * fraction);
        Geometry const region { narrow_width, wide.height };
        probe::SharedImage image(connection);
        if (wide.width == 0 || !image.attach(std::size_t(region.width) * region.height * 4)) {
            std::fprintf(stderr, "reflow_probe: window or shared memory unavailable\n");
            xcb_disconnect(connection);
            return 1;
        }
        std::vector<std::uint8_t> last, next;
        std::vector<double> shrink, widen;
        // The history is written and drawn once the window has not changed for a second (60 s at
        // most, for a busy machine); that picture is what the first resize differs from.
        image.read(id, 0, 0, region.width, region.height, last);
        for (auto start = Clock::now(), changed = start;
             Clock::now() - changed < std::chrono::seconds(1) && Clock::now() - start < std::chrono::seconds(60);) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (image.read(id, 0, 0, region.width, region.height, next) && next != last) {
                changed = Clock::now();
                last.swap(next);
            }
        }
        for (int round = 0; round < rounds; ++round) {
            for (auto [width, times] : { std::pair { std::uint32_t(narrow_width), &shrink }, std::pair { std::uint32_t(wide.width), &widen } }) {
                auto const asked = Clock::now();
                set_width(connection, id, width);
                double const ms = settled_after(image, id, region, asked, last, next);
                if (ms < 0) status = 1;
                times->push_back(ms);
                // The request's time on the monotonic clock lines it up with QV_STAGE_TRACE's marks.
                std::fprintf(stderr, "%s to %u: %.1f ms (asked at %lld ns)\n", times == &shrink ? "shrink" : "widen",
                             width, ms,
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 asked.time_since_epoch()).count()));
            }
        }
        for (auto [name, times] : { std::pair { "shrink", &shrink }, std::pair { "widen", &widen } }) {
            std::printf("%s", name);
            for (double ms : *times) std::printf(" %.1f", ms);
            std::printf("\n");
        }
    }
    xcb_disconnect(connection);
    return status;
}
