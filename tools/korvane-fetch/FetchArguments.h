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

// The synopsis, as --help and a refused command line show it.
extern const char kUsage[];
extern const char kUsageLine[];

// Reads the command line (the program's name first). A source option gets
// its address by the same rule as the window's buttons, from `settings`;
// without --output the package goes to the desktop's "zuzozarir.zip". The
// form URL OUTPUT_PATH takes both as they are.
FetchArguments ParseFetchArguments(const QStringList& arguments, const korvane::Settings& settings);
