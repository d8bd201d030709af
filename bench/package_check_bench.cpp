// korvane-package-check-bench ARCHIVE [REPEATS]
// Writes ARCHIVE through a package file beside it, as a download writes a
// body, then times the check that decides whether it may replace the
// earlier copy, REPEATS times (default 21). Prints the median time and how
// many bytes of the file one check reads: the check reads the end and the
// headers, never the entries' data.

#include "DownloadError.h"
#include "PackageCheck.h"
#include "PackageFile.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty() || arguments.size() > 2) {
        std::fputs("usage: korvane-package-check-bench ARCHIVE [REPEATS]\n", stderr);
        return 2;
    }
    const int repeats = arguments.value(1, "21").toInt();
    QFile archive(arguments.at(0));
    if (!archive.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(archive.fileName()));
        return 1;
    }
    try {
        korvane::PackageFile package(QFileInfo(archive).absolutePath() + "/check-bench.zip");
        std::vector<char> piece(4 * 1024 * 1024);
        for (qint64 got; (got = archive.read(piece.data(), qint64(piece.size()))) > 0;)
            package.write(piece.data(), std::size_t(got));
        package.finish();

        std::uint64_t bytesRead = 0;
        const korvane::ReadAt counted = [&](std::uint64_t offset, char* data, std::size_t size) {
            const auto got = package.read(offset, data, size);
            bytesRead += got.value_or(0);
            return got;
        };
        if (!korvane::IsWholeZipArchive(package.size(), counted)) {
            std::fputs("not a whole archive\n", stderr);
            return 1;
        }
        std::vector<double> milliseconds;
        for (int i = 0; i < repeats; ++i) {
            const auto start = std::chrono::steady_clock::now();
            korvane::CheckWholePackage(package, "application/zip");
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::nth_element(milliseconds.begin(), milliseconds.begin() + repeats / 2,
                         milliseconds.end());
        std::printf("%.3f ms %llu bytes\n", milliseconds[repeats / 2],
                    static_cast<unsigned long long>(bytesRead));
    } catch (const korvane::DownloadError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
