#include "PartFile.h"
#include "WindowsSystemText.h"
#include "ZoneIdentifier.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <deque>
#include <limits>
#include <vector>
#include <windows.h>

namespace korvane::platform {
namespace {

struct HandleClose
{
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueEvent = std::unique_ptr<void, HandleClose>;

// One append on its way. Its OVERLAPPED must stay where it is until the
// write is over: the appends live in a deque, which never moves its
// elements when others come and go at its ends.
struct Append
{
    OVERLAPPED overlapped{};
    UniqueEvent done;
    DWORD blocks = 0;     // bytes written, in whole blocks
    LONGLONG end = 0;     // where the file ends once this append is over
    bool pending = false; // else it is over, and `succeeded` says how
    bool succeeded = false;
};

} // namespace

struct PartFile::Handle
{
    ~Handle()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }

    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring path;
    bool committed = false;
    LONGLONG size = 0; // bytes appended, those on their way included
    std::deque<Append> appends;
};

namespace {

OVERLAPPED At(std::uint64_t offset, HANDLE event)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = event;
    return at;
}

// Reads whole blocks at a block's offset, as the unbuffered file demands:
// how many bytes it read, fewer at the end of the file.
std::optional<DWORD> ReadBlocks(HANDLE file, std::uint64_t offset, char* data, DWORD size)
{
    const UniqueEvent done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done)
        return std::nullopt;
    OVERLAPPED at = At(offset, done.get());
    DWORD got = 0;
    if ((!ReadFile(file, data, size, nullptr, &at) && GetLastError() != ERROR_IO_PENDING) ||
        !GetOverlappedResult(file, &at, &got, TRUE))
        return GetLastError() == ERROR_HANDLE_EOF ? std::optional<DWORD>(0) : std::nullopt;
    return got;
}

// How long a commit waits for another program to let go of the earlier
// copy: two seconds in all.
constexpr int kReplacePauses = 40;
constexpr DWORD kReplacePause = 50; // milliseconds

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD kDiskQuotaExceeded = 1295;

std::wstring Native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Renames the open file itself, so that no other process can get between
// closing it and moving it.
bool RenameOpenFile(HANDLE file, const std::wstring& target)
{
    if (PartRenameFailsForTesting()) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(bytes, 0);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    target.copy(rename->FileName, target.size());
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes));
}

// Where the earlier copy steps aside for a part file at `partPath`.
std::wstring AsideOf(const std::wstring& partPath)
{
    return partPath + L".old";
}

// Moves an earlier copy that stepped aside back to the target's name.
bool MoveBack(const std::wstring& aside, const std::wstring& target)
{
    if (MovesBackFailForTesting()) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    return MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
}

// Moves an earlier copy that stepped aside back where nothing took its name
// since: the user's only copy must not stay hidden.
bool PutBackIfNameFree(const std::wstring& aside, const std::wstring& target)
{
    return GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
           MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
}

// One try at putting the part file in the target's place: 0, or the error.
DWORD ReplaceTarget(const PartFile::Handle& h, const std::wstring& target)
{
    const std::wstring aside = AsideOf(h.path);
    if (RenameOpenFile(h.file, target)) {
        // An earlier try may have moved the earlier copy aside and failed
        // to move it back: replaced now, it must not stay there, hidden.
        DeleteFileW(aside.c_str());
        return 0;
    }
    DWORD error = GetLastError();
    // Windows renames nothing over a file that another program holds open,
    // even one that shares it for deleting. Such a file may still be renamed
    // itself: the earlier copy steps aside, the new one takes its name, and
    // the earlier one goes once that program lets go of it.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool targetIsFile =
        attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!targetIsFile || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
        return error;
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
        return GetLastError();
    if (RenameOpenFile(h.file, target)) {
        DeleteFileW(aside.c_str());
        return 0;
    }
    error = GetLastError();
    MoveBack(aside, target);
    return error;
}

} // namespace

