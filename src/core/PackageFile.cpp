#include "PackageFile.h"

#include "DownloadError.h"
#include "ErrorText.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>

namespace korvane {
namespace {

[[noreturn]] void ThrowCannotCreate(const QString& targetPath, const std::string& reason)
{
    throw DownloadError("Cannot create file \"" +
                        QDir::toNativeSeparators(targetPath).toStdString() + "\". " +
                        TrimmedSystemText(reason));
}

QString TemporaryName(const QString& targetPath)
{
    const QFileInfo target(targetPath);
    const quint32 salt = QRandomGenerator::global()->generate();
    return target.dir().filePath(u'.' + target.fileName() + u'.' + QString::number(salt, 36) +
                                 QStringLiteral(".part"));
}

// Write-back is started for every few megabytes as they arrive, so that the
// flush before the rename finds little left to do, and the dirty pages a
// large package leaves in memory stay bounded.
constexpr qint64 kWriteBehindChunk = 8 * 1024 * 1024;

} // namespace

PackageFile::PackageFile(const QString& targetPath) : targetPath_(targetPath)
{
    // A fresh name each try: another download into the same folder may hold one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary_.setFileName(TemporaryName(targetPath));
        if (temporary_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            platform::HideFile(temporary_.fileName());
            return;
        }
        if (!temporary_.exists())
            break;
    }
    ThrowCannotCreate(targetPath_, temporary_.errorString().toStdString());
}

PackageFile::~PackageFile()
{
    if (!committed_)
        discard();
}

void PackageFile::write(const char* data, std::size_t size)
{
    if (temporary_.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
        throw DownloadError("Stream write error");
    written_ += static_cast<qint64>(size);
    if (written_ - writeBackStarted_ >= kWriteBehindChunk)
        writeBehind();
}

void PackageFile::writeBehind()
{
    if (!writeBehindWorks_)
        return;
    // The disk works while the network does, one chunk behind. Only a hint:
    // where the system refuses it, the final flush does the whole job, and
    // reports any write error.
    const qint64 behind = std::min(writeBackStarted_, kWriteBehindChunk);
    writeBehindWorks_ = platform::WriteBehind(temporary_.handle(), writeBackStarted_,
                                              written_ - writeBackStarted_, behind);
    writeBackStarted_ = written_;
}

void PackageFile::commit()
{
    // Data that is not on the disk yet must not be put in place of the
    // earlier copy: a power cut after the rename would otherwise leave a hole.
    if (!temporary_.flush() || !platform::FlushToDisk(temporary_.handle()))
        throw DownloadError("Stream write error");
    temporary_.close();
    if (temporary_.error() != QFileDevice::NoError)
        throw DownloadError("Stream write error");
    if (const std::string reason = platform::MoveIntoPlace(temporary_.fileName(), targetPath_);
        !reason.empty())
        ThrowCannotCreate(targetPath_, reason);
    committed_ = true;
}

void PackageFile::discard() noexcept
{
    temporary_.close();
    // Nothing more can be done about a temporary file that will not go.
    temporary_.remove();
}

} // namespace korvane
