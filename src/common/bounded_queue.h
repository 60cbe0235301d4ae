#pragma once
// A hand-over queue between two threads that holds at most about `limit`
// units (bytes, blocks: the caller weighs each item). One item always fits,
// however heavy, so that a producer never waits on an empty queue.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t limit) : limit_(limit) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits while the queue is full; false (the item dropped) once closed.
    bool push(T&& item, size_t weight = 1)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || items_.empty() || held_ < limit_; });
        if (closed_)
            return false;
        held_ += weight;
        items_.emplace_back(std::move(item), weight);
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    // Waits for the next item; none once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return std::nullopt;
        auto [item, weight] = std::move(items_.front());
        items_.pop_front();
        held_ -= weight;
        lock.unlock();
        changed_.notify_all();
        return std::optional<T>(std::move(item));
    }

    // Wakes every waiter; pushes fail from now on, pops drain what is left.
    void close()
    {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<T, size_t>> items_;
    size_t held_ = 0;
    bool closed_ = false;
};

} // namespace velmora
