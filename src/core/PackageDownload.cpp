/*
 * Follows one address through its redirects until a 2xx body is staged, checked and moved into
 * place. The client streams that body into the package through the sink, and the steps after it
 * run in a fixed order: finish, check, mark, commit. An exception before the commit leaves the
 * target untouched.
 */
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

} // namespace

void DownloadPackage(HttpClient& client, const QString& address, const QString& targetPath,
                     const ProgressReport& progress)
{
    // Parsed before the part file is opened, so an exception here comes before anything on the
    // disk changes.
    Url url = ParseUrl(address.toStdString());
    // Declared first, so that it is released last: the computer stays awake
    // until the package is in place or the download has failed.
    const platform::SleepBlock awake("Downloading " +
                                     QFileInfo(targetPath).fileName().toStdString());
    PackageFile package(targetPath);
    const BodySink toPackage{
        [&package](std::optional<std::uint64_t> length) {
            // Without an announced length no room is claimed, and the package grows as pieces
            // arrive.
            if (length)
                package.reserve(*length);
        },
        [&package](const char* data, std::size_t size) { package.write(data, size); }};

    int redirects = 0;
    while (true) {
        const HttpAnswer answer = client.get(url, toPackage, progress);
        if (IsRedirectStatus(answer.status)) {
            // Counted before the Location is looked at.
            if (++redirects > kMaxRedirects)
                throw DownloadError("Maximum number of redirections (" +
                                    std::to_string(kMaxRedirects) + ") exceeded");
            // A redirect without a Location falls through to the status test, which rejects it as
            // outside 200-299.
            if (!answer.location.empty()) {
                // A relative Location is resolved against the address that sent it, so url must
                // hold the latest hop.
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
        // Needs finish() first: until then the last bytes may still be in a staging buffer, not in
        // the file this reads back.
        CheckWholePackage(package, answer.contentType);
        // The address after redirects; user information never got this far.
        package.markOrigin(url.toString());
        package.commit();
        return;
    }
}

void DownloadPackage(const QString& address, const QString& targetPath,
                     const TransferLimits& limits, const ProgressReport& progress)
{
    HttpClient client(limits);
    DownloadPackage(client, address, targetPath, progress);
}

} // namespace korvane
