#pragma once

#include <chrono>
#include <functional>

namespace korvane {

// How often the waiting thread looks in on the task.
inline constexpr std::chrono::milliseconds kWaitTick{20};

// Runs `task` on a worker thread of its own and returns when it has ended,
// rethrowing what it threw. Meanwhile the calling thread keeps handling its
// events in a local loop, so a window that waits here still paints, moves
// and answers the system and screen readers. To the caller it is one
// blocking call; the task itself knows nothing of threads.
//
// `whileWaiting` runs on the calling thread every kWaitTick while the task
// runs, and once more after it has ended: the place to show what the task
// hands over.
void RunAndWait(const std::function<void()>& task, const std::function<void()>& whileWaiting = {});

} // namespace korvane
