// korvane-package-check-bench ARCHIVE [REPEATS]
// Writes ARCHIVE through a package file beside it, as a download writes a
// body, then times the two checks that decide whether it may replace the
// earlier copy, REPEATS times each (default 21), and prints their medians:
// the walk through the entries' data as it streams (fed from memory in
// pieces as large as the staging buffers, on this thread alone), and the
// structural check on the finished file, with how many bytes of the file one
// structural check reads: it reads the end and the headers, never the
// entries' data. The archive must be one the walk vouches for alone.

#include "DownloadError.h"
#include "PackageCheck.h"
#include "PackageFile.h"
#include "zip/ArchiveVerdict.h"
#include "zip/ZipStreamCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double MedianMilliseconds(int repeats, const std::function<void()>& run)
{
    std::vector<double> milliseconds;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(milliseconds.begin(), milliseconds.begin() + repeats / 2, milliseconds.end());
    return milliseconds[repeats / 2];
}

} // namespace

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
    const QByteArray bytes = archive.readAll();
    try {
        korvane::PackageFile package(QFileInfo(archive).absolutePath() + "/check-bench.zip");
        package.write(bytes.constData(), std::size_t(bytes.size()));
        package.finish();

        std::uint64_t bytesRead = 0;
        const korvane::ReadAt counted = [&](std::uint64_t offset, char* data, std::size_t size) {
            const auto got = package.read(offset, data, size);
            bytesRead += got.value_or(0);
            return got;
        };
        const auto walked = [&bytes](korvane::ZipStreamCheck& contents) {
            for (qsizetype at = 0; at < bytes.size(); at += korvane::PackageFile::kBufferSize) {
                contents.feed(bytes.constData() + at,
                              std::min<std::size_t>(korvane::PackageFile::kBufferSize,
                                                    std::size_t(bytes.size() - at)));
            }
        };
        const double walk = MedianMilliseconds(repeats, [&] {
            korvane::ZipStreamCheck contents;
            walked(contents);
        });
        // Timed only where the walk's word is final, without a read-back.
        korvane::ZipStreamCheck contents;
        walked(contents);
        if (!contents.reachedDirectory() ||
            korvane::JudgeArchive(package.size(), counted, contents) !=
                korvane::ArchiveVerdict::Sound) {
            std::fputs("the walk did not vouch for every entry\n", stderr);
            return 1;
        }
        const double structure = MedianMilliseconds(
            repeats, [&] { korvane::CheckWholePackage(package, "application/zip"); });
        bytesRead = 0;
        static_cast<void>(korvane::JudgeArchive(package.size(), counted, contents));
        std::printf("walk %.3f ms structure %.3f ms %llu bytes\n", walk, structure,
                    static_cast<unsigned long long>(bytesRead));
    } catch (const korvane::DownloadError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
