#include "common/pooled_thread.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmora {

struct PooledThread::Done {
    std::mutex mutex;
    std::condition_variable finished;
    bool ended = false;
};

namespace {

// Idle threads beyond this many end: a title with several converted streams
// runs a few dozen at once.
constexpr size_t kMostIdle = 32;

struct Task {
    std::function<void()> work;
    std::shared_ptr<PooledThread::Done> done;
};

class Pool {
public:
    void run(Task task)
    {
        std::unique_lock lock(mutex_);
        if (!idle_.empty()) {
            Worker* w = idle_.back();
            idle_.pop_back();
            w->task = std::move(task);
            w->has_task = true;
            lock.unlock();
            w->wake.notify_one();
            return;
        }
        lock.unlock();
        // The worker lives as long as its thread.
        auto* w = new Worker;
        w->task = std::move(task);
        w->has_task = true;
        try {
            w->thread = std::thread([this, w] { loop(w); });
        } catch (...) {
            delete w;
            throw;
        }
    }

    // At the process's end the idle threads end too, joined: a thread left
    // waiting in the pool holds what its tasks' libraries keep per thread,
    // which LeakSanitizer's scan at exit cannot read (it fails on them).
    void end_idle()
    {
        std::vector<Worker*> idle;
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            idle.swap(idle_);
        }
        for (Worker* w : idle) {
            w->wake.notify_one();
            w->thread.join();
            delete w;
        }
    }

private:
    struct Worker {
        std::condition_variable wake;
        Task task;
        bool has_task = false;
        std::thread thread;
    };

    void loop(Worker* w)
    {
        for (;;) {
            // The task was set before this thread started, or under the
            // lock it woke with.
            Task t = std::move(w->task);
            t.work();
            // What the task captured goes before its joiner goes on, and
            // the thread is idle by then: a task started next takes it.
            t.work = nullptr;
            std::unique_lock lock(mutex_);
            const bool stays = !closing_ && idle_.size() < kMostIdle;
            if (stays) {
                w->has_task = false;
                idle_.push_back(w);
            }
            {
                const std::lock_guard ended(t.done->mutex);
                t.done->ended = true;
            }
            t.done->finished.notify_all();
            t.done.reset();
            if (!stays) {
                // (Its own end: nothing joins it.)
                w->thread.detach();
                lock.unlock();
                delete w;
                return;
            }
            w->wake.wait(lock, [this, w] { return w->has_task || closing_; });
            if (!w->has_task)
                return; // ended by end_idle, which joins it
        }
    }

    std::mutex mutex_;
    std::vector<Worker*> idle_;
    bool closing_ = false;
};

// Never destroyed (a task may still run at the process's end); its idle
// threads are ended and joined when static objects go.
Pool& pool()
{
    static Pool* const p = new Pool;
    static const struct EndIdle {
        ~EndIdle() { p->end_idle(); }
    } end_idle;
    return *p;
}

} // namespace

PooledThread::PooledThread(std::function<void()> task) : done_(std::make_shared<Done>())
{
    pool().run(Task{std::move(task), done_});
}

PooledThread& PooledThread::operator=(PooledThread&& other) noexcept
{
    if (this != &other) {
        if (joinable())
            join();
        done_ = std::move(other.done_);
    }
    return *this;
}

PooledThread::~PooledThread()
{
    if (joinable())
        join();
}

void PooledThread::join()
{
    if (!done_)
        return;
    std::unique_lock lock(done_->mutex);
    done_->finished.wait(lock, [this] { return done_->ended; });
    lock.unlock();
    done_.reset();
}

} // namespace velmora
