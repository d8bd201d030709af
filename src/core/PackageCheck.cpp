#include "PackageCheck.h"

#include "DownloadError.h"
#include "WebPage.h"
#include "ZipArchive.h"

#include <string>

namespace korvane {

void CheckWholePackage(const PackageFile& package, std::string_view contentType)
{
    const ReadAt read = [&package](std::uint64_t offset, char* data, std::size_t size) {
        return package.read(offset, data, size);
    };
    if (const std::optional<std::uint64_t> entries = WholeZipArchiveEntries(package.size(), read)) {
        // A walk that went through a directory other than the one the
        // archive ends with did not check what an unpacker will read.
        const ZipStreamCheck& contents = package.contents();
        const ZipStreamCheck::Verdict verdict = contents.verdict();
        if (verdict == ZipStreamCheck::Verdict::Damaged ||
            (verdict == ZipStreamCheck::Verdict::Sound && contents.directoryEntries() != *entries))
            throw DownloadError(
                "The package arrived damaged: its contents do not match their checksums");
        return;
    }
    std::string start(kWebPageSniffSize, '\0');
    start.resize(read(0, start.data(), start.size()).value_or(0));
    if (IsWebPage(contentType, start))
        throw DownloadError("The server sent a web page instead of the package; if this network "
                            "asks you to sign in, sign in and try again");
    throw DownloadError("The server's answer is not a complete ZIP package");
}

} // namespace korvane
