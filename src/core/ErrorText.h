#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace korvane {

// A system or library text as it goes inside one of our messages: trailing
// spaces, line breaks and full stops removed ("Permission denied.\n" reads
// "Permission denied").
std::string TrimmedSystemText(std::string text);

// Text from outside (an address, a path) in double quotes for a message,
// its control characters written as %XX so that none reaches the user's
// screen raw and none cuts the message short.
std::string Quoted(std::string_view text);

// The message as the error display shows it: a "." is added unless the
// message is empty or already ends in a control character, a space or one of
// the punctuation marks from "!" to ".".
QString DisplayedMessage(const QString& message);

} // namespace korvane
