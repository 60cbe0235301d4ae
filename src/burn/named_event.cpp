/*
 * Lets threads wait for a flag found by name; once set, it lets every waiter through until reset
 * is called.
 */
#include "burn/named_event.h"

#include <map>

namespace velmora {

void NamedEvent::set()
{
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
}

void NamedEvent::reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

void NamedEvent::wait()
{
    std::unique_lock lock(mutex_);
    // The predicate handles spurious wake-ups, and returns at once when set came before wait.
    changed_.wait(lock, [this] { return signalled_; });
}

std::shared_ptr<NamedEvent> open_named_event(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<NamedEvent>> events;
    // Guards the map only; each event has its own mutex.
    std::lock_guard lock(mutex);
    auto& event = events[name];
    if (!event)
        event = std::make_shared<NamedEvent>();
    return event;
}

} // namespace velmora
