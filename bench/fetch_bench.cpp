// korvane-fetch-bench [--no-reserve] URL OUTPUT_PATH
// One download exactly as korvane-fetch runs it; with --no-reserve, as on a
// file system that cannot reserve room for the package first. Lets the
// benchmark pair the two on the same disk.

#include "DownloadError.h"
#include "PackageDownload.h"
#include "platform/PartFile.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool reserve = arguments.value(0) != "--no-reserve";
    if (!reserve)
        arguments.removeFirst();
    if (arguments.size() != 2) {
        std::fputs("usage: korvane-fetch-bench [--no-reserve] URL OUTPUT_PATH\n", stderr);
        return 2;
    }
    korvane::platform::RefuseReservationsForTesting(!reserve);
    try {
        korvane::DownloadPackage(arguments.at(0), arguments.at(1));
    } catch (const korvane::DownloadError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
