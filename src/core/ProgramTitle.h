#pragma once

#include <QString>

namespace korvane {

// The program's title, from its executable's path: the folder removed, the
// name cut at its first ".", and every character after the first lower-cased
// ("KorVane.Setup.exe" gives "Korvane"). It captions the error display.
QString ProgramTitle(const QString& executablePath);

} // namespace korvane
