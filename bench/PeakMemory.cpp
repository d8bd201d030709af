/*
 * Asks the operating system for the process's high-water mark, which never falls, so a later
 * reading also covers earlier peaks; -1 means the query failed.
 */
#include "PeakMemory.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
// psapi.h builds on windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace korvane::bench {

long PeakResidentKiB()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    // PeakWorkingSetSize is in bytes: 52428800 gives 51200.
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return usage.ru_maxrss;
#endif
}

} // namespace korvane::bench
