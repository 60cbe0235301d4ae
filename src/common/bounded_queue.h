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
    // A producer that found it full goes on only once it has drained to
    // half, and each side is woken only when the other waits: the two
    // threads then meet once per half queue rather than once per item.
    bool push(T&& item, size_t weight = 1)
    {
        std::unique_lock lock(mutex_);
        if (!closed_ && !items_.empty() && held_ >= limit_) {
            ++producers_waiting_;
            not_full_.wait(lock, [&] { return closed_ || items_.empty() || held_ <= limit_ / 2; });
            --producers_waiting_;
        }
        if (closed_)
            return false;
        held_ += weight;
        items_.emplace_back(std::move(item), weight);
        const bool wake = consumers_waiting_ > 0;
        lock.unlock();
        if (wake)
            not_empty_.notify_one();
        return true;
    }

    // Waits for the next item; none once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        if (!closed_ && items_.empty()) {
            ++consumers_waiting_;
            not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
            --consumers_waiting_;
        }
        if (items_.empty())
            return std::nullopt;
        auto [item, weight] = std::move(items_.front());
        items_.pop_front();
        held_ -= weight;
        const bool wake = producers_waiting_ > 0 && (items_.empty() || held_ <= limit_ / 2);
        lock.unlock();
        if (wake)
            not_full_.notify_all();
        return std::optional<T>(std::move(item));
    }

    // Wakes every waiter; pushes fail from now on, pops drain what is left.
    void close()
    {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        not_full_.notify_all();
        not_empty_.notify_all();
    }

private:
    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable not_empty_;
    std::deque<std::pair<T, size_t>> items_;
    size_t held_ = 0;
    bool closed_ = false;
    int producers_waiting_ = 0;
    int consumers_waiting_ = 0;
};

} // namespace velmora
