/*
 * Adds the kernel and user time charged to the process, or gives -1 when the query fails; the
 * difference of two readings times the work between them.
 */
#include "ProcessCpu.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace korvane::bench {

#ifdef Q_OS_WIN
namespace {

// Joins the 32-bit halves before scaling: high 1, low 0 is 4294967296 units, about 429.5 s.
double Seconds(const FILETIME& time)
{
    // In units of 100 ns.
    return double((ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
}

} // namespace
#endif

double ProcessCpuSeconds()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    return Seconds(kernel) + Seconds(user);
#else
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
#endif
}

} // namespace korvane::bench
