#include "ProcessWait.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <algorithm>

namespace korvane::test {

bool WaitForProcessEnd(QProcess& process, int timeoutMs)
{
    // Under Wine an end is, rarely, never delivered at all. Asking for it
    // directly is safe once no delivery has come for a while, so the wait
    // looks every two seconds.
    constexpr qint64 kLookEveryMs = 2000;
    if (process.error() == QProcess::FailedToStart)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QSignalSpy finished(&process, &QProcess::finished);
    while (process.state() != QProcess::NotRunning) {
        const qint64 slice = std::clamp<qint64>(deadline.remainingTime(), 0, kLookEveryMs);
        if (finished.wait(int(slice)) || process.waitForFinished(0))
            break;
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

} // namespace korvane::test
