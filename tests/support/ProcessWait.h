#pragma once

#include <QProcess>

namespace korvane::test {

// Waits up to `timeoutMs` for `process` to end; true if it has.
//
// Tests wait with this, never with QProcess::waitForFinished. On Windows that
// call sees the child's end itself and tears down Qt's exit notifier while
// the system's thread pool may be delivering the same end to it; under Wine
// the delivery then now and then reaches the freed notifier, and the whole
// test program dies of an access violation. Here the end arrives through the
// event loop, as it does in a running program.
bool WaitForProcessEnd(QProcess& process, int timeoutMs);

} // namespace korvane::test
