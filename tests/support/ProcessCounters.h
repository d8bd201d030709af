#pragma once

#include <QtGlobal>

namespace korvane::test {

// What this process holds of the system, for tests that look for leaks:
// open file descriptors on Linux, kernel handles on Windows; -1 where the
// system cannot tell.
qint64 OpenHandles();

// Resident memory (the working set on Windows) in KiB; -1 where the system
// cannot tell.
qint64 ResidentKiB();

} // namespace korvane::test
