/*
 * Exercises entity lifetimes and effect ordering on one side, and timers, background jobs, worker
 * threads and channels on the other. Most tests build a TestAppContext, which gives them an App
 * whose clock and loop they drive by hand, so callbacks can be checked at exact points. Callbacks
 * record into local vectors or flags captured by reference, and the assertions compare those
 * records once the update or the loop has finished. The pool test uses BackgroundExecutor directly
 * and needs no App.
 */
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/test/test_platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ui {
namespace {

using namespace std::chrono_literals;
using test::TestAppContext;

// Records its own destruction in a log the test owns, so the log must outlive the entity. The
// defaulted move copies the raw pointer, so a moved-from Counter that has a log also writes
// "destroyed"; tests expecting a single entry depend on the value not being moved after
// construction.
struct Counter {
    int value { 0 };
    std::vector<std::string>* log { nullptr };
    ~Counter()
    {
        if (log) log->push_back("destroyed");
    }
    Counter(Counter&&) noexcept = default;
    Counter(int v = 0, std::vector<std::string>* l = nullptr)
        : value(v)
        , log(l)
    {
    }
};

struct Changed {
    int value;
};

// Keeps the subscription inside the entity that receives the events, so delivery lasts no longer
// than the listener's own value.
struct Listener {
    std::vector<std::string> seen;
    Subscription subscription;
};

TEST(Entities, EventsArriveAfterTheEmittersUpdateEnds)
{
    TestAppContext cx;
    App& app = cx.app();
    auto counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter(0); });
    bool inside_update = false;
    auto listener = app.new_entity<Listener>([&](Context<Listener>& lcx) {
        Listener l;
        l.subscription = lcx.subscribe<Changed>(counter, [&](Listener& self, Entity<Counter> const& emitter, Changed const& e, Context<Listener>& c) {
            // The emitter is no longer leased: reading it works and shows its final state.
            self.seen.push_back(std::to_string(e.value) + "/" + std::to_string(emitter.read(c).value)
                                + (inside_update ? " early" : ""));
        });
        return l;
    });

    counter.update(app, [&](Counter& c, Context<Counter>& ccx) {
        inside_update = true;
        c.value = 1;
        ccx.emit(Changed { 1 });
        c.value = 2;
        ccx.emit(Changed { 2 });
        inside_update = false;
    });
    // Each event keeps its own payload, 1 then 2, while both read the counter as 2, because
    // delivery waited for the update to finish. A handler run inside the update would have added "
    // early".
    EXPECT_EQ(listener.read(app).seen, (std::vector<std::string> { "1/2", "2/2" }));

    // Dropping the subscription stops delivery.
    listener.update(app, [](Listener& l, Context<Listener>&) { l.subscription = {}; });
    counter.update(app, [](Counter&, Context<Counter>& c) { c.emit(Changed { 3 }); });
    EXPECT_EQ(listener.read(app).seen.size(), 2u);
}

TEST(Entities, WeakHandlesFailAfterReleaseAndReleaseCallbacksRun)
{
    TestAppContext cx;
    App& app = cx.app();
    std::vector<std::string> log;
    auto counter = app.new_entity<Counter>([&](Context<Counter>& c) {
        // Detached because no handle is kept for this callback. It still receives the live value,
        // which is why "released 7" comes before "destroyed" in the log.
        c.on_release([&](Counter& value, App&) { log.push_back("released " + std::to_string(value.value)); }).detach();
        return Counter(7, &log);
    });
    WeakEntity<Counter> weak = counter.downgrade();
    EXPECT_TRUE(weak.upgrade().has_value());
    auto copy = counter;
    counter = {};
    EXPECT_TRUE(weak.upgrade().has_value()) << "a second strong handle keeps it alive";
    copy = {};
    EXPECT_FALSE(weak.upgrade().has_value());
    // The callback must not run once the value is gone; the false result is how a caller learns
    // that.
    EXPECT_FALSE(weak.update(app, [](Counter&, Context<Counter>&) { FAIL(); }));
    EXPECT_EQ(log, (std::vector<std::string> { "released 7", "destroyed" }));
    EXPECT_EQ(app.entity_count(), 0u);
}

