#pragma once
// A fake Wayland compositor in the test process, for what no compositor available here does: an
// input method composing text (sway 1.7 relays one, but its protocol is not packaged) and
// fractional scales (sway 1.7 has none), buffers released exactly when a test wants, and a
// client asking for the selection as often as a test wants. It serves one client over a socket
// pair on a thread of its own, offers wl_compositor, wl_shm, wl_seat (no devices), xdg_wm_base,
// wp_viewporter, wp_fractional_scale_manager_v1, zwp_text_input_manager_v3 and
// wl_data_device_manager, accepts every request of theirs, logs the ones a test reads, and sends
// events when a test asks.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_resource;

namespace ui::wayland::test {

class FakeCompositor {
public:
    FakeCompositor();
    ~FakeCompositor();
    FakeCompositor(FakeCompositor const&) = delete;
    FakeCompositor& operator=(FakeCompositor const&) = delete;

    // The client's end of the connection, for WAYLAND_SOCKET.
    [[nodiscard]] int client_fd() const { return m_client_fd; }

    // Requests seen so far, one line each ("text_input.enable", "text_input.cursor_rectangle
    // 10 20 8 17", ...), in order.
    [[nodiscard]] std::vector<std::string> log() const;
    // Waits up to five seconds for a line of the log equal to `line`.
    bool wait_for(std::string const& line) const;

    // Events, sent on the compositor's thread (to the last surface, text input and fractional
    // scale object the client made); false when there is none yet.
    bool text_input_enter();
    bool text_input_leave();
    bool preedit(char const* text, std::int32_t begin, std::int32_t end);
    bool commit_string(char const* text);
    bool text_input_done(); // with the number of commits seen so far
    bool preferred_scale(std::uint32_t in_120ths);
    // Asks the client's newest data source for its text, written into `fd` (which this takes).
    bool request_selection(int fd);

    // Shared-memory frames: at each commit the damaged rectangles of the attached buffer are
    // copied into the picture shown, as a compositor keeping its own copy does, and buffers are
    // released once `held` newer ones were committed (0: at their own commit).
    void hold_buffers(std::size_t held);
    // The picture shown so far, 4 bytes a pixel, rows packed; its width in `width`.
    [[nodiscard]] std::vector<std::uint8_t> shown(std::int32_t& width);
    // The whole of the buffer committed last, as it was at its commit: a compositor that
    // repaints more than the damage (another window moved away, its own full redraw) reads any
    // of it.
    [[nodiscard]] std::vector<std::uint8_t> committed_whole();

    // --- For the request handlers (the compositor's thread) ---------------------------------
    void record(std::string line);
    struct Objects {
        wl_resource* surface { nullptr };
        wl_resource* text_input { nullptr };
        wl_resource* fractional { nullptr };
        wl_resource* data_source { nullptr };
        std::uint32_t commits { 0 };
        wl_resource* attached { nullptr };
        std::vector<std::array<std::int32_t, 4>> damage; // x, y, width, height
        std::deque<wl_resource*> committed; // buffers not released yet, oldest first
        std::size_t held { 0 };
        std::vector<std::uint8_t> shown;
        std::int32_t shown_width { 0 };
        std::vector<std::uint8_t> whole;
    };
    Objects objects;

private:
    // Runs `f` on the compositor's thread and waits for it.
    bool run(std::function<bool()> f);
    void serve();

    wl_display* m_display { nullptr };
    int m_client_fd { -1 };
    int m_wake_fd { -1 };
    bool m_stop { false };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_log;
    std::vector<std::function<void()>> m_tasks;
    std::thread m_thread;
};

}
