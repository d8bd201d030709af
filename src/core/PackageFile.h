#pragma once

#include "WorkerThread.h"
#include "platform/PartFile.h"
#include "platform/StagingMemory.h"
#include "zip/ZipStreamCheck.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

// The package on its way to the target path. The body goes into a part file
// beside the target that no one sees; only commit() puts it in place,
// flushed to disk and renamed over the target in one atomic step. So the
// earlier copy stays byte for byte as it was until a complete package
// replaces it, and a package that is not committed leaves nothing behind.
//
// The body is gathered in two aligned staging buffers that take turns: while
// one is on its way to the disk, the network fills the other, and a full one
// follows the one before it to the disk at once, so that neither the disk
// nor the network waits for the other. They reach the file only as whole
// buffers at aligned offsets: a thousand writes per GiB, none of which
// touches a block twice, each one request to the disk where the staging
// memory is contiguous. A full buffer also goes to the check of the
// archive's checksums, on a thread of its own, and comes back from both
// before the network fills it again: the body is never read twice.
class PackageFile
{
public:
    // Removes what killed downloads into the same target left, then opens
    // the part file. Throws DownloadError "Cannot create file "<target>".
    // <reason>".
    explicit PackageFile(const QString& targetPath);

    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // Claims room on the disk for a package of `length` bytes before any of
    // it arrives, so that one that cannot fit fails at once instead of
    // after minutes of downloading. Throws DownloadError "Cannot create file
    // ..." with the system's reason; a file system that cannot reserve room
    // is no failure.
    void reserve(std::uint64_t length);
    // Throws DownloadError "Stream write error", also for a buffer that
    // failed to reach the disk while this one filled.
    void write(const char* data, std::size_t size);
    // The whole body has arrived: what is still staged goes to the file,
    // which can then be read back and checked before commit(). Throws
    // DownloadError "Stream write error".
    void finish();
    // The bytes written so far.
    std::uint64_t size() const { return size_; }
    // What the walk through the archive's entries found, once finish() has
    // returned.
    const ZipStreamCheck& contents() const { return contents_; }
    // Reads back what finish() left in the file; see PartFile::read.
    std::optional<std::size_t> read(std::uint64_t offset, char* data, std::size_t size) const
    {
        return part_.read(offset, data, size);
    }
    // Marks the package with the address that served it, as browsers mark
    // downloads, so that the system treats what is unpacked from it as
    // coming from the internet. An earlier copy keeps its own mark until it
    // is replaced.
    void markOrigin(const std::string& address) { part_.markOrigin(address); }
    // Throws DownloadError "Stream write error" when the data cannot be put
    // on the disk, or "Cannot create file ..." when it cannot take the
    // target's place.
    void commit();

    // Two buffers of 1 MiB: 2 MiB of staging memory in all, as one buffer
    // of 2 MiB took before they overlapped.
    static constexpr std::size_t kBufferSize = 1024 * 1024;
    static constexpr std::size_t kBufferCount = 2;

private:
    void handOver();
    void awaitOldestWrite();
    char* buffer(std::size_t index) const { return staging_.data() + index * kBufferSize; }

    QString targetPath_;
    // Before the part file, so that they outlive the write it may still
    // have on its way from one of them.
    platform::StagingMemory staging_{kBufferCount * kBufferSize};
    platform::PartFile part_;
    std::size_t filling_ = 0; // the buffer the network fills
    std::size_t staged_ = 0;  // bytes in it
    // Buffers on their way to the disk, the oldest right after the one
    // that fills.
    std::size_t writing_ = 0;
    std::uint64_t size_ = 0;
    ZipStreamCheck contents_;
    // False once the check has stopped following: then no buffer goes to
    // it, so that a body that is no archive costs nothing more.
    bool checkFollows_ = true;
    // Last, so that the check is done with the buffers and contents_ before
    // they go.
    WorkerThread checker_;
};

} // namespace korvane
