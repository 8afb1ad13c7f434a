#pragma once
// ShmPresenter: shows a software renderer's frames in an X window by putting only the regions a
// frame drew, from a shared-memory segment (MIT-SHM), so the X server copies a changed row rather
// than the whole window. Where the server has no MIT-SHM (a remote display) or refuses the
// segment, the regions go as plain PutImage requests instead, as do a frame's few changed cells
// (a put from the segment must be confirmed by a reply before the next frame writes it). Owned by
// the window's renderer; main thread only.

#include "ui/vulkan/host_present.hpp"

#include <xcb/xcb.h>
#include <xcb/shm.h>

#include <memory>
#include <optional>
#include <vector>

namespace ui::x11 {

class ShmPresenter final : public vulkan::HostPresenter {
public:
    // Null where the server cannot take the renderer's pixels as they are: 32 bits per pixel at
    // the window's depth, least significant byte first.
    [[nodiscard]] static std::unique_ptr<ShmPresenter> create(xcb_connection_t*, xcb_window_t);
    ~ShmPresenter() override;
    ShmPresenter(ShmPresenter const&) = delete;
    ShmPresenter& operator=(ShmPresenter const&) = delete;

    // The shared segment, where the server takes the frames from it.
    [[nodiscard]] std::span<std::byte> frame_memory(std::uint32_t width, std::uint32_t height) override;
    std::byte* pixels(std::uint32_t width, std::uint32_t height) override;
    void present(std::span<VkRect2D const> regions) override;
    // Moves the window's pixels on the server (CopyArea): the rows a scroll keeps cross no wire.
    bool moved(VkRect2D area, std::int32_t distance) override;
    [[nodiscard]] bool takes_move(VkRect2D area, std::int32_t distance) const override;

    // Whether frames go through a shared segment (for tests).
    [[nodiscard]] bool shared() const { return m_segment != 0; }

private:
    // Frames up to this size go as plain images even with a segment: no reply to wait for.
    static constexpr std::size_t plain_frame_bytes = 64 * 1024;

    ShmPresenter(xcb_connection_t*, xcb_window_t, std::uint8_t depth);
    void wait_until_read();
    // Makes the memory for frames of this size, when the size changes.
    void resize(std::uint32_t width, std::uint32_t height);
    void release_segment();
    bool attach_segment(std::size_t bytes);

    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    std::uint8_t m_depth;
    xcb_gcontext_t m_gc { 0 };
    bool m_shm_available { false };
    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    // The shared segment, or the plain memory the regions are copied from without one.
    xcb_shm_seg_t m_segment { 0 };
    std::byte* m_shared { nullptr };
    std::size_t m_shared_bytes { 0 }; // whole pages
    std::vector<std::byte> m_plain;
    std::vector<std::byte> m_rows; // one PutImage request's rows
    // A request sent after the last put: its reply means the server has read the segment.
    std::optional<xcb_get_input_focus_cookie_t> m_read;
};

}
