#include "markdown/node_arena.hpp"

#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_ARENA_ASAN 1
#endif
#ifdef QV_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quorvex::markdown {

namespace {

thread_local NodeArena* current_arena = nullptr;

// Each block starts with a header holding its usable size, so that a reallocation knows how
// much to copy; both keep the 16-byte alignment malloc gives.
constexpr std::size_t header_size = 16;
// Below malloc's threshold for mapping memory of its own, so chunks come from the heap and are
// used again by the next render without faulting fresh pages in; rendering a 1 MB document
// faulted ten times as many pages with chunks of a megabyte.
constexpr std::size_t chunk_size = 64 * 1024 - 64;

// Under the address sanitizer, memory a run gave back is poisoned until it is handed out again,
// so a tree read after its run ended is reported.
void poison(std::byte* bytes, std::size_t size)
{
#ifdef QV_ARENA_ASAN
    ASAN_POISON_MEMORY_REGION(bytes, size);
#else
    (void)bytes;
    (void)size;
#endif
}

void unpoison(std::byte* bytes, std::size_t size)
{
#ifdef QV_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(bytes, size);
#else
    (void)bytes;
    (void)size;
#endif
}

std::size_t round_up(std::size_t size)
{
    return (size + 15) & ~std::size_t(15);
}

std::size_t& size_of(void* block)
{
    return *reinterpret_cast<std::size_t*>(static_cast<std::byte*>(block) - header_size);
}

void* arena_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        std::abort(); // as cmark's own allocator does when memory runs out
    auto* block = current_arena->allocate(count * size);
    std::memset(block, 0, count * size);
    return block;
}

void* arena_realloc(void* block, std::size_t size)
{
    return current_arena->reallocate(block, size);
}

// Blocks are given back by `NodeArena::Run`, all at once.
void arena_free(void*) { }

cmark_mem arena_memory { arena_calloc, arena_realloc, arena_free };

}

NodeArena::NodeArena()
    : m_previous(current_arena)
{
    current_arena = this;
}

NodeArena::~NodeArena()
{
    current_arena = m_previous;
}

cmark_mem* NodeArena::memory()
{
    return current_arena ? &arena_memory : nullptr;
}

void* NodeArena::allocate(std::size_t size)
{
    auto const needed = header_size + round_up(size);
    while (m_chunk < m_chunks.size() && m_used + needed > m_chunks[m_chunk].size) {
        ++m_chunk;
        m_used = 0;
    }
    if (m_chunk == m_chunks.size()) {
        auto const bytes = std::max(chunk_size, needed);
        m_chunks.push_back({ std::make_unique_for_overwrite<std::byte[]>(bytes), bytes });
        m_used = 0;
    }
    auto* block = m_chunks[m_chunk].bytes.get() + m_used + header_size;
    unpoison(block - header_size, needed);
    m_used += needed;
    size_of(block) = round_up(size);
    return block;
}

void* NodeArena::reallocate(void* block, std::size_t size)
{
    if (!block)
        return allocate(size);
    auto const old_size = size_of(block);
    if (size <= old_size)
        return block;
    // The last block of the chunk being filled grows where it is: cmark's buffers grow one
    // after another while little else is allocated.
    auto& chunk = m_chunks[m_chunk];
    auto const growth = round_up(size) - old_size;
    if (static_cast<std::byte*>(block) + old_size == chunk.bytes.get() + m_used && m_used + growth <= chunk.size) {
        unpoison(chunk.bytes.get() + m_used, growth);
        m_used += growth;
        size_of(block) = round_up(size);
        return block;
    }
    auto* moved = allocate(size);
    std::memcpy(moved, block, old_size);
    return moved;
}

NodeArena::Run::Run()
    : m_arena(current_arena)
    , m_chunk(m_arena ? m_arena->m_chunk : 0)
    , m_used(m_arena ? m_arena->m_used : 0)
{
}

NodeArena::Run::~Run()
{
    if (!m_arena)
        return;
    for (auto i = m_chunk; i < m_arena->m_chunks.size() && i <= m_arena->m_chunk; ++i) {
        auto const start = i == m_chunk ? m_used : 0;
        poison(m_arena->m_chunks[i].bytes.get() + start, m_arena->m_chunks[i].size - start);
    }
    m_arena->m_chunk = m_chunk;
    m_arena->m_used = m_used;
}

}
