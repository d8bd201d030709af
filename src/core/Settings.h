#pragma once

#include <QString>

namespace korvane {

// Where packages come from. The program uses CompiledSettings(); tests and
// tools hand the engine values of their own.
struct Settings
{
    QString ServerAddress;    // scheme and host, without a trailing slash
    QString InstallDiskToken; // package name of the Pellora install disk
    QString UpdateDiskToken;  // package name of the Strandix update disk
};

// The values fixed when the program was built.
Settings CompiledSettings();

} // namespace korvane
