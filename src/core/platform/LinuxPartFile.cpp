#include "PartFile.h"
#include "SecondNameGuard.h"
#include "UniqueFd.h"
#include "WorkerThread.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <new>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

namespace korvane::platform {

struct PartFile::Handle
{
    UniqueFd folder;
    UniqueFd file;
    QByteArray name; // empty while the file has none
    bool committed = false;
    off_t size = 0; // bytes appended, the one on its way included
    // O_DIRECT: the data goes from the staging buffer straight to the disk,
    // with no copy into the page cache and nothing left there to evict.
    bool direct = false;
    off_t settled = 0; // written through the cache, and out of it, before this
    // The writer's time in writes since windowStart, to see how busy the
    // disk is; the first window starts with the first write.
    std::optional<std::chrono::steady_clock::time_point> windowStart;
    std::chrono::steady_clock::duration writing{};
    bool flushBehindFailed = false;
    bool appendRefused = false; // an append that could not even be started
    // Before the writer, so that the writer, which starts its flushes, ends
    // first; after the file, so that a flush on its way ends before it closes.
    WorkerThread flusher;
    // Last, so that the write on its way ends before the file closes.
    WorkerThread writer;
};

namespace {

using FileStatus = struct stat;

std::string SystemText(int error)
{
    return std::generic_category().message(error);
}

// Whether `name` in `folder` is seen to hold another file than the one open
// as `fd`: after this download put its package in place, another download
// may have put its own there. A name that cannot be looked at (a failing
// disk) is not seen to, so that the earlier copy is still put back.
bool NameHoldsAnother(int folder, const QByteArray& name, int fd)
{
    FileStatus named{};
    FileStatus open{};
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && (named.st_dev != open.st_dev || named.st_ino != open.st_ino);
}

// A named part file, locked for as long as this download runs: the lock is
// what tells a later download's sweep that it is alive.
UniqueFd CreateNamed(int folder, const QString& targetName, QByteArray& name, int& error)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = QFile::encodeName(PartFileName(targetName));
        UniqueFd file(
            ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!file) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        // Another download's sweep may have taken the new file for a stale
        // one between its creation and the lock: then it is gone, or going.
        FileStatus status{};
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.get(), &status) == 0 &&
            status.st_nlink > 0)
            return file;
        ::unlinkat(folder, name.constData(), 0);
    }
    name.clear();
    return {};
}

void StopWritingDirectly(PartFile::Handle& h)
{
    if (!h.direct)
        return;
    const int flags = ::fcntl(h.file.get(), F_GETFL);
    if (flags != -1)
        ::fcntl(h.file.get(), F_SETFL, flags & ~O_DIRECT);
    h.direct = false;
}

// While the network is slower than the disk, what is written is flushed
// behind it as the download goes, so that the flush before the commit finds
// little left to do and the package is in place as the last byte arrives.
// Flushing slows the writes beside it, so it waits for a disk that is mostly
// idle: when the network keeps the disk busy, the flush waits for the end.
constexpr std::chrono::milliseconds kFlushBehindWindow{250};
constexpr int kFlushBehindBusyShare = 4; // busy for less than a quarter of the window

// Whether a flush behind has failed. The system reports a failed flush to
// one caller only, so it is kept: the download ends at the next write,
// rather than after the whole body, and the flush before the commit must
// not succeed after it.
bool FlushBehindFailed(PartFile::Handle& h)
{
    if (!h.flushBehindFailed && !h.flusher.busy() && !h.flusher.wait())
        h.flushBehindFailed = true;
    return h.flushBehindFailed;
}

