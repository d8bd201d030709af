// korvane-fetch URL OUTPUT_PATH: one download exactly as the window runs it,
// for benchmarks and scripted checks. Silent on success; on failure the
// message as the window would show it, on standard error, and exit code 1.

#include "DownloadError.h"
#include "ErrorText.h"
#include "PackageDownload.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: korvane-fetch URL OUTPUT_PATH\n", stderr);
        return 2;
    }
    try {
        korvane::DownloadPackage(arguments.at(1), arguments.at(2));
    } catch (const korvane::DownloadError& error) {
        const QString shown = korvane::DisplayedMessage(QString::fromStdString(error.what()));
        std::fprintf(stderr, "%s\n", shown.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
