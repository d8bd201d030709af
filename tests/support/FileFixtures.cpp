/*
 * Creates symbolic links and holds files and folders in states that get in a program's way: closed
 * to writing, open elsewhere or locked. One implementation uses the Windows API and one POSIX
 * calls, chosen at compile time. The classes take their hold in the constructor, remember whether
 * it worked and let go in the destructor, so a test should ask active(), isOpen() or isHeld()
 * before relying on one.
 */
#include "FileFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <aclapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace korvane::test {

#ifdef Q_OS_WIN

namespace {

std::wstring Native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The access rights that adding, changing or removing a folder's entries need.
constexpr DWORD kFolderWrites =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_DATA;

// Reads the folder's access list, merges one entry for Everyone into it and writes the result
// back, so the entries of others are carried over. The mode decides whether the entry is added or
// withdrawn.
bool ChangeWriteDenial(const QString& folder, ACCESS_MODE mode)
{
    std::wstring path = Native(folder);
    // Points into the descriptor, so it is not freed itself and the descriptor must outlive its
    // use.
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &current, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // Everyone, by its well-known SID: its name differs by language.
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof everyone;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize)) {
        LocalFree(descriptor);
        return false;
    }
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = kFolderWrites;
    entry.grfAccessMode = mode;
    entry.grfInheritance = NO_INHERITANCE;
    BuildTrusteeWithSidW(&entry.Trustee, everyone);
    PACL changed = nullptr;
    // The folder is touched only if the merge succeeded; if it failed, changed is still null,
    // which LocalFree() accepts.
    bool done = SetEntriesInAclW(1, &entry, current, &changed) == ERROR_SUCCESS &&
                SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, changed, nullptr) == ERROR_SUCCESS;
    LocalFree(changed);
    LocalFree(descriptor);
    return done;
}

} // namespace

bool MakeSymbolicLink(const QString& target, const QString& link)
{
    // The Windows call takes the link first and the target second. Its success is not relied on
    // alone: the link must also be seen on disk.
    return CreateSymbolicLinkW(Native(link).c_str(), Native(target).c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
           QFileInfo(link).isSymbolicLink();
}

WriteProtection::WriteProtection(const QString& folder) : folder_(folder)
{
    active_ = ChangeWriteDenial(folder_, DENY_ACCESS);
}

WriteProtection::~WriteProtection()
{
    if (active_)
        ChangeWriteDenial(folder_, REVOKE_ACCESS);
}

OpenElsewhere::OpenElsewhere(const QString& path, bool shared)
{
    // Without sharing, any other attempt to open the file fails while this handle is open.
    const DWORD sharing = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    const HANDLE handle = CreateFileW(Native(path).c_str(), GENERIC_READ, sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<qintptr>(handle);
}

OpenElsewhere::~OpenElsewhere()
{
    if (isOpen())
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool OpenElsewhere::isOpen() const
{
    return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

QByteArray OpenElsewhere::readAll() const
{
    const auto handle = reinterpret_cast<HANDLE>(handle_);
    // Starts again from the beginning on each call; a handle that never opened fails here and
    // gives no bytes.
    if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return {};
    QByteArray bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, static_cast<qsizetype>(read));
    return bytes;
}

HeldByLiveDownload::HeldByLiveDownload(const QString& path)
{
    // Others may still read the file, but cannot open it for writing, rename it or delete it.
    const HANDLE handle = CreateFileW(Native(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<qintptr>(handle);
    held_ = handle != INVALID_HANDLE_VALUE;
}

HeldByLiveDownload::~HeldByLiveDownload()
{
    if (held_)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

#else

bool MakeSymbolicLink(const QString& target, const QString& link)
{
    return QFile::link(target, link);
}

WriteProtection::WriteProtection(const QString& folder) : folder_(folder)
{
    active_ =
        QFile::setPermissions(folder_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

WriteProtection::~WriteProtection()
{
    if (active_)
        QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

OpenElsewhere::OpenElsewhere(const QString& path, bool)
    : handle_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
{
}

OpenElsewhere::~OpenElsewhere()
{
    if (isOpen())
        ::close(static_cast<int>(handle_));
}

bool OpenElsewhere::isOpen() const
{
    return handle_ >= 0;
}

QByteArray OpenElsewhere::readAll() const
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t read = 0;
    off_t offset = 0;
    // The offset is kept here and not in the descriptor, so every call starts at the first byte. A
    // handle of -1 fails at once and gives an empty result.
    while ((read = ::pread(static_cast<int>(handle_), buffer, sizeof buffer, offset)) > 0) {
        bytes.append(buffer, read);
        offset += read;
    }
    return bytes;
}

HeldByLiveDownload::HeldByLiveDownload(const QString& path)
    : handle_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
{
    // LOCK_NB turns a file locked elsewhere into a plain false instead of a wait. The lock belongs
    // to this opening of the file, so it also stands against other openings in the same process.
    held_ = handle_ >= 0 && ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0;
}

HeldByLiveDownload::~HeldByLiveDownload()
{
    // Tests the handle, not held_: the file may be open without the lock. Closing it gives up the
    // lock.
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

#endif

} // namespace korvane::test
