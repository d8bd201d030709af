#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace korvane {

// Jobs run in order on a thread of its own: the caller queues a job, goes on
// with its own work, and collects the results in the same order; a job that
// throws gives false. The next job starts as soon as the last one ends,
// without waiting for the caller. The thread starts with the first job and
// ends with this object, after the jobs queued before.
class WorkerThread
{
public:
    WorkerThread() = default;
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Throws std::system_error where the thread cannot be made, and
    // std::bad_alloc; then the job is not queued.
    void start(std::function<bool()> job);
    // Waits for the oldest job whose result has not been collected and
    // returns it; true when there is none.
    bool wait();
    // Whether a job is queued or running.
    bool busy();

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<bool()>> queued_; // the front one runs
    std::deque<bool> results_;                 // not collected yet
    // Last, so that it is joined before the rest goes.
    std::jthread thread_;
};

} // namespace korvane
