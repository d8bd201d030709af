#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>

// What a korvane-fetch command line asks for.
struct FetchArguments
{
    enum class Action
    {
        Fetch,       // download `address` to `outputPath`
        ShowHelp,    // print the usage on standard output
        ShowVersion, // print the program's name and version
        Refuse,      // a wrong or missing argument: `reason` says which
    };

    Action action = Action::Refuse;
    QString address;
    QString outputPath;
    bool quiet = false;
    QString reason;
};

// The synopsis: its first line, which a refused command line shows, and
// the rest of what --help shows after it.
extern const char kUsageLine[];
extern const char kUsageRest[];

// Reads the command line (the program's name first). A source option gets
// its address by the same rule as the window's buttons, from `settings`;
// without --output the package goes to the desktop's "zuzozarir.zip". The
// form URL OUTPUT_PATH takes both as they are.
FetchArguments ParseFetchArguments(const QStringList& arguments, const korvane::Settings& settings);
