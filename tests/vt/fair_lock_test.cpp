#include "vt/fair_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <optional>

namespace vt {
namespace {

TEST(FairLock, ReaderTriesTheDataLockWhileHoldingItsLease)
{
    FairLock<int> lock(0);
    auto lease = lock.lease();
    {
        auto guard = lock.try_lock_unfair();
        ASSERT_TRUE(guard.has_value());
        **guard = 1;
    }
    // While the user side holds the data, trying fails instead of waiting.
    std::atomic<bool> ui_holds { false };
    std::atomic<bool> release { false };
    std::thread ui([&] {
        auto guard = lock.lock_unfair();
        ui_holds = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!ui_holds)
        std::this_thread::yield();
    EXPECT_FALSE(lock.try_lock_unfair().has_value());
    release = true;
    ui.join();
    EXPECT_EQ(*lock.lock_unfair(), 1);
}

// A reader that gives way part-way through a step lets the waiting painter in before it takes
// the lock again, however eagerly it asks.
TEST(FairLock, ReaderThatGivesWayLetsThePainterInFirst)
{
    FairLock<int> lock(0);
    std::optional<FairLock<int>::Lease> lease(lock.lease());
    std::optional<FairLock<int>::Guard> guard(lock.lock_unfair());
    std::thread painter([&] { *lock.lock() = 2; });
    while (!lock.contended())
        std::this_thread::yield();
    **guard = 1;
    guard.reset();
    lease.reset();
    lock.let_waiters_in();
    lease.emplace(lock.lease());
    guard.emplace(lock.lock_unfair());
    EXPECT_EQ(**guard, 2);
    EXPECT_FALSE(lock.contended());
    guard.reset();
    painter.join();
}

TEST(FairLock, FairLockWaitsForTheLeaseToEnd)
{
    FairLock<int> lock(0);
    std::atomic<bool> locked { false };
    std::thread ui;
    {
        auto lease = lock.lease();
        ui = std::thread([&] {
            auto guard = lock.lock();
            *guard += 1;
            locked = true;
        });
        // The data lock is free, but the user side queues behind the lease.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(locked);
        *lock.lock_unfair() = 10;
    }
    ui.join();
    EXPECT_TRUE(locked);
    EXPECT_EQ(*lock.lock(), 11);
}

}
}
