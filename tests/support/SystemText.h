#pragma once

#include <QString>

namespace korvane::test {

// Situations a file operation can fail in, for tests that expect the
// system's own wording of the failure inside a message.
enum class SystemError
{
    PathNotFound,  // a folder on the way is missing
    NotADirectory, // a folder on the way is a file
    AccessDenied,  // no right to write there
    IsADirectory,  // a folder stands where the file goes
    FileInUse,     // another program holds the file and will not share it
    NoSpace,       // the disk is too full
};

// The system's text for the error the platform reports in that situation,
// as Korvane's messages quote it: trailing blanks and full stops removed.
QString SystemText(SystemError error);

// A program's output as a script on this platform reads it: UTF-8 on
// Linux; on Windows in the console's output code page.
QString ScriptText(const QByteArray& output);

// The end of a line written to a standard stream in text mode.
#ifdef Q_OS_WIN
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif

} // namespace korvane::test
