/*
 * Produces the wording a test should expect from the system. SystemText turns a situation into the
 * platform's error code, asks the system for that code's message and passes it through
 * TrimmedSystemText, so the result follows the machine's own language settings. ScriptText is
 * independent of this and decodes the bytes a program has printed.
 */
#include "SystemText.h"

#include "ErrorText.h"

#include <cstring>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#endif

namespace korvane::test {
namespace {

#ifdef Q_OS_WIN
QString SystemTextOf(DWORD code)
{
    wchar_t buffer[512] = {};
    // No arguments are passed for placeholders such as %1, so the system is told to leave them as
    // they are. If there is no message, the length is 0 and the text comes out empty.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, 512, nullptr);
    return QString::fromStdString(
        TrimmedSystemText(QString::fromWCharArray(buffer, static_cast<int>(length)).toStdString()));
}

DWORD CodeOf(SystemError error)
{
    // Six situations come down to four codes here, because a file in a folder's place shares the
    // code of a missing folder, and a folder in a file's place that of a refused access.
    switch (error) {
    case SystemError::PathNotFound:
    case SystemError::NotADirectory:
        return ERROR_PATH_NOT_FOUND;
    case SystemError::AccessDenied:
    case SystemError::IsADirectory:
        return ERROR_ACCESS_DENIED;
    case SystemError::FileInUse:
        return ERROR_SHARING_VIOLATION;
    case SystemError::NoSpace:
        return ERROR_DISK_FULL;
    }
    return 0;
}
#else
QString SystemTextOf(int code)
{
    return QString::fromStdString(TrimmedSystemText(std::strerror(code)));
}

int CodeOf(SystemError error)
{
    switch (error) {
    case SystemError::PathNotFound:
        return ENOENT;
    case SystemError::NotADirectory:
        return ENOTDIR;
    case SystemError::AccessDenied:
        return EACCES;
    case SystemError::IsADirectory:
        return EISDIR;
    case SystemError::FileInUse:
        return EBUSY;
    case SystemError::NoSpace:
        return ENOSPC;
    }
    return 0;
}
#endif

} // namespace

QString SystemText(SystemError error)
{
    return SystemTextOf(CodeOf(error));
}

QString ScriptText(const QByteArray& output)
{
#ifdef Q_OS_WIN
    // A console program always has a console, its parent's or one of its
    // own without a window, and a new console starts in the OEM code page.
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0)
        codePage = GetOEMCP();
    // The first call only measures. Since the input length is given, the size counts no
    // terminating null; empty output gives 0, and the second call is skipped.
    const int size =
        MultiByteToWideChar(codePage, 0, output.constData(), int(output.size()), nullptr, 0);
    std::wstring text(std::size_t(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(codePage, 0, output.constData(), int(output.size()), text.data(), size);
    return QString::fromStdWString(text);
#else
    return QString::fromUtf8(output);
#endif
}

} // namespace korvane::test