PartFile::PartFile(const QString& targetPath) : targetPath_(targetPath)
{
    const QFileInfo target(targetPath);
    auto handle = std::make_unique<Handle>();
    // Shared for reading only: while this download runs, no other can
    // delete its file, which is how a later download's sweep tells a live
    // part file from a stale one. Readable, so that the package can be
    // checked before it takes the target's place. Unbuffered, so that the
    // data goes from the staging buffers straight to the disk, past the
    // system's cache, and overlapped, so that the next buffer fills while
    // the last one is written.
    for (int attempt = 0; attempt < 8; ++attempt) {
        handle->path = Native(target.dir().filePath(PartFileName(target.fileName())));
        handle->file = CreateFileW(
            handle->path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED,
            nullptr);
        if (handle->file != INVALID_HANDLE_VALUE) {
            handle_ = std::move(handle);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    openError_ = SystemErrorText(GetLastError());
}

PartFile::~PartFile()
{
    if (!handle_)
        return;
    // The system must be done with the staging buffers before they go.
    for (Append& append : handle_->appends) {
        if (!append.pending)
            continue;
        DWORD written = 0;
        CancelIoEx(handle_->file, &append.overlapped);
        GetOverlappedResult(handle_->file, &append.overlapped, &written, TRUE);
    }
    if (!handle_->committed) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(handle_->file, FileDispositionInfo, &disposition,
                                   sizeof disposition);
    }
}

std::string PartFile::reserve(std::uint64_t size)
{
    if (size == 0 || ReservationsRefusedForTesting())
        return {};
    // Allocation is not the end of the file: it still grows only with what
    // is written, so a body cut short is still caught as short.
    if (size > std::uint64_t(std::numeric_limits<LONGLONG>::max()))
        return SystemErrorText(ERROR_FILE_TOO_LARGE);
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle_->file, FileAllocationInfo, &allocation,
                                   sizeof allocation))
        return {};
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
        error == kDiskQuotaExceeded || error == ERROR_FILE_TOO_LARGE)
        return SystemErrorText(error);
    // ERROR_INVALID_FUNCTION and the like: this file system cannot reserve.
    return {};
}

void PartFile::startAppend(const char* data, std::size_t size)
{
    Handle& h = *handle_;
    Append& append = h.appends.emplace_back();
    // The last append's block goes out whole, with what the buffer holds
    // past the data; the file is cut back to its length once it is written.
    append.blocks = static_cast<DWORD>(WholeBlocks(size));
    append.done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    append.overlapped = At(std::uint64_t(h.size), append.done.get());
    h.size += static_cast<LONGLONG>(size);
    append.end = h.size;
    if (!append.done)
        return;
    if (WriteFile(h.file, data, append.blocks, nullptr, &append.overlapped))
        append.succeeded = true;
    else
        append.pending = GetLastError() == ERROR_IO_PENDING;
}

bool PartFile::awaitAppend()
{
    Handle& h = *handle_;
    if (h.appends.empty())
        return true;
    Append& append = h.appends.front();
    if (append.pending) {
        DWORD written = 0;
        append.succeeded = GetOverlappedResult(h.file, &append.overlapped, &written, TRUE) &&
                           written == append.blocks;
        append.pending = false;
    }
    bool succeeded = append.succeeded;
    if (succeeded && append.end % LONGLONG(kBlockSize) != 0) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = append.end;
        succeeded = SetFileInformationByHandle(h.file, FileEndOfFileInfo, &end, sizeof end);
    }
    h.appends.pop_front();
    return succeeded;
}

std::optional<std::size_t> PartFile::read(std::uint64_t offset, char* data, std::size_t size) const
{
    // The unbuffered file is read in whole blocks into a buffer of its own,
    // whatever the piece asked for.
    constexpr std::size_t kBounceSize = 64 * 1024;
    const BlockBuffer bounce = NewBlockBuffer(kBounceSize);
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        const std::uint64_t blockStart = at / kBlockSize * kBlockSize;
        const std::size_t skip = static_cast<std::size_t>(at - blockStart);
        const std::optional<DWORD> got =
            ReadBlocks(handle_->file, blockStart, bounce.get(), static_cast<DWORD>(kBounceSize));
        if (!got)
            return std::nullopt;
        if (*got <= skip)
            break;
        const std::size_t piece = std::min<std::size_t>(*got - skip, size - done);
        std::copy_n(bounce.get() + skip, piece, data + done);
        done += piece;
    }
    return done;
}

