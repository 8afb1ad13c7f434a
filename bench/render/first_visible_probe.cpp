// A program's start as a user sees it, measured from outside: the probe starts a command and
// reads the whole screen of an X server with a black root (Xvfb -br) through shared memory
// (XShm), over and over, until the command's window shows its prompt. Any X client works, so
// every terminal is measured the same way.
//
//   first_visible_probe COMMAND [ARGS...]          (a window: times map, first non-black pixel, prompt)
//   first_visible_probe --line COMMAND [ARGS...]   (no window: times the command's first line of output)
//
// The prompt is recognised by its colour: the shell is expected to print a run of cells with the
// 256-colour background 201 (pure magenta in every stock palette), e.g. PS1 set to
// "\e[48;5;201m    \e[0m$ ". Times count from just before the fork, in milliseconds. Prints one line:
//
//   mapped M visible V prompt P start_ns T      (-1 for what was not seen within TIMEOUT_MS)
//   line L start_ns T                           (with --line)
//
// T is the start on the monotonic clock (CLOCK_MONOTONIC, that of QV_STAGE_TRACE's marks). The
// probe ends the command (SIGTERM, then SIGKILL) once it has seen the prompt or given up.
//
// Reading the screen is not free: a read costs the X server a copy of the root and the probe a
// scan of it. Read back to back, the two took more than one core of two, taken from the program
// being measured and not from a yardstick run with --line. So the probe reads nothing until a
// window is mapped (on a black root nothing shows before), then one read every READ_PAUSE_US
// (default 2000) microseconds. Even so a program started on two busy cores loses time to it: with
// LINE_READS=1, --line reads the screen at that pace while it waits, which shows how much.
// bench/render/first-visible runs it for quorvex, the bare Vulkan device and xterm.

#include "../x11/probe_x11.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// So many marker pixels make a prompt: a few cells' worth, more than any stray antialiased edge.
constexpr int marker_pixels_needed = 64;

bool is_marker(std::uint32_t pixel)
{
    std::uint32_t const r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r >= 0xf0 && g <= 0x10 && b >= 0xf0;
}

double since(Clock::time_point start, Clock::time_point at) { return Milliseconds(at - start).count(); }

std::chrono::microseconds read_pause()
{
    char const* pause = std::getenv("READ_PAUSE_US");
    return std::chrono::microseconds(pause ? std::atoi(pause) : 2000);
}

