#pragma once
// glibc's allocator gives a thread that finds its arena busy an arena of its own, up to eight for
// each core the process may run on, and keeps every arena for the life of the process with all
// the memory it ever grew to: what an arena frees stays resident at its top (the trim threshold
// the software renderer wants is far above any arena's size) and is only reused by the threads
// that later share it. This program starts a thread per pane and a pool, the driver and the
// watchers have their own, and threads come and go with panes, previews and searches, so each
// new burst of concurrency made another arena, each fed by whichever threads landed on it, and
// the process held the high-water mark of every one of them: its memory at the same state rose
// in steps of megabytes for as long as it ran. A few arenas shared by all threads keep the
// allocator's locks uncontended for the common case (the main thread and one busy pane) and
// hold only a few such marks.

namespace sys {

// At most `count` arenas (the main one included) for the whole process. Call on the main thread
// before any other thread allocates; left alone when the user chose the allocator's settings
// (GLIBC_TUNABLES, MALLOC_ARENA_MAX) and where the allocator is not glibc's. Returns whether the
// bound was set.
bool bound_heap_arenas(int count);

}
