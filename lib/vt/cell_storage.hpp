#pragma once
// The cells of one row: an array of exactly `size()` cells that either owns its memory or holds a
// share of a block carved into equal slices for many rows at once. A grid whose history first
// fills needs a new row for every line; one allocation each made a 1,600-byte request per line
// (200 columns), a size the allocator serves only from its slow path, and in a thread's own arena
// each request that passed the heap's end cost an mprotect call as well: about a fifth of the
// reader's time in dense colour output. A block that fills most of a huge page (2 MiB) is mapped
// as one, for the grid's large batches: made page by page, its 512 pages took as many page-table
// updates, which under a virtual machine cost more than writing the cells. Invariant: a shared
// block is freed when the last slice taken from it is given back, whichever thread gives it back;
// a storage that changes its length gives its slice back and owns memory of its own from then on.

#include "vt/cell.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

// Maps `CellStorage::huge_page_bytes` at an address aligned to it, asking for a huge page; null on
// failure. Released with munmap of the same size.
void* map_huge_page();

class CellStorage {
public:
    // A block of at most this many cells, and more than three quarters of it, is mapped as one
    // huge page of its own (where the kernel grants them; small pages otherwise).
    static constexpr std::size_t huge_page_bytes = std::size_t { 2 } << 20;
    static constexpr std::size_t huge_block_cells = (huge_page_bytes - 64) / sizeof(Cell);

    CellStorage() = default;
    CellStorage(std::size_t count, Cell value);
    CellStorage(CellStorage const& other);
    CellStorage& operator=(CellStorage const& other);
    CellStorage(CellStorage&& other) noexcept;
    CellStorage& operator=(CellStorage&& other) noexcept;
    ~CellStorage() { release(); }

    void swap(CellStorage& other) noexcept;

    // Gives each of `slices` storages, `storage_at(i)` for i in [0, slices), a slice of `count`
    // cells of `value`, all carved from one block; what each held before is let go. The block
    // lives until the last of them lets go of its slice.
    template<typename StorageAt>
    static void share_block(std::size_t slices, std::size_t count, Cell value, StorageAt&& storage_at)
    {
        if (slices == 0 || count == 0)
            return;
        Block* block = make_block(slices, count, value);
        for (std::size_t i = 0; i < slices; ++i)
            storage_at(i).adopt(block, i, count);
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    Cell* data() { return m_data; }
    Cell const* data() const { return m_data; }
    Cell& operator[](std::size_t index) { return m_data[index]; }
    Cell const& operator[](std::size_t index) const { return m_data[index]; }
    Cell* begin() { return m_data; }
    Cell* end() { return m_data + m_size; }
    Cell const* begin() const { return m_data; }
    Cell const* end() const { return m_data + m_size; }
    operator std::span<Cell>() { return { m_data, m_size }; }
    operator std::span<Cell const>() const { return { m_data, m_size }; }

    // `count` cells of `value`; the memory is kept when the length stays the same.
    void assign(std::size_t count, Cell value);
    // Keeps the first cells; new ones at the end are `value`.
    void resize(std::size_t count, Cell value = Cell());

    friend bool operator==(CellStorage const& a, CellStorage const& b);

    // Moves the cells of a slice into memory of their own, so that the block no longer waits for
    // this storage to be freed; nothing happens to a storage that owns its memory already.
    void unshare();

    // Whether the cells are a slice of a shared block (for tests of the sharing itself).
    bool shares_block() const { return m_block != nullptr; }

    // While one lives, the huge pages of blocks freed on its thread are kept for the blocks made
    // on that thread, instead of being unmapped and mapped anew; those left at its end are
    // unmapped. For work that frees many blocks while it makes as many (a reflow rewrites the
    // whole history): each fresh page costs the kernel a clear of 2 MiB on its first touch, which
    // was most of the time a resize of a long history took. Scopes nest; each keeps its own.
    class PageReuse {
    public:
        PageReuse();
        ~PageReuse();
        PageReuse(PageReuse const&) = delete;
        PageReuse& operator=(PageReuse const&) = delete;

        // Pages kept at most: more are unmapped as they come, so that the scope holds little
        // beyond what the work in it has in use.
        static constexpr std::size_t max_pages = 16;

    private:
        friend class CellStorage;
        void* m_pages[max_pages] {};
        std::size_t m_count = 0;
        PageReuse* m_outer;
    };

private:
    struct Block;
    static Block* make_block(std::size_t slices, std::size_t count, Cell value);
    void adopt(Block* block, std::size_t slice, std::size_t count) noexcept;
    void release() noexcept;

    Cell* m_data = nullptr;
    std::size_t m_size = 0;
    Block* m_block = nullptr; // null: m_data is owned alone
};

}
