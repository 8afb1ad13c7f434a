#pragma once
// Presenting without the driver's swapchain. A software device (lavapipe) draws in main memory,
// and its window-system path then sends the whole image to the display server on every present,
// whatever changed. A window system that can take rectangles of an image from shared memory
// implements `HostPresenter`; the renderer then draws into an image of its own, reads back only
// the regions a frame drew and hands just those over.

#include "ui/vulkan/context.hpp"
#include "ui/vulkan/resources.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ui::vulkan {

class HostPresenter {
public:
    virtual ~HostPresenter() = default;
    // Memory for one frame of `width` × `height` pixels, 4 bytes each (B, G, R, A with
    // premultiplied alpha), rows packed; null when there is none. The renderer writes the regions
    // it drew, then calls `present`. The memory is not read by the display any more once returned.
    [[nodiscard]] virtual std::byte* pixels(std::uint32_t width, std::uint32_t height) = 0;
    // Memory of at least `width` × `height` pixels (laid out as `pixels` hands it out), aligned
    // to pages, that `pixels` returns for every frame of this size until the size changes or the
    // presenter goes; empty where frames go to memory that changes (buffers the display hands
    // back). A renderer whose device can take host memory as its own then copies its drawn
    // regions straight into it, and calls `moved`, `will_write_whole` and `pixels` before the
    // frame is submitted rather than after it is drawn: what `pixels` waits for (the display
    // done reading) must hold before the device writes. By default there is none.
    [[nodiscard]] virtual std::span<std::byte> frame_memory(std::uint32_t width, std::uint32_t height)
    {
        (void)width;
        (void)height;
        return {};
    }
    // Called before `pixels` when the frame writes every pixel of the memory `pixels` then
    // returns: that memory need not be brought up to date first. By default nothing.
    virtual void will_write_whole() {}
    // Shows `regions` (device pixels, inside the frame) of the memory returned last.
    virtual void present(std::span<VkRect2D const> regions) = 0;
    // Called before `pixels` when the frame moved the pixels of `area` by `distance` rows
    // (negative: up) within the image, once per move in their order. Returns true when the
    // presenter moves them itself (on the display, or in the memory `pixels` then returns), so
    // that the renderer writes and `present` names only the rest; by default it does not, and
    // the whole area is among the regions written and presented.
    virtual bool moved(VkRect2D area, std::int32_t distance)
    {
        (void)area;
        (void)distance;
        return false;
    }
    // What `moved` will answer for this move in the frame being made, asked while the renderer
    // records the frame (before `pixels` and `present`; nothing in between changes the answer).
    // When the presenter takes every move of a frame, the renderer does not shift its own copy
    // of the window's pixels for them.
    [[nodiscard]] virtual bool takes_move(VkRect2D area, std::int32_t distance) const
    {
        (void)area;
        (void)distance;
        return false;
    }
};

// The image a renderer draws into when it presents through a `HostPresenter`, and the mapped
// buffer its drawn regions are copied to, laid out as the whole image (rows packed). Between
// frames the buffer holds the window's pixels; a move of content is applied to it alone.
class HostTarget {
public:
    HostTarget() = default;
    [[nodiscard]] static sys::Result<HostTarget> create(Context const&, std::uint32_t width, std::uint32_t height,
                                                        VkFormat);
    HostTarget(HostTarget&& other) noexcept { *this = std::move(other); }
    HostTarget& operator=(HostTarget&&) noexcept;
    ~HostTarget() { reset(); }

    void reset();
    // Writes the image's and the readback buffer's memory once where the host can map it: a
    // software device's fresh memory is only mapped in at its first write, which would otherwise
    // fall on the first frame. Any thread; the image's contents are undefined afterwards.
    void touch(Context const&);
    [[nodiscard]] std::uint32_t width() const { return m_width; }
    [[nodiscard]] std::uint32_t height() const { return m_height; }
    [[nodiscard]] VkFormat format() const { return m_format; }
    [[nodiscard]] VkImage image() const { return m_image; }
    [[nodiscard]] Buffer const& readback() const { return m_readback; }
    // Reads back into `buffer` (the window's size at least) from now on instead of a buffer of
    // its own.
    void read_back_into(Buffer buffer) { m_readback = std::move(buffer); }

private:
    VkDevice m_device { VK_NULL_HANDLE };
    VkImage m_image { VK_NULL_HANDLE };
    VkDeviceMemory m_memory { VK_NULL_HANDLE };
    Buffer m_readback;
    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    VkFormat m_format { VK_FORMAT_UNDEFINED };
};

}
