#include "ErrorText.h"

namespace korvane {

std::string TrimmedSystemText(std::string text)
{
    while (!text.empty()) {
        const char last = text.back();
        if (last != ' ' && last != '\r' && last != '\n' && last != '.')
            break;
        text.pop_back();
    }
    return text;
}

std::string Quoted(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted(1, '"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            quoted += '%';
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0x0F];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

QString DisplayedMessage(const QString& message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + u'.';
}

} // namespace korvane