long long monotonic_ns(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

pid_t spawn(char** argv, int stdout_fd)
{
    pid_t const child = fork();
    if (child == 0) {
        if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
        setpgid(0, 0);
        execvp(argv[0], argv);
        std::perror("first_visible_probe: exec");
        _exit(127);
    }
    return child;
}

void end(pid_t child)
{
    kill(-child, SIGTERM);
    kill(child, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The root window's pixels through one shared memory segment.
class Screen {
public:
    explicit Screen(xcb_connection_t* connection)
        : m_connection(connection)
        , m_root(xcb_setup_roots_iterator(xcb_get_setup(connection)).data)
        , m_image(connection)
    {
    }

    bool set_up()
    {
        if (m_root->root_depth != 24) return false;
        m_pixels = std::size_t(m_root->width_in_pixels) * m_root->height_in_pixels;
        if (!m_image.attach(m_pixels * 4)) return false;
        // Top-level windows' map notifications, for the time a window is on screen.
        std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        return true;
    }

    bool read() { return m_image.read(m_root->root, 0, 0, m_root->width_in_pixels, m_root->height_in_pixels); }

    bool any_lit() const
    {
        for (std::size_t i = 0; i < m_pixels; ++i)
            if (pixel(i) & 0xffffff) return true;
        return false;
    }

    bool shows_marker() const
    {
        int found = 0;
        for (std::size_t i = 0; i < m_pixels; ++i)
            if (is_marker(pixel(i)) && ++found >= marker_pixels_needed) return true;
        return false;
    }

    bool window_mapped()
    {
        bool mapped = false;
        while (auto* event = xcb_poll_for_event(m_connection)) {
            mapped |= (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
        }
        return mapped;
    }

private:
    std::uint32_t pixel(std::size_t i) const
    {
        std::uint32_t value;
        std::memcpy(&value, m_image.data() + i * 4, 4);
        return value;
    }

    xcb_connection_t* m_connection;
    xcb_screen_t* m_root;
    probe::SharedImage m_image;
    std::size_t m_pixels = 0;
};

int time_first_line(char** argv, std::chrono::milliseconds timeout)
{
    int fds[2];
    if (pipe(fds) != 0) return 1;
    // The screen read as a window's start has it read (see the top), when asked.
    xcb_connection_t* connection = std::getenv("LINE_READS") ? xcb_connect(nullptr, nullptr) : nullptr;
    std::optional<Screen> screen;
    if (connection && !xcb_connection_has_error(connection)) {
        screen.emplace(connection);
        if (!screen->set_up()) screen.reset();
    }
    auto const pause = read_pause();
    auto const start = Clock::now();
    pid_t const child = spawn(argv, fds[1]);
    close(fds[1]);
    double line = -1;
    pollfd p { fds[0], POLLIN, 0 };
    while (Clock::now() - start < timeout) {
        auto const wait = screen ? std::chrono::duration_cast<std::chrono::milliseconds>(pause).count() : timeout.count();
        if (poll(&p, 1, int(std::max<long long>(wait, 1))) > 0) {
            char c;
            if (read(fds[0], &c, 1) == 1) line = since(start, Clock::now());
            break;
        }
        if (screen && (!screen->read() || screen->any_lit())) screen.reset();
    }
    screen.reset();
    if (connection) xcb_disconnect(connection);
    close(fds[0]);
    end(child);
    std::printf("line %.1f start_ns %lld\n", line, monotonic_ns(start));
    return line < 0;
}

int time_window(char** argv, std::chrono::milliseconds timeout)
{
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "first_visible_probe: no X display\n");
        return 1;
    }
    int status = 1;
    {
        Screen screen(connection);
        if (!screen.set_up() || !screen.read()) {
            std::fprintf(stderr, "first_visible_probe: cannot read the screen through XShm (24-bit root needed)\n");
        } else if (screen.any_lit()) {
            std::fprintf(stderr, "first_visible_probe: the screen is not black before the start (Xvfb -br?)\n");
        } else {
            double mapped = -1, visible = -1, prompt = -1;
            auto const start = Clock::now();
            pid_t const child = spawn(argv, -1);
            auto const pause = read_pause();
            pollfd events { xcb_get_file_descriptor(connection), POLLIN, 0 };
            while (Clock::now() - start < timeout) {
                if (mapped < 0) {
                    // Nothing to read before a window is mapped: wait for the server's word,
                    // a few milliseconds at most, for the command's end.
                    if (!screen.window_mapped()) {
                        if (waitpid(child, nullptr, WNOHANG) == child) break;
                        poll(&events, 1, 5);
                        continue;
                    }
                    mapped = since(start, Clock::now());
                }
                if (!screen.read()) break;
                auto const now = Clock::now();
                if (visible < 0 && screen.any_lit()) visible = since(start, now);
                if (visible >= 0 && screen.shows_marker()) {
                    prompt = since(start, now);
                    break;
                }
                if (waitpid(child, nullptr, WNOHANG) == child) break;
                std::this_thread::sleep_for(pause);
            }
            end(child);
            std::printf("mapped %.1f visible %.1f prompt %.1f start_ns %lld\n", mapped, visible, prompt,
                        monotonic_ns(start));
            status = prompt < 0;
        }
    }
    xcb_disconnect(connection);
    return status;
}

}

int main(int argc, char** argv)
{
    char const* limit = std::getenv("TIMEOUT_MS");
    std::chrono::milliseconds const timeout(limit ? std::atoi(limit) : 10000);
    if (argc >= 3 && std::strcmp(argv[1], "--line") == 0) return time_first_line(argv + 2, timeout);
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: first_visible_probe [--line] COMMAND [ARGS...]\n");
        return 2;
    }
    return time_window(argv + 1, timeout);
}
