#include "WorkerThread.h"

#include <utility>

namespace korvane {

WorkerThread::~WorkerThread()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.empty(); });
}

void WorkerThread::start(std::function<bool()> job)
{
    // The thread first: a job queued for a thread that could not be made
    // would hold the destructor for ever.
    if (!thread_.joinable())
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    {
        const std::lock_guard lock(mutex_);
        queued_.push_back(std::move(job));
    }
    changed_.notify_all();
}

bool WorkerThread::wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !results_.empty() || queued_.empty(); });
    if (results_.empty())
        return true;
    const bool result = results_.front();
    results_.pop_front();
    return result;
}

bool WorkerThread::busy()
{
    const std::lock_guard lock(mutex_);
    return !queued_.empty();
}

void WorkerThread::run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [this] { return !queued_.empty(); })) {
        // Only this thread takes jobs off the queue, so the front one stays
        // put while it runs unlocked.
        std::function<bool()>& job = queued_.front();
        lock.unlock();
        // A job that throws failed: nothing may leave this thread, which
        // would end the process.
        bool result = false;
        try {
            result = job();
        } catch (...) {
        }
        lock.lock();
        queued_.pop_front();
        results_.push_back(result);
        changed_.notify_all();
    }
}

} // namespace korvane
