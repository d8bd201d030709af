#include "PackageFile.h"

#include "DownloadError.h"
#include "ErrorText.h"

#include <QDir>
#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace korvane {
namespace {

static_assert(PackageFile::kBufferSize % platform::kBlockSize == 0);

[[noreturn]] void ThrowCannotCreate(const QString& targetPath, const std::string& reason)
{
    throw DownloadError("Cannot create file \"" +
                        QDir::toNativeSeparators(targetPath).toStdString() + "\". " +
                        TrimmedSystemText(reason));
}

// Runs before the part file exists, so that the sweep never sees it.
const QString& SweptFirst(const QString& targetPath)
{
    platform::RemoveStalePartFiles(targetPath);
    return targetPath;
}

} // namespace

PackageFile::PackageFile(const QString& targetPath)
    : targetPath_(targetPath), part_(SweptFirst(targetPath))
{
    if (!part_.openError().empty())
        ThrowCannotCreate(targetPath_, part_.openError());
}

void PackageFile::reserve(std::uint64_t length)
{
    if (const std::string reason = part_.reserve(length); !reason.empty())
        ThrowCannotCreate(targetPath_, reason);
}

void PackageFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t piece = std::min(size, kBufferSize - staged_);
        std::memcpy(buffer(filling_) + staged_, data, piece);
        staged_ += piece;
        size_ += piece;
        data += piece;
        size -= piece;
        if (staged_ == kBufferSize)
            handOver();
    }
}

void PackageFile::handOver()
{
    if (staged_ == 0)
        return;
    // A last, shorter piece may go out in whole blocks: what pads them out
    // is zeros, never what the buffer held before.
    char* const full = buffer(filling_);
    std::memset(full + staged_, 0, platform::WholeBlocks(staged_) - staged_);
    part_.startAppend(full, staged_);
    if (checkFollows_) {
        try {
            checker_.start([this, full, size = staged_] {
                contents_.feed(full, size);
                return contents_.following();
            });
        } catch (const std::system_error&) {
            // No thread for the check: the entries are read back once the
            // body is in instead, which costs time, never the package.
            checkFollows_ = false;
        } catch (const std::bad_alloc&) {
            checkFollows_ = false;
        }
    }
    ++writing_;
    filling_ = (filling_ + 1) % kBufferCount;
    staged_ = 0;
    // The next buffer must be back from the disk before it fills again; a
    // write that failed ends the download here.
    if (writing_ == kBufferCount)
        awaitOldestWrite();
}

void PackageFile::awaitOldestWrite()
{
    // Once the check stops following, no buffer goes to it any more, so the
    // buffers it still reads are the oldest ones: this collects the oldest
    // buffer's check, or, where it had none, returns at once.
    checkFollows_ = checker_.wait() && checkFollows_;
    --writing_;
    if (!part_.awaitAppend())
        throw DownloadError("Stream write error");
}

void PackageFile::finish()
{
    handOver();
    while (writing_ > 0)
        awaitOldestWrite();
}

void PackageFile::commit()
{
    finish();
    // Data that is not on the disk yet must not be put in place of the
    // earlier copy: a power cut after the rename would otherwise leave a hole.
    if (!part_.flush())
        throw DownloadError("Stream write error");
    if (const std::string reason = part_.moveIntoPlace(); !reason.empty())
        ThrowCannotCreate(targetPath_, reason);
}

} // namespace korvane
