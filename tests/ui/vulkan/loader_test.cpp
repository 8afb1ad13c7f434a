// The process's table of Vulkan entry points, filled by whichever thread makes a device first: the
// platform makes its device on a thread of its own while the program starts, and another may be
// made meanwhile (a test's second device, say). A thread that finds the loading begun by another
// must still find the table whole once loading says it is.

#include "ui/vulkan/loader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ui::vulkan {
namespace {

TEST(VulkanLoader, ATableAnotherThreadIsLoadingIsWholeOnceLoaded)
{
    if (!Loader().load_library()) GTEST_SKIP() << "no Vulkan loader";
    // The overlap is a fraction of a microsecond: many rounds, within half a second on a loaded machine.
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    int rounds = 0;
    int incomplete = 0;
    for (; rounds < 500 && std::chrono::steady_clock::now() < until; ++rounds) {
        Loader table;
        std::thread first([&] { (void)table.load_library(); });
        // Arrives as soon as the other thread has opened the library, while it may still be
        // loading the functions.
        std::atomic_ref<PFN_vkGetInstanceProcAddr> const opened(table.vkGetInstanceProcAddr);
        for (int spins = 1; !opened.load(); ++spins)
            if (spins % 4096 == 0) std::this_thread::yield(); // for a machine of one core
        if (table.load_library() && (!table.vkCreateInstance || !table.vkEnumerateInstanceExtensionProperties))
            ++incomplete;
        first.join();
    }
    EXPECT_EQ(incomplete, 0) << "of " << rounds << " loads found the global functions missing";
}

}
}
