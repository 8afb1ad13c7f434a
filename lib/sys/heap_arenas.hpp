#pragma once
// glibc's allocator gives a thread that finds its arena busy an arena of its own, up to eight for
// each core the process may run on, and keeps every arena for the life of the process with all
// the memory it ever grew to: what an arena frees stays resident at its top (the trim threshold
// the software renderer wants is far above any arena's size, and trimming by hand reaches only
// the main arena's top) and is reused only by the threads that later share that arena. This
// program starts a thread per pane; the pool, the driver and the watchers have their own, and
// threads come and go with panes, previews and searches. Each burst of concurrency made another
// arena, fed by whichever threads later landed on it, and the process held the high-water mark
// of every one of them: its memory at the same state rose in steps of megabytes for as long as it
// ran. A few arenas shared by all threads still spread the allocations that usually run at once
// (the main thread, a busy pane's reader, the driver's queue) and hold only a few such marks.

namespace sys {

// At most `count` arenas (the main one included) for the whole process; threads past that share
// them in turn. Call on the main thread before any other thread allocates (a thread's arena is
// chosen at its first allocation); left alone when the user chose the allocator's settings
// (GLIBC_TUNABLES, MALLOC_ARENA_MAX) and where the allocator is not glibc's. Returns whether the
// bound was set.
bool bound_heap_arenas(int count);

// Hands the free pages of every arena back to the system (the main heap's free top, and the
// whole free pages inside each arena's free blocks), whatever the trim threshold says: for a
// process at rest, whose peaks (a flood's frames, a picture's decode) would otherwise stay
// resident until the same threads grow again. Takes each arena's lock in turn; any thread.
// Returns whether any memory went back.
bool return_free_heap();

}