TEST(Entities, ReleaseDuringItsOwnUpdateWaitsForTheUpdateToEnd)
{
    TestAppContext cx;
    App& app = cx.app();
    std::vector<std::string> log;
    std::optional<Entity<Counter>> holder = app.new_entity<Counter>([&](Context<Counter>&) { return Counter(1, &log); });
    auto entity = *holder;
    WeakEntity<Counter> weak = entity.downgrade();
    // Leaves holder as the only strong handle the test keeps, so the reset inside the update below
    // gives up the last one.
    entity = {};
    weak.update(app, [&](Counter& c, Context<Counter>&) {
        holder.reset();
        c.value = 5; // still valid: the value lives until the update ends
        log.push_back("updated");
    });
    EXPECT_EQ(log, (std::vector<std::string> { "updated", "destroyed" }));
}

TEST(Entities, ReservedEntityHandsOutWeakHandlesBeforeItExists)
{
    TestAppContext cx;
    App& app = cx.app();
    auto reservation = app.reserve_entity<Counter>();
    // Taken before the reservation is moved into insert_entity. The handle must then equal the one
    // the builder sees and upgrade to the finished value.
    WeakEntity<Counter> early = reservation.entity.downgrade();
    auto entity = app.insert_entity(std::move(reservation), [&](Context<Counter>& c) {
        EXPECT_EQ(c.weak_entity(), early);
        return Counter(3);
    });
    EXPECT_EQ(early.upgrade()->read(app).value, 3);
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, because forking is
// risky once threads exist. The whole setup sits inside the statement, so only the child process
// builds the App.
TEST(EntitiesDeathTest, ReentrantUpdateStopsTheProgram)
{
    EXPECT_DEATH(
        {
            TestAppContext cx;
            auto e = cx.app().new_entity<Counter>([](Context<Counter>&) { return Counter(); });
            e.update(cx.app(), [&](Counter&, Context<Counter>& c) { e.update(c, [](Counter&, Context<Counter>&) {}); });
        },
        "again from inside its own update");
}

TEST(Entities, NotifyCoalescesAndObserversAndDeferRunAfterTheUpdate)
{
    TestAppContext cx;
    App& app = cx.app();
    auto counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter(); });
    std::vector<std::string> order;
    auto observer = app.new_entity<Listener>([&](Context<Listener>& c) {
        Listener l;
        l.subscription = c.observe(counter, [&](Listener&, Entity<Counter> const& e, Context<Listener>& oc) {
            order.push_back("observed " + std::to_string(e.read(oc).value));
        });
        return l;
    });
    counter.update(app, [&](Counter& c, Context<Counter>& ccx) {
        c.value = 1;
        ccx.notify();
        ccx.defer([&](Counter& self, Context<Counter>&) { order.push_back("deferred " + std::to_string(self.value)); });
        c.value = 2;
        ccx.notify();
        order.push_back("update ends");
    });
    // Two notifies give one "observed" entry, and it reads 2, the value at the end of the update.
    // The observer also runs before the deferred callback, matching the first notify, which came
    // before the defer.
    EXPECT_EQ(order, (std::vector<std::string> { "update ends", "observed 2", "deferred 2" }));
}

TEST(Executors, TimersFollowTheManualClockAndDropWithTheirTask)
{
    TestAppContext cx;
    App& app = cx.app();
    std::vector<std::string> fired;
    // The 3s timer is registered before the 1s one, so the expected order shows that due time
    // decides, not registration.
    app.timer(3s, [&](App&) { fired.push_back("3s"); }).detach();
    app.timer(1s, [&](App&) { fired.push_back("1s"); }).detach();
    Task cancelled = app.timer(2s, [&](App&) { fired.push_back("2s"); });
    // Dropping the Task cancels its timer, so "2s" must not appear even after the clock has passed
    // it.
    cancelled = {};
    auto start = app.now();
    Clock::time_point seen_at;
    app.timer(1500ms, [&](App& a) { seen_at = a.now(); }).detach();

    cx.advance_clock(999ms);
    EXPECT_TRUE(fired.empty());
    cx.advance_clock(1ms);
    EXPECT_EQ(fired, (std::vector<std::string> { "1s" }));
    // One jump from 1s to 11s passes both remaining due times. The 1500ms timer must still read
    // 1500ms as the current time, not 11s.
    cx.advance_clock(10s);
    EXPECT_EQ(fired, (std::vector<std::string> { "1s", "3s" }));
    EXPECT_EQ(seen_at - start, 1500ms) << "a timer sees the time it was due";
}

