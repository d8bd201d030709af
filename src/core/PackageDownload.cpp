#include "PackageDownload.h"

#include "DownloadError.h"
#include "HttpStatus.h"
#include "PackageCheck.h"
#include "PackageFile.h"
#include "ReferenceResolution.h"
#include "Url.h"
#include "platform/SleepBlock.h"

#include <QFileInfo>

namespace korvane {
namespace {

constexpr int kMaxRedirects = 5;

// An earlier copy is as it was, since nothing touches it before the
// commit; the part file goes as the exception leaves.
[[noreturn]] void ThrowStopped(const QString& targetPath)
{
    const QFileInfo target(targetPath);
    const std::string name = target.fileName().toStdString();
    throw DownloadError(target.exists()
                            ? "The download was stopped; the earlier \"" + name + "\" is unchanged"
                            : "The download was stopped before \"" + name + "\" was stored");
}

} // namespace

void DownloadPackage(HttpClient& client, const QString& address, const QString& targetPath,
                     const ProgressReport& progress, const DownloadStop* stop)
{
    Url url = ParseUrl(address.toStdString());
    // Declared first, so that it is released last: the computer stays awake
    // until the package is in place or the download has failed.
    const platform::SleepBlock awake("Downloading " +
                                     QFileInfo(targetPath).fileName().toStdString());
    PackageFile package(targetPath);
    const BodySink toPackage{
        [&package](std::optional<std::uint64_t> length) {
            if (length)
                package.reserve(*length);
        },
        [&package](const char* data, std::size_t size) { package.write(data, size); }};

    int redirects = 0;
    while (true) {
        const std::optional<HttpAnswer> received = client.get(url, toPackage, progress, stop);
        if (!received)
            ThrowStopped(targetPath);
        const HttpAnswer& answer = *received;
        if (IsRedirectStatus(answer.status)) {
            // Counted before the Location is looked at.
            if (++redirects > kMaxRedirects)
                throw DownloadError("Maximum number of redirections (" +
                                    std::to_string(kMaxRedirects) + ") exceeded");
            if (!answer.location.empty()) {
                url = ParseUrl(ResolveReference(url, answer.location));
                continue;
            }
        }
        if (!IsSuccessStatus(answer.status)) {
            std::string message = "The server answered " + std::to_string(answer.status);
            if (!answer.reason.empty())
                message += ' ' + answer.reason;
            throw DownloadError(message);
        }
        package.finish();
        CheckWholePackage(package, answer.contentType);
        // The last moment a stop is heeded: once the commit begins, the
        // package takes the earlier copy's place.
        if (stop && stop->requested())
            ThrowStopped(targetPath);
        // The address after redirects; user information never got this far.
        package.markOrigin(url.toString());
        package.commit();
        return;
    }
}

void DownloadPackage(const QString& address, const QString& targetPath,
                     const TransferLimits& limits, const ProgressReport& progress,
                     const DownloadStop* stop)
{
    HttpClient client(limits);
    DownloadPackage(client, address, targetPath, progress, stop);
}

} // namespace korvane
