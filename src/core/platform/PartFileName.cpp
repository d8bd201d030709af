#include "PartFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>

namespace korvane::platform {
namespace {

std::atomic<bool> reservationsRefused = false;
std::atomic<bool> flushesBehindFail = false;
std::atomic<int> partRenamesToFail = 0;
std::atomic<bool> movesBackFail = false;

} // namespace

void RefuseReservationsForTesting(bool refuse)
{
    reservationsRefused = refuse;
}

bool ReservationsRefusedForTesting()
{
    return reservationsRefused;
}

void FailFlushesBehindForTesting(bool fail)
{
    flushesBehindFail = fail;
}

bool FlushesBehindFailForTesting()
{
    return flushesBehindFail;
}

void FailPartRenamesForTesting(int count, bool movesBack)
{
    partRenamesToFail = count;
    movesBackFail = movesBack;
}

bool PartRenameFailsForTesting()
{
    int left = partRenamesToFail;
    while (left > 0 && !partRenamesToFail.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

bool MovesBackFailForTesting()
{
    return movesBackFail;
}

QString PartFileName(const QString& targetName)
{
    const quint32 salt = QRandomGenerator::global()->generate();
    return u'.' + targetName + u'.' + QString::number(salt, 36) + QStringLiteral(".part");
}

namespace {

// Whether `entry` is `prefix` (".<target>.") followed by a salt of base-36
// digits and ".part"; or that and ".old", an earlier copy that stepped
// aside for a new one on Windows while another program held it. Matched by
// hand rather than by a regular expression: the sweep runs on the
// download's worker thread, and a regular expression would leave a JIT
// stack in that thread's storage, which Qt takes the thread over for.
bool IsPartFileName(QStringView entry, const QString& prefix)
{
    if (!entry.startsWith(prefix))
        return false;
    QStringView rest = entry.sliced(prefix.size());
    if (rest.endsWith(u".old"))
        rest.chop(4);
    if (!rest.endsWith(u".part"))
        return false;
    rest.chop(5);
    return !rest.isEmpty() && std::all_of(rest.begin(), rest.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z');
    });
}

} // namespace

QStringList PartFilesBeside(const QString& targetPath)
{
    const QFileInfo target(targetPath);
    const QDir folder = target.absoluteDir();
    const QString prefix = u'.' + target.fileName() + u'.';
    QStringList paths;
    for (const QString& entry :
         folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (IsPartFileName(entry, prefix))
            paths.append(folder.filePath(entry));
    }
    return paths;
}

} // namespace korvane::platform