// Runs on the writer thread after each write that took `spent`.
void FlushBehind(PartFile::Handle& h, std::chrono::steady_clock::duration spent)
{
    const auto now = std::chrono::steady_clock::now();
    if (!h.windowStart)
        h.windowStart = now - spent;
    h.writing += spent;
    const auto window = now - *h.windowStart;
    // Tests that fail the flushes behind have one follow every write.
    const bool forced = FlushesBehindFailForTesting();
    if (window < kFlushBehindWindow && !forced)
        return;
    const bool mostlyIdle = h.writing * kFlushBehindBusyShare < window;
    h.windowStart = now;
    h.writing = {};
    // One flush behind at a time, whose result is collected before the
    // next starts: the flush before the commit collects the last.
    if ((!mostlyIdle && !forced) || h.flusher.busy() || FlushBehindFailed(h))
        return;
    try {
        h.flusher.start(
            [fd = h.file.get()] { return ::fdatasync(fd) == 0 && !FlushesBehindFailForTesting(); });
    } catch (const std::system_error&) {
        // No thread for it: the flush before the commit does it all.
    } catch (const std::bad_alloc&) {
    }
}

enum class SyncResult
{
    Done,
    Unsupported, // by the file system or the kernel: nothing was lost
    Failed,      // write-back failed: what was written is not on the disk
};

SyncResult SyncRange(int fd, off_t from, off_t length, unsigned int flags)
{
    int result;
    do
        result = ::sync_file_range(fd, from, length, flags);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return SyncResult::Done;
    return errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP
               ? SyncResult::Unsupported
               : SyncResult::Failed;
}

// Runs on the writer thread, while the next piece arrives.
bool WriteAt(PartFile::Handle& h, const char* data, std::size_t size, off_t offset)
{
    if (FlushBehindFailed(h))
        return false;
    const int fd = h.file.get();
    const off_t start = offset;
    const auto started = std::chrono::steady_clock::now();
    // Only whole blocks can go directly; the last, shorter piece goes
    // through the cache, and the flush before the commit takes it out again.
    if (size % kBlockSize != 0)
        StopWritingDirectly(h);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        // A file system may take the flag and still refuse a direct write.
        if (written < 0 && errno == EINVAL && h.direct) {
            StopWritingDirectly(h);
            continue;
        }
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
        offset += written;
    }
    if (!h.direct) {
        // Written through the cache: write-back starts now for these bytes,
        // and the ones before them must be on the disk before more come, out
        // of the cache. Only a hint where the file system cannot take it;
        // but a write-back error it reports is reported once per open file,
        // so the flush before the commit would no longer see it.
        SyncResult synced = SyncRange(fd, start, offset - start, SYNC_FILE_RANGE_WRITE);
        if (synced == SyncResult::Done && h.settled < start) {
            synced = SyncRange(fd, h.settled, start - h.settled,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                   SYNC_FILE_RANGE_WAIT_AFTER);
            if (synced == SyncResult::Done)
                ::posix_fadvise(fd, h.settled, start - h.settled, POSIX_FADV_DONTNEED);
        }
        if (synced == SyncResult::Failed)
            return false;
        h.settled = start;
    }
    FlushBehind(h, std::chrono::steady_clock::now() - started);
    return true;
}

// Links `path` (relative to `from`, followed with `flags`), the file open
// as `file`, into `folder` under a new part file name for `targetName`,
// with `suffix` after it, each name told to `guard` first: the name, or an
// empty one and the error.
QByteArray LinkAsPartFile(int from, const char* path, int flags, int file, int folder,
                          const QString& targetName, const QString& suffix, SecondNameGuard& guard,
                          int& error)
{
    error = EEXIST;
    for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
        const QByteArray name = QFile::encodeName(PartFileName(targetName) + suffix);
        guard.expect(name, file);
        if (::linkat(from, path, folder, name.constData(), flags) == 0)
            return name;
        error = errno;
    }
    return {};
}

// The earlier copy, kept while the new package takes its place.
struct EarlierCopy
{
    bool exists = false; // something had the target's name
    QByteArray backup;   // its second name, or empty where it has none
    // Held, so that no other download's sweep takes the second name for a
    // stale part file's.
    UniqueFd lock;
};

