#pragma once
// A request to stop one running job: the window's Cancel button or a signal
// handler (SIGINT, SIGTERM) sets it, and the job's loops look at it once per
// packet or per block and end by raising Stopped, so that everything the run
// wrote is unwound and removed on the way out. Each job has its own (in its
// JobContext): a stop asked of one job leaves every other one running.

#include "common/error.h"

#include <atomic>

namespace velmora {

class Stopped : public Error {
public:
    explicit Stopped(int why) : Error("stopped"), reason(why) {}
    int reason;
};

class StopRequest {
public:
    // reason: the number of the signal, or 1 for a request from the program
    // itself. Lock-free, so a signal handler may call it.
    void request(int reason = 1) noexcept { reason_.store(reason, std::memory_order_relaxed); }
    // 0 while nobody asked.
    int reason() const noexcept { return reason_.load(std::memory_order_relaxed); }
    bool requested() const noexcept { return reason() != 0; }
    void clear() noexcept { reason_.store(0, std::memory_order_relaxed); }
    void throw_if_requested() const
    {
        if (const int why = reason())
            throw Stopped(why);
    }

private:
    std::atomic<int> reason_{0};
    static_assert(std::atomic<int>::is_always_lock_free);
};

} // namespace velmora
