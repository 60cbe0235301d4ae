#pragma once
// A request to stop the running job: a signal handler (SIGINT, SIGTERM) or
// the window's Cancel button sets it, and the job's loops look at it once per
// packet or per block and end by raising Stopped, so that everything the run
// wrote is unwound and removed on the way out.

#include "common/error.h"

#include <atomic>

namespace velmora {

namespace detail {
// The number of the signal (or 1 for a request from the program itself); 0
// while nobody asked. Lock-free, so a signal handler may set it.
inline std::atomic<int> g_stop_reason{0};
static_assert(std::atomic<int>::is_always_lock_free);
} // namespace detail

inline void request_stop(int reason = 1) { detail::g_stop_reason.store(reason, std::memory_order_relaxed); }
inline int stop_reason() { return detail::g_stop_reason.load(std::memory_order_relaxed); }
inline bool stop_requested() { return stop_reason() != 0; }
// Before a new job starts.
inline void clear_stop() { detail::g_stop_reason.store(0, std::memory_order_relaxed); }

class Stopped : public Error {
public:
    explicit Stopped(int why) : Error("stopped"), reason(why) {}
    int reason;
};

inline void throw_if_stopped()
{
    if (const int reason = stop_reason())
        throw Stopped(reason);
}

} // namespace velmora
