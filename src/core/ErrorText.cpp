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

QString DisplayedMessage(const QString& message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + u'.';
}

} // namespace korvane
