/*
 * Builds the Zone.Identifier text and passes streams reported by callers to one observer shared by
 * the whole process.
 */
#include "ZoneIdentifier.h"

namespace korvane::platform {
namespace {

std::function<void(const QString&, const std::string&)>& Observer()
{
    static std::function<void(const QString&, const std::string&)> observer;
    return observer;
}

} // namespace

std::string ZoneIdentifierText(const std::string& hostUrl)
{
    return "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + hostUrl + "\r\n";
}

void ObserveZoneIdentifiersForTesting(
    std::function<void(const QString& streamPath, const std::string& text)> observer)
{
    // Replaces the previous observer; an empty function ends the observing.
    Observer() = std::move(observer);
}

void ObservedZoneIdentifier(const QString& streamPath, const std::string& text)
{
    // An empty std::function would throw when called.
    if (Observer())
        Observer()(streamPath, text);
}

} // namespace korvane::platform
