#include "ui/x11/shm_presenter.hpp"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the pages are written
#endif

namespace ui::x11 {

std::unique_ptr<ShmPresenter> ShmPresenter::create(xcb_connection_t* connection, xcb_window_t window)
{
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry) return nullptr;
    std::uint8_t const depth = geometry->depth;
    std::free(geometry);
    auto const* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (depth != 24 && depth != 32)) return nullptr;
    bool packed = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth) packed = formats.data->bits_per_pixel == 32;
    if (!packed) return nullptr;
    return std::unique_ptr<ShmPresenter>(new ShmPresenter(connection, window, depth));
}

ShmPresenter::ShmPresenter(xcb_connection_t* connection, xcb_window_t window, std::uint8_t depth)
    : m_connection(connection)
    , m_window(window)
    , m_depth(depth)
{
    m_gc = xcb_generate_id(connection);
    xcb_create_gc(connection, m_gc, window, 0, nullptr);
    auto const* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    m_shm_available = shm && shm->present;
}

ShmPresenter::~ShmPresenter()
{
    release_segment();
    xcb_free_gc(m_connection, m_gc);
    xcb_flush(m_connection);
}

void ShmPresenter::wait_until_read()
{
    if (!m_read) return;
    std::free(xcb_get_input_focus_reply(m_connection, *m_read, nullptr));
    m_read.reset();
}

void ShmPresenter::release_segment()
{
    wait_until_read();
    if (m_segment) xcb_shm_detach(m_connection, m_segment);
    if (m_shared) shmdt(m_shared);
    m_segment = 0;
    m_shared = nullptr;
    m_shared_bytes = 0;
}

bool ShmPresenter::attach_segment(std::size_t bytes)
{
    // Whole pages, as the segment is mapped: a device that takes the segment as its own memory
    // takes it in pages.
    std::size_t const page = std::size_t(std::max(4096L, sysconf(_SC_PAGESIZE)));
    bytes = (bytes + page - 1) / page * page;
    int const id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    auto segment = xcb_generate_id(m_connection);
    auto* error = xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, segment, std::uint32_t(id), 1));
    // Once both sides hold it, the segment goes away with the last of them, even after a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(memory);
        return false;
    }
    m_segment = segment;
    m_shared = static_cast<std::byte*>(memory);
    m_shared_bytes = bytes;
    // The pages are made at their first write; doing that now keeps the cost out of the frame
    // that first copies into them, and lets the server map pages that already exist.
    if (madvise(memory, bytes, MADV_POPULATE_WRITE) != 0) {
        for (std::size_t at = 0; at < bytes; at += page)
            static_cast<std::byte volatile*>(memory)[at] = std::byte { 0 };
    }
    return true;
}

void ShmPresenter::resize(std::uint32_t width, std::uint32_t height)
{
    if (width == m_width && height == m_height) return;
    std::size_t const bytes = std::size_t(width) * height * 4;
    // A segment that holds the new size is kept (frames are put from it at the new width): a
    // window resized back and forth, or dragged smaller, made, attached and touched a new one at
    // every size, and the server mapped and touched each at its first copy, tens of
    // milliseconds of a resize on a busy machine. One four times the size needed goes.
    if (m_segment && bytes && bytes <= m_shared_bytes && bytes > m_shared_bytes / 4) {
        wait_until_read();
        m_width = width;
        m_height = height;
        return;
    }
    release_segment();
    m_plain.clear();
    m_width = width;
    m_height = height;
    // A server that refuses the segment (another host's, or one without access to ours) gets
    // the regions as plain images from then on.
    if (m_shm_available && bytes && !attach_segment(bytes)) m_shm_available = false;
    if (!m_segment) m_plain.resize(bytes);
}

std::span<std::byte> ShmPresenter::frame_memory(std::uint32_t width, std::uint32_t height)
{
    resize(width, height);
    if (!m_segment) return {};
    return { m_shared, m_shared_bytes };
}

std::byte* ShmPresenter::pixels(std::uint32_t width, std::uint32_t height)
{
    resize(width, height);
    wait_until_read();
    return m_segment ? m_shared : m_plain.data();
}

bool ShmPresenter::takes_move(VkRect2D area, std::int32_t distance) const
{
    return std::int32_t(area.extent.height) > std::abs(distance);
}

bool ShmPresenter::moved(VkRect2D area, std::int32_t distance)
{
    if (!takes_move(area, distance)) return false;
    auto const rows = std::int32_t(area.extent.height) - std::abs(distance);
    // Where the server no longer holds what the window showed (it was covered, without a
    // compositor), the copy reports it as a GraphicsExpose and the window is drawn again.
    std::int32_t const from = area.offset.y + std::max(0, -distance);
    xcb_copy_area(m_connection, m_window, m_window, m_gc, std::int16_t(area.offset.x), std::int16_t(from),
                  std::int16_t(area.offset.x), std::int16_t(from + distance), std::uint16_t(area.extent.width),
                  std::uint16_t(rows));
    return true;
}

void ShmPresenter::present(std::span<VkRect2D const> regions)
{
    // A put from the segment needs a reply before the segment is written again, and that reply
    // wakes this thread once more each frame; a few cells' pixels cost less sent in the request.
    std::size_t bytes = 0;
    for (auto const& r : regions) bytes += std::size_t(r.extent.width) * r.extent.height * 4;
    if (m_segment && bytes > plain_frame_bytes) {
        for (auto const& r : regions)
            xcb_shm_put_image(m_connection, m_window, m_gc, std::uint16_t(m_width), std::uint16_t(m_height),
                              std::uint16_t(r.offset.x), std::uint16_t(r.offset.y), std::uint16_t(r.extent.width),
                              std::uint16_t(r.extent.height), std::int16_t(r.offset.x), std::int16_t(r.offset.y),
                              m_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_segment, 0);
        m_read = xcb_get_input_focus(m_connection);
        xcb_flush(m_connection);
        return;
    }
    // Without shared memory, or for a small frame, each region is sent in requests of whole rows
    // that fit the server's request size.
    std::size_t const limit = std::size_t(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
    for (auto const& r : regions) {
        std::size_t const row_bytes = std::size_t(r.extent.width) * 4;
        if (!row_bytes) continue;
        std::uint32_t const rows_per_request = std::uint32_t(std::max<std::size_t>(1, limit / row_bytes));
        for (std::uint32_t first = 0; first < r.extent.height; first += rows_per_request) {
            std::uint32_t const rows = std::min(rows_per_request, r.extent.height - first);
            m_rows.resize(row_bytes * rows);
            for (std::uint32_t i = 0; i < rows; ++i) {
                auto const y = std::size_t(r.offset.y) + first + i;
                std::memcpy(m_rows.data() + i * row_bytes,
                            (m_segment ? m_shared : m_plain.data()) + (y * m_width + std::size_t(r.offset.x)) * 4, row_bytes);
            }
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, std::uint16_t(r.extent.width),
                          std::uint16_t(rows), std::int16_t(r.offset.x), std::int16_t(r.offset.y + std::int32_t(first)),
                          0, m_depth, std::uint32_t(m_rows.size()),
                          reinterpret_cast<std::uint8_t const*>(m_rows.data()));
        }
    }
    xcb_flush(m_connection);
}

}
