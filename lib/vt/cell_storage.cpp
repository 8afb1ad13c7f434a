#include "vt/cell_storage.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <type_traits>
#include <utility>

namespace vt {

static_assert(std::is_trivially_copyable_v<Cell> && std::is_trivially_destructible_v<Cell>);

// The block's header; its cells follow it in the same allocation.
struct alignas(Cell) CellStorage::Block {
    // Rows are dropped under the terminal lock, but a row moved out of the grid may be destroyed
    // elsewhere; the count costs one atomic operation per row given back, which is rare.
    std::atomic<std::size_t> users;
    // Mapped as a huge page of its own (unmapped when freed), not taken from the allocator.
    bool huge = false;

    Cell* cells() { return reinterpret_cast<Cell*>(this + 1); }
};

// The mapping is twice the size, trimmed to the aligned middle, as mmap promises no alignment.
void* map_huge_page()
{
    std::size_t const size = CellStorage::huge_page_bytes;
    void* mapped = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto const start = reinterpret_cast<std::uintptr_t>(mapped);
    auto const aligned = (start + size - 1) & ~(size - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (auto const tail = start + 2 * size - (aligned + size); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
    (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

namespace {

// The innermost scope of this thread that keeps freed huge pages.
thread_local CellStorage::PageReuse* reuse_scope = nullptr;

// Makes the pages of fresh memory in one call rather than one fault each: filling a block of
// never-touched memory faulted once per 4 KiB, and under a virtual machine's paging those faults
// cost more than writing the cells (most of the time a new history row took). Memory the
// allocator hands back from earlier use is already there, and the call only walks it.
void populate(void* memory, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    static std::size_t const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto const start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
    // Older kernels refuse the advice; the fill then faults the pages in as before.
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)bytes;
#endif
}

Cell* allocate_cells(std::size_t count)
{
    return count == 0 ? nullptr : static_cast<Cell*>(::operator new(count * sizeof(Cell)));
}

}

CellStorage::CellStorage(std::size_t count, Cell value)
    : m_data(allocate_cells(count))
    , m_size(count)
{
    std::fill(m_data, m_data + count, value);
}

CellStorage::CellStorage(CellStorage const& other)
    : m_data(allocate_cells(other.m_size))
    , m_size(other.m_size)
{
    if (m_size != 0)
        std::memcpy(m_data, other.m_data, m_size * sizeof(Cell));
}

CellStorage& CellStorage::operator=(CellStorage const& other)
{
    if (this == &other)
        return *this;
    if (m_size != other.m_size) {
        CellStorage copy(other);
        swap(copy);
    } else if (m_size != 0) {
        std::memcpy(m_data, other.m_data, m_size * sizeof(Cell));
    }
    return *this;
}

CellStorage::CellStorage(CellStorage&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_block(std::exchange(other.m_block, nullptr))
{
}

CellStorage& CellStorage::operator=(CellStorage&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
}

void CellStorage::swap(CellStorage& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_block, other.m_block);
}

void CellStorage::release() noexcept
{
    if (m_block) {
        if (m_block->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            bool const huge = m_block->huge;
            m_block->~Block();
            if (huge && reuse_scope && reuse_scope->m_count < PageReuse::max_pages)
                reuse_scope->m_pages[reuse_scope->m_count++] = m_block;
            else if (huge)
                ::munmap(m_block, huge_page_bytes);
            else
                ::operator delete(m_block);
        }
    } else {
        ::operator delete(m_data);
    }
    m_data = nullptr;
    m_size = 0;
    m_block = nullptr;
}

CellStorage::Block* CellStorage::make_block(std::size_t slices, std::size_t count, Cell value)
{
    static_assert(sizeof(Block) <= huge_page_bytes - huge_block_cells * sizeof(Cell));
    std::size_t const cells = slices * count;
    if (cells <= huge_block_cells && cells > huge_block_cells / 4 * 3) {
        if (reuse_scope && reuse_scope->m_count > 0) {
            // Its pages are there already: no population, no clearing by the kernel.
            auto* block = new (reuse_scope->m_pages[--reuse_scope->m_count]) Block { slices, true };
            std::fill(block->cells(), block->cells() + cells, value);
            return block;
        }
        if (void* memory = map_huge_page()) {
            auto* block = new (memory) Block { slices, true };
            populate(memory, huge_page_bytes);
            std::fill(block->cells(), block->cells() + cells, value);
            return block;
        }
    }
    void* memory = ::operator new(sizeof(Block) + cells * sizeof(Cell));
    auto* block = new (memory) Block { slices };
    populate(block->cells(), cells * sizeof(Cell));
    std::fill(block->cells(), block->cells() + cells, value);
    return block;
}

CellStorage::PageReuse::PageReuse()
    : m_outer(reuse_scope)
{
    reuse_scope = this;
}

CellStorage::PageReuse::~PageReuse()
{
    for (std::size_t i = 0; i < m_count; ++i)
        ::munmap(m_pages[i], huge_page_bytes);
    reuse_scope = m_outer;
}

void CellStorage::adopt(Block* block, std::size_t slice, std::size_t count) noexcept
{
    release();
    m_data = block->cells() + slice * count;
    m_size = count;
    m_block = block;
}

void CellStorage::unshare()
{
    if (!m_block)
        return;
    CellStorage copy(*this);
    swap(copy);
}

void CellStorage::assign(std::size_t count, Cell value)
{
    if (count != m_size) {
        CellStorage fresh(count, value);
        swap(fresh);
        return;
    }
    std::fill(m_data, m_data + m_size, value);
}

void CellStorage::resize(std::size_t count, Cell value)
{
    if (count == m_size)
        return;
    CellStorage fresh;
    fresh.m_data = allocate_cells(count);
    fresh.m_size = count;
    std::size_t const kept = std::min(count, m_size);
    if (kept != 0)
        std::memcpy(fresh.m_data, m_data, kept * sizeof(Cell));
    std::fill(fresh.m_data + kept, fresh.m_data + count, value);
    swap(fresh);
}

bool operator==(CellStorage const& a, CellStorage const& b)
{
    return a.m_size == b.m_size && (a.m_size == 0 || std::memcmp(a.m_data, b.m_data, a.m_size * sizeof(Cell)) == 0);
}

}
