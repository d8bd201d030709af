#include "PackageCheck.h"

#include "DownloadError.h"
#include "WebPage.h"
#include "zip/ArchiveVerdict.h"

#include <string>

namespace korvane {

void CheckWholePackage(const PackageFile& package, std::string_view contentType)
{
    const ReadAt read = [&package](std::uint64_t offset, char* data, std::size_t size) {
        return package.read(offset, data, size);
    };
    switch (JudgeArchive(package.size(), read, package.contents())) {
    case ArchiveVerdict::Sound:
        return;
    case ArchiveVerdict::Damaged:
        throw DownloadError(
            "The package arrived damaged: its contents do not match their checksums");
    case ArchiveVerdict::NotAnArchive:
        break;
    }
    std::string start(kWebPageSniffSize, '\0');
    // A failed read counts as zero bytes, and a short file cuts the text to what was read, so none
    // of the filler zeros reach IsWebPage.
    start.resize(read(0, start.data(), start.size()).value_or(0));
    if (IsWebPage(contentType, start))
        throw DownloadError("The server sent a web page instead of the package; if this network "
                            "asks you to sign in, sign in and try again");
    throw DownloadError("The server's answer is not a complete ZIP package");
}

} // namespace korvane
