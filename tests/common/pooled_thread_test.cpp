#include "common/pooled_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace velmora;

// A task waits for the tasks started after it: each one has a thread of its
// own while it runs, however many block at once.
TEST(PooledThread, TasksThatWaitForEachOtherAllRun)
{
    constexpr int kTasks = 40; // more than the idle threads kept
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    std::vector<PooledThread> threads;
    for (int i = 0; i < kTasks; ++i)
        threads.emplace_back([&] {
            std::unique_lock lock(mutex);
            ++started;
            all_started.notify_all();
            all_started.wait(lock, [&] { return started == kTasks; });
        });
    for (PooledThread& t : threads)
        t.join();
    EXPECT_EQ(started, kTasks);
}

// A task after a joined one runs on the thread it left, and join() returns
// once what the task captured is gone.
TEST(PooledThread, AThreadIsKeptForTheNextTaskAndJoinWaitsForTheCapturesToGo)
{
    std::thread::id first, second;
    auto kept = std::make_shared<int>(1);
    std::weak_ptr<int> watch = kept;
    PooledThread one([&first, kept] { first = std::this_thread::get_id(); });
    kept.reset();
    one.join();
    EXPECT_FALSE(one.joinable());
    EXPECT_TRUE(watch.expired());
    PooledThread([&second] { second = std::this_thread::get_id(); }).join();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
}
