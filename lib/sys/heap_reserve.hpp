#pragma once
// The main thread's heap grows by tens of megabytes in a window's first output flood (frames,
// laid-out rows, caches), and each 4 KiB of that first touch is a page fault: some 2,400 of them
// in the dense colour benchmark, most of the main thread's time under a virtual machine's paging.
// glibc maps its heap in huge pages only when told at exec time (a tunable), so the program does
// the same for the first stretch of the main heap itself: it grows the heap once by `bytes`,
// asks the kernel for huge pages over that range and frees it again, leaving it as the free top
// of the heap that later allocations are cut from. Memory is only made where it is touched, two
// megabytes at a time.

#include <cstddef>

namespace sys {

// Call on the main thread, before other threads allocate; `bytes` under 32 MiB. Sets the
// allocator's mapping and trim thresholds to 32 and 128 MiB (the range stays in the heap only
// while the trim threshold is above it); a no-op where the heap is not glibc's brk heap
// (sanitizers, other allocators). Returns whether the range was advised.
bool reserve_huge_heap(std::size_t bytes);

}