TEST(Executors, BackgroundResultsComeBackOnTheMainThread)
{
    TestAppContext cx;
    App& app = cx.app();
    auto main = std::this_thread::get_id();
    std::thread::id worker;
    int result = 0;
    app.background<int>([&] {
           worker = std::this_thread::get_id();
           return 6 * 7;
       },
                        [&](int value, App&) {
                            EXPECT_EQ(std::this_thread::get_id(), main);
                            result = value;
                        })
        .detach();
    // Dropped before the loop turns, so its callback must not deliver -1, whether or not the job
    // itself ran.
    Task dropped = app.background<int>([] { return 1; }, [&](int, App&) { result = -1; });
    dropped = {};
    cx.run_until_parked();
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, main);
}

TEST(Executors, WorkersStartOnDemandAndRunBlockedJobsSideBySide)
{
    // Workers are started only when a job finds none idle; a job that waits for a later one must
    // still see it run, and the pool must never pass its limit.
    std::atomic<int> running { 0 };
    std::atomic<int> most { 0 };
    std::atomic<bool> released { false };
    {
        BackgroundExecutor pool(3);
        // Holds one worker until the next job sets the flag. With a single worker this would spin
        // forever.
        pool.spawn([&] {
            while (!released.load())
                std::this_thread::yield();
        });
        pool.spawn([&] { released = true; });
        for (int i = 0; i < 20; ++i)
            pool.spawn([&] {
                int now = ++running;
                // Raises the recorded maximum without a lock. A failed exchange reloads seen, and
                // the loop ends once the stored value is at least now: with now 2 and most 1 it
                // writes 2, but if another job stored 3 first, it stops.
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) { }
                // Keeps each job alive long enough for others to overlap with it, so the peak can
                // reach 2.
                std::this_thread::sleep_for(1ms);
                --running;
            });
        pool.wait_idle();
    }
    EXPECT_TRUE(released.load());
    EXPECT_GE(most.load(), 2);
    EXPECT_LE(most.load(), 3);
}

TEST(Executors, ChannelSendsFromAnotherThreadWakeTheLoopAndCoalesce)
{
    TestAppContext cx;
    App& app = cx.app();
    auto [tx, rx] = channel<int>();
    std::vector<std::vector<int>> batches;
    bool closed_seen = false;
    app.listen<int>(std::move(rx), [&](Receiver<int>& r, App&) {
           std::vector<int> batch;
           // The loop tests whether something was received, not the number itself, so the first
           // value, 0, does not end it.
           while (auto v = r.try_recv())
               batch.push_back(*v);
           if (!batch.empty()) batches.push_back(batch);
           if (r.is_closed()) closed_seen = true;
           return true;
       })
        .detach();

    // The lambda takes over the only sender, so the channel closes when the thread's callable is
    // destroyed.
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i)
            tx.send(i);
    });
    producer.join();
    // The sends posted a wake-up to the loop; nothing ran until the loop turned.
    EXPECT_TRUE(batches.empty());
    cx.run_until_parked();
    std::vector<int> all;
    for (auto const& b : batches)
        all.insert(all.end(), b.begin(), b.end());
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front(), 0);
    EXPECT_EQ(all.back(), 99);
    EXPECT_LT(batches.size(), 3u) << "a burst of sends is handled in one wake-up";
    EXPECT_TRUE(closed_seen) << "dropping the last sender closes the channel";
}

TEST(Executors, SendAfterTheReceiverIsGoneReportsFailure)
{
    auto [tx, rx] = channel<std::string>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send("lost"));
}

TEST(Executors, PostsAfterTheAppIsGoneAreDropped)
{
    auto [tx, rx] = channel<int>();
    {
        TestAppContext cx;
        // The receiver now belongs to the detached listener, so leaving this block destroys it
        // along with the App.
        cx.app().listen<int>(std::move(rx), [](Receiver<int>&, App&) { return true; }).detach();
    }
    EXPECT_FALSE(tx.send(1)) << "the receiver died with the App";
}

}
}
