#pragma once
// ShmPresenter: shows a software renderer's frames on a Wayland surface from shared-memory buffers
// (wl_shm over memfd), telling the compositor only the regions a frame drew (damage_buffer), so
// neither side copies or composes more than changed. Owned by the window's renderer; main thread
// only.
//
// Invariant: a buffer is written only while the compositor does not hold it (after its
// wl_buffer.release), and a buffer handed out by `pixels` holds the last presented frame in full,
// with the frame's moves applied: one that comes back after missing frames first gets the regions
// those frames drew, copied from the buffer presented last. The renderer then writes its own
// regions over it. wl_surface has no copy request, so a moved area is still damaged whole; what a
// move saves is our copy of it from the renderer's image.
//
// Each buffer lies in a pool of its own a quarter taller than itself. A scroll moves the buffer
// within its pool by whole rows instead of moving its pixels: the moved area's rows are then in
// place, and only what lies outside the area and what the frames it missed drew are copied.
// At the pool's end the buffer is copied whole to its other end (every few frames of a steady
// scroll). The pool's pages are all made with it and kept: a page first written in the middle
// of a scroll costs far more than copying it (a hundred times more under a virtual machine).

#include "sys/unique_fd.hpp"
#include "ui/vulkan/host_present.hpp"
#include "ui/wayland/client.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace ui::wayland {

class ShmPresenter final : public vulkan::HostPresenter {
public:
    // Null where the compositor offers no wl_shm or the private event queue cannot be made.
    [[nodiscard]] static std::unique_ptr<ShmPresenter> create(wl_display*, wl_shm*, wl_surface*);
    ~ShmPresenter() override;
    ShmPresenter(ShmPresenter const&) = delete;
    ShmPresenter& operator=(ShmPresenter const&) = delete;

    std::byte* pixels(std::uint32_t width, std::uint32_t height) override;
    // Attaches the buffer and damages `regions`; the window's next commit shows them.
    void present(std::span<VkRect2D const> regions) override;
    // Moves the rows of the buffer `pixels` hands out next; the area is damaged at `present`.
    bool moved(VkRect2D area, std::int32_t distance) override;
    [[nodiscard]] bool takes_move(VkRect2D area, std::int32_t distance) const override;
    // The buffer `pixels` hands out next is then not brought up to date: all of it is written.
    void will_write_whole() override { m_whole = true; }

    // Makes buffers of this size, up to `count` in all, before any frame needs them: a buffer
    // costs a write of each of its pages when made, which the frame that first needs one (the
    // first key after start, while the first frame's buffer is still shown) then does not wait
    // for.
    void make_ahead(std::uint32_t width, std::uint32_t height, std::size_t count);

    // An opaque window's buffers say so (XRGB): the compositor need not blend them.
    void set_opaque(bool opaque) { m_opaque = opaque; }

    // Buffers made so far for the current size (for tests).
    [[nodiscard]] std::size_t buffer_count() const { return m_buffers.size(); }

private:
    // Buffers kept per size: one the compositor shows, one it may still read, one to draw into.
    static constexpr std::size_t max_buffers = 3;
    // Frames whose regions are kept to bring a returning buffer up to date; older is copied whole.
    static constexpr std::size_t history_frames = 8;
    struct Buffer {
        sys::UniqueFd fd; // the pool's memory
        wl_shm_pool* pool { nullptr };
        wl_buffer* buffer { nullptr };
        std::byte* base { nullptr }; // the pool, mapped whole
        std::size_t pool_bytes { 0 };
        std::size_t offset { 0 }; // of the buffer in its pool
        std::byte* memory { nullptr }; // base + offset
        std::size_t bytes { 0 };
        bool opaque { false };
        bool busy { false }; // held by the compositor until its release
        std::uint64_t frame { 0 }; // the presented frame it holds in full; 0: none
        ~Buffer();
    };

    ShmPresenter(wl_display*, wl_surface*, wl_event_queue*, wl_shm* shm_on_queue);
    static void released(void* buffer, wl_buffer*);
    static wl_buffer_listener const release_listener;
    [[nodiscard]] Buffer* make_buffer();
    [[nodiscard]] Buffer* free_buffer();
    void drop_buffers();
    struct Move {
        VkRect2D area;
        std::int32_t distance;
    };
    // What a presented frame changed: its moves, then the regions it drew.
    struct Presented {
        std::vector<Move> moves;
        std::vector<VkRect2D> drawn;
    };

    // Drops the buffers of another size.
    void resize(std::uint32_t width, std::uint32_t height);
    [[nodiscard]] std::byte* take_buffer(std::uint32_t width, std::uint32_t height);
    // Brings `buffer` up to the last presented frame, with m_moves applied.
    void catch_up(Buffer&);
    // The same by moving the buffer in its pool, when every move since the frame it holds is of
    // one area in one direction; false when it cannot (then it may have been moved to its
    // pool's other end, marked to be copied whole).
    [[nodiscard]] bool catch_up_by_offset(Buffer&);
    // Points the buffer's wl_buffer at `offset` in its pool; the memory there is not written.
    [[nodiscard]] bool place(Buffer&, std::size_t offset);
    // Copies from `from` to `to` every pixel outside `area`; rows in the order that reads each
    // before it is overwritten when both lie in one pool, `to` ahead by `distance` rows.
    void copy_outside(std::byte* to, std::byte const* from, VkRect2D area, std::int32_t distance) const;
    // Copies the rows of `r` between buffers of the current size.
    void copy_rows(std::byte* to, std::byte const* from, VkRect2D r) const;
    // Writes into `to` the rows `move` fills, read shifted from `from` (which may be `to`).
    void shift_rows(std::byte* to, std::byte const* from, Move const& move) const;

    wl_display* m_display;
    wl_surface* m_surface;
    // Buffer releases arrive on a queue of their own, so that waiting for one dispatches nothing
    // else (no input, no configure) in the middle of a frame.
    wl_event_queue* m_queue;
    wl_shm* m_shm_on_queue; // a wrapper of the compositor's wl_shm whose objects use m_queue
    bool m_damage_buffer; // the surface takes damage in buffer coordinates (wl_surface v4)
    bool m_opaque { true };
    bool m_whole { false }; // the frame being made writes every pixel
    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    std::vector<std::unique_ptr<Buffer>> m_buffers;
    Buffer* m_drawing { nullptr }; // returned by the last `pixels`
    Buffer* m_shown { nullptr }; // presented last
    std::uint64_t m_frame { 0 }; // frames presented at this size
    // What the last frames changed, oldest first: history_frames entries at most, ending with
    // frame m_frame.
    std::deque<Presented> m_history;
    // Moves of the frame being made, in order: applied by `pixels`, damaged by `present`.
    std::vector<Move> m_moves;
};

}
