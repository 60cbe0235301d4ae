#pragma once
// A task on a thread of its own, like std::thread, but the thread is kept
// for a later task once this one returns: authoring a title starts several
// threads (a converted stream's decoder and encoders, the read-ahead), and
// a title after it, or the fuzz targets' next input, reuses them instead of
// making new ones (under AddressSanitizer a thread's start and end cost
// about half a millisecond each). The task may block for as long as it
// likes: every running task has a thread of its own, and idle threads are
// kept up to a few dozen.

#include <functional>
#include <memory>

namespace velmora {

class PooledThread {
public:
    PooledThread() = default;
    // Runs `task` on an idle thread, or on a new one. A task that throws
    // ends the program, as on a std::thread.
    explicit PooledThread(std::function<void()> task);
    PooledThread(PooledThread&&) noexcept = default;
    PooledThread& operator=(PooledThread&& other) noexcept;
    PooledThread(const PooledThread&) = delete;
    PooledThread& operator=(const PooledThread&) = delete;
    // Waits for the task, where it was not joined.
    ~PooledThread();

    bool joinable() const { return static_cast<bool>(done_); }
    // Waits until the task has returned (and everything it captured is gone).
    void join();

    struct Done;

private:
    std::shared_ptr<Done> done_;
};

} // namespace velmora