void PartFile::markOrigin(const std::string& address)
{
    // The mark of the web: Explorer carries it over to what is unpacked from
    // a marked archive, and SmartScreen and Office look at it before they
    // run or open a file.
    const std::wstring streamPath = handle_->path + L":Zone.Identifier";
    const std::string text = ZoneIdentifierText(address);
    ObservedZoneIdentifier(QString::fromStdWString(streamPath), text);
    // Created new, so that nothing that was there is overwritten.
    const HANDLE stream = CreateFileW(streamPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stream == INVALID_HANDLE_VALUE)
        return; // a volume without streams: FAT32, some network shares
    // A stream shares its file's identity. Where the system made a file of
    // its own instead (Wine names one "file:stream"), it must not be left
    // beside the package.
    BY_HANDLE_FILE_INFORMATION file{};
    BY_HANDLE_FILE_INFORMATION written{};
    const bool isStream = GetFileInformationByHandle(handle_->file, &file) &&
                          GetFileInformationByHandle(stream, &written) &&
                          file.dwVolumeSerialNumber == written.dwVolumeSerialNumber &&
                          file.nFileIndexHigh == written.nFileIndexHigh &&
                          file.nFileIndexLow == written.nFileIndexLow;
    DWORD count = 0;
    const bool complete =
        isStream &&
        WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &count, nullptr) &&
        count == text.size();
    CloseHandle(stream);
    // A stray file, or a mark cut short that would say something else.
    if (!complete)
        DeleteFileW(streamPath.c_str());
}

bool PartFile::flush()
{
    return FlushFileBuffers(handle_->file);
}

std::string PartFile::moveIntoPlace()
{
    Handle& h = *handle_;
    const std::wstring target = Native(targetPath_);
    // The file takes its attributes along: it must not arrive hidden.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h.file, FileBasicInfo, &basic, sizeof basic);
    // A program that does not share the earlier copy keeps it in place. Some
    // hold it only for a moment: a virus scanner looking at it, or another
    // download that has just put its package there and not yet let go of
    // it. A hold that outlasts the wait is one for good, and the download
    // fails.
    DWORD error = ReplaceTarget(h, target);
    for (int pause = 0; error == ERROR_SHARING_VIOLATION && pause < kReplacePauses; ++pause) {
        Sleep(kReplacePause);
        error = ReplaceTarget(h, target);
    }
    if (error != 0) {
        // The download fails: an earlier copy that could not go back to its
        // name right after it stepped aside gets one more try now.
        PutBackIfNameFree(AsideOf(h.path), target);
        return SystemErrorText(error);
    }
    h.committed = true;
    // The new name must survive a power cut too, or the earlier copy could
    // come back after a download reported as finished. NTFS writes its
    // journal, where the rename is, lazily; a flush of the file writes it
    // out, as a write-through move does.
    if (!FlushFileBuffers(h.file))
        return SystemErrorText(GetLastError());
    return {};
}

void RemoveStalePartFiles(const QString& targetPath)
{
    const std::wstring target = Native(targetPath);
    for (const QString& part : PartFilesBeside(targetPath)) {
        const std::wstring path = Native(part);
        // An earlier copy that stepped aside, with no package in its place:
        // the download that moved it was killed before the new one took the
        // name. It is the user's only copy, so it goes back.
        if (part.endsWith(QStringLiteral(".old")) && PutBackIfNameFree(path, target))
            continue;
        // A running download's part file is open without sharing deletion,
        // so this fails for it; a killed one's handle went with its process.
        DeleteFileW(path.c_str());
    }
}

} // namespace korvane::platform
