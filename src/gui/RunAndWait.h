#pragma once

#include <functional>

namespace korvane {

// Runs `task` on a worker thread of its own and returns when it has ended,
// rethrowing what it threw. Meanwhile the calling thread keeps handling its
// events in a local loop, so a window that waits here still paints, moves
// and answers the system and screen readers. To the caller it is one
// blocking call; the task itself knows nothing of threads.
void RunAndWait(const std::function<void()>& task);

} // namespace korvane
