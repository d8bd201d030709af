#include "Terminal.h"

#include <io.h>
#include <string>
#include <windows.h>

bool IsTerminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

void PrintLine(std::FILE* stream, const QString& text)
{
    const QString line = text + QLatin1Char('\n');
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 as it is, whatever its code page.
        std::fflush(stream);
        DWORD written = 0;
        if (WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(line.utf16()),
                          DWORD(line.size()), &written, nullptr))
            return;
    }
    // Redirected: in the console's output code page, as cmd and PowerShell
    // decode what they read; a console starts with the OEM code page.
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0)
        codePage = GetOEMCP();
    const auto wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size =
        WideCharToMultiByte(codePage, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size > 0 ? size : 0), '\0');
    if (size <= 0 || WideCharToMultiByte(codePage, 0, wide, int(text.size()), bytes.data(), size,
                                         nullptr, nullptr) != size)
        bytes = text.toLocal8Bit().toStdString();
    std::fprintf(stream, "%s\n", bytes.c_str());
}
