#pragma once

#include <string_view>

// The messages of a body that is no whole archive: the only ones the package
// check may refuse with.
inline bool IsPackageRefusal(std::string_view message)
{
    return message == "The server's answer is not a complete ZIP package" ||
           message == "The server sent a web page instead of the package; if this network asks "
                      "you to sign in, sign in and try again";
}

// The message of a whole archive whose entries do not match their checksums.
inline bool IsDamagedPackage(std::string_view message)
{
    return message == "The package arrived damaged: its contents do not match their checksums";
}
