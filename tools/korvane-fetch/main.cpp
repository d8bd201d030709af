// korvane-fetch: the window's download on the command line, for scripts and
// administrators. Silent on success; on failure the message as the window
// would show it, on standard error, and exit code 1; a wrong argument gives
// exit code 2. On a terminal it shows how far the download has got, on a
// line it erases again, so a script that reads standard error sees nothing
// of it. Interrupted (Ctrl-C, SIGTERM, a hang-up, a closing console), it
// stops the download, says so in one line, and ends as the interruption
// would have ended it.

#include "DownloadError.h"
#include "ErrorText.h"
#include "FetchArguments.h"
#include "Interruption.h"
#include "PackageDownload.h"
#include "ProgressLine.h"
#include "Terminal.h"

#include <QCoreApplication>
#include <optional>

namespace {

enum ExitCode
{
    kSuccess = 0, // stored, or help and version shown
    kFailed = 1,
    kWrongArguments = 2,
};

int Fetch(const FetchArguments& request)
{
    std::optional<ProgressLine> line;
    korvane::ProgressReport progress;
    if (!request.quiet && IsTerminal(stderr)) {
        line.emplace(stderr);
        progress = [&line](const korvane::TransferProgress& figures) { line->show(figures); };
    }
    korvane::DownloadStop stop;
    Interruption interruption(stop);
    try {
        korvane::DownloadPackage(request.address, request.outputPath, {}, progress, &stop);
    } catch (const korvane::DownloadError& error) {
        if (line)
            line->erase();
        PrintLine(stderr, korvane::DisplayedMessage(QString::fromStdString(error.what())));
        if (interruption.happened())
            interruption.endProcess();
        return kFailed;
    }
    // An interruption that came once the package was being put in place was
    // too late to stop it: the package is stored, and that is what counts.
    return kSuccess;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const FetchArguments request =
        ParseFetchArguments(app.arguments(), korvane::CompiledSettings());
    switch (request.action) {
    case FetchArguments::Action::Fetch:
        return Fetch(request);
    case FetchArguments::Action::ShowHelp:
        std::printf("%s\n%s", kUsageLine, kUsageRest);
        return kSuccess;
    case FetchArguments::Action::ShowVersion:
        std::printf("korvane-fetch %s\n", KORVANE_VERSION);
        return kSuccess;
    case FetchArguments::Action::Refuse:
        break;
    }
    PrintLine(stderr, QStringLiteral("korvane-fetch: ") + request.reason);
    std::fprintf(stderr, "%s\n", kUsageLine);
    return kWrongArguments;
}
