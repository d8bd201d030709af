/*
 * Asks Windows for the message of an error code, falling back to the number, so code 5 without a
 * message gives "Error 5".
 */
#include "WindowsSystemText.h"

#include "ErrorText.h"

#include <QString>
#include <memory>

namespace korvane::platform {

std::string SystemErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // FormatMessageW allocated this buffer itself, so LocalFree must release it.
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(text, &LocalFree);
    if (length == 0)
        return "Error " + std::to_string(code);
    return TrimmedSystemText(QString::fromWCharArray(text, static_cast<int>(length)).toStdString());
}

} // namespace korvane::platform
