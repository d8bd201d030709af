/*
 * Converts the build's constants from UTF-8 into Settings, matched to its fields by position.
 */
#include "Settings.h"

#include "BuildSettings.h"

namespace korvane {

Settings CompiledSettings()
{
    return Settings{
        QString::fromUtf8(kBuildServerAddress),
        QString::fromUtf8(kBuildInstallDiskToken),
        QString::fromUtf8(kBuildUpdateDiskToken),
    };
}

} // namespace korvane
