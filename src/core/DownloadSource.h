#pragma once

namespace korvane {

// The three sources the window offers, one per radio button.
enum class DownloadSource
{
    PelloraDisk,  // the install disk, InstallDiskToken
    StrandixDisk, // the update disk, UpdateDiskToken
    Token,        // the package named by the token the user typed
};

} // namespace korvane
