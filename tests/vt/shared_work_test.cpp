// Sharing a list of items between the calling thread and the helper threads.

#include "vt/shared_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vt::test {
namespace {

// Every item runs exactly once and all have run when the call returns, for lists shorter and
// longer than the helpers, and while a second thread shares lists of its own (one of the two then
// works alone): an item taken twice, skipped, or still running at the return shows here.
TEST(SharedWork, EveryItemRunsOnceBeforeTheCallReturns)
{
    auto check_lists = [](int rounds, std::size_t salt) {
        for (int round = 0; round < rounds; ++round) {
            std::size_t const count = (static_cast<std::size_t>(round) * 7 + salt) % 40;
            std::vector<std::atomic<int>> runs(count);
            share_work(count, 3, [&](std::size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(20)); // long enough for helpers to join
                runs[i]++;
            });
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << count;
        }
    };
    std::thread other([&] { check_lists(100, 3); });
    check_lists(100, 0);
    other.join();
}

}
}
