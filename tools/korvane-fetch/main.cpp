// korvane-fetch URL OUTPUT_PATH: one download exactly as the window runs it,
// for benchmarks and scripted checks. Silent on success; on failure the
// message as the window would show it, on standard error, and exit code 1.
// On a terminal it shows how far the download has got, on a line it erases
// again, so a script that reads standard error sees nothing of it.

#include "DownloadError.h"
#include "ErrorText.h"
#include "PackageDownload.h"
#include "ProgressLine.h"
#include "Terminal.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <optional>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: korvane-fetch URL OUTPUT_PATH\n", stderr);
        return 2;
    }
    std::optional<ProgressLine> line;
    korvane::ProgressReport progress;
    if (IsTerminal(stderr)) {
        line.emplace(stderr);
        progress = [&line](const korvane::TransferProgress& figures) { line->show(figures); };
    }
    try {
        korvane::DownloadPackage(arguments.at(1), arguments.at(2), {}, progress);
    } catch (const korvane::DownloadError& error) {
        if (line)
            line->erase();
        const QString shown = korvane::DisplayedMessage(QString::fromStdString(error.what()));
        std::fprintf(stderr, "%s\n", shown.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
