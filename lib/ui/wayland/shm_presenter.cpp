#include "ui/wayland/shm_presenter.hpp"

#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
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
    if (memory)
        munmap(memory, bytes);
}

void ShmPresenter::drop_buffers()
{
    m_buffers.clear();
    m_drawing = nullptr;
    m_shown = nullptr;
    m_history.clear();
    m_frame = 0;
}

ShmPresenter::Buffer* ShmPresenter::make_buffer()
{
    std::size_t const stride = std::size_t(m_width) * 4;
    std::size_t const bytes = stride * m_height;
    if (bytes == 0 || bytes > std::size_t(INT32_MAX))
        return nullptr;
    sys::UniqueFd fd(memfd_create("quorvex-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid() || ftruncate(fd.get(), off_t(bytes)) != 0)
        return nullptr;
    // The compositor maps the memory too: sealed, its size cannot shrink under it.
    (void)fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (memory == MAP_FAILED)
        return nullptr;
    // The pages are made at their first write; made now, the copy into them does not wait for
    // a fault per page, and the compositor maps pages that exist.
    if (madvise(memory, bytes, MADV_POPULATE_WRITE) != 0) {
        long const page = std::max(4096L, sysconf(_SC_PAGESIZE));
        for (std::size_t at = 0; at < bytes; at += std::size_t(page))
            static_cast<std::byte volatile*>(memory)[at] = std::byte { 0 };
    }
    auto made = std::make_unique<Buffer>();
    made->memory = static_cast<std::byte*>(memory);
    made->bytes = bytes;
    made->opaque = m_opaque;
    wl_shm_pool* pool = wl_shm_create_pool(m_shm_on_queue, fd.get(), std::int32_t(bytes));
    made->buffer = wl_shm_pool_create_buffer(pool, 0, std::int32_t(m_width),
        std::int32_t(m_height), std::int32_t(stride), shm_format(m_opaque));
    wl_shm_pool_destroy(pool);
    static wl_buffer_listener const listener { [](void* data, wl_buffer*) {
        static_cast<Buffer*>(data)->busy = false;
    } };
    wl_buffer_add_listener(made->buffer, &listener, made.get());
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

void ShmPresenter::catch_up(Buffer& buffer)
{
    if (buffer.frame == m_frame || !m_shown || &buffer == m_shown)
        return;
    std::size_t const stride = std::size_t(m_width) * 4;
    auto copy = [&](VkRect2D const& r) {
        std::size_t const offset = std::size_t(r.offset.x) * 4;
        std::size_t const bytes = std::size_t(r.extent.width) * 4;
        for (std::uint32_t y = std::uint32_t(r.offset.y); y < r.offset.y + r.extent.height; ++y)
            std::memcpy(buffer.memory + y * stride + offset, m_shown->memory + y * stride + offset,
                bytes);
    };
    std::uint64_t const missed = m_frame - buffer.frame;
    if (buffer.frame == 0 || missed > m_history.size()) {
        std::memcpy(buffer.memory, m_shown->memory, buffer.bytes);
    } else {
        for (auto frame = m_history.end() - std::ptrdiff_t(missed); frame != m_history.end();
             ++frame)
            for (auto const& r : *frame)
                copy(r);
    }
    buffer.frame = m_frame;
}

std::byte* ShmPresenter::pixels(std::uint32_t width, std::uint32_t height)
{
    if (width != m_width || height != m_height) {
        drop_buffers();
        m_width = width;
        m_height = height;
    }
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
    catch_up(*buffer);
    m_drawing = buffer;
    return buffer->memory;
}

void ShmPresenter::present(std::span<VkRect2D const> regions)
{
    if (!m_drawing)
        return;
    wl_surface_attach(m_surface, m_drawing->buffer, 0, 0);
    if (m_damage_buffer) {
        for (auto const& r : regions)
            wl_surface_damage_buffer(m_surface, r.offset.x, r.offset.y,
                std::int32_t(r.extent.width), std::int32_t(r.extent.height));
    } else {
        // Older surfaces take damage in their own coordinates, scaled: the whole surface then.
        wl_surface_damage(m_surface, 0, 0, INT32_MAX, INT32_MAX);
    }
    m_drawing->busy = true;
    m_drawing->frame = ++m_frame;
    m_history.emplace_back(regions.begin(), regions.end());
    if (m_history.size() > history_frames)
        m_history.pop_front();
    m_shown = std::exchange(m_drawing, nullptr);
}

}
