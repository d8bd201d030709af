#pragma once

#include "BlockBuffer.h"

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvane::platform {

// The package's file while it downloads, in the target's folder, where no
// one sees it and no failure leaves it behind. On Linux it has no name at
// all (O_TMPFILE) until it is committed, so even a killed download leaves
// nothing; where the file system cannot do that, and on Windows, it is a
// hidden ".<target>.<salt>.part" that this download holds locked, and that
// a later download removes if this one dies.
class PartFile
{
public:
    explicit PartFile(const QString& targetPath);
    // A file that was not moved into place goes.
    ~PartFile();

    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Empty once the file is open, else the system's text for why it is not.
    const std::string& openError() const { return openError_; }

    // Reserves room for `size` bytes on the disk without changing the
    // file's size. Returns the system's text where there is no room for
    // them (the disk or the user's quota is full, or the file system takes
    // no file that large), else an empty string: a file system that cannot
    // reserve simply goes without.
    std::string reserve(std::uint64_t size);
    // Starts writing `size` bytes after those appended before, and returns
    // while they are on their way; appends started while earlier ones are
    // still on their way follow them in order. The buffer is the disk's
    // until its append has been awaited: it must stay untouched, and must be
    // large enough for WholeBlocks(size). Only the last append may be
    // shorter than whole blocks (kBlockSize).
    void startAppend(const char* data, std::size_t size);
    // Waits for the oldest append not awaited yet: false when it failed.
    bool awaitAppend();
    // Reads back up to `size` bytes at `offset`: how many it read, or
    // nothing when the file cannot be read. Only what is asked for is read,
    // with no read-ahead, so that checking a large package does not pull its
    // body back into the page cache. Every append must have been awaited.
    std::optional<std::size_t> read(std::uint64_t offset, char* data, std::size_t size) const;
    // Marks the file with the address it came from, as the platform marks
    // what is downloaded from the internet; the mark travels with the file
    // when it moves into place. Where the file system keeps no such mark,
    // the file stays unmarked: the mark is a courtesy, never a failure.
    void markOrigin(const std::string& address);
    // Forces everything appended onto the disk.
    bool flush();
    // Puts the file in the target's place in one step, replacing the target
    // itself even where it is a symbolic link, and makes the new name
    // durable. Returns the system's text for a failure, after which the
    // earlier copy is in place (where the file system could give it a
    // second name; on Windows, always), or an empty string.
    std::string moveIntoPlace();

    struct Handle;

private:
    QString targetPath_;
    std::string openError_;
    std::unique_ptr<Handle> handle_;
};

// Removes the part files that earlier downloads into `targetPath` left when
// they were killed. A part file that a running download holds is never
// touched, so downloads into the same folder may run at once.
void RemoveStalePartFiles(const QString& targetPath);

// Tests make every reservation behave as on a file system that cannot
// reserve room, to show that a download goes on without it.
void RefuseReservationsForTesting(bool refuse);
bool ReservationsRefusedForTesting();

// Tests make a flush run behind every write of a download, and every such
// flush fail, as on a disk that fails, to show that the download then ends
// at once and the package is never put in place.
void FailFlushesBehindForTesting(bool fail);
bool FlushesBehindFailForTesting();

// Tests make the next `count` renames of a part file over its target fail
// as a sharing violation would, and, with `movesBackFail`, every move of an
// earlier copy back from where it stepped aside too (Windows), to show that
// the earlier copy is never left aside.
void FailPartRenamesForTesting(int count, bool movesBackFail);
bool PartRenameFailsForTesting();
bool MovesBackFailForTesting();

// The name of a part file for `targetName`: hidden, and unlike any other.
QString PartFileName(const QString& targetName);

// The files beside `targetPath` whose names are those of its part files,
// live or stale, as full paths.
QStringList PartFilesBeside(const QString& targetPath);

} // namespace korvane::platform
