#include "PackageFile.h"

#include "DownloadError.h"
#include "ErrorText.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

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

// Data that is not on the disk yet must not be put in place of the earlier
// copy: a power cut after the rename would otherwise leave a hole.
bool FlushToDisk(QFile& file)
{
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#elif defined(Q_OS_LINUX)
    return ::fdatasync(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Replaces the target itself, even when it is a symbolic link, never the
// file a link points to. Returns the system's reason on failure.
std::string ReplaceFile(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return std::system_category().message(static_cast<int>(GetLastError()));
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return std::generic_category().message(errno);
#endif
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
        if (temporary_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return;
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
#ifdef Q_OS_LINUX
    if (!writeBehindWorks_)
        return;
    const int fd = temporary_.handle();
    const qint64 start = writeBackStarted_;
    const qint64 length = written_ - start;
    // Start write-back of the new range, then wait for the range before it:
    // the disk works while the network does, one chunk behind.
    bool ok = ::sync_file_range(fd, start, length, SYNC_FILE_RANGE_WRITE) == 0;
    if (ok && start >= kWriteBehindChunk)
        ok = ::sync_file_range(fd, start - kWriteBehindChunk, kWriteBehindChunk,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                   SYNC_FILE_RANGE_WAIT_AFTER) == 0;
    // Only a hint: where the file system refuses it, the final flush does the
    // whole job, and reports any write error.
    writeBehindWorks_ = ok;
    writeBackStarted_ = written_;
#endif
}

void PackageFile::commit()
{
    if (!temporary_.flush() || !FlushToDisk(temporary_))
        throw DownloadError("Stream write error");
    temporary_.close();
    if (temporary_.error() != QFileDevice::NoError)
        throw DownloadError("Stream write error");
    if (const std::string reason = ReplaceFile(temporary_.fileName(), targetPath_); !reason.empty())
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
