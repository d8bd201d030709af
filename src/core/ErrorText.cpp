/*
 * Shapes text for messages: trims system texts, quotes outside text and closes the displayed
 * sentence.
 */
#include "ErrorText.h"

#include "PercentEscape.h"

namespace korvane {

std::string TrimmedSystemText(std::string text)
{
    // back() needs a non-empty string; "..." trims away to nothing.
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
    return '"' +
           PercentEscaped(text, [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; }) +
           '"';
}

QString DisplayedMessage(const QString& message)
{
    // Compares by code unit: "Done!" stays as it is, "Done?" gains a full stop.
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + u'.';
}

} // namespace korvane
