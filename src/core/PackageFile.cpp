#include "PackageFile.h"

#include "DownloadError.h"
#include "ErrorText.h"

#include <QDir>
#include <algorithm>
#include <cstring>
#include <new>

namespace korvane {
namespace {

// Pages are 4 KiB; aligning to them keeps every write on whole pages.
constexpr std::align_val_t kPageAlignment{4096};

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

void PackageFile::AlignedDelete::operator()(char* buffer) const
{
    ::operator delete[](buffer, kPageAlignment);
}

PackageFile::PackageFile(const QString& targetPath)
    : targetPath_(targetPath), part_(SweptFirst(targetPath))
{
    if (!part_.openError().empty())
        ThrowCannotCreate(targetPath_, part_.openError());
    staging_.reset(static_cast<char*>(::operator new[](kStagingSize, kPageAlignment)));
}

void PackageFile::reserve(std::uint64_t length)
{
    if (const std::string reason = part_.reserve(length); !reason.empty())
        ThrowCannotCreate(targetPath_, reason);
}

void PackageFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t piece = std::min(size, kStagingSize - staged_);
        std::memcpy(staging_.get() + staged_, data, piece);
        staged_ += piece;
        size_ += piece;
        data += piece;
        size -= piece;
        if (staged_ == kStagingSize)
            writeStaged();
    }
}

void PackageFile::writeStaged()
{
    if (!part_.append(staging_.get(), staged_))
        throw DownloadError("Stream write error");
    staged_ = 0;
    part_.settle();
}

void PackageFile::finish()
{
    writeStaged();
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
