/*
 * Tests a queue bounded by the summed weight of its items, with a second thread pushing while the
 * test thread counts, pops or closes.
 */
#include "common/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace velmora;

TEST(BoundedQueue, HandsItemsOverInOrderWhileTheProducerWaitsOnAFullQueue)
{
    BoundedQueue<int> queue(10);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            // A push is held back by the weight already queued, not by its own: at 0, 4 and 8 it
            // goes in, at 12 it waits.
            ASSERT_TRUE(queue.push(int(i), 4));
            ++pushed;
        }
    });
    // At weight 4 and limit 10 three items fit; the fourth push waits.
    while (pushed < 3)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pushed, 3);
    std::vector<int> got;
    for (int i = 0; i < 100; ++i)
        got.push_back(*queue.pop());
    producer.join();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(got[size_t(i)], i);
}

TEST(BoundedQueue, AnItemHeavierThanTheLimitStillGoesIntoAnEmptyQueue)
{
    BoundedQueue<int> queue(1);
    EXPECT_TRUE(queue.push(7, 1000));
    EXPECT_EQ(queue.pop(), 7);
}

TEST(BoundedQueue, ClosingWakesAWaitingProducerAndDrainsWhatIsLeft)
{
    BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.push(1));
    // Starts true, so the check below passes only if the push returned false; the join before it
    // makes the read safe.
    bool second = true;
    std::thread producer([&] { second = queue.push(2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.close();
    producer.join();
    EXPECT_FALSE(second);
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_EQ(queue.pop(), std::nullopt);
}
