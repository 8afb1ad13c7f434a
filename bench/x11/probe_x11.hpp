#pragma once
// What the probes that watch a program from outside share: a window's (or the root's) pixels read
// through one shared memory segment (XShm), the keyboard's keycodes, and key presses and pointer
// moves through XTest. Plain X client code; every terminal is measured the same way.

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace probe {

// One shared memory segment the X server writes images into.
class SharedImage {
public:
    explicit SharedImage(xcb_connection_t* connection)
        : m_connection(connection)
    {
    }
    SharedImage(SharedImage const&) = delete;
    SharedImage& operator=(SharedImage const&) = delete;

    ~SharedImage()
    {
        if (m_segment) xcb_shm_detach(m_connection, m_segment);
        if (m_memory) shmdt(m_memory);
        if (m_id >= 0) shmctl(m_id, IPC_RMID, nullptr);
        xcb_flush(m_connection);
    }

    // Makes a segment of `bytes` and has the server attach it; false when either refuses.
    bool attach(std::size_t bytes)
    {
        m_id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (m_id < 0) return false;
        void* memory = shmat(m_id, nullptr, SHM_RDONLY);
        if (memory == reinterpret_cast<void*>(-1)) return false;
        m_memory = static_cast<std::uint8_t const*>(memory);
        m_segment = xcb_generate_id(m_connection);
        auto cookie = xcb_shm_attach_checked(m_connection, m_segment, std::uint32_t(m_id), 0);
        if (auto* error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            m_segment = 0;
            return false;
        }
        return true;
    }

    // Has the server write a rectangle of `drawable` (32 bits a pixel) to the segment's start;
    // false when it refused.
    bool read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height)
    {
        auto cookie = xcb_shm_get_image(m_connection, drawable, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                        m_segment, 0);
        auto* reply = xcb_shm_get_image_reply(m_connection, cookie, nullptr);
        if (!reply) return false;
        std::free(reply);
        return true;
    }

    // Reads the rectangle as above and copies it into `out`. `out` keeps its capacity from read to
    // read: a caller that keeps its buffers for the whole run pays no page faults on a fresh
    // allocation while it times a read (30–50 ms for a large one on a busy machine).
    bool read(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
              std::vector<std::uint8_t>& out)
    {
        if (!read(drawable, x, y, width, height)) return false;
        out.assign(m_memory, m_memory + std::size_t(width) * height * 4);
        return true;
    }

    [[nodiscard]] std::uint8_t const* data() const { return m_memory; }

private:
    xcb_connection_t* m_connection;
    int m_id = -1;
    std::uint8_t const* m_memory = nullptr;
    xcb_shm_seg_t m_segment = 0;
};

// The keycode of each keysym on the keyboard's first level; where several keys carry one
// keysym, the lowest keycode.
inline std::map<xcb_keysym_t, xcb_keycode_t> keycodes(xcb_connection_t* connection)
{
    std::map<xcb_keysym_t, xcb_keycode_t> codes;
    auto const* setup = xcb_get_setup(connection);
    auto const first = setup->min_keycode;
    auto const count = std::uint8_t(setup->max_keycode - first + 1);
    auto* mapping = xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count),
                                                   nullptr);
    if (!mapping) return codes;
    auto const* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    int const per = mapping->keysyms_per_keycode;
    for (int i = count - 1; i >= 0; --i) {
        if (syms[i * per] != 0) codes[syms[i * per]] = xcb_keycode_t(first + i);
    }
    std::free(mapping);
    return codes;
}

// Queues a press or a release (`type`) of `code`; the caller flushes.
inline void fake_key(xcb_connection_t* connection, std::uint8_t type, xcb_keycode_t code)
{
    xcb_test_fake_input(connection, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// Gives `window` the keyboard with the pointer at (x, y) in it. No window manager runs: keys go
// to the focus window, and to the pointer's window under PointerRoot, so set both.
inline void focus(xcb_connection_t* connection, xcb_window_t window, std::int16_t x, std::int16_t y)
{
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, window, x, y, 0);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

}
