#pragma once
// Process-local manual-reset events found by name ("BurnEvent"): creating a
// name that exists opens the same event.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

class NamedEvent {
public:
    void set();
    void reset();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// The event of this name, created non-signalled on first use.
std::shared_ptr<NamedEvent> open_named_event(const std::string& name);

} // namespace velmora
