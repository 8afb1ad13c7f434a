#include "ui/wayland/shm_presenter.hpp"

#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the pages are written
#endif

namespace ui::wayland {

namespace {

    std::uint32_t shm_format(bool opaque)
    {
        // The renderer's B, G, R, A bytes with premultiplied alpha are these formats on a
        // little-endian host.
        return opaque ? WL_SHM_FORMAT_XRGB8888 : WL_SHM_FORMAT_ARGB8888;
    }

}

std::unique_ptr<ShmPresenter> ShmPresenter::create(
    wl_display* display, wl_shm* shm, wl_surface* surface)
{
    if constexpr (std::endian::native != std::endian::little)
        return nullptr;
    if (!shm || !surface)
        return nullptr;
    wl_event_queue* queue = wl_display_create_queue(display);
    if (!queue)
        return nullptr;
    auto* wrapper = static_cast<wl_shm*>(wl_proxy_create_wrapper(shm));
    if (!wrapper) {
        wl_event_queue_destroy(queue);
        return nullptr;
    }
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    return std::unique_ptr<ShmPresenter>(new ShmPresenter(display, surface, queue, wrapper));
}

ShmPresenter::ShmPresenter(
    wl_display* display, wl_surface* surface, wl_event_queue* queue, wl_shm* shm_on_queue)
    : m_display(display)
    , m_surface(surface)
    , m_queue(queue)
    , m_shm_on_queue(shm_on_queue)
    , m_damage_buffer(
          wl_surface_get_version(surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
{
}

ShmPresenter::~ShmPresenter()
{
    drop_buffers();
    wl_proxy_wrapper_destroy(m_shm_on_queue);
    wl_event_queue_destroy(m_queue);
}

ShmPresenter::Buffer::~Buffer()
{
    // The compositor may still read a buffer it holds: destroying it is allowed, and the memory
    // stays with the compositor's own mapping until it lets go. Ours is only unmapped.
    if (buffer)
        wl_buffer_destroy(buffer);
    if (pool)
        wl_shm_pool_destroy(pool);
    if (base)
        munmap(base, pool_bytes);
}

void ShmPresenter::drop_buffers()
{
    m_buffers.clear();
    m_drawing = nullptr;
    m_shown = nullptr;
    m_history.clear();
    m_frame = 0;
}

wl_buffer_listener const ShmPresenter::release_listener { &ShmPresenter::released };

void ShmPresenter::released(void* buffer, wl_buffer*)
{
    static_cast<Buffer*>(buffer)->busy = false;
}

ShmPresenter::Buffer* ShmPresenter::make_buffer()
{
    std::size_t const stride = std::size_t(m_width) * 4;
    std::size_t const bytes = stride * m_height;
    if (bytes == 0 || bytes > std::size_t(INT32_MAX))
        return nullptr;
    // Room to move through by scrolling: a quarter more rows.
    std::size_t const pool_bytes
        = std::min(stride * (m_height + (m_height + 3) / 4), std::size_t(INT32_MAX));
    sys::UniqueFd fd(memfd_create("quorvex-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid() || ftruncate(fd.get(), off_t(pool_bytes)) != 0)
        return nullptr;
    // The compositor maps the memory too: sealed, its size cannot shrink under it.
    (void)fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
    void* memory = mmap(nullptr, pool_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED)
        return nullptr;
    // The pages are made at their first write; made now, the copy into them does not wait for
    // a fault per page, and the compositor maps pages that exist. Populated pages still cost
    // about as much again at our first write to each (measured under a virtual machine: 7.2 MB
    // copied in 8.5 ms the first time, 0.3 ms after), so every byte is written once here too:
    // a buffer made ahead of the first frame then takes it at full speed. All of the pool's
    // pages: a scroll that reached a fresh one paid ~140 us a page there.
    (void)madvise(memory, pool_bytes, MADV_POPULATE_WRITE);
    std::memset(memory, 0, pool_bytes);
    auto made = std::make_unique<Buffer>();
    made->base = static_cast<std::byte*>(memory);
    made->pool_bytes = pool_bytes;
    made->memory = made->base;
    made->bytes = bytes;
    made->opaque = m_opaque;
    made->pool = wl_shm_create_pool(m_shm_on_queue, fd.get(), std::int32_t(pool_bytes));
    made->fd = std::move(fd);
    made->buffer = wl_shm_pool_create_buffer(made->pool, 0, std::int32_t(m_width),
        std::int32_t(m_height), std::int32_t(stride), shm_format(m_opaque));
    wl_buffer_add_listener(made->buffer, &release_listener, made.get());
    m_buffers.push_back(std::move(made));
    return m_buffers.back().get();
}

ShmPresenter::Buffer* ShmPresenter::free_buffer()
{
    // The free buffer that missed the fewest frames has the least to catch up.
    Buffer* best = nullptr;
    for (auto& buffer : m_buffers)
        if (!buffer->busy && buffer->opaque == m_opaque && (!best || buffer->frame > best->frame))
            best = buffer.get();
    return best;
}

namespace {

    // The rows of a move's area that are filled from inside it (the rest of the area enters).
    VkRect2D filled_rows(VkRect2D area, std::int32_t distance)
    {
        std::int32_t const top = area.offset.y + std::max(0, distance);
        std::int32_t const bottom
            = area.offset.y + std::int32_t(area.extent.height) + std::min(0, distance);
        return { { area.offset.x, top }, { area.extent.width, std::uint32_t(bottom - top) } };
    }

}

void ShmPresenter::copy_rows(std::byte* to, std::byte const* from, VkRect2D r) const
{
    std::size_t const stride = std::size_t(m_width) * 4;
    std::size_t const offset = std::size_t(r.offset.x) * 4;
    std::size_t const bytes = std::size_t(r.extent.width) * 4;
    for (std::uint32_t y = std::uint32_t(r.offset.y); y < r.offset.y + r.extent.height; ++y)
        std::memcpy(to + y * stride + offset, from + y * stride + offset, bytes);
}

void ShmPresenter::shift_rows(std::byte* to, std::byte const* from, Move const& move) const
{
    // Within one buffer, rows are shifted in the order that reads each before it is overwritten.
    std::size_t const stride = std::size_t(m_width) * 4;
    std::size_t const offset = std::size_t(move.area.offset.x) * 4;
    std::size_t const bytes = std::size_t(move.area.extent.width) * 4;
    auto row = [&](std::int32_t y) {
        std::memcpy(to + std::size_t(y) * stride + offset,
            from + std::size_t(y - move.distance) * stride + offset, bytes);
    };
    VkRect2D const filled = filled_rows(move.area, move.distance);
    std::int32_t const top = filled.offset.y;
    std::int32_t const bottom = top + std::int32_t(filled.extent.height);
    if (move.distance < 0)
        for (std::int32_t y = top; y < bottom; ++y)
            row(y);
    else
        for (std::int32_t y = bottom - 1; y >= top; --y)
            row(y);
}

void ShmPresenter::catch_up(Buffer& buffer)
{
    if (catch_up_by_offset(buffer))
        return;
    if (buffer.frame == m_frame || !m_shown || &buffer == m_shown) {
        for (auto const& move : m_moves)
            shift_rows(buffer.memory, buffer.memory, move);
        buffer.frame = m_frame;
        return;
    }
    // The first move's rows are copied shifted straight from the buffer shown last, so the
    // frames this buffer missed need not bring them up to date first: a scroll then costs one
    // copy of the moved area, not one per missed frame and another for the move.
    std::optional<VkRect2D> filled;
    if (!m_moves.empty())
        filled = filled_rows(m_moves.front().area, m_moves.front().distance);
    auto copy = [&](VkRect2D const& r) {
        bool const across = filled && r.offset.x >= filled->offset.x
            && r.offset.x + r.extent.width <= filled->offset.x + filled->extent.width;
        if (!across) {
            copy_rows(buffer.memory, m_shown->memory, r);
            return;
        }
        // Only the rows above and below the filled ones.
        std::int32_t const top = r.offset.y, bottom = top + std::int32_t(r.extent.height);
        std::int32_t const filled_top = filled->offset.y;
        std::int32_t const filled_bottom = filled_top + std::int32_t(filled->extent.height);
        if (top < filled_top)
            copy_rows(buffer.memory, m_shown->memory,
                { { r.offset.x, top },
                    { r.extent.width, std::uint32_t(std::min(bottom, filled_top) - top) } });
        if (bottom > filled_bottom)
            copy_rows(buffer.memory, m_shown->memory,
                { { r.offset.x, std::max(top, filled_bottom) },
                    { r.extent.width, std::uint32_t(bottom - std::max(top, filled_bottom)) } });
    };
    std::uint64_t const missed = m_frame - buffer.frame;
    if (buffer.frame == 0 || missed > m_history.size()) {
        std::memcpy(buffer.memory, m_shown->memory, buffer.bytes);
    } else {
        for (auto frame = m_history.end() - std::ptrdiff_t(missed); frame != m_history.end();
             ++frame) {
            for (auto const& move : frame->moves)
                copy(move.area);
            for (auto const& r : frame->drawn)
                copy(r);
        }
    }
    for (std::size_t i = 0; i < m_moves.size(); ++i)
        shift_rows(buffer.memory, i == 0 ? m_shown->memory : buffer.memory, m_moves[i]);
    buffer.frame = m_frame;
}

bool ShmPresenter::place(Buffer& buffer, std::size_t offset)
{
    std::size_t const stride = std::size_t(m_width) * 4;
    wl_buffer* made = wl_shm_pool_create_buffer(buffer.pool, std::int32_t(offset),
        std::int32_t(m_width), std::int32_t(m_height), std::int32_t(stride),
        shm_format(buffer.opaque));
    if (!made)
        return false;
    wl_buffer_add_listener(made, &release_listener, &buffer);
    // Not held by the compositor (the buffer is free), so nothing reads the old one any more.
    wl_buffer_destroy(buffer.buffer);
    buffer.buffer = made;
    buffer.offset = offset;
    buffer.memory = buffer.base + offset;
    return true;
}

void ShmPresenter::copy_outside(
    std::byte* to, std::byte const* from, VkRect2D area, std::int32_t distance) const
{
    std::size_t const stride = std::size_t(m_width) * 4;
    std::int32_t const top = area.offset.y, bottom = top + std::int32_t(area.extent.height);
    std::size_t const left = std::size_t(area.offset.x) * 4;
    std::size_t const right = left + std::size_t(area.extent.width) * 4;
    auto row = [&](std::int32_t y) {
        std::byte* out = to + std::size_t(y) * stride;
        std::byte const* in = from + std::size_t(y) * stride;
        if (y < top || y >= bottom) {
            std::memmove(out, in, stride);
            return;
        }
        std::memmove(out, in, left);
        std::memmove(out + right, in + right, stride - right);
    };
    // `to` ahead of `from` in one pool (a move up) overwrites rows below the one read: the last
    // row goes first.
    if (distance < 0)
        for (std::int32_t y = std::int32_t(m_height) - 1; y >= 0; --y)
            row(y);
    else
        for (std::int32_t y = 0; y < std::int32_t(m_height); ++y)
            row(y);
}

bool ShmPresenter::catch_up_by_offset(Buffer& buffer)
{
    if (m_moves.empty() || !m_shown || buffer.frame == 0)
        return false;
    std::uint64_t const missed = m_frame - buffer.frame;
    bool const in_place = &buffer == m_shown;
    if (missed > m_history.size() || (missed == 0) != in_place)
        return false;
    VkRect2D const area = m_moves.front().area;
    bool const up = m_moves.front().distance < 0;
    auto fits = [&](Move const& move) {
        return move.area.offset.x == area.offset.x && move.area.offset.y == area.offset.y
            && move.area.extent.width == area.extent.width
            && move.area.extent.height == area.extent.height && (move.distance < 0) == up;
    };
    std::int32_t current = 0;
    for (auto const& move : m_moves) {
        if (!fits(move))
            return false;
        current += move.distance;
    }
    auto const first_missed = m_history.end() - std::ptrdiff_t(missed);
    std::int32_t distance = current;
    for (auto frame = first_missed; frame != m_history.end(); ++frame)
        for (auto const& move : frame->moves) {
            if (!fits(move))
                return false;
            distance += move.distance;
        }
    if (std::abs(distance) >= std::int32_t(area.extent.height))
        return false;

    std::size_t const stride = std::size_t(m_width) * 4;
    std::int32_t const top = area.offset.y, bottom = top + std::int32_t(area.extent.height);
    // Columns [x0, x1) of rows [y0, y1) of the area in the buffer, read from the last presented
    // frame where this frame's moves bring them from.
    auto copy_moved = [&](std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1) {
        x0 = std::max(x0, area.offset.x);
        x1 = std::min(x1, area.offset.x + std::int32_t(area.extent.width));
        if (x1 <= x0)
            return;
        std::size_t const x = std::size_t(x0) * 4, bytes = std::size_t(x1 - x0) * 4;
        for (std::int32_t y = std::max({ y0, top, top + current });
             y < std::min({ y1, bottom, bottom + current }); ++y)
            std::memcpy(buffer.memory + std::size_t(y) * stride + x,
                m_shown->memory + std::size_t(y - current) * stride + x, bytes);
    };
    std::int64_t const wanted
        = std::int64_t(buffer.offset) - std::int64_t(distance) * std::int64_t(stride);
    std::byte* const before = buffer.memory;
    if (wanted < 0 || wanted + std::int64_t(buffer.bytes) > std::int64_t(buffer.pool_bytes)) {
        // The end of the pool: the buffer starts again at the other end, which this scroll and
        // the next ones move away from, copied there once.
        std::size_t const restart = up ? 0 : buffer.pool_bytes - buffer.bytes;
        if (restart == buffer.offset || !place(buffer, restart))
            return false;
        if (in_place) {
            // Then moved in place.
            std::memmove(buffer.memory, before, buffer.bytes);
            return false;
        }
        copy_outside(buffer.memory, m_shown->memory, area, 0);
        copy_moved(area.offset.x, area.offset.x + std::int32_t(area.extent.width), top, bottom);
        buffer.frame = m_frame;
        return true;
    }
    if (!place(buffer, std::size_t(wanted)))
        return false;
    // Every pixel outside the area moved with the buffer; the last presented frame has them.
    copy_outside(buffer.memory, in_place ? before : m_shown->memory, area, in_place ? distance : 0);
    // What the missed frames drew inside the area (the rows that entered it among them), where
    // the moves after each took it.
    std::int32_t after = current;
    for (auto frame = m_history.end(); frame != first_missed;) {
        --frame;
        for (auto const& r : frame->drawn)
            copy_moved(r.offset.x, r.offset.x + std::int32_t(r.extent.width),
                std::max(r.offset.y, top) + after,
                std::min(r.offset.y + std::int32_t(r.extent.height), bottom) + after);
        for (auto const& move : frame->moves)
            after += move.distance;
    }
    buffer.frame = m_frame;
    return true;
}

std::byte* ShmPresenter::pixels(std::uint32_t width, std::uint32_t height)
{
    std::byte* out = take_buffer(width, height);
    // Moves belong to this frame only; a frame that cannot be made drops them.
    if (!out)
        m_moves.clear();
    m_whole = false;
    return out;
}

void ShmPresenter::resize(std::uint32_t width, std::uint32_t height)
{
    if (width == m_width && height == m_height)
        return;
    // A frame of a new size is drawn whole: the renderer moves nothing in it.
    drop_buffers();
    m_width = width;
    m_height = height;
}

void ShmPresenter::make_ahead(std::uint32_t width, std::uint32_t height, std::size_t count)
{
    resize(width, height);
    while (m_buffers.size() < std::min(count, max_buffers))
        if (!make_buffer())
            return;
}

std::byte* ShmPresenter::take_buffer(std::uint32_t width, std::uint32_t height)
{
    resize(width, height);
    // Releases read meanwhile by the main loop wait on our queue.
    if (wl_display_dispatch_queue_pending(m_display, m_queue) < 0)
        return nullptr;
    Buffer* buffer = free_buffer();
    // A buffer of the other format (the window became translucent or opaque) is not reused.
    std::erase_if(m_buffers, [&](auto const& b) {
        return !b->busy && b->opaque != m_opaque && b.get() != m_shown;
    });
    if (!buffer && m_buffers.size() < max_buffers)
        buffer = make_buffer();
    // Every buffer is the compositor's: the next release comes soon after its next repaint.
    while (!buffer) {
        if (wl_display_dispatch_queue(m_display, m_queue) < 0)
            return nullptr;
        buffer = free_buffer();
    }
    if (m_whole) {
        // Nothing of what it holds is seen.
        m_moves.clear();
        buffer->frame = m_frame;
    } else {
        catch_up(*buffer);
    }
    m_drawing = buffer;
    return buffer->memory;
}

bool ShmPresenter::takes_move(VkRect2D area, std::int32_t distance) const
{
    // Only a buffer that can be brought up to date from one shown has rows to move.
    return m_shown && distance != 0 && std::abs(distance) < std::int32_t(area.extent.height)
        && area.offset.x >= 0 && area.offset.y >= 0 && area.offset.x + area.extent.width <= m_width
        && area.offset.y + area.extent.height <= m_height;
}

bool ShmPresenter::moved(VkRect2D area, std::int32_t distance)
{
    if (!takes_move(area, distance))
        return false;
    m_moves.push_back({ area, distance });
    return true;
}

void ShmPresenter::present(std::span<VkRect2D const> regions)
{
    if (!m_drawing)
        return;
    // The compositor keeps its own copy of what it showed, and no request moves it: the moved
    // area changed, to the compositor, as much as the rows drawn.
    Presented presented;
    if (m_history.size() == history_frames) {
        presented = std::move(m_history.front());
        m_history.pop_front();
    }
    presented.moves.assign(m_moves.begin(), m_moves.end());
    presented.drawn.assign(regions.begin(), regions.end());
    m_moves.clear();
    wl_surface_attach(m_surface, m_drawing->buffer, 0, 0);
    if (m_damage_buffer) {
        auto damage = [&](VkRect2D const& r) {
            wl_surface_damage_buffer(m_surface, r.offset.x, r.offset.y,
                std::int32_t(r.extent.width), std::int32_t(r.extent.height));
        };
        for (auto const& move : presented.moves)
            damage(move.area);
        for (auto const& r : presented.drawn)
            damage(r);
    } else {
        // Older surfaces take damage in their own coordinates, scaled: the whole surface then.
        wl_surface_damage(m_surface, 0, 0, INT32_MAX, INT32_MAX);
    }
    m_drawing->busy = true;
    m_drawing->frame = ++m_frame;
    m_history.push_back(std::move(presented));
    m_shown = std::exchange(m_drawing, nullptr);
}

}
