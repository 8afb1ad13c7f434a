#pragma once
// A few long-lived threads that help the calling thread through a list of independent items,
// such as the search index's blocks. The caller always works too and waits only for items a
// helper has already taken: a helper that wakes after the last item was taken does nothing, so on
// a busy machine a list costs about what it costs on the calling thread alone.

#include <cstddef>
#include <functional>

namespace vt {

// Calls `job(i)` once for every i in [0, count), on the calling thread and up to `helpers` other
// threads (at most 3 in all), in no set order; returns when every call has returned. `job` must be safe
// to call for different items at once. Other callers' lists wait for none: while one list is being
// worked on, another caller's runs on its own thread only.
void share_work(std::size_t count, std::size_t helpers, std::function<void(std::size_t)> const& job);

}
