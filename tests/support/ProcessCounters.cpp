/*
 * Takes one-off readings of the calling process from the system, through the process API on
 * Windows and through /proc elsewhere. Nothing is kept between calls, so a caller that wants a
 * difference compares two readings itself.
 */
#include "ProcessCounters.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
// psapi.h builds on windows.h.
#include <psapi.h>
#endif

namespace korvane::test {

#ifdef Q_OS_WIN

qint64 OpenHandles()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count))
        return -1;
    return count;
}

qint64 ResidentKiB()
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<qint64>(counters.WorkingSetSize / 1024);
}

#else

qint64 OpenHandles()
{
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

qint64 ResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For a line such as "VmRSS:   5120 kB", cutting the six characters of the label, trimming
        // and splitting at the blank leaves "5120".
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

#endif

} // namespace korvane::test
