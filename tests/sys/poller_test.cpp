/*
 * Checks that the poller reports descriptor readiness and wakes from other threads without losing
 * any, and that a channel delivers in order and reports disconnection at both ends. Most waits use
 * a zero timeout, so they only collect what is already pending. The last two poller tests use a
 * real second thread and block.
 */
#include "sys/channel.hpp"
#include "sys/poller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace sys {
namespace {

using namespace std::chrono_literals;

TEST(Poller, ManyWakesCoalesceIntoOneWriteAndOneEvent)
{
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    for (int index = 0; index < 100; ++index)
        (*poller)->wake();
    EXPECT_EQ((*poller)->wake_writes(), 1u);

    std::vector<PollEvent> events;
    // The 100 wakes are already pending, so a zero timeout is enough to collect them.
    ASSERT_TRUE((*poller)->wait(events, 16, 0ms));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, Poller::wake_token);
    EXPECT_FALSE((*poller)->wake_pending());

    // Consumed: the next wait times out, and the next wake writes again.
    ASSERT_TRUE((*poller)->wait(events, 16, 0ms));
    // The vector still held the previous event, so an empty one shows that waiting replaces its
    // contents.
    EXPECT_TRUE(events.empty());
    (*poller)->wake();
    // The count is a running total: one write for the first hundred wakes, one for this.
    EXPECT_EQ((*poller)->wake_writes(), 2u);
}

TEST(Poller, LevelTriggeredTokensAndWritableInterest)
{
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    ASSERT_TRUE((*poller)->add(read_end.get(), 0, Interest::Readable));
    ASSERT_TRUE((*poller)->add(write_end.get(), 7, Interest::Readable));

    std::vector<PollEvent> events;
    ASSERT_TRUE((*poller)->wait(events, 16, 0ms));
    EXPECT_TRUE(events.empty()) << "a writable end without write interest stays quiet";

    ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    // The byte is never read, so a second wait has to report it again.
    for (int round = 0; round < 2; ++round) { // still readable: level-triggered
        ASSERT_TRUE((*poller)->wait(events, 16, 0ms));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].token, 0u);
        EXPECT_TRUE(events[0].readable);
    }

    ASSERT_TRUE((*poller)->modify(write_end.get(), 7, Interest::ReadWrite));
    ASSERT_TRUE((*poller)->wait(events, 16, 0ms));
    // The unread byte and the room in the pipe now give one event for each end.
    EXPECT_EQ(events.size(), 2u);

    // The write end goes by being closed, without a call to remove. The read end still holds its
    // byte, so it stays ready until it is removed.
    write_end.reset();
    ASSERT_TRUE((*poller)->remove(read_end.get()));
    ASSERT_TRUE((*poller)->wait(events, 16, 0ms));
    EXPECT_TRUE(events.empty());
}

TEST(Poller, WakeFromAnotherThreadEndsAnUnlimitedWait)
{
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    std::thread waker([&] {
        // The pause gives the main thread time to block first. A wake that came sooner would stay
        // pending and end the wait as well.
        std::this_thread::sleep_for(20ms);
        (*poller)->wake();
    });
    std::vector<PollEvent> events;
    ASSERT_TRUE((*poller)->wait(events, 4, std::nullopt));
    waker.join();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, Poller::wake_token);
}

TEST(Poller, NoWakeIsLostWhileTheWaiterConsumesTheLastOne)
{
    // One thread wakes as fast as it can while another waits; a wake that landed while the
    // waiter was consuming the previous one must still end a later wait. A lost one leaves the
    // waiter asleep with work announced.
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    constexpr int rounds = 20'000;
    std::atomic<int> announced { 0 };
    std::thread waker([&] {
        for (int round = 1; round <= rounds; ++round) {
            // Stored before the wake, with release order, so that a waiter roused by it sees this
            // round or a later one.
            announced.store(round, std::memory_order_release);
            (*poller)->wake();
            // Pauses of varying length, a few microseconds each, let the wakes land at every
            // point of the waiter's wait in turn.
            auto const until = std::chrono::steady_clock::now() + std::chrono::microseconds(round * 7 % 20);
            // Spins because a sleep this short, 0 to 19 microseconds, would usually last much
            // longer.
            while (std::chrono::steady_clock::now() < until) { }
        }
    });
    std::vector<PollEvent> events;
    int seen = 0;
    bool lost = false;
    while (seen < rounds) {
        ASSERT_TRUE((*poller)->wait(events, 16, 2s));
        // An empty result alone may only mean a slow waker. It is a loss when a newer round was
        // announced and two seconds still brought no event.
        if (events.empty() && announced.load(std::memory_order_acquire) > seen) {
            lost = true;
            break;
        }
        // One event may stand for several wakes, so this jumps to the newest round instead of
        // counting by one.
        seen = announced.load(std::memory_order_acquire);
    }
    waker.join();
    EXPECT_FALSE(lost) << "the waiter slept through round " << seen + 1 << " of " << rounds;
}

TEST(Channel, OrderDisconnectionAndNotifier)
{
    auto [sender, receiver] = make_channel<int>();
    int notified = 0;
    receiver.set_notifier([&] { ++notified; });
    auto second = sender;
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(second.send(2));
    // The plain counter is read straight after sending, so the notifier must run inside send, once
    // per message.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(receiver.try_receive(), 1);
    EXPECT_EQ(receiver.try_receive(), 2);
    ReceiveError why {};
    EXPECT_FALSE(receiver.try_receive(&why));
    EXPECT_EQ(why, ReceiveError::Empty);
    // Both senders have to go before the empty channel changes from Empty to Disconnected.
    sender.reset();
    second.reset();
    EXPECT_FALSE(receiver.try_receive(&why));
    EXPECT_EQ(why, ReceiveError::Disconnected);

    auto [orphan, gone] = make_channel<int>();
    { auto dropped = std::move(gone); }
    // With the receiver destroyed, sending reports failure instead of queueing a value that nobody
    // can take.
    EXPECT_FALSE(orphan.send(3));
    EXPECT_FALSE(orphan.connected());
}

}
}