// Gives the earlier copy a second, hidden name, a stale part file's until
// the new package's name is on the disk, so that it can go back in place if
// that fails; a kill leaves the name to `guard`, a crash to the next
// download's sweep. Returns an error of the disk, which ends the download,
// or 0; where the file system refuses the name (no hard links, a name too
// long, a protected link) or the earlier copy is no plain file, it goes
// without.
int KeepEarlierCopy(int folder, const QString& targetName, SecondNameGuard& guard,
                    EarlierCopy& earlier)
{
    const QByteArray target = QFile::encodeName(targetName);
    FileStatus status{};
    if (::fstatat(folder, target.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // Unless the name is surely free, something may be there to keep.
        earlier.exists = error != ENOENT;
        return error == EIO ? error : 0;
    }
    earlier.exists = true;
    if (!S_ISREG(status.st_mode))
        return 0;
    earlier.lock.reset(
        ::openat(folder, target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!earlier.lock || ::flock(earlier.lock.get(), LOCK_SH | LOCK_NB) != 0)
        return 0;
    int error = 0;
    earlier.backup = LinkAsPartFile(folder, target.constData(), 0, earlier.lock.get(), folder,
                                    targetName, QStringLiteral(".old"), guard, error);
    return earlier.backup.isEmpty() && (error == EIO || error == ENOSPC || error == EDQUOT) ? error
                                                                                            : 0;
}

} // namespace

PartFile::PartFile(const QString& targetPath) : targetPath_(targetPath)
{
    const QFileInfo target(targetPath);
    auto handle = std::make_unique<Handle>();
    handle->folder.reset(::open(QFile::encodeName(target.absolutePath()).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle->folder) {
        openError_ = SystemText(errno);
        return;
    }
    // Unnamed, the file goes with the process, however it ends.
    // Readable, so that the package can be checked before it takes the
    // target's place.
    handle->file.reset(::openat(handle->folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (handle->file) {
        // Held for the name the file gets when it is committed. Nobody else
        // can reach the file yet, so only the system can refuse the lock.
        if (::flock(handle->file.get(), LOCK_EX | LOCK_NB) != 0) {
            openError_ = SystemText(errno);
            return;
        }
    } else {
        int error = errno;
        // File systems without unnamed files say so in one of these ways.
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)
            handle->file =
                CreateNamed(handle->folder.get(), target.fileName(), handle->name, error);
        if (!handle->file) {
            openError_ = SystemText(error);
            return;
        }
    }
    // The package is read back only in small pieces, to check it: read-ahead
    // would pull its body back into the cache that write-behind emptied.
    ::posix_fadvise(handle->file.get(), 0, 0, POSIX_FADV_RANDOM);
    // File systems that cannot write directly (tmpfs before Linux 6.6, some
    // FUSE ones) refuse the flag here; their writes go through the cache.
    const int flags = ::fcntl(handle->file.get(), F_GETFL);
    handle->direct = flags != -1 && ::fcntl(handle->file.get(), F_SETFL, flags | O_DIRECT) == 0;
    handle_ = std::move(handle);
}

PartFile::~PartFile()
{
    if (handle_ && !handle_->committed && !handle_->name.isEmpty())
        ::unlinkat(handle_->folder.get(), handle_->name.constData(), 0);
}

std::string PartFile::reserve(std::uint64_t size)
{
    if (size == 0 || ReservationsRefusedForTesting())
        return {};
    if (size > std::uint64_t(std::numeric_limits<off_t>::max()))
        return SystemText(EFBIG);
    // Kept at its size, the file still grows only with what is written, so
    // a body cut short is still caught as short.
    int result;
    do
        result = ::fallocate(handle_->file.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(size));
    while (result != 0 && errno == EINTR);
    // These say that this file system cannot reserve; any other error, a
    // full disk or a failing one, ends the download.
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return SystemText(errno);
    return {};
}

void PartFile::startAppend(const char* data, std::size_t size)
{
    Handle& h = *handle_;
    const off_t offset = h.size;
    h.size += off_t(size);
    try {
        h.writer.start([&h, data, size, offset] { return WriteAt(h, data, size, offset); });
    } catch (const std::system_error&) {
        // No thread to write with: the next append awaited fails.
        h.appendRefused = true;
    } catch (const std::bad_alloc&) {
        h.appendRefused = true;
    }
}

bool PartFile::awaitAppend()
{
    return handle_->writer.wait() && !handle_->appendRefused;
}

std::optional<std::size_t> PartFile::read(std::uint64_t offset, char* data, std::size_t size) const
{
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max()))
        return std::nullopt;
    // Reads come at any offset and length, which a direct file refuses.
    StopWritingDirectly(*handle_);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(handle_->file.get(), data + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void PartFile::markOrigin(const std::string& address)
{
    // The freedesktop attribute that file managers show as the origin. A
    // file system without user attributes (ENOTSUP, EPERM, ENOSPC) leaves
    // the package unmarked, which costs the user nothing else.
    static_cast<void>(
        ::fsetxattr(handle_->file.get(), "user.xdg.origin.url", address.data(), address.size(), 0));
}

bool PartFile::flush()
{
    Handle& h = *handle_;
    const int fd = h.file.get();
    // Every append has been awaited, so the writer starts no more flushes.
    const bool flushedBehind = h.flusher.wait() && !h.flushBehindFailed;
    if (::fdatasync(fd) != 0 || !flushedBehind)
        return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

std::string PartFile::moveIntoPlace()
{
    Handle& h = *handle_;
    const int folder = h.folder.get();
    const QString targetName = QFileInfo(targetPath_).fileName();
    const QByteArray target = QFile::encodeName(targetName);
    // Every name given here goes again before this returns, or with the
    // guard's child should this process be killed first.
    SecondNameGuard guard(folder);
    EarlierCopy earlier;
    if (const int error = KeepEarlierCopy(folder, targetName, guard, earlier); error != 0)
        return SystemText(error);
    const QByteArray& backup = earlier.backup;
    // An unnamed file gets a name of its own: a link cannot replace. Just
    // before the rename, so that the two names are there for as short a
    // time as can be.
    const bool unnamed = h.name.isEmpty();
    if (unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(h.file.get());
        int error = 0;
        h.name = LinkAsPartFile(AT_FDCWD, self.constData(), AT_SYMLINK_FOLLOW, h.file.get(), folder,
                                targetName, {}, guard, error);
        if (h.name.isEmpty()) {
            if (!backup.isEmpty())
                ::unlinkat(folder, backup.constData(), 0);
            return SystemText(error);
        }
    }
    if (::renameat(folder, h.name.constData(), folder, target.constData()) != 0) {
        const int error = errno;
        if (!backup.isEmpty())
            ::unlinkat(folder, backup.constData(), 0);
        if (unnamed) {
            ::unlinkat(folder, h.name.constData(), 0);
            h.name.clear();
        }
        return SystemText(error);
    }
    h.committed = true;
    // The new name must survive a power cut too, or the earlier copy could
    // come back after a download reported as finished. Where the folder
    // cannot be flushed, the download fails, and so the earlier copy goes
    // back in place, or, where there was none, the new package goes. Only
    // while the name still holds this download's package: a package that
    // another download has put there since is newer than both, and stays.
    if (::fsync(folder) != 0) {
        const int error = errno;
        if (NameHoldsAnother(folder, target, h.file.get())) {
            if (!backup.isEmpty())
                ::unlinkat(folder, backup.constData(), 0);
            return SystemText(error);
        }
        const bool undone =
            !backup.isEmpty()
                ? ::renameat(folder, backup.constData(), folder, target.constData()) == 0
                : !earlier.exists && ::unlinkat(folder, target.constData(), 0) == 0;
        if (undone)
            ::fsync(folder);
        return SystemText(error);
    }
    if (!backup.isEmpty())
        ::unlinkat(folder, backup.constData(), 0);
    return {};
}

void RemoveStalePartFiles(const QString& targetPath)
{
    for (const QString& part : PartFilesBeside(targetPath)) {
        const QByteArray path = QFile::encodeName(part);
        const UniqueFd file(
            ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        FileStatus status{};
        // A running download holds its lock; a killed one's lock went with it.
        if (file && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.constData());
    }
}

} // namespace korvane::platform
