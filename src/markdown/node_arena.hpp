#pragma once
// Memory for cmark-gfm's parser and the tree it builds, taken from a bump allocator: a tree's
// nodes then lie together in the order they were made, which the parser's own walks and ours
// read far faster than nodes scattered over the heap, and a tree is dropped at once rather than
// freed node by node. An arena belongs to the thread that made it and serves cmark on that
// thread while it lives; a `NodeArena::Run` gives back everything allocated after it began.

#include <cstddef>
#include <memory>
#include <vector>

struct cmark_mem;

namespace quorvex::markdown {

class NodeArena {
public:
    // Installs the arena for the calling thread, in place of any installed before it.
    NodeArena();
    ~NodeArena();
    NodeArena(NodeArena const&) = delete;
    NodeArena& operator=(NodeArena const&) = delete;

    // cmark's allocator backed by the calling thread's arena, or none when it has no arena.
    [[nodiscard]] static cmark_mem* memory();

    // The span of one parse: what cmark allocates while it lives is given back at its end, so
    // the tree must not outlive it. Does nothing on a thread without an arena.
    class Run {
    public:
        Run();
        ~Run();
        Run(Run const&) = delete;
        Run& operator=(Run const&) = delete;

    private:
        NodeArena* m_arena;
        std::size_t m_chunk;
        std::size_t m_used;
    };

    void* allocate(std::size_t size);
    void* reallocate(void* block, std::size_t size);

private:
    struct Chunk {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size;
    };

    std::vector<Chunk> m_chunks;
    std::size_t m_chunk { 0 }; // the chunk being filled
    std::size_t m_used { 0 }; // bytes used of it
    NodeArena* m_previous;
};

}
