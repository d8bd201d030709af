#include "FetchArguments.h"

#include "PackageAddress.h"
#include "TargetPath.h"

#include <QCommandLineParser>
#include <optional>

using korvane::DownloadSource;

const char kUsageLine[] = "Usage: korvane-fetch [--quiet] (--install-disk | --update-disk | "
                          "--token TOKEN) [--output PATH]";

const char kUsageRest[] =
    "       korvane-fetch URL OUTPUT_PATH\n"
    "       korvane-fetch --help | --version\n"
    "\n"
    "Fetches a package from the update server, as Korvane's window does, and stores\n"
    "it as zuzozarir.zip on the desktop, or at PATH. A file already there is replaced\n"
    "only once the new package has arrived whole.\n"
    "\n"
    "  --install-disk     the Pellora install disk\n"
    "  --update-disk      the Strandix update disk\n"
    "  --token TOKEN      the package named by the download token TOKEN\n"
    "  -o, --output PATH  store the package at PATH instead of on the desktop\n"
    "  -q, --quiet        draw no progress line, even on a terminal\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status: 0 stored, 1 the download failed (the reason on standard error),\n"
    "2 a wrong or missing argument. Interrupted (Ctrl-C, SIGTERM, a hang-up, a\n"
    "closing console), it stops the download, leaves a file already there as it\n"
    "was, and ends as the interruption would: 128 + the signal's number in a\n"
    "shell, 130 for Ctrl-C; 0xC000013A on Windows.\n";

namespace {

// The action is left at its default, Refuse, so only the reason needs filling in.
FetchArguments Refusal(const QString& reason)
{
    FetchArguments refused;
    refused.reason = reason;
    return refused;
}

} // namespace

FetchArguments ParseFetchArguments(const QStringList& arguments, const korvane::Settings& settings)
{
    const QCommandLineOption installDisk(QStringLiteral("install-disk"));
    const QCommandLineOption updateDisk(QStringLiteral("update-disk"));
    // The value name is what makes this option take a value; without one it would be a plain
    // switch.
    const QCommandLineOption token(QStringLiteral("token"), QString(), QStringLiteral("TOKEN"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QString(), QStringLiteral("PATH"));
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));

    QCommandLineParser parser;
    parser.addOptions({installDisk, updateDisk, token, output, quiet, help, version});
    // parse() reports an error instead of ending the program, so an unknown option or a missing
    // value becomes a refusal, even beside --help.
    if (!parser.parse(arguments))
        return Refusal(parser.errorText());

    FetchArguments request;
    // Tested before the sources, so --help works with an otherwise incomplete or conflicting
    // command line. It also wins over --version.
    if (parser.isSet(help)) {
        request.action = FetchArguments::Action::ShowHelp;
        return request;
    }
    if (parser.isSet(version)) {
        request.action = FetchArguments::Action::ShowVersion;
        return request;
    }
    request.quiet = parser.isSet(quiet);

    // Counted by occurrence, so that "--token a --token b" is refused rather
    // than one of the two quietly winning.
    const qsizetype sources = (parser.isSet(installDisk) ? 1 : 0) +
                              (parser.isSet(updateDisk) ? 1 : 0) + parser.values(token).size();
    std::optional<DownloadSource> source;
    // The order here decides nothing in the end, since more than one source is refused below.
    if (parser.isSet(installDisk))
        source = DownloadSource::PelloraDisk;
    else if (parser.isSet(updateDisk))
        source = DownloadSource::StrandixDisk;
    else if (parser.isSet(token))
        source = DownloadSource::Token;
    const QStringList positional = parser.positionalArguments();

    if (!source) {
        if (positional.isEmpty())
            return Refusal(QStringLiteral("Choose a source: --install-disk, --update-disk or "
                                          "--token TOKEN."));
        // A URL alone, or a third argument, ends here.
        if (positional.size() != 2)
            return Refusal(QStringLiteral("Give both a URL and an output path, or a source "
                                          "option."));
        if (parser.isSet(output))
            return Refusal(QStringLiteral("--output does not go with URL OUTPUT_PATH."));
        request.action = FetchArguments::Action::Fetch;
        request.address = positional.at(0);
        request.outputPath = positional.at(1);
        return request;
    }
    if (sources > 1)
        return Refusal(QStringLiteral("Choose one source only."));
    if (!positional.isEmpty())
        return Refusal(QStringLiteral("Unexpected argument '%1'.").arg(positional.constFirst()));
    if (parser.values(output).size() > 1)
        return Refusal(QStringLiteral("Give --output once only."));
    // Catches --output "", which is set but names no file.
    if (parser.isSet(output) && parser.value(output).isEmpty())
        return Refusal(QStringLiteral("The output path is empty."));

    request.action = FetchArguments::Action::Fetch;
    // Just one source is left at this point, so the token is empty for the two disks.
    request.address = korvane::PackageAddress(*source, parser.value(token), settings);
    request.outputPath = parser.isSet(output) ? parser.value(output) : korvane::TargetFilePath();
    return request;
}
